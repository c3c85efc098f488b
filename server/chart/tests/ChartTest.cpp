/*
 * Tests the TPPChart component end to end: how numeric codes map onto model enums, how operations
 * change the TChartModel, and how font names resolve. It also covers rendering to an image and to
 * PNG, JPEG and BMP files, drawing on many threads at once, and purging the chart folder. Most
 * tests begin a chart, call operations that return a TChartStatus, then read Model() or Render()
 * back. Saved pictures are decoded with cairo and libjpeg-turbo, and BMP headers are read byte by
 * byte. The point tests pin down the byte order of TColor: red sits in the low byte.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/tests/TestSupport.h"
#include "server/chart/VLChartClass.h"
#include "server/chart/VLChartDraw.h"
#include "server/reports/ReportChart.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A begun chart, released at the end of the test.
class ChartTest : public ::testing::Test {
  protected:
    // Every fixture test starts from a begun chart with default settings. The ASSERT stops the
    // test if beginning fails.
    void SetUp() override { ASSERT_TRUE(chart.BeginComChart().Ok); }
    // Ends the chart after every test, whether or not its expectations held.
    void TearDown() override { chart.EndComChart(); }
    const TChartModel& M() const { return chart.Model(); }

    TPPChart chart;
};

// ---- Code tables ----

template <typename E>
void CheckCodes(const char* table, const std::function<TChartStatus(TPPChart&, int)>& set,
                const std::function<E(const TChartModel&)>& get,
                const std::vector<std::pair<int, E>>& codes) {
    // A fresh chart for each code, so a value left by an earlier code cannot make a later check
    // pass.
    for (const auto& [code, expected] : codes) {
        TPPChart chart;
        ASSERT_TRUE(chart.BeginComChart().Ok);
        // A series is added because the marks, bar and brush setters act on the first series and
        // fail without one.
        ASSERT_TRUE(chart.AddSeries(1, "").Ok);
        const auto status = set(chart, code);
        // The message names the table and the code, so a failing entry can be found among many.
        ASSERT_TRUE(status.Ok) << table << " code " << code << ": " << status.Message;
        EXPECT_EQ(get(chart.Model()), expected) << table << " code " << code;
    }
}

// Each table pairs setter codes with the enum expected. The trailing pairs include codes outside
// the range, showing which value the component falls back to.
TEST(ChartCodes, EveryTableWithItsDefault) {
    using A = TChartAlign;
    CheckCodes<A>(
        "title align", [](TPPChart& c, int v) { return c.Set_TitleAlign(v); },
        [](const TChartModel& m) { return m.Title.Align; },
        {{1, A::Left}, {3, A::Right}, {2, A::Center}, {0, A::Center}, {-1, A::Center}});
    CheckCodes<A>(
        "foot align", [](TPPChart& c, int v) { return c.Set_FootAlign(v); },
        [](const TChartModel& m) { return m.Foot.Align; },
        {{1, A::Left}, {3, A::Right}, {4, A::Center}});
    using L = TLegendAlign;
    // Legend codes are not in enum order: 3 is Right and 4 is Top. An unknown code gives Right,
    // the model default.
    CheckCodes<L>(
        "legend align", [](TPPChart& c, int v) { return c.Set_LegendAlign(v); },
        [](const TChartModel& m) { return m.Legend.Align; },
        {{1, L::Bottom}, {2, L::Left}, {4, L::Top}, {3, L::Right}, {0, L::Right}});
    using LS = TLegendStyle;
    // Codes 2 and 3 choose Series and Values. Code 1 and any unknown code give Automatic.
    CheckCodes<LS>(
        "legend style", [](TPPChart& c, int v) { return c.Set_LegendStyle(v); },
        [](const TChartModel& m) { return m.Legend.Style; },
        {{2, LS::Series}, {3, LS::Values}, {1, LS::Automatic}, {4, LS::Automatic}});
    using G = TGradientDirection;
    // The direction is reached through SetGradientColor, whose colour arguments play no part here.
    // Code 1 and unknown codes give BottomTop.
    CheckCodes<G>(
        "gradient", [](TPPChart& c, int v) { return c.SetGradientColor(v, "FF0000", "0000FF"); },
        [](const TChartModel& m) { return m.GradientDirection; },
        {{2, G::FromBottomLeft},
         {3, G::FromCenter},
         {4, G::FromTopLeft},
         {5, G::LeftRight},
         {6, G::RightLeft},
         {7, G::TopBottom},
         {1, G::BottomTop},
         {8, G::BottomTop}});
    using AL = TAxisLabelStyle;
    // Shared by both axes. 0 and 5 lie outside the 1 to 4 range and give Automatic.
    const std::vector<std::pair<int, AL>> labels = {{1, AL::Text},      {2, AL::Mark},
                                                    {3, AL::Value},     {4, AL::None},
                                                    {0, AL::Automatic}, {5, AL::Automatic}};
    CheckCodes<AL>(
        "bottom labels", [](TPPChart& c, int v) { return c.SetHLabelStyle(v, true); },
        [](const TChartModel& m) { return m.BottomAxis.LabelStyle; }, labels);
    CheckCodes<AL>(
        "left labels", [](TPPChart& c, int v) { return c.SetVLabelStyle(v, true); },
        [](const TChartModel& m) { return m.LeftAxis.LabelStyle; }, labels);
    using FS = TFontStyle;
    // Font style codes start at 0, and an unknown code gives Bold, not Regular.
    CheckCodes<FS>(
        "font style", [](TPPChart& c, int v) { return c.SetLegendFont(9, "Arial", v, "000000"); },
        [](const TChartModel& m) { return m.Legend.Font.Style; },
        {{0, FS::Regular},
         {1, FS::Bold},
         {2, FS::Italic},
         {3, FS::Underline},
         {4, FS::StrikeOut},
         {5, FS::Bold},
         {-1, FS::Bold}});
    using MS = TMarksStyle;
    // Codes 1 to 9 follow the enum, but unknown codes such as 0 and 10 give Percent rather than
    // the model default Label.
    CheckCodes<MS>(
        "marks style", [](TPPChart& c, int v) { return c.SetMarksStyle(v, false); },
        [](const TChartModel& m) { return m.Series[0].Marks.Style; },
        {{1, MS::Value},
         {2, MS::Percent},
         {3, MS::Label},
         {4, MS::LabelPercent},
         {5, MS::LabelValue},
         {6, MS::Legend},
         {7, MS::PercentTotal},
         {8, MS::LabelPercentTotal},
         {9, MS::XValue},
         {0, MS::Percent},
         {10, MS::Percent}});
    using P = TPenStyle;
    // Pen codes 2 to 6 choose the patterns, while 1 and unknown codes give Solid.
    CheckCodes<P>(
        "border line", [](TPPChart& c, int v) { return c.SetBorderStyle(1, v, "000000"); },
        [](const TChartModel& m) { return m.BorderStyle; },
        {{2, P::Dash},
         {3, P::Dot},
         {4, P::DashDot},
         {5, P::DashDotDot},
         {6, P::Clear},
         {1, P::Solid},
         {7, P::Solid}});
    using B = TBarShape;
    // Code 1 and unknown codes give the plain Rectangle shape.
    CheckCodes<B>(
        "bar shape", [](TPPChart& c, int v) { return c.SetBarStyle(v, 1, "000000"); },
        [](const TChartModel& m) { return m.Series[0].BarShape; },
        {{2, B::Gradient},
         {3, B::Pyramid},
         {4, B::InvPyramid},
         {5, B::Cylinder},
         {6, B::Ellipse},
         {7, B::Arrow},
         {1, B::Rectangle},
         {8, B::Rectangle}});
    using BR = TBrushStyle;
    // The brush is the second argument of the same setter. Code 1 and unknown codes give Solid.
    CheckCodes<BR>(
        "bar brush", [](TPPChart& c, int v) { return c.SetBarStyle(1, v, "000000"); },
        [](const TChartModel& m) { return m.Series[0].BarBrush; },
        {{2, BR::Clear},
         {3, BR::Horizontal},
         {4, BR::Vertical},
         {5, BR::FDiagonal},
         {6, BR::BDiagonal},
         {7, BR::Cross},
         {8, BR::DiagCross},
         {1, BR::Solid},
         {9, BR::Solid}});
}

// Codes 0 and 7 fall back to Bar, and every kind starts with one colour per point.
TEST(ChartCodes, SeriesKindsAndPointSymbols) {
    using K = TSeriesKind;
    const std::vector<std::pair<int, K>> kinds = {{1, K::Bar}, {2, K::HorizBar}, {3, K::Line},
                                                  {4, K::Pie}, {5, K::Point},    {6, K::Area},
                                                  {0, K::Bar}, {7, K::Bar}};
    for (const auto& [code, kind] : kinds) {
        TPPChart chart;
        ASSERT_TRUE(chart.BeginComChart().Ok);
        ASSERT_TRUE(chart.AddSeries(code, "s", 0).Ok);
        EXPECT_EQ(chart.Model().Series.at(0).Kind, kind) << code;
        EXPECT_TRUE(chart.Model().Series[0].ColorEachPoint);
    }
    using PS = TPointerStyle;
    const std::vector<std::pair<int, PS>> symbols = {
        {2, PS::Circle},    {3, PS::Triangle},  {4, PS::DownTriangle}, {5, PS::Cross},
        {6, PS::DiagCross}, {7, PS::Star},      {8, PS::Diamond},      {9, PS::SmallDot},
        {1, PS::Rectangle}, {10, PS::Rectangle}};
    // SetPointStyle reaches lines, points and areas alike.
    for (int kind : {3, 5, 6}) {
        // Every symbol is checked on a fresh chart of each kind. The width 3 and height 5 must be
        // stored unchanged.
        for (const auto& [code, symbol] : symbols) {
            TPPChart chart;
            ASSERT_TRUE(chart.BeginComChart().Ok);
            ASSERT_TRUE(chart.AddSeries(kind, "").Ok);
            ASSERT_TRUE(chart.SetPointStyle(code, 3, 5).Ok);
            const auto& s = chart.Model().Series[0];
            EXPECT_EQ(s.Pointer, symbol) << "kind " << kind << " code " << code;
            EXPECT_TRUE(s.PointerVisible);
            EXPECT_EQ(s.PointerWidth, 3);
            EXPECT_EQ(s.PointerHeight, 5);
        }
        TPPChart chart;
        ASSERT_TRUE(chart.BeginComChart().Ok);
        ASSERT_TRUE(chart.AddSeries(kind, "").Ok);
        // Code 0 hides the symbol instead of choosing one.
        ASSERT_TRUE(chart.SetPointStyle(0, 3, 5).Ok);
        EXPECT_FALSE(chart.Model().Series[0].PointerVisible) << kind;
    }
}

// ---- Operations ----

TEST_F(ChartTest, LanguageTypeShowsFootOnlyWiderThan300) {
    // The foot is hidden at a width of exactly 300 and shown at 301. The two calls also pass
    // different language codes.
    ASSERT_TRUE(chart.Set_Width(300).Ok);
    ASSERT_TRUE(chart.Set_LanguageType("chs").Ok);
    EXPECT_FALSE(M().Foot.Visible);
    ASSERT_TRUE(chart.Set_Width(301).Ok);
    ASSERT_TRUE(chart.Set_LanguageType("eng").Ok);
    EXPECT_TRUE(M().Foot.Visible);
}

TEST_F(ChartTest, AxisAndGridWidthZeroHideAndKeepColour) {
    // A width of 0 hides the axis and keeps the earlier colour and width, so the second colour is
    // discarded.
    ASSERT_TRUE(chart.SetHAxisStyle(2, "2449A2").Ok);
    ASSERT_TRUE(chart.SetHAxisStyle(0, "FF0000").Ok);
    EXPECT_FALSE(M().BottomAxis.Visible);
    EXPECT_EQ(M().BottomAxis.Color, ParseChartColor("2449A2"));
    EXPECT_EQ(M().BottomAxis.Width, 2);
    // A width below 1 hides the grid, as -1 shows. A positive width shows it again and takes the
    // new colour.
    ASSERT_TRUE(chart.SetVGridStyle(-1, "FF0000").Ok);
    EXPECT_FALSE(M().LeftAxis.GridVisible);
    ASSERT_TRUE(chart.SetVGridStyle(1, "ACACAC").Ok);
    EXPECT_TRUE(M().LeftAxis.GridVisible);
    EXPECT_EQ(M().LeftAxis.GridColor, ParseChartColor("ACACAC"));
}

TEST_F(ChartTest, FontsWallsBordersAndTexts) {
    // A blank name keeps Arial. The colour text is trimmed and stored with red in the low byte, so
    // FF0606 becomes 0x0606FF.
    ASSERT_TRUE(chart.SetTitleFont(9, "   ", 0, " FF0606 ").Ok);
    EXPECT_EQ(M().Title.Font.Name, "Arial");
    EXPECT_EQ(M().Title.Font.Color, 0x0606FFu);  // colour texts are trimmed first
    EXPECT_EQ(M().Title.Font.Style, TFontStyle::Regular);
    // Font names lose their surrounding spaces.
    ASSERT_TRUE(chart.SetTitleFont(9, " 宋体 ", 2, "000066").Ok);
    EXPECT_EQ(M().Title.Font.Name, "宋体");
    ASSERT_TRUE(chart.SetTitleFont(12, "宋体", 0, "000066").Ok);  // 0 keeps italic
    EXPECT_EQ(M().Title.Font.Style, TFontStyle::Italic);
    EXPECT_EQ(M().Title.Font.Size, 12);
    // Code 1 replaces the kept italic with Bold.
    ASSERT_TRUE(chart.SetTitleFont(9, "宋体", 1, "000066").Ok);
    EXPECT_EQ(M().Title.Font.Style, TFontStyle::Bold);

    // 569CE1 is stored as 14785622, which is 0xE19C56: the same reversed byte order as font
    // colours.
    ASSERT_TRUE(chart.SetHWall(1, true, false, "569CE1").Ok);
    EXPECT_TRUE(M().BottomWall.Dark3D);
    EXPECT_TRUE(M().BottomWall.Clear);
    EXPECT_EQ(M().BottomWall.Color, 14785622u);
    ASSERT_TRUE(chart.SetVWall(0, true, false, "nonsense").Ok);
    EXPECT_FALSE(M().LeftWall.Dark3D);  // no edge without a size
    EXPECT_TRUE(M().LeftWall.Clear);
    EXPECT_EQ(M().LeftWall.Color, 0u);  // unreadable colour: black, never a failure

    // A width of 2 shows the border, and 0 hides it again.
    ASSERT_TRUE(chart.SetBorderStyle(2, 3, "E7BC10").Ok);
    EXPECT_TRUE(M().BorderVisible);
    ASSERT_TRUE(chart.SetBorderStyle(0, 1, "E7BC10").Ok);
    EXPECT_FALSE(M().BorderVisible);

    // Axis titles lose leading and trailing spaces.
    ASSERT_TRUE(chart.Set_HText("  用户统计排名 ").Ok);
    EXPECT_EQ(M().BottomAxis.Title, "用户统计排名");
}

TEST_F(ChartTest, SeriesOperationsNeedAFirstSeries) {
    // Every listed operation needs a first series. The fixture's chart has none, so each must fail
    // and give a message.
    const std::vector<std::pair<const char*, std::function<TChartStatus()>>> ops = {
        {"AddValueWithColor", [&] { return chart.AddValueWithColor(1, "a", "FF0000"); }},
        {"AddNullValue", [&] { return chart.AddNullValue("a"); }},
        {"Get_AddValue",
         [&] {
             std::string c;
             return chart.Get_AddValue(1, "a", c);
         }},
        {"Set_ViewMarks", [&] { return chart.Set_ViewMarks(true); }},
        {"Set_MarksLength", [&] { return chart.Set_MarksLength(10); }},
        {"SetMarksStyle", [&] { return chart.SetMarksStyle(1, false); }},
        {"SetMarksFont", [&] { return chart.SetMarksFont(10, "宋体", 0, "0", "0"); }},
        {"SetMarksBorderStyle", [&] { return chart.SetMarksBorderStyle(1, "0"); }},
        {"SetBarStyle", [&] { return chart.SetBarStyle(2, 1, "0"); }},
        {"SetPointStyle", [&] { return chart.SetPointStyle(1, 2, 2); }},
    };
    for (const auto& [name, op] : ops) {
        const auto status = op();
        EXPECT_FALSE(status.Ok) << name;
        EXPECT_FALSE(status.Message.empty()) << name;
        // CheckChart turns a failed status into an EChartError.
        EXPECT_THROW(CheckChart(status), EChartError) << name;
    }
}

TEST_F(ChartTest, StyleOperationsMatchTheFirstSeriesKind) {
    // Kind 4 is a pie, which has neither bar shapes nor point symbols.
    ASSERT_TRUE(chart.AddSeries(4, "").Ok);
    const auto before = M().Series[0];
    EXPECT_TRUE(chart.SetBarStyle(3, 2, "FF0000").Ok);  // a pie: nothing, success
    EXPECT_TRUE(chart.SetPointStyle(2, 9, 9).Ok);
    // Comparing against the copy taken before shows that both calls left the series untouched.
    EXPECT_EQ(M().Series[0].BarShape, before.BarShape);
    EXPECT_EQ(M().Series[0].Pointer, before.Pointer);
    // Asked directly for a style the kind has not, they fail.
    EXPECT_FALSE(chart.SetHideBarStyle(3, 2, "FF0000").Ok);
    EXPECT_FALSE(chart.SetHideLineStyle(2, 3, 3).Ok);
}

TEST_F(ChartTest, PointsKeepValueLabelAndColour) {
    ASSERT_TRUE(chart.AddSeries(1, "").Ok);
    // A label given with a colour keeps its spaces, while AddNullValue trims them, as the
    // assertions below show.
    ASSERT_TRUE(chart.AddValueWithColor(12, " 张三 ", "FF0000").Ok);
    ASSERT_TRUE(chart.AddNullValue("  空  ").Ok);
    std::string color;
    ASSERT_TRUE(chart.Get_AddValue(7.5, "x", color).Ok);
    const auto& points = M().Series[0].Points;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].Label, " 张三 ");
    // FF0000 is stored as 255 because red sits in the low byte.
    EXPECT_EQ(points[0].Color, 255u);
    EXPECT_TRUE(points[1].Null);
    EXPECT_EQ(points[1].Label, "空");
    // The automatic colour comes back as the Windows value's digits: blue, green, red.
    char expected[8];
    // %06X pads to six digits, so a small value such as 255 still formats as 0000FF. The size
    // check guards that padding.
    std::snprintf(expected, sizeof expected, "%06X", static_cast<unsigned>(points[2].Color));
    EXPECT_EQ(color, expected);
    EXPECT_EQ(color.size(), 6u);
}

TEST(ChartComponent, OperationsBeforeBeginFailAndIgnoredOnesSucceed) {
    TPPChart chart;
    // Before BeginComChart, real operations fail, while Set_ViewStairs, Set_SetMultipleStyle and
    // Set_SetTitleFont succeed without a chart.
    EXPECT_FALSE(chart.Set_Title("x").Ok);
    EXPECT_FALSE(chart.AddSeries(1, "").Ok);
    EXPECT_FALSE(chart.SaveToPng("a.png").Ok);
    EXPECT_TRUE(chart.Set_ViewStairs(true).Ok);
    EXPECT_TRUE(chart.Set_SetMultipleStyle(3).Ok);
    EXPECT_TRUE(chart.Set_SetTitleFont(1, "x", 1, "x").Ok);
    std::string id;
    // Get_NewID works without a begun chart and yields 32 characters.
    ASSERT_TRUE(chart.Get_NewID(id).Ok);
    EXPECT_EQ(id.size(), 32u);
    ASSERT_TRUE(chart.BeginComChart().Ok);
    // Beginning sets the model defaults of 400 by 250.
    EXPECT_EQ(chart.Model().Width, 400);
    EXPECT_EQ(chart.Model().Height, 250);
    // A zero width is refused.
    EXPECT_FALSE(chart.Set_Width(0).Ok);
    EXPECT_TRUE(chart.EndComChart().Ok);
    // EndComChart leaves the chart no longer begun.
    EXPECT_FALSE(chart.Begun());
}

TEST(ChartComponent, AddedDirIsTodayAsYmd) {
    test::FixedClock clock({2011, 3, 5, 10, 0, 0});
    TPPChart chart;
    std::string ymd;
    ASSERT_TRUE(chart.Get_AddedDir(ymd).Ok);
    // The name is the fixed clock's year, month and day, with month and day padded to two digits.
    EXPECT_EQ(ymd, "20110305");
}

TEST(ChartComponent, BackImageMustBeReadable) {
    test::TempDir dir;
    TPPChart chart;
    ASSERT_TRUE(chart.BeginComChart().Ok);
    test::WriteFile(dir / "bad.png", "not a picture");
    // A file that holds no picture is refused, and so is a path that does not exist.
    EXPECT_FALSE(chart.Set_BackImage(dir / "bad.png").Ok);
    EXPECT_FALSE(chart.Set_BackImage(dir / "missing.png").Ok);
    // A chart saved by the component is a picture it can read back.
    ASSERT_TRUE(chart.Set_TempDir(dir.Path()).Ok);
    ASSERT_TRUE(chart.Set_BgColor("00FF00").Ok);
    // The green background fills the saved pictures, so a pixel near the corner of the other
    // chart's back image is green.
    ASSERT_TRUE(chart.SaveToPng("green.png").Ok);
    ASSERT_TRUE(chart.SaveToJpeg("green.jpg").Ok);
    for (const char* name : {"green.png", "green.jpg"}) {
        TPPChart other;
        ASSERT_TRUE(other.BeginComChart().Ok);
        ASSERT_TRUE(other.Set_BackImage(dir / name).Ok) << name;
        // The 0xFF00 mask keeps the middle byte, which is green in either byte order. Requiring it
        // to be full allows small changes in the other channels after JPEG compression.
        EXPECT_EQ(other.Render().PixelAt(2, 2) & 0xFF00, 0xFF00u) << name;
    }
}

// ---- Fonts ----

TEST(ChartFonts, SongTiResolvesToAChineseFontWithRealGlyphs) {
    TPPChart chart;
    ASSERT_TRUE(chart.BeginComChart().Ok);
    TChartFont font;
    font.Name = "宋体";
    font.Size = 9;
    // Family is the family the font map loaded for the description. Every character of the sample
    // must have a glyph.
    const auto check = CheckChartText("用户统计排名 打印机合计统计排名 柱形图", font);
    EXPECT_EQ(check.Family, "WenQuanYi Zen Hei");
    EXPECT_EQ(check.UnknownGlyphs, 0);
    font.Name = "Arial";
    EXPECT_EQ(CheckChartText("Pages 1,234", font).UnknownGlyphs, 0);
}

// ---- Rendering and files ----

std::string Bytes(const std::string& path) {
    return test::ReadFile(path);
}

// Reads n bytes at offset at as a little-endian number, starting from the last byte so it ends up
// most significant. The bytes 36 00 00 00 give 54.
std::uint32_t Le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        // at() throws if the file is shorter than the field, which fails the test rather than
        // reading past the end.
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    }
    return v;
}

struct PngInfo {
    int Width = 0, Height = 0;
    TColor Center = 0;
};

PngInfo ReadPng(const std::string& path) {
    PngInfo info;
    // cairo returns a surface in an error state rather than null for a missing or unreadable file.
    // So the status is checked before any pixel access, and the surface is destroyed either way.
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        info.Width = cairo_image_surface_get_width(s);
        info.Height = cairo_image_surface_get_height(s);
        // The middle row starts at stride times half the height; a picture 250 high gives row 125.
        const unsigned char* row =
            cairo_image_surface_get_data(s) + cairo_image_surface_get_stride(s) * (info.Height / 2);
        std::uint32_t px;
        // Each RGB24 pixel takes four bytes, so column 200 starts at byte 800 of its row. memcpy
        // avoids an unaligned read.
        std::memcpy(&px, row + 4 * (info.Width / 2), 4);
        // RGB24 holds 0x00RRGGBB in host order, so the shifts bring red and then green down to the
        // low byte.
        info.Center = RgbToColor(px >> 16, px >> 8, px);
    }
    cairo_surface_destroy(s);
    return info;
}

void ExpectPng(const std::string& path, int w = 400, int h = 250) {
    const auto b = Bytes(path);
    ASSERT_GE(b.size(), 8u) << path;
    // A PNG file begins with a fixed eight-byte signature.
    EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
    const auto info = ReadPng(path);
    EXPECT_EQ(info.Width, w) << path;
    EXPECT_EQ(info.Height, h) << path;
}

struct JpegInfo {
    int Width = 0, Height = 0;
    TColor Center = 0;
};

JpegInfo ReadJpeg(const std::string& path) {
    const auto b = Bytes(path);
    JpegInfo info;
    tjhandle h = tjInitDecompress();
    int sub = 0, space = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(b.data());
    // The header gives the size first, so the RGB buffer can be sized as width times height times
    // three.
    EXPECT_EQ(tjDecompressHeader3(h, data, b.size(), &info.Width, &info.Height, &sub, &space), 0);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(info.Width) * info.Height * 3);
    // A failed header leaves width and height at 0. The empty buffer then skips decompressing and
    // Center stays 0.
    if (!rgb.empty() && tjDecompress2(h, data, b.size(), rgb.data(), info.Width, 0, info.Height,
                                      TJPF_RGB, 0) == 0) {
        const auto* p =
            &rgb[(static_cast<std::size_t>(info.Height / 2) * info.Width + info.Width / 2) * 3];
        info.Center = RgbToColor(p[0], p[1], p[2]);
    }
    tjDestroy(h);
    return info;
}

// Each channel may differ by up to the tolerance, 6 by default, to absorb JPEG's lossy encoding.
bool Near(TColor a, TColor b, unsigned tolerance = 6) {
    auto d = [](unsigned x, unsigned y) { return x > y ? x - y : y - x; };
    return d(ColorRed(a), ColorRed(b)) <= tolerance &&
           d(ColorGreen(a), ColorGreen(b)) <= tolerance &&
           d(ColorBlue(a), ColorBlue(b)) <= tolerance;
}

// One bar that fills the plot from bottom to top, so the picture's centre lies in it.
void OneFullBar(TPPChart& chart, int kind, const char* color) {
    ASSERT_TRUE(chart.AddSeries(kind, "").Ok);
    ASSERT_TRUE(chart.SetHideBarStyle(1, 1, "000000").Ok);  // plain rectangles
    ASSERT_TRUE(chart.AddValueWithColor(10, "张三", color).Ok);
    ASSERT_TRUE(chart.Set_ViewLegend(false).Ok);
    // Kind 2 draws horizontal bars, so the range 0 to 10 is fixed on the horizontal axis; other
    // kinds fix it on the vertical axis.
    ASSERT_TRUE(kind == 2 ? chart.SetHNum(0, 10).Ok : chart.SetVNum(0, 10).Ok);
}

TEST(ChartRender, BarCentreHasThePointColourInEveryFormat) {
    test::TempDir dir;
    for (int kind : {1, 2}) {
        TPPChart c;
        ASSERT_TRUE(c.BeginComChart().Ok);
        OneFullBar(c, kind, "D2691E");  // red and blue far apart: a swap shows
        const TColor want = ParseChartColor("D2691E");
        // Pixel 200,125 is the centre of the default 400 by 250 picture.
        EXPECT_EQ(c.Render().PixelAt(200, 125), want) << kind;
        ASSERT_TRUE(c.Set_TempDir(dir.Path()).Ok);
        ASSERT_TRUE(c.SaveToPng("bar.png").Ok);
        ASSERT_TRUE(c.SaveToBmp("bar.bmp").Ok);
        ASSERT_TRUE(c.SaveToJpeg("bar.jpg").Ok);
        EXPECT_EQ(ReadPng(dir / "bar.png").Center, want) << kind;
        const auto bmp = Bytes(dir / "bar.bmp");
        // Bottom-up rows of blue, green, red; row 125 from the top is row 124 from the bottom.
        const std::size_t at = 54 + (250 - 1 - 125) * 1200 + 200 * 3;
        // Each pixel is stored as blue, green, red, so at + 2 holds red.
        EXPECT_EQ(RgbToColor(static_cast<unsigned char>(bmp.at(at + 2)),
                             static_cast<unsigned char>(bmp.at(at + 1)),
                             static_cast<unsigned char>(bmp.at(at))),
                  want)
            << kind;
        const auto jpeg = ReadJpeg(dir / "bar.jpg");
        // JPEG is lossy, so only closeness is required. The hex output shows the value found.
        EXPECT_TRUE(Near(jpeg.Center, want)) << std::hex << jpeg.Center;
    }
}

class ChartKindTest : public ::testing::TestWithParam<int> {};

TEST_P(ChartKindTest, SavesPngJpegAndBmp) {
    test::TempDir dir;
    TPPChart chart;
    ASSERT_TRUE(chart.BeginComChart().Ok);
    // Five users with falling page counts of 100, 85, 70, 55 and 40.
    TChartData data{{"UserName", "PageCount"}, {}};
    for (int i = 0; i < 5; ++i) {
        data.Rows.push_back({std::string("用户") + std::to_string(i), 100 - i * 15});
    }
    ConfigureReportChart(chart, data, GetParam(), 1, 0, "用户统计排名");
    ASSERT_TRUE(chart.Set_TempDir(dir.Path()).Ok);
    ASSERT_TRUE(chart.SaveToPng("c.png").Ok);
    ASSERT_TRUE(chart.SaveToJpeg("c.jpg").Ok);
    ASSERT_TRUE(chart.SaveToBmp("c.bmp").Ok);

    ExpectPng(dir / "c.png");

    const auto jpeg = Bytes(dir / "c.jpg");
    ASSERT_GT(jpeg.size(), 4u);
    // A JPEG starts with the start-of-image marker and ends with the end-of-image marker, so a
    // truncated file fails here.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    const auto info = ReadJpeg(dir / "c.jpg");
    EXPECT_EQ(info.Width, 400);
    EXPECT_EQ(info.Height, 250);

    const auto bmp = Bytes(dir / "c.bmp");
    // 54 header bytes plus 400 by 250 pixels of three bytes each, 300054 bytes in all. No row
    // padding is needed because 1200 is a multiple of four.
    ASSERT_EQ(bmp.size(), 54u + 400 * 3 * 250);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // BMP header fields: file size at offset 2, pixel data offset at 10, width at 18, height at 22
    // and bits per pixel at 28.
    EXPECT_EQ(Le(bmp, 2, 4), bmp.size());
    EXPECT_EQ(Le(bmp, 10, 4), 54u);
    EXPECT_EQ(Le(bmp, 18, 4), 400u);
    EXPECT_EQ(Le(bmp, 22, 4), 250u);
    EXPECT_EQ(Le(bmp, 28, 2), 24u);

    // Not a blank picture: the first point's colour is drawn somewhere.
    const auto image = chart.Render();
    // Scans for 255, which is red in TColor's byte order. The search stops at the first match.
    bool found = false;
    for (int y = 0; y < image.Height && !found; ++y) {
        for (int x = 0; x < image.Width && !found; ++x) {
            found = image.PixelAt(x, y) == 255u;
        }
    }
    EXPECT_TRUE(found) << "kind " << GetParam();
}

// Runs the file test once for each series kind code from 1 to 6.
INSTANTIATE_TEST_SUITE_P(Kinds, ChartKindTest, ::testing::Values(1, 2, 3, 4, 5, 6));

TEST(ChartSave, NeedsAFolderAndAPlainName) {
    test::TempDir dir;
    TPPChart chart;
    ASSERT_TRUE(chart.BeginComChart().Ok);
    // Saving needs a folder, set by Set_TempDir, first.
    EXPECT_FALSE(chart.SaveToPng("a.png").Ok);  // no Set_TempDir yet
    ASSERT_TRUE(chart.Set_TempDir(dir / "PicTemp").Ok);
    std::string folder;
    chart.Get_TempDir(folder);
    // The folder is reported with a trailing slash and has been created by Set_TempDir.
    EXPECT_EQ(folder, dir / "PicTemp/");
    EXPECT_TRUE(fs::is_directory(folder));
    // Names with a parent step, a subfolder, no text, or only an extension are all refused.
    for (const char* bad : {"../a.png", "sub/a.png", "", ".png"}) {
        EXPECT_FALSE(chart.SaveToPng(bad).Ok) << bad;
    }
    // The refused ../a.png must not have been written beside the folder.
    EXPECT_FALSE(fs::exists(dir / "a.png"));
}

TEST(ChartSave, ManyThreadsDrawAtOnce) {
    test::TempDir home;
    // VL_HOME points at a temporary folder, and the PNGs from BuildReportChart appear under its
    // PicTemp.
    test::ScopedEnv env("VL_HOME", home.Path());
    // Twelve threads each build four charts, 48 in all, so many per-thread font maps are drawing
    // in parallel.
    constexpr int kThreads = 12, kEach = 4;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> names(kThreads);
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TChartData data{{"Name", "PageCount"}, {}};
            for (int i = 0; i < 5; ++i) {
                data.Rows.push_back({"打印机" + std::to_string(t * 10 + i), t * 10 + i});
            }
            for (int k = 0; k < kEach; ++k) {
                try {
                    std::string png;
                    // 1 + (t + k) % 6 spreads all six kinds across the threads. For example,
                    // thread 5 at k = 2 draws kind 2.
                    BuildReportChart(data, 1 + (t + k) % 6, 1, 0, "打印机统计排名", png);
                    // Each thread appends only to its own list, so the outer vector is never
                    // written by two threads.
                    names[t].push_back(png);
                } catch (const std::exception&) {
                    // Failures are counted atomically because any thread may throw.
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures, 0);
    std::set<std::string> distinct;
    for (const auto& list : names) {
        for (const auto& name : list) {
            distinct.insert(name);
            ExpectPng(home / ("PicTemp/" + name));
        }
    }
    // 48 distinct names show that concurrent saves never reused a file name.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

// ---- Chart folder purge ----

void Touch(const std::string& path, std::chrono::seconds age) {
    test::WriteFile(path, "x");
    // Back-dates the modification time by age, so the purge sees the file as that old.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(ChartPurge, SparesDatedFoldersAndYoungFiles) {
    test::TempDir dir;
    // Today's and yesterday's dated folders must both survive, whatever the age of their files.
    test::FixedClock clock({2012, 3, 1, 9, 0, 0});  // yesterday is 29 February
    const std::string pic = dir / "PicTemp";
    fs::create_directories(pic + "/20120301");
    fs::create_directories(pic + "/20120229");
    fs::create_directories(pic + "/old");
    fs::create_directories(pic + "/busy");
    Touch(pic + "/A.png", 2h);
    Touch(pic + "/B.bmp", 25h);
    Touch(pic + "/young.png", 10min);
    Touch(pic + "/20120301/kept.png", 48h);
    Touch(pic + "/20120229/kept.png", 48h);
    Touch(pic + "/old/gone.png", 3h);
    Touch(pic + "/busy/young.png", 1min);
    Touch(pic + "/busy/gone.png", 3h);
    test::WriteFile(dir / "outside.txt", "keep me");
    fs::create_symlink(dir / "outside.txt", pic + "/link");
    fs::create_directory_symlink(dir.Path(), pic + "/dirlink");

    PrepareTempDir(pic, 1001);  // 1001 = 7 * 143: this call purges

    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(pic)) {
        left.insert(fs::relative(e.path(), pic).string());
    }
    // The survivors are the two dated folders with their old files, the 10-minute file, and busy
    // with its 1-minute file. Files 2 hours old or older elsewhere go, and so do the emptied old
    // folder and both links.
    EXPECT_EQ(left,
              (std::set<std::string>{"20120301", "20120301/kept.png", "20120229",
                                     "20120229/kept.png", "young.png", "busy", "busy/young.png"}));
    EXPECT_EQ(test::ReadFile(dir / "outside.txt"), "keep me");  // links are not followed
}

TEST(ChartPurge, OnlyDrawsDivisibleBySevenPurgeAndTheFolderAlwaysExists) {
    test::TempDir dir;
    const std::string pic = dir / "PicTemp";
    fs::create_directories(pic);
    Touch(pic + "/A.png", 2h);
    // 1000 is not divisible by 7, so the 2-hour file stays.
    PrepareTempDir(pic, 1000);
    EXPECT_TRUE(fs::exists(pic + "/A.png"));
    PrepareTempDir(pic, 2996);  // 7 * 428
    EXPECT_FALSE(fs::exists(pic + "/A.png"));
    // The purge empties the folder but keeps it.
    EXPECT_TRUE(fs::is_directory(pic));  // emptied, never removed
    // A missing folder is created together with its parents.
    PrepareTempDir(dir / "new/PicTemp", 1001);
    EXPECT_TRUE(fs::is_directory(dir / "new/PicTemp"));
}

}  // namespace
}  // namespace vl
