#pragma once

#include <string>
#include <variant>
#include <vector>

namespace vl {

// One value of a report row: null, text, whole number or number.
using TChartValue = std::variant<std::monostate, std::string, long long, double>;

// The rows a report leaves, in their order, as the chart builder reads them.
struct TChartData {
    std::vector<std::string> Columns;
    std::vector<std::vector<TChartValue>> Rows;
};

// Colours of the drawn rows, by position.
inline constexpr const char* kReportPointColors[] = {"FF0000", "FFFF00", "000066", "00FF00",
                                                     "00FFFF"};
inline constexpr int kReportChartPoints = 5;

// The chart folder: "PicTemp/" in the program folder.
std::string ChartFolder();

// A value read as a whole number, halves to the even neighbour; null is 0.
// Throws EChartError for a text that is not a number or one beyond 64 bits.
long long ChartValueAsInteger(const TChartValue& value);
// A value read as text; null is empty.
std::string ChartValueAsText(const TChartValue& value);

class TPPChart;

// Applies the report chart's settings to a begun chart and adds one point for
// each of the first five rows (BuildReportChart's steps before saving).
void ConfigureReportChart(TPPChart& chart, const TChartData& DataSet, int DispStyle, int ValueField,
                          int LabelField, const std::string& Title);

// Draws the first five rows as a chart of the kind DispStyle (1 vertical bars,
// 2 horizontal bars, 3 line, 4 pie, 5 points, 6 area, other vertical bars):
// the column ValueField as whole numbers, labelled by the column LabelField,
// with Title as both axis captions. Saves it as a 400 x 250 PNG in the chart
// folder and sets Png to its name (a GUID key text and ".png") once that is
// known. Throws EChartError (or another std::exception) on failure.
void BuildReportChart(const TChartData& DataSet, int DispStyle, int ValueField, int LabelField,
                      const std::string& Title, std::string& Png);

}  // namespace vl
