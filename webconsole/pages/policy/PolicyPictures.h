#pragma once

// The pictures of the printer policy page: the watermark check of an uploaded
// file, the type a stored picture's first bytes show, and the ink-saving
// preview. Everything stays in memory: nothing here reads or writes a file.

#include <cstddef>
#include <string>
#include <string_view>

namespace vl {

// A watermark must be a JPEG below this many bytes...
inline constexpr size_t kWatermarkBytesLimit = 100000;
// ...and no wider or higher than this, nor larger than this many pixels
// (checked before it is decoded).
inline constexpr int kWatermarkSideLimit = 10000;
inline constexpr long long kWatermarkPixelLimit = 4000000;
// Decodes that run at once; more wait their turn.
inline constexpr std::ptrdiff_t kWatermarkDecodes = 2;
inline constexpr const char* kWatermarkRefused = "必须是JPG文件且不大于100KB";

// What the check of an uploaded watermark found: stored, or why not. The
// size is the header's, when it was read.
struct TWatermarkCheck {
    enum class TVerdict {
        Stored,
        NotSmallJpeg,   // 100,000 bytes or more, or no JPEG by content
        TooManyPixels,  // a side over kWatermarkSideLimit, or over kWatermarkPixelLimit
        Unreadable,     // a header or a decode that fails (cut, damaged, too many scans)
    };
    TVerdict Verdict = TVerdict::NotSmallJpeg;
    int Width = 0, Height = 0;
    bool Stored() const { return Verdict == TVerdict::Stored; }
};
// The check of bytes uploaded as a watermark: stored when under the limit, a
// JPEG by content (whatever the file was named) within the pixel limits that
// decodes without error.
TWatermarkCheck CheckWatermark(std::string_view bytes);
// What the administrator is told of a refused watermark (empty: stored).
std::string WatermarkAlert(const TWatermarkCheck& check);
// The most watermark decodes that ran at once since the program started.
int WatermarkDecodesAtOnce();

// The preview's alpha of an ink value: round((1 - v / 100) * 255) for v not
// 0, else 0; kept in 0..255.
int InkAlpha(int inkValue);

// The preview's size; the sample picture is at least as large.
inline constexpr int kInkPreviewWidth = 320, kInkPreviewHeight = 240;
// The sample picture blended with this alpha onto white, as PNG bytes.
std::string InkPreviewPng(int alpha);

}  // namespace vl
