/*
 * Tests how report tables become charts. UserReport and PrinterRanking build TChartData tables of
 * column names and rows of variant cells. Configure and the layout test open a TPPChart with
 * BeginComChart and then call ConfigureReportChart with a display style, a value column, a label
 * column and a title. The tests then read the TChartModel or render it into a TChartDrawn.
 * BuildReportChart is tested end to end: it writes a PNG under VL_HOME/PicTemp and hands back the
 * file name, or throws and leaves the name untouched.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/TestSupport.h"
#include "server/chart/VLChartClass.h"
#include "server/chart/VLChartDraw.h"
#include "server/reports/ReportChart.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// A simple report: UserName, GroupName, PageCount, CostCount, JobCount.
TChartData UserReport(int rows) {
    // Row i has PageCount 1000 - 10*i, so row 2 holds 980. It has CostCount 0.5*i and JobCount i +
    // 1, which keeps every column distinct, so a test can tell which one was plotted.
    TChartData data{{"UserName", "GroupName", "PageCount", "CostCount", "JobCount"}, {}};
    for (int i = 0; i < rows; ++i) {
        data.Rows.push_back(
            {"用户" + std::to_string(i + 1), std::string("财务部"), 1000 - i * 10, 0.5 * i, i + 1});
    }
    return data;
}

// BeginComChart has to come before ConfigureReportChart. The model is returned by value, so it
// outlives the local chart.
TChartModel Configure(const TChartData& data, int dispStyle, int value, int label) {
    TPPChart chart;
    CheckChart(chart.BeginComChart());
    ConfigureReportChart(chart, data, dispStyle, value, label, "用户统计排名");
    return chart.Model();
}

TEST(ReportChart, DrawsAtMostTheFirstFiveRowsInTheirColours) {
    // The row counts cover an empty table, counts below the cap, exactly five, and counts past the
    // five-point cap. The value column is 2 (PageCount) and the label column is 0 (UserName).
    for (int rows : {0, 1, 3, 5, 6, 20}) {
        const auto m = Configure(UserReport(rows), 1, 2, 0);
        ASSERT_EQ(m.Series.size(), 1u);
        const auto& points = m.Series[0].Points;
        ASSERT_EQ(points.size(), static_cast<std::size_t>(std::min(rows, 5))) << rows;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].Label, "用户" + std::to_string(i + 1));
            // The values fall with the rows, which shows the points keep table order and are not
            // re-sorted.
            EXPECT_EQ(points[i].Value, 1000 - 10.0 * i);
            EXPECT_EQ(points[i].Color, ParseChartColor(kReportPointColors[i]));
        }
    }
    const auto three = Configure(UserReport(3), 1, 2, 0).Series[0].Points;
    // Each stored value has its bytes in the reverse order of its colour text, so "FF0000" is held
    // as 0x0000FF.
    EXPECT_EQ(three[0].Color, 0x0000FFu);  // FF0000
    EXPECT_EQ(three[1].Color, 0x00FFFFu);  // FFFF00
    EXPECT_EQ(three[2].Color, 0x660000u);  // 000066
}

TEST(ReportChart, DispStyleChoosesTheKind) {
    // Styles 0 and 7 lie outside 1..6, and both fall back to a bar series.
    const std::vector<std::pair<int, TSeriesKind>> kinds = {
        {1, TSeriesKind::Bar}, {2, TSeriesKind::HorizBar}, {3, TSeriesKind::Line},
        {4, TSeriesKind::Pie}, {5, TSeriesKind::Point},    {6, TSeriesKind::Area},
        {0, TSeriesKind::Bar}, {7, TSeriesKind::Bar}};
    for (const auto& [style, kind] : kinds) {
        const auto m = Configure(UserReport(2), style, 2, 0);
        EXPECT_EQ(m.Series[0].Kind, kind) << style;
        EXPECT_EQ(m.Series[0].Points.size(), 2u) << style;
    }
}

TEST(ReportChart, ValuesAreWholeNumbersAndLabelsTexts) {
    struct Case {
        TChartValue Value;
        long long Expected;
    };
    // Halves go to the even neighbour: 12.5 gives 12, 13.5 gives 14 and -2.5 gives -2. Text is
    // trimmed before parsing, so " 9.5 " gives 10, and a null gives 0. The 64-bit cases show that
    // page sums above 2^31 are not truncated.
    const std::vector<Case> values = {{12.5, 12},
                                      {13.5, 14},
                                      {-2.5, -2},
                                      {7.49, 7},
                                      {42, 42},
                                      {std::string(" 9.5 "), 10},
                                      {std::monostate{}, 0},
                                      // Page sums beyond 32 bits stay whole.
                                      {3'000'000'000LL, 3'000'000'000LL},
                                      {1e12, 1'000'000'000'000LL}};
    for (const auto& c : values) {
        EXPECT_EQ(ChartValueAsInteger(c.Value), c.Expected) << ChartValueAsText(c.Value);
    }
    EXPECT_THROW(ChartValueAsInteger(std::string("abc")), EChartError);
    EXPECT_THROW(ChartValueAsInteger(std::string("")), EChartError);
    // 1e19 is beyond the range of long long, so it throws instead of wrapping.
    EXPECT_THROW(ChartValueAsInteger(1e19), EChartError);

    EXPECT_EQ(ChartValueAsText(std::string("A4")), "A4");
    EXPECT_EQ(ChartValueAsText(2011), "2011");
    EXPECT_EQ(ChartValueAsText(12.5), "12.5");
    // Whole doubles print with no fraction, so 3.0 becomes "3".
    EXPECT_EQ(ChartValueAsText(3.0), "3");
    EXPECT_EQ(ChartValueAsText(std::monostate{}), "");
}

TEST(ReportChart, SumTablePlotsTheLastColumnAgainstTheFirstKey) {
    TChartData sum{{"ID", "UserName", "GroupName", "M_A4", "C_A4", "Summary"}, {}};
    sum.Rows.push_back({1, std::string("张三"), std::string("财务部"), 10, 2.0, 12.5});
    sum.Rows.push_back({2, std::string("李四"), std::monostate{}, 3, 0.0, 13.5});
    // The value column is index 5 (Summary), the last one, and labels come from index 1
    // (UserName). With halves going to even, 12.5 and 13.5 become 12 and 14. The null GroupName in
    // the second row is never read.
    const auto m = Configure(sum, 3, static_cast<int>(sum.Columns.size()) - 1, 1);
    const auto& points = m.Series[0].Points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].Label, "张三");
    EXPECT_EQ(points[0].Value, 12);
    EXPECT_EQ(points[1].Label, "李四");
    EXPECT_EQ(points[1].Value, 14);
}

TEST(ReportChart, TemporaryGroupsAreLabelledByTheirDisplayNames) {
    using Labels = std::vector<std::string>;
    const std::string temp = "[UserTempGroupName]";
    // The group ranking (its key spelt in lower case), the group sum table,
    // and a user who happens to bear the stored word: only group names map.
    TChartData ranking{{"groupname", "DomainName", "PageCount", "CostCount", "JobCount"}, {}};
    ranking.Rows.push_back({temp, std::string("CORP"), 9, 0.0, 3});
    ranking.Rows.push_back({std::string("财务部"), std::string("CORP"), 4, 0.0, 1});
    TChartData sums{{"ID", "GroupName", "DomainName", "M_A4", "Summary"}, {}};
    // The leading space still maps, so the group name is compared after trimming.
    sums.Rows.push_back({1, std::string(" ") + temp, std::string("CORP"), 2.0, 2.0});
    TChartData users{{"UserName", "GroupName", "PageCount", "CostCount", "JobCount"}, {}};
    users.Rows.push_back({temp, temp, 1, 0.0, 1});
    // Each case names its table, its value and label columns, and the labels it expects. The third
    // case labels by UserName, so its stored word is left as it is.
    struct Case {
        const TChartData* data;
        int value, label;
        Labels expected;
    } cases[] = {{&ranking, 2, 0, {"用户临时组", "财务部"}},
                 {&sums, 4, 1, {"用户临时组"}},
                 {&users, 2, 0, {temp}}};
    for (const auto& c : cases) {
        Labels got;
        const TChartModel m = Configure(*c.data, 1, c.value, c.label);
        for (const auto& p : m.Series[0].Points) {
            got.push_back(p.Label);
        }
        // A failure message names the label column, which is the column that decides whether the
        // mapping applies.
        EXPECT_EQ(got, c.expected) << c.data->Columns[static_cast<size_t>(c.label)];
    }
}

TEST(ReportChart, AppliesTheReportAppearance) {
    // The chart title stays empty; the given title goes to both axis titles instead.
    const auto m = Configure(UserReport(3), 1, 2, 0);
    EXPECT_EQ(m.Title.Align, TChartAlign::Left);
    EXPECT_TRUE(m.Title.Text.empty());
    EXPECT_EQ(m.Foot.Align, TChartAlign::Right);
    EXPECT_TRUE(m.Foot.Visible);
    EXPECT_EQ(m.BottomAxis.Title, "用户统计排名");
    EXPECT_EQ(m.LeftAxis.Title, "用户统计排名");
    EXPECT_EQ(m.BgColor, ParseChartColor("FFFFFF"));
    EXPECT_FALSE(m.View3D);
    EXPECT_EQ(m.BottomWall.Color, ParseChartColor("569CE1"));
    EXPECT_TRUE(m.LeftWall.Clear && m.LeftWall.Dark3D);
    EXPECT_EQ(m.LeftAxis.Color, ParseChartColor("2449A2"));
    EXPECT_EQ(m.BottomAxis.GridColor, ParseChartColor("ACACAC"));
    EXPECT_EQ(m.BottomAxis.LabelStyle, TAxisLabelStyle::Text);
    EXPECT_EQ(m.LeftAxis.LabelStyle, TAxisLabelStyle::Value);
    EXPECT_EQ(m.Title.Font.Style, TFontStyle::Bold);
    EXPECT_EQ(m.Title.Font.Color, ParseChartColor("FF0606"));
    for (const TChartFont* f : {&m.Foot.Font, &m.BottomAxis.LabelFont, &m.LeftAxis.LabelFont,
                                &m.BottomAxis.TitleFont, &m.LeftAxis.TitleFont, &m.Legend.Font}) {
        EXPECT_EQ(f->Name, "宋体");
        EXPECT_EQ(f->Size, 9);
        EXPECT_EQ(f->Color, ParseChartColor("000066"));
    }
    EXPECT_TRUE(m.Legend.Visible);
    EXPECT_EQ(m.Legend.Align, TLegendAlign::Bottom);
    EXPECT_EQ(m.Legend.SymbolWidth, 10);
    EXPECT_EQ(m.Legend.FrameColor, ParseChartColor("FFFFCC"));
    EXPECT_EQ(m.Legend.ShadowSize, 1);
    EXPECT_FALSE(m.BorderVisible);
    EXPECT_FALSE(m.ClipPoints);
    const auto& s = m.Series[0];
    EXPECT_TRUE(s.Marks.Visible);
    EXPECT_EQ(s.Marks.ArrowLength, 10);
    EXPECT_EQ(s.Marks.Style, TMarksStyle::Value);
    EXPECT_FALSE(s.Marks.Transparent);
    EXPECT_EQ(s.Marks.FrameColor, ParseChartColor("E7BC10"));
    EXPECT_EQ(s.Marks.Font.Size, 10);
    EXPECT_EQ(s.Marks.BackColor, ParseChartColor("EBF3FC"));
    EXPECT_EQ(s.BarShape, TBarShape::Gradient);
    EXPECT_EQ(s.BarBrush, TBrushStyle::Solid);

    // Only the line style (3) is checked for its visible rectangular pointers, which are 2 wide.
    const auto line = Configure(UserReport(3), 3, 2, 0).Series[0];
    EXPECT_TRUE(line.PointerVisible);
    EXPECT_EQ(line.Pointer, TPointerStyle::Rectangle);
    EXPECT_EQ(line.PointerWidth, 2);
}

// Print queues as they are named: forty characters of maker, model and place.
const std::vector<std::string> kLongPrinterNames = {
    "Canon imageRUNNER ADVANCE DX C3826 行政部1F",
    "HP LaserJet Enterprise M612dn 财务部二楼打印室AB",
    "RICOH IM C3000 市场部三楼东侧彩色复印机 Color-000001",
    "Kyocera ECOSYS M3655idn 人力资源部4F 走廊东侧四号机A",
    "Brother HL-L9310CDW 研发中心五楼A区打印机 R&D-0002",
    "Xerox VersaLink C7025 总经理办公室专用 彩色机 No.01",
    "Lexmark MX622adhe 客户服务部呼叫中心2号机 Desk 0007",
    "Epson WorkForce Pro WF-C879R 仓储物流部一楼 A3F",
    "Konica Minolta bizhub C360i 法务部会议室B Rm 3",
    "Sharp MX-3071 采购部六楼西侧走廊复印机一号 Copier-0006",
};

// The printer ranking of those ten: pages in the thousands, falling as a
// ranking falls, or all alike (then every mark wants the same height).
TChartData PrinterRanking(bool alike) {
    // Falling pages run 2400, 2230, … down to 2400 - 170*9 = 870. The last point therefore has no
    // thousands separator. Alike rows all hold 1234.
    TChartData data{{"PrinterName", "PrinterPort", "PageCount", "CostCount", "JobCount"}, {}};
    for (int i = 0; i < 10; ++i) {
        data.Rows.push_back({kLongPrinterNames[static_cast<size_t>(i)],
                             "IP_10.0.0." + std::to_string(i + 1), alike ? 1234 : 2400 - 170 * i,
                             0.1 * i, 3});
    }
    return data;
}

// Formats a drawn text and its box for failure messages, and flags text that was cut.
std::string Describe(const TChartTextBox& t) {
    std::ostringstream out;
    out << '"' << t.Text << '"' << (t.Cut ? " (cut)" : "") << " at " << t.Box.Left << ','
        << t.Box.Top << " to " << t.Box.Right << ',' << t.Box.Bottom;
    return out.str();
}

TEST(ReportChart, LongPrinterNamesLeaveEveryTextApartAndInside) {
    // The bounds are 400 by 250, the same size the PNG test reads back from disk.
    constexpr double kWidth = 400, kHeight = 250;
    for (int dispStyle = 1; dispStyle <= 6; ++dispStyle) {
        for (bool allTen : {false, true}) {
            for (bool alike : {false, true}) {
                const std::string name = "kind " + std::to_string(dispStyle) +
                                         (allTen ? ", all ten" : ", the report's five") +
                                         (alike ? ", values alike" : ", values falling");
                SCOPED_TRACE(name);
                const TChartData data = PrinterRanking(alike);
                TPPChart chart;
                CheckChart(chart.BeginComChart());
                ConfigureReportChart(chart, data, dispStyle, 2, 0, "打印机合计统计排名");
                // The index starts at the points the report kept, which is five. When allTen is
                // set, rows 5 to 9 are appended with a fixed colour, so the layout is checked with
                // ten long labels.
                for (std::size_t i = chart.Model().Series[0].Points.size(); allTen && i < 10; ++i) {
                    CheckChart(chart.AddValueWithColor(ChartValueAsInteger(data.Rows[i][2]),
                                                       kLongPrinterNames[i], "2C672D"));
                }
                TChartDrawn drawn;
                chart.Render(&drawn);
                const auto& texts = drawn.Texts;
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    const TChartRect& b = texts[i].Box;
                    EXPECT_TRUE(b.Left >= 0 && b.Top >= 0 && b.Right <= kWidth &&
                                b.Bottom <= kHeight)
                        << Describe(texts[i]);
                    // The comparisons use <= on every edge, so boxes that only touch edges also
                    // count as meeting.
                    for (std::size_t j = 0; j < i; ++j) {
                        const TChartRect& o = texts[j].Box;
                        EXPECT_FALSE(b.Left <= o.Right && o.Left <= b.Right && b.Top <= o.Bottom &&
                                     o.Top <= b.Bottom)
                            << Describe(texts[i]) << " meets " << Describe(texts[j]);
                    }
                }
                auto shown = [&](const std::string& text, bool whole) {
                    return std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
                        // With whole set, a cut copy does not count, so only the full text
                        // matches.
                        return t.Text == text && !(whole && t.Cut);
                    });
                };
                // Every point's value is shown, grouped by thousands; the
                // report's five keep their whole names.
                const auto& points = chart.Model().Series[0].Points;
                for (const auto& point : points) {
                    const int v = static_cast<int>(point.Value);
                    // Adding 1000 before taking the remainder pads the low part to three digits.
                    // For example 2060 gives 1060, then "060", and the value text is "2,060"; 870
                    // stays "870".
                    const std::string units = std::to_string(1000 + v % 1000).substr(1);
                    const std::string value =
                        v >= 1000 ? std::to_string(v / 1000) + "," + units : std::to_string(v);
                    // When the values are alike, every point shows the same text, so that text
                    // must appear once per point.
                    EXPECT_GE(shown(value, false), alike ? static_cast<long>(points.size()) : 1)
                        << point.Label;
                    // Only the report's own five points promise their whole name once; names
                    // appended past five may be cut.
                    if (!allTen) {
                        EXPECT_EQ(shown(point.Label, true), 1) << point.Label;
                    }
                }
                // The plot keeps its share of the chart.
                if (dispStyle != 4) {
                    EXPECT_GE(drawn.Plot.Width(), kWidth / 2);
                }
                EXPECT_GE(drawn.Plot.Height(), kHeight / 4);
            }
        }
    }
}

// Each call must give a fresh name, even for an empty table.
TEST(ReportChart, SavesANewPngInPicTempEachCall) {
    test::TempDir home;
    test::ScopedEnv env("VL_HOME", home.Path());
    std::vector<std::string> names;
    for (int rows : {0, 3, 20}) {
        std::string png = "unchanged";
        BuildReportChart(UserReport(rows), 1, 2, 0, "用户统计排名", png);
        // The name is 36 characters: 32 uppercase hex digits, then ".png". That is why the first
        // character outside hex is at index 32.
        ASSERT_EQ(png.size(), 36u);
        EXPECT_TRUE(png.ends_with(".png"));
        EXPECT_EQ(png.find_first_not_of("0123456789ABCDEF"), 32u) << png;
        const std::string path = home / ("PicTemp/" + png);
        // The file is read back through cairo to show it is a valid 400 by 250 PNG.
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
        EXPECT_EQ(cairo_image_surface_get_width(s), 400);
        EXPECT_EQ(cairo_image_surface_get_height(s), 250);
        cairo_surface_destroy(s);
        names.push_back(png);
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
}

// Value column 5 is one past the five columns, and -1 is not a column. The word "many" cannot be
// read as PageCount.
TEST(ReportChart, FailsBeforeNamingAFile) {
    test::TempDir home;
    test::ScopedEnv env("VL_HOME", home.Path());
    auto bad = UserReport(2);
    bad.Rows[1][2] = std::string("many");
    const std::vector<std::tuple<const char*, TChartData, int, int>> cases = {
        {"value column past the end", UserReport(2), 5, 0},
        {"negative label column", UserReport(2), 2, -1},
        {"a text that is no number", bad, 2, 0},
    };
    for (const auto& [what, data, value, label] : cases) {
        std::string png = "unchanged";
        EXPECT_THROW(BuildReportChart(data, 1, value, label, "t", png), std::exception) << what;
        // The output name must keep its old value when the call throws.
        EXPECT_EQ(png, "unchanged") << what;
    }
    // PicTemp may be missing or empty, but it must hold no file from the failed calls.
    EXPECT_FALSE(fs::exists(home / "PicTemp") && !fs::is_empty(home / "PicTemp"));
}

}  // namespace
}  // namespace vl
