#pragma once

// What a chart is: its settings and points, and the image drawn from them.
// The chart component (VLChartClass) fills a model; the drawing (VLChartDraw)
// reads it; the drawing needs nothing else of the component.

#include <stdexcept>
#include <string>
#include <vector>

#include "server/chart/HTMLColorConversions.h"

namespace vl {

// A failed chart operation turned into an exception by its caller.
class EChartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- The chart's settings, as the operations leave them ----

enum class TChartAlign { Left, Center, Right };
enum class TFontStyle { Regular, Bold, Italic, Underline, StrikeOut };
enum class TLegendAlign { Bottom, Left, Top, Right };
enum class TLegendStyle { Automatic, Series, Values };
enum class TAxisLabelStyle { Automatic, Text, Mark, Value, None };
enum class TMarksStyle {
    Value,
    Percent,
    Label,
    LabelPercent,
    LabelValue,
    Legend,
    PercentTotal,
    LabelPercentTotal,
    XValue
};
enum class TPenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Clear };
enum class TGradientDirection {
    BottomTop,
    FromBottomLeft,
    FromCenter,
    FromTopLeft,
    LeftRight,
    RightLeft,
    TopBottom
};
enum class TSeriesKind { Bar, HorizBar, Line, Pie, Point, Area };
enum class TBarShape { Rectangle, Gradient, Pyramid, InvPyramid, Cylinder, Ellipse, Arrow };
enum class TBrushStyle {
    Solid,
    Clear,
    Horizontal,
    Vertical,
    FDiagonal,
    BDiagonal,
    Cross,
    DiagCross
};
enum class TPointerStyle {
    Rectangle,
    Circle,
    Triangle,
    DownTriangle,
    Cross,
    DiagCross,
    Star,
    Diamond,
    SmallDot
};

struct TChartFont {
    int Size = 8;  // points, at 96 pixels per inch
    std::string Name = "Arial";
    TFontStyle Style = TFontStyle::Regular;
    TColor Color = 0;
};

struct TChartText {
    std::string Text;
    bool Visible = true;
    TChartAlign Align = TChartAlign::Center;
    TChartFont Font;
};

struct TChartAxis {
    bool Visible = true;  // the axis line
    int Width = 1;
    TColor Color = 0;
    bool GridVisible = true;
    int GridWidth = 1;
    TColor GridColor = RgbToColor(0xC0, 0xC0, 0xC0);
    TAxisLabelStyle LabelStyle = TAxisLabelStyle::Automatic;
    bool LabelsOnAxis = true;
    TChartFont LabelFont;
    std::string Title;
    TChartFont TitleFont;
    bool Automatic = true;  // off once SetHNum/SetVNum fixed the range
    double Minimum = 0;
    double Maximum = 0;
};

struct TChartWall {
    int Size = 0;
    bool Dark3D = false;
    bool Clear = false;
    TColor Color = RgbToColor(0xC0, 0xC0, 0xC0);
};

struct TChartLegend {
    bool Visible = true;
    TLegendAlign Align = TLegendAlign::Right;
    TLegendStyle Style = TLegendStyle::Automatic;
    TChartFont Font;
    int SymbolWidth = 20;
    TColor FrameColor = 0;
    int ShadowSize = 3;
    TColor ShadowColor = RgbToColor(0x80, 0x80, 0x80);
};

struct TChartMarks {
    bool Visible = false;
    int ArrowLength = 8;
    TChartFont Font;
    TColor BackColor = RgbToColor(0xFF, 0xFF, 0xE1);
    bool Transparent = false;
    TMarksStyle Style = TMarksStyle::Label;
    bool FrameVisible = true;
    int FrameWidth = 1;
    TColor FrameColor = 0;
};

struct TChartPoint {
    double Value = 0;
    std::string Label;
    TColor Color = 0;
    bool Null = false;
};

struct TChartSeries {
    TSeriesKind Kind = TSeriesKind::Bar;
    std::string Title;
    bool ColorEachPoint = true;
    std::vector<TChartPoint> Points;
    TChartMarks Marks;
    TBarShape BarShape = TBarShape::Rectangle;
    TBrushStyle BarBrush = TBrushStyle::Solid;
    TColor Color = RgbToColor(0xFF, 0, 0);  // the series' own colour (bar brush colour)
    bool PointerVisible = true;
    TPointerStyle Pointer = TPointerStyle::Rectangle;
    int PointerWidth = 4;  // half-sizes: the symbol spans 2 * size + 1 pixels
    int PointerHeight = 4;
};

struct TChartModel {
    int Width = 400;
    int Height = 250;
    TChartText Title;
    TChartText Foot;
    TColor BgColor = RgbToColor(0xFF, 0xFF, 0xFF);
    bool GradientVisible = false;
    TGradientDirection GradientDirection = TGradientDirection::BottomTop;
    TColor GradientStart = RgbToColor(0xFF, 0xFF, 0xFF);
    TColor GradientEnd = RgbToColor(0xFF, 0xFF, 0xFF);
    bool BevelOuter = false;
    int BevelWidth = 1;
    // The 3D settings are kept; the drawing is always flat.
    bool View3D = false;
    int Percent3D = 15;
    int Elevation = 345;
    int Perspective = 15;
    bool View3DWalls = true;
    bool Orthogonal = true;
    bool ClipPoints = true;
    bool BorderVisible = false;
    int BorderWidth = 1;
    TPenStyle BorderStyle = TPenStyle::Solid;
    TColor BorderColor = 0;
    bool AxisVisible = true;
    TChartAxis BottomAxis;
    TChartAxis LeftAxis;
    TChartWall BottomWall;
    TChartWall LeftWall;
    int BackWallSize = 0;
    TColor BackWallColor = RgbToColor(0x80, 0x80, 0x80);
    TChartLegend Legend;
    std::string BackImage;  // the picture file, empty for none
    std::vector<TChartSeries> Series;
};

// The rendered chart: 32-bit pixels, 0x00RRGGBB per pixel in host order (as
// cairo's RGB24 image surfaces hold them), Stride bytes per row.
struct TChartImage {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::vector<unsigned char> Data;

    TColor PixelAt(int x, int y) const;
};

}  // namespace vl
