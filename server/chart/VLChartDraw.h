#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/chart/VLChartModel.h"

namespace vl {

// Makes the process-wide font configuration once: the system's fonts plus the
// built-in "宋体" alias. Call under ChartLock(); later calls do nothing.
void PrepareChartFonts();

// A box in the picture, in pixels.
struct TChartRect {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    double Width() const { return Right - Left; }
    double Height() const { return Bottom - Top; }
};

// Where a drawing put its texts, for callers that check the layout: the box
// of every text drawn (a value mark's with its frame) and the plot's frame
// (the pie's square).
struct TChartTextBox {
    std::string Text;  // the whole text; Cut when it was shown cut with "…"
    bool Cut = false;
    TChartRect Box;
};
struct TChartDrawn {
    std::vector<TChartTextBox> Texts;
    TChartRect Plot;
};

// Draws the model on a new image surface of its size; fills drawn when given.
TChartImage RenderChart(const TChartModel& model, const TChartImage* backImage,
                        TChartDrawn* drawn = nullptr);

// Writers of a rendered chart; they throw EChartError on failure.
void WriteChartPng(const TChartImage& image, const std::string& path);
void WriteChartJpeg(const TChartImage& image, const std::string& path, int quality);
void WriteChartBmp(const TChartImage& image, const std::string& path);

// Reads a PNG or JPEG picture file (for back images); throws EChartError.
TChartImage ReadChartPicture(const std::string& path);

// How a text in a chart font comes out: the family fontconfig picks for the
// font name, and how many of the text's characters have no glyph in the fonts
// used to draw it.
struct TChartTextCheck {
    std::string Family;
    int UnknownGlyphs = 0;
};
TChartTextCheck CheckChartText(std::string_view text, const TChartFont& font);

}  // namespace vl
