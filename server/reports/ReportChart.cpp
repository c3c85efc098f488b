/*
 * Turns report rows into a PNG chart. Cells are variants; ChartValueAsInteger and ChartValueAsText
 * convert them to a point's value and label. ConfigureReportChart checks the column indices,
 * applies a fixed style and adds one coloured point for each of the first kReportChartPoints rows.
 * BuildReportChart wraps that between BeginComChart and EndComChart, then names and saves the
 * image in ChartFolder. Every chart call goes through CheckChart, so a failed step throws instead
 * of being ignored.
 */
#include "server/reports/ReportChart.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/AppPath.h"
#include "common/GroupNames.h"
#include "common/TextRoutines.h"
#include "server/chart/VLChartClass.h"

namespace vl {

std::string ChartFolder() {
    return JoinPath(GetAppPath(), "PicTemp/");
}

namespace {

// nearbyint follows the current rounding mode: 2.5 gives 2 and 3.5 gives 4. -2^63 is allowed,
// while 2^63, infinities and NaN throw.
long long RoundToInt(double v) {
    const double r = std::nearbyint(v);  // the default rounding mode: halves to even
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(r) || r < -0x1p63 || r >= 0x1p63) {
        throw EChartError("value out of range for the chart");
    }
    return static_cast<long long>(r);
}

}  // namespace

// Checks the variant in the order whole number, double, text. A null value gives 0. For text, the
// trimmed text must parse completely as a double, so " 12.5 " gives 12, while "12abc", "" and "+5"
// throw (from_chars takes no leading plus). "inf" and "nan" parse but are then refused by
// RoundToInt.
long long ChartValueAsInteger(const TChartValue& value) {
    if (const long long* i = std::get_if<long long>(&value)) {
        return *i;
    }
    if (const double* d = std::get_if<double>(&value)) {
        return RoundToInt(*d);
    }
    if (const std::string* s = std::get_if<std::string>(&value)) {
        const auto text = Trim(*s);
        double d = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
            throw EChartError("'" + *s + "' is not a valid number");
        }
        return RoundToInt(d);
    }
    return 0;
}

// A double is written in the shortest form that reads back the same, so 0.1 gives "0.1". 32 bytes
// hold any such form, and a failure gives empty text.
std::string ChartValueAsText(const TChartValue& value) {
    if (const std::string* s = std::get_if<std::string>(&value)) {
        return *s;
    }
    if (const long long* i = std::get_if<long long>(&value)) {
        return std::to_string(*i);
    }
    if (const double* d = std::get_if<double>(&value)) {
        char text[32];
        auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
        return ec == std::errc() ? std::string(text, end) : std::string();
    }
    return {};
}

// The indices are checked before any setting, so a bad call changes nothing. The series is added
// with DispStyle before the points, and the points are added in row order.
void ConfigureReportChart(TPPChart& chart, const TChartData& DataSet, int DispStyle, int ValueField,
                          int LabelField, const std::string& Title) {
    const int columns = static_cast<int>(DataSet.Columns.size());
    if (ValueField < 0 || ValueField >= columns || LabelField < 0 || LabelField >= columns) {
        throw EChartError("chart column index out of range");
    }
    const std::string font = "宋体";
    CheckChart(chart.Set_TitleAlign(1));
    CheckChart(chart.Set_FootAlign(3));
    CheckChart(chart.Set_ViewAxis(true));
    CheckChart(chart.Set_HText(Title));
    CheckChart(chart.Set_VText(Title));
    CheckChart(chart.Set_BgColor("FFFFFF"));
    CheckChart(chart.Set_Percent3D(1));
    CheckChart(chart.SetHWall(1, true, true, "569CE1"));
    CheckChart(chart.SetVWall(1, true, true, "569CE1"));
    CheckChart(chart.SetHAxisStyle(1, "2449A2"));
    CheckChart(chart.SetVAxisStyle(1, "2449A2"));
    CheckChart(chart.SetHGridStyle(1, "ACACAC"));
    CheckChart(chart.SetVGridStyle(1, "ACACAC"));
    CheckChart(chart.SetHLabelStyle(1, true));
    CheckChart(chart.SetVLabelStyle(3, true));
    CheckChart(chart.SetTitleFont(9, font, 1, "FF0606"));
    CheckChart(chart.SetFootFont(9, font, 0, "000066"));
    CheckChart(chart.SetHLabelFont(9, font, 0, "000066"));
    CheckChart(chart.SetVLabelFont(9, font, 0, "000066"));
    CheckChart(chart.SetHTextFont(9, font, 0, "000066"));
    CheckChart(chart.SetVTextFont(9, font, 0, "000066"));
    CheckChart(chart.Set_ViewLegend(true));
    CheckChart(chart.Set_LegendAlign(1));
    CheckChart(chart.Set_LegendStyle(1));
    CheckChart(chart.SetLegendFont(9, font, 0, "000066"));
    CheckChart(chart.SetLegendColor(10, "FFFFCC"));
    CheckChart(chart.SetLegendShadow(1, "FF0000"));
    CheckChart(chart.SetFrameStyle(0, "2449A2"));
    CheckChart(chart.AddSeries(DispStyle, ""));
    CheckChart(chart.Set_ViewMarks(true));
    CheckChart(chart.Set_ViewClipped(false));
    CheckChart(chart.Set_ViewStairs(false));
    CheckChart(chart.Set_LanguageType("chs"));
    CheckChart(chart.Set_MarksLength(10));
    CheckChart(chart.SetBorderStyle(0, 1, "E7BC10"));
    CheckChart(chart.SetMarksBorderStyle(1, "E7BC10"));
    CheckChart(chart.SetBarStyle(2, 1, "2C672D"));
    CheckChart(chart.SetPointStyle(1, 2, 2));
    CheckChart(chart.SetMarksFont(10, font, 0, "000066", "EBF3FC"));
    CheckChart(chart.SetMarksStyle(1, false));

    // Labels show as the console shows them: the temporary groups by their
    // display names.
    const std::string& labelField = DataSet.Columns[static_cast<size_t>(LabelField)];
    int position = 0;
    for (const auto& row : DataSet.Rows) {
        // Only the first kReportChartPoints rows are drawn. This also keeps position inside the
        // five entries of kReportPointColors.
        if (position >= kReportChartPoints) {
            break;
        }
        // Only the rows that are drawn are checked. A short row found after some points were added
        // still throws.
        if (static_cast<int>(row.size()) != columns) {
            throw EChartError("report row does not match its columns");
        }
        CheckChart(
            chart.AddValueWithColor(ChartValueAsInteger(row[ValueField]),
                                    FieldValueText(labelField, ChartValueAsText(row[LabelField])),
                                    kReportPointColors[position]));
        ++position;
    }
}

// Png is set only after Get_NewID has given the name, just before the save.
void BuildReportChart(const TChartData& DataSet, int DispStyle, int ValueField, int LabelField,
                      const std::string& Title, std::string& Png) {
    TPPChart chart;
    CheckChart(chart.BeginComChart());
    ConfigureReportChart(chart, DataSet, DispStyle, ValueField, LabelField, Title);
    // The rows are read in place; there is no cursor to move back.

    CheckChart(chart.Set_TempDir(ChartFolder()));
    std::string id;
    CheckChart(chart.Get_NewID(id));
    Png = id + ".png";
    CheckChart(chart.SaveToPng(Png));
    CheckChart(chart.EndComChart());
}

}  // namespace vl
