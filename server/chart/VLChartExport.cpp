/*
 * Turns rendered chart images into PNG, JPEG and BMP files, and reads PNG or JPEG pictures back
 * into the same pixel layout. Every image holds cairo RGB24 pixels (one 32-bit word each) in rows
 * of Stride bytes. WrapImage lets cairo use that buffer in place, both to write PNGs and to lay
 * decoded PNGs onto white. libjpeg-turbo reads and writes the same buffer directly, with a byte
 * order chosen by host endianness, while the BMP is built by hand and saved through WriteAll.
 * Failures throw EChartError, and unique_ptr deleters free cairo surfaces and turbojpeg handles on
 * every path.
 */
#include <cairo.h>
#include <turbojpeg.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "server/chart/VLChartDraw.h"

namespace vl {

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjPtr = std::unique_ptr<void, TjDestroy>;

// A view of the image for cairo; the image must outlive it.
SurfacePtr WrapImage(const TChartImage& image) {
    // cairo's API takes a mutable pointer; the PNG writer only reads through it, while FromSurface
    // draws into a fresh image it owns.
    auto* data = const_cast<unsigned char*>(image.Data.data());
    SurfacePtr surface(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, image.Width,
                                                           image.Height, image.Stride));
    // cairo reports a bad size or stride through an error surface rather than a null pointer, so
    // the status must be checked; the unique_ptr still destroys that surface.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw EChartError("cairo cannot use the chart image");
    }
    return surface;
}

// The stream is checked after close so that a failure while flushing on close is also reported.
void WriteAll(const std::string& path, const unsigned char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        throw EChartError("cannot write " + path);
    }
}

// Writes the lowest byte first; for example, value 0x00010203 with 4 bytes gives 03 02 01 00.
void PutLe(std::vector<unsigned char>& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

void WriteChartPng(const TChartImage& image, const std::string& path) {
    auto surface = WrapImage(image);
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        throw EChartError("cannot write " + path + ": " + cairo_status_to_string(status));
    }
}

void WriteChartJpeg(const TChartImage& image, const std::string& path, int quality) {
    TjPtr handle(tjInitCompress());
    if (!handle) {
        throw EChartError("the JPEG encoder cannot start");
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // RGB24 pixels are 0x00RRGGBB words: B, G, R, X in memory on little-endian hosts.
    const int format = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;
    // 4:4:4 keeps the thin coloured lines and small texts sharp.
    if (tjCompress2(handle.get(), image.Data.data(), image.Width, image.Stride, image.Height,
                    format, &jpeg, &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT) != 0) {
        // The error text is copied before the partial output buffer is released and the exception
        // leaves.
        std::string message = tjGetErrorStr2(handle.get());
        tjFree(jpeg);
        throw EChartError("cannot encode the JPEG image: " + message);
    }
    // Owning the buffer frees it even when WriteAll throws.
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
    WriteAll(path, owned.get(), size);
}

// A 24-bit bottom-up Windows bitmap without compression.
void WriteChartBmp(const TChartImage& image, const std::string& path) {
    // BMP rows are padded to a multiple of 4 bytes; a width of 5 gives 15 bytes, and (15 + 3) & ~3
    // = 16.
    const std::size_t rowBytes = (static_cast<std::size_t>(image.Width) * 3 + 3) & ~std::size_t{3};
    const std::size_t pixelBytes = rowBytes * image.Height;
    const std::size_t headerBytes = 14 + 40;
    // Zero filling leaves the unset header fields at zero (compression none, no palette) and
    // clears the row padding.
    std::vector<unsigned char> out(headerBytes + pixelBytes, 0);
    out[0] = 'B';
    out[1] = 'M';
    // File size at 2, pixel data offset at 10, then the 40-byte info header; a positive height at
    // 22 marks the rows as bottom-up.
    PutLe(out, 2, static_cast<std::uint32_t>(out.size()), 4);
    PutLe(out, 10, static_cast<std::uint32_t>(headerBytes), 4);
    PutLe(out, 14, 40, 4);
    PutLe(out, 18, static_cast<std::uint32_t>(image.Width), 4);
    PutLe(out, 22, static_cast<std::uint32_t>(image.Height), 4);
    PutLe(out, 26, 1, 2);   // planes
    PutLe(out, 28, 24, 2);  // bits per pixel
    PutLe(out, 34, static_cast<std::uint32_t>(pixelBytes), 4);
    // The field is in pixels per metre: 96 / 0.0254 ≈ 3780.
    PutLe(out, 38, 3780, 4);  // 96 pixels per inch
    PutLe(out, 42, 3780, 4);
    for (int y = 0; y < image.Height; ++y) {
        const unsigned char* src = image.Data.data() + static_cast<std::size_t>(y) * image.Stride;
        // Source row y lands in file row Height-1-y, because bitmap rows are stored bottom-up.
        unsigned char* dst = out.data() + headerBytes + (image.Height - 1 - y) * rowBytes;
        for (int x = 0; x < image.Width; ++x) {
            std::uint32_t px;
            // Reading the whole native word makes the shifts pick the right channels on any host
            // byte order.
            std::memcpy(&px, src + x * 4, 4);
            dst[x * 3] = static_cast<unsigned char>(px);            // blue
            dst[x * 3 + 1] = static_cast<unsigned char>(px >> 8);   // green
            dst[x * 3 + 2] = static_cast<unsigned char>(px >> 16);  // red
        }
    }
    WriteAll(path, out.data(), out.size());
}

namespace {

// The bytes are needed for the signature check; JPEGs are decoded from them, while PNGs are read
// again by cairo from the path.
std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw EChartError("cannot read the picture " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TChartImage FromSurface(cairo_surface_t* surface) {
    // Pictures with transparency are laid on white first.
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    TChartImage image;
    image.Width = w;
    image.Height = h;
    // The stride comes from cairo so that WrapImage accepts the buffer.
    image.Stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    image.Data.assign(static_cast<std::size_t>(image.Stride) * h, 0);
    auto target = WrapImage(image);
    cairo_t* cr = cairo_create(target.get());
    // White is painted first and the picture composited over it, so transparent pixels blend
    // toward white before the RGB24 target drops alpha.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Flushing makes the pixels complete in image.Data before the surface is destroyed.
    cairo_surface_flush(target.get());
    return image;
}

}  // namespace

TChartImage ReadChartPicture(const std::string& path) {
    const auto bytes = ReadAll(path);
    static const unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) {
        SurfacePtr surface(cairo_image_surface_create_from_png(path.c_str()));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            throw EChartError("cannot read the PNG picture " + path);
        }
        return FromSurface(surface.get());
    }
    // A JPEG begins with the FF D8 start marker, followed by the FF of the next marker.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        TjPtr handle(tjInitDecompress());
        int w = 0, h = 0, subsampling = 0, colorspace = 0;
        // A failed header read or a size outside 1..16384 on either side is rejected before any
        // buffer is allocated.
        if (!handle ||
            tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &w, &h, &subsampling,
                                &colorspace) != 0 ||
            w <= 0 || h <= 0 || w > 16384 || h > 16384) {
            throw EChartError("cannot read the JPEG picture " + path);
        }
        TChartImage image;
        image.Width = w;
        image.Height = h;
        image.Stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
        image.Data.assign(static_cast<std::size_t>(image.Stride) * h, 0);
        // The same byte order as WriteChartJpeg, so decoded pixels match RGB24 words.
        const int format = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;
        if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.Data.data(), w,
                          image.Stride, h, format, TJFLAG_ACCURATEDCT) != 0) {
            throw EChartError("cannot read the JPEG picture " + path);
        }
        return image;
    }
    throw EChartError("not a PNG or JPEG picture: " + path);
}

}  // namespace vl
