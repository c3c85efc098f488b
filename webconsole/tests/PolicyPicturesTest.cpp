#include <cairo.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "webconsole/pages/policy/PolicyPictures.h"

namespace vl {
namespace {

// A real JPEG of a grey ramp; flat: one grey, in grey scale (small for its size).
std::string MakeJpeg(int width, int height, bool flat = false) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, 128);
    for (size_t i = 0; i < pixels.size() && !flat; ++i) {
        pixels[i] = static_cast<unsigned char>(i * 7);
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size,
                          flat ? TJSAMP_GRAY : TJSAMP_420, 80, 0),
              0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The same picture grown to exactly size bytes by comment segments after the
// start marker: still a valid JPEG.
std::string PadJpeg(std::string jpeg, size_t size) {
    std::string comments;
    while (jpeg.size() + comments.size() < size) {
        const size_t room = size - jpeg.size() - comments.size();
        size_t total = std::min<size_t>(room, 65537);  // marker, length, at most 65533 bytes
        if (room - total > 0 && room - total < 4) {
            total -= 4;  // leave a whole segment's room
        }
        if (total < 4) {
            ADD_FAILURE() << "cannot pad by " << room;
            break;
        }
        const size_t length = total - 2;
        comments += "\xFF\xFE";
        comments += static_cast<char>(length >> 8);
        comments += static_cast<char>(length & 0xFF);
        comments.append(total - 4, 'x');
    }
    jpeg.insert(2, comments);
    EXPECT_EQ(jpeg.size(), size);
    return jpeg;
}

// A header that claims width × height (the SOF0 marker rewritten).
std::string ClaimSize(std::string jpeg, int width, int height) {
    const size_t sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// A grey-scale progressive JPEG written by hand: every coefficient zero, so
// each scan is a few bytes however large the picture. scans() gives the AC
// scans after the first (DC) scan as {Ss, Se, Ah, Al}; withData false leaves
// every scan empty (its header only).
struct TScan {
    int Ss, Se, Ah, Al;
};
std::string ProgressiveJpeg(int width, int height, const std::vector<TScan>& acScans,
                            bool withData = true) {
    std::string out("\xFF\xD8", 2);
    auto segment = [&out](unsigned char marker, const std::string& body) {
        out += '\xFF';
        out += static_cast<char>(marker);
        out += static_cast<char>((body.size() + 2) >> 8);
        out += static_cast<char>((body.size() + 2) & 0xFF);
        out += body;
    };
    auto byte = [](int v) { return std::string(1, static_cast<char>(v)); };
    segment(0xDB, byte(0) + std::string(64, '\x01'));
    segment(0xC2, byte(8) + byte(height >> 8) + byte(height & 0xFF) + byte(width >> 8) +
                      byte(width & 0xFF) + byte(1) + byte(1) + byte(0x11) + byte(0));
    // One code each, of one bit: DC difference 0, and the end-of-band run of 2^14+.
    const std::string oneCode = byte(1) + std::string(15, '\0');
    segment(0xC4, byte(0x00) + oneCode + byte(0x00));
    segment(0xC4, byte(0x10) + oneCode + byte(0xE0));

    const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
    auto entropy = [&out](const std::vector<bool>& bits) {
        for (size_t i = 0; i < bits.size(); i += 8) {
            unsigned char b = 0;
            for (size_t k = 0; k < 8; ++k) {
                b = static_cast<unsigned char>(b << 1 | (i + k < bits.size() ? bits[i + k] : 1));
            }
            out += static_cast<char>(b);
            if (b == 0xFF) {
                out += '\0';
            }
        }
    };
    auto scan = [&](const TScan& s) {
        segment(0xDA,
                byte(1) + byte(1) + byte(0x00) + byte(s.Ss) + byte(s.Se) + byte(s.Ah << 4 | s.Al));
    };
    scan({0, 0, 0, 0});
    if (withData) {
        entropy(std::vector<bool>(static_cast<size_t>(blocks), false));
    }
    // Runs of at most 2^15 - 1 blocks: the code, then the run less 2^14 in 14 bits.
    std::vector<bool> runs;
    for (long left = blocks; left > 0;) {
        const long run = std::min(left, 32767L);
        runs.push_back(false);
        for (int bit = 13; bit >= 0; --bit) {
            runs.push_back(((run - 16384) >> bit) & 1);
        }
        left -= run;
    }
    for (const TScan& s : acScans) {
        scan(s);
        if (withData) {
            entropy(runs);
        }
    }
    out += "\xFF\xD9";
    return out;
}

// Each coefficient in its own scans: a first scan at Al = 13 and thirteen
// refinements, 883 scans in all, no warning on the way.
std::vector<TScan> FineScans() {
    std::vector<TScan> scans;
    for (int k = 1; k < 64; ++k) {
        scans.push_back({k, k, 0, 13});
        for (int a = 13; a > 0; --a) {
            scans.push_back({k, k, a, a - 1});
        }
    }
    return scans;
}

TEST(WatermarkCheckTest, OnlyWholeJpegsUnderTheLimit) {
    const std::string small = MakeJpeg(40, 30);
    const std::string png = [] {
        std::string bytes;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
        cairo_surface_write_to_png_stream(
            s,
            [](void* c, const unsigned char* d, unsigned int n) {
                static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
                return CAIRO_STATUS_SUCCESS;
            },
            &bytes);
        cairo_surface_destroy(s);
        return bytes;
    }();
    using enum TWatermarkCheck::TVerdict;
    struct Case {
        const char* What;
        std::string Bytes;
        TWatermarkCheck::TVerdict Verdict;
    };
    const Case cases[] = {
        {"valid", small, Stored},
        {"99,999 bytes", PadJpeg(small, 99999), Stored},
        {"100,000 bytes", PadJpeg(small, 100000), NotSmallJpeg},
        {"truncated", small.substr(0, small.size() / 2), Unreadable},
        {"no end marker", small.substr(0, small.size() - 2), Unreadable},
        {"PNG named .jpg", png, NotSmallJpeg},
        {"empty", "", NotSmallJpeg},
        {"JPEG start only", std::string("\xFF\xD8\xFF", 3), Unreadable},
        {"10,000 pixels wide", MakeJpeg(10000, 8), Stored},
        {"10,001 pixels wide", MakeJpeg(10001, 8), TooManyPixels},
        {"header claims 20,000 × 20,000", ClaimSize(small, 20000, 20000), TooManyPixels},
        {"header claims 64 × 10,001", ClaimSize(small, 64, 10001), TooManyPixels},
        {"2,000 × 2,000", MakeJpeg(2000, 2000, true), Stored},
        {"2,001 × 2,000: over 4 megapixels", MakeJpeg(2001, 2000, true), TooManyPixels},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckWatermark(c.Bytes).Verdict, c.Verdict) << c.What;
    }
}

// A refused picture is told why; the size limit keeps its own words.
TEST(WatermarkCheckTest, TheAlertSaysWhichLimit) {
    // An A4 page at 300 dpi (the header's size is what counts): small in
    // bytes, too many pixels.
    const std::string small = MakeJpeg(40, 30);
    const TWatermarkCheck check = CheckWatermark(ClaimSize(small, 2480, 3508));
    EXPECT_EQ(check.Width, 2480);
    EXPECT_EQ(check.Height, 3508);
    EXPECT_EQ(WatermarkAlert(check),
              "图像文件：图像不能超过 4000000 像素（宽和高都不超过 10000 像素），"
              "这张是 2480 × 3508 = 8699840 像素。");
    EXPECT_EQ(WatermarkAlert(CheckWatermark(std::string(100000, 'x'))),
              "必须是JPG文件且不大于100KB");
    EXPECT_EQ(WatermarkAlert(CheckWatermark(small.substr(0, small.size() / 2))),
              "图像文件：这个JPG文件无法完整读取（文件不完整或已损坏）。");
    EXPECT_EQ(WatermarkAlert(CheckWatermark(small)), "");
}

// Small files that ask for long decodes are refused before, or early in,
// the decode; a long one would hold a request thread for a minute.
TEST(WatermarkCheckTest, DecodeBombsAreRefusedEarly) {
    std::vector<TScan> firstScans;
    for (int k = 1; k < 64; ++k) {
        firstScans.push_back({k, k, 0, 0});
    }
    // Empty scans over the same bands, again and again: as many as fit.
    std::vector<TScan> empty;
    const size_t room = kWatermarkBytesLimit - 1 - ProgressiveJpeg(2000, 2000, {}, false).size();
    for (size_t i = 0; i < room / 10; ++i) {  // a scan's header is 10 bytes
        const int k = 1 + static_cast<int>(i % 63);
        empty.push_back({k, k, 0, 0});
    }
    struct Case {
        const char* What;
        std::string Bytes;
        bool Stored;
    };
    const Case cases[] = {
        {"progressive, 64 scans", ProgressiveJpeg(2000, 2000, firstScans), true},
        {"progressive, 883 scans", ProgressiveJpeg(2000, 2000, FineScans()), false},
        {"empty scans", ProgressiveJpeg(2000, 2000, empty, false), false},
        {"header of 10,000 × 10,000", ClaimSize(MakeJpeg(40, 30), 10000, 10000), false},
        {"progressive header of 10,000 × 10,000", ProgressiveJpeg(10000, 10000, {}, false), false},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.Bytes.size(), kWatermarkBytesLimit) << c.What;
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        EXPECT_EQ(CheckWatermark(c.Bytes).Stored(), c.Stored) << c.What;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
        RecordProperty(c.What, std::to_string(seconds));
        // A safety bound only: each takes well under a tenth of it.
        EXPECT_LT(seconds, 5.0) << c.What;
    }
    EXPECT_GT(empty.size(), 9000u);
}

TEST(WatermarkCheckTest, AtMostTwoDecodesAtOnce) {
    // Each decode runs up to the scan limit, long enough to overlap.
    const std::string bomb = ProgressiveJpeg(1000, 1000, FineScans());
    std::vector<std::thread> threads;
    std::atomic<int> stored{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] { stored += CheckWatermark(bomb).Stored(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(stored.load(), 0);
    EXPECT_GE(WatermarkDecodesAtOnce(), 1);
    EXPECT_LE(WatermarkDecodesAtOnce(), 2);
}

TEST(InkPreviewTest, SampleBlendedOntoWhiteAtTheInkAlpha) {
    struct Case {
        int Ink, Alpha;
    };
    const Case cases[] = {{0, 0}, {20, 204}, {80, 51}, {150, 0}, {100, 0}, {-100, 255}};
    for (const Case& c : cases) {
        ASSERT_EQ(InkAlpha(c.Ink), c.Alpha) << c.Ink;
        const std::string png = InkPreviewPng(c.Alpha);
        struct Reader {
            const std::string* Bytes;
            size_t At = 0;
        } reader{&png};
        cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
            [](void* closure, unsigned char* data, unsigned int n) {
                auto* r = static_cast<Reader*>(closure);
                if (r->At + n > r->Bytes->size()) {
                    return CAIRO_STATUS_READ_ERROR;
                }
                std::memcpy(data, r->Bytes->data() + r->At, n);
                r->At += n;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(s), kInkPreviewWidth);
        EXPECT_EQ(cairo_image_surface_get_height(s), kInkPreviewHeight);
        // The sample's top-left block is pure blue: white * (1 - a) + blue * a.
        const unsigned char* px =
            cairo_image_surface_get_data(s) + 10 * 4 + 10 * cairo_image_surface_get_stride(s);
        const uint32_t argb = *reinterpret_cast<const uint32_t*>(px);
        const int red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF, blue = argb & 0xFF;
        EXPECT_NEAR(red, 255 - c.Alpha, 1) << c.Ink;
        EXPECT_NEAR(green, 255 - c.Alpha, 1) << c.Ink;
        EXPECT_EQ(blue, 255) << c.Ink;
        cairo_surface_destroy(s);
    }
}

}  // namespace
}  // namespace vl
