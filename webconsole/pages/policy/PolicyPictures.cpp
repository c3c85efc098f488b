/*
 * Checks uploaded watermark pictures and draws the ink-saving preview in memory. CheckWatermark
 * reads the JPEG header with TurboJPEG to check size and pixel limits, then does a full decode
 * under a semaphore that caps concurrent decodes and records the most seen at once. InkAlpha maps
 * an ink value to an alpha. InkPreviewPng caches one PNG per alpha, made by DrawInkPreview, which
 * blends the cairo-drawn sample over white. WatermarkAlert turns a check's verdict into the
 * message shown to the administrator.
 */
#include "webconsole/pages/policy/PolicyPictures.h"

#include <cairo.h>
#include <turbojpeg.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

namespace vl {

namespace {

// Deleters that let unique_ptr free TurboJPEG handles and cairo surfaces and contexts on every
// return path.
struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using CairoPtr = std::unique_ptr<cairo_t, CairoFree>;

// For inputs shorter than head, substr returns fewer bytes and the comparison fails; an empty
// input is never a JPEG.
bool StartsWith(std::string_view bytes, std::string_view head) {
    return bytes.substr(0, head.size()) == head;
}

// The length is given explicitly so the view holds exactly three bytes.
const std::string_view kJpegHead("\xFF\xD8\xFF", 3);

// Our own sample: colour bars, a gradient and discs, so the preview shows
// what ink saving does to both flat colour and shades. The top-left block is
// pure blue.
SurfacePtr SamplePicture(int width, int height) {
    // The top third holds five equal bars; at width 320 each bar is 64 pixels wide.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    CairoPtr cr(cairo_create(surface.get()));
    cairo_t* c = cr.get();
    const double bars[][3] = {{0, 0, 1}, {1, 0, 0}, {0, 0.6, 0}, {1, 0.8, 0}, {0, 0, 0}};
    const double barWidth = static_cast<double>(width) / 5;
    for (int i = 0; i < 5; ++i) {
        cairo_set_source_rgb(c, bars[i][0], bars[i][1], bars[i][2]);
        cairo_rectangle(c, i * barWidth, 0, barWidth, height / 3.0);
        cairo_fill(c);
    }
    // The middle third runs from black at the left edge to white at the right.
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, 0, width, 0);
    cairo_pattern_add_color_stop_rgb(shade, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgb(shade, 1, 1, 1, 1);
    cairo_set_source(c, shade);
    cairo_rectangle(c, 0, height / 3.0, width, height / 3.0);
    cairo_fill(c);
    cairo_pattern_destroy(shade);
    cairo_set_source_rgb(c, 0.95, 0.95, 0.9);
    cairo_rectangle(c, 0, 2 * height / 3.0, width, height / 3.0);
    cairo_fill(c);
    // Four discs, centred at an eighth, three eighths, five eighths and seven eighths of the
    // width, in the bottom third.
    for (int i = 0; i < 4; ++i) {
        cairo_set_source_rgb(c, 0.2 * i, 0.3, 0.8 - 0.2 * i);
        cairo_arc(c, width * (i + 0.5) / 4, height * 5 / 6.0, height / 8.0, 0, 2 * M_PI);
        cairo_fill(c);
    }
    cairo_surface_flush(surface.get());
    return surface;
}

std::string DrawInkPreview(int alpha);

// Called by cairo for each chunk of PNG output; appends it to the string passed as closure and
// always reports success.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Caps concurrent full decodes at kWatermarkDecodes; running counts those in progress and
// mostRunning keeps the peak.
std::counting_semaphore<kWatermarkDecodes> decodes(kWatermarkDecodes);
std::atomic<int> running{0}, mostRunning{0};

}  // namespace

int WatermarkDecodesAtOnce() {
    return mostRunning.load();
}

TWatermarkCheck CheckWatermark(std::string_view bytes) {
    using enum TWatermarkCheck::TVerdict;
    TWatermarkCheck check;
    // Too large or not a JPEG by its first bytes returns the default verdict NotSmallJpeg, with no
    // size.
    if (bytes.size() >= kWatermarkBytesLimit || !StartsWith(bytes, kJpegHead)) {
        return check;
    }
    // Set before any decoding work, so every early return from here on reports Unreadable.
    check.Verdict = Unreadable;
    std::unique_ptr<void, TjFree> handle(tjInitDecompress());
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (!handle ||
        tjDecompressHeader3(handle.get(), data, bytes.size(), &w, &h, &subsampling, &colorspace) !=
            0 ||
        w <= 0 || h <= 0) {
        return check;
    }
    check.Width = w;
    check.Height = h;
    // Example: 3000 × 2000 passes both side checks but is 6,000,000 pixels, over the 4,000,000
    // limit, so TooManyPixels.
    if (w > kWatermarkSideLimit || h > kWatermarkSideLimit ||
        static_cast<long long>(w) * h > kWatermarkPixelLimit) {
        check.Verdict = TooManyPixels;
        return check;
    }
    // A small file can still ask for a long decode: a progressive one repeats
    // scans over the whole picture, each of a few bytes. The first warning (a
    // cut or damaged file, an empty scan) ends it, so does a scan past the
    // library's limit, and the request threads decode two at a time.
    decodes.acquire();
    // The destructor releases the slot and lowers running on every exit, including a throw from
    // the vector allocation.
    struct Release {
        ~Release() {
            --running;
            decodes.release();
        }
    } release;
    const int now = ++running;
    // On failure compare_exchange_weak reloads most. The loop stops once another thread has stored
    // a peak at least as high. Example: most 1, now 2 stores 2.
    for (int most = mostRunning.load();
         now > most && !mostRunning.compare_exchange_weak(most, now);) {
    }
    // At most 4,000,000 × 3 bytes, since the pixel limit was checked first; pitch 0 means rows of
    // w × 3 bytes.
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    if (tjDecompress2(handle.get(), data, bytes.size(), pixels.data(), w, 0, h, TJPF_RGB,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0) {
        check.Verdict = Stored;
    }
    return check;
}

std::string WatermarkAlert(const TWatermarkCheck& check) {
    using enum TWatermarkCheck::TVerdict;
    switch (check.Verdict) {
        case Stored:
            return {};
        case TooManyPixels:
            // Example: "这张是 3000 × 2000 = 6000000 像素" after the stated limits.
            return "图像文件：图像不能超过 " + std::to_string(kWatermarkPixelLimit) +
                   " 像素（宽和高都不超过 " + std::to_string(kWatermarkSideLimit) +
                   " 像素），这张是 " + std::to_string(check.Width) + " × " +
                   std::to_string(check.Height) + " = " +
                   std::to_string(static_cast<long long>(check.Width) * check.Height) + " 像素。";
        case Unreadable:
            return "图像文件：这个JPG文件无法完整读取（文件不完整或已损坏）。";
        // Reached only by NotSmallJpeg.
        default:
            return kWatermarkRefused;
    }
}

int InkAlpha(int inkValue) {
    // Zero maps to alpha 0 instead of the formula's 255, so DrawInkPreview draws plain white.
    if (inkValue == 0) {
        return 0;
    }
    // Examples: 20 gives 204, 80 gives 51. Negative values go past 255 and are clamped, and values
    // over 100 are clamped to 0.
    const double alpha = std::round((1.0 - inkValue / 100.0) * 255.0);
    return alpha < 0 ? 0 : alpha > 255 ? 255 : static_cast<int>(alpha);
}

std::string InkPreviewPng(int alpha) {
    // Clamped first so the cache holds at most 256 keys.
    alpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    // Drawing and encoding take milliseconds; 256 small pictures are all there are.
    static std::mutex mutex;
    static std::map<int, std::string> made;
    {
        std::lock_guard lock(mutex);
        if (auto it = made.find(alpha); it != made.end()) {
            return it->second;
        }
    }
    // Drawn with the lock released, so two threads may draw the same alpha; emplace keeps the
    // first stored PNG and both callers return it.
    std::string png = DrawInkPreview(alpha);
    std::lock_guard lock(mutex);
    return made.emplace(alpha, std::move(png)).first->second;
}

namespace {

std::string DrawInkPreview(int alpha) {
    SurfacePtr sample = SamplePicture(kInkPreviewWidth, kInkPreviewHeight);
    SurfacePtr preview(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kInkPreviewWidth, kInkPreviewHeight));
    CairoPtr cr(cairo_create(preview.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    // With alpha 0 the sample is skipped and the PNG is white.
    if (alpha > 0) {
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        cairo_set_source_surface(cr.get(), sample.get(), 0, 0);
        cairo_paint_with_alpha(cr.get(), alpha / 255.0);
    }
    cairo_surface_flush(preview.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(preview.get(), AppendBytes, &png) !=
        CAIRO_STATUS_SUCCESS) {
        // A failed PNG encoding is reported as a runtime_error, not as an empty string.
        throw std::runtime_error("cannot make the ink-saving preview");
    }
    return png;
}

}  // namespace

}  // namespace vl
