#include <cairo.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "webconsole/pages/policy/PolicyPictures.h"

namespace vl {
namespace {

// A real JPEG of a grey ramp.
std::string MakeJpeg(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(i * 7);
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size,
                          TJSAMP_420, 80, 0),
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
    struct Case {
        const char* What;
        std::string Bytes;
        bool Stored;
    };
    const Case cases[] = {
        {"valid", small, true},
        {"99,999 bytes", PadJpeg(small, 99999), true},
        {"100,000 bytes", PadJpeg(small, 100000), false},
        {"truncated", small.substr(0, small.size() / 2), false},
        {"no end marker", small.substr(0, small.size() - 2), false},
        {"PNG named .jpg", png, false},
        {"empty", "", false},
        {"JPEG start only", std::string("\xFF\xD8\xFF", 3), false},
        {"10,000 pixels wide", MakeJpeg(10000, 8), true},
        {"10,001 pixels wide", MakeJpeg(10001, 8), false},
        {"header claims 20,000 × 20,000", ClaimSize(small, 20000, 20000), false},
        {"header claims 64 × 10,001", ClaimSize(small, 64, 10001), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWatermarkJpeg(c.Bytes), c.Stored) << c.What;
    }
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
