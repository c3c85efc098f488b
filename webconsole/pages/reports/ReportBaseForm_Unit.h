#pragma once

// The report pages: each is a declaration of its "合计类型" entries, the
// choices it shows and how its columns are made from the report's fields;
// what every page shares (the choices, the range, the call, the chart and the
// grid) is TReportBaseForm.

#include <memory>
#include <string>
#include <vector>

#include "client/ServerProxyClass.h"
#include "webconsole/pages/DBGridFormBase_Unit.h"
#include "webconsole/pages/TimeRange.h"
#include "webconsole/toolkit/Alerts.h"

namespace vl {

enum class TReportKind {
    Simple,  // DSP_Reports: one or two key columns, then the three totals
    Cross,   // DSP_CrossTableCount: keys, then one column per period
    Sum,     // DSP_CrossTableCount: keys, then black-and-white and colour per paper size
};

using TSimpleReportMethod = TRemoteMethod<VL_REPORT_SIG> TReportsClient::*;

// One entry of a page's "合计类型".
struct TReportType {
    const char* Text = "";
    // Simple pages: the method and the key columns (title, field).
    TSimpleReportMethod Method = nullptr;
    const char* Title = nullptr;
    const char* Field = nullptr;
    const char* Title2 = nullptr;  // nullptr: one key column
    const char* Field2 = nullptr;
    // Cross and sum pages: the row dimension passed ("User", "Group", "Printer").
    const char* CountType = nullptr;
};

struct TReportPageDef {
    const char* Name = "";     // the component name ("ReportSortCountForm")
    const char* Caption = "";  // its navigation entry
    TReportKind Kind = TReportKind::Simple;
    std::vector<TReportType> Types;
    int ColumnWidth = 25;  // simple pages: every column, percent
};

// The six pages, in navigation order.
const std::vector<const TReportPageDef*>& ReportPages();
const TReportPageDef* FindReportPage(const std::string& name);

// The shared choices: the text shown and the value passed to the server.
struct TReportChoice {
    const char* Text;
    const char* Value;
};
const std::vector<TReportChoice>& GrapTypeChoices();    // DispStyle = position + 1
const std::vector<TReportChoice>& CountScopeChoices();  // "Week" ... "Year"
const std::vector<TReportChoice>& DataDispChoices();    // "Page", "Fee", "Count"
inline constexpr int kCrossDefaultScope = 1;            // 按月统计

// What the administrator chose, by position in each choice, and the range as
// checked time stamps ("yyyy-mm-dd hh:mm:ss").
struct TReportChoices {
    int CountType = 0, GrapType = 0, DataDisp = 0, CountScope = 0;
    std::string Start, Stop;
};

// The report call a page's choices make.
struct TReportCall {
    const TReportPageDef* Page = nullptr;
    const TReportType* Type = nullptr;
    int DispStyle = 1;
    std::string Start, Stop;
    std::string CountType, DataDisp, CountScope;  // cross and sum pages
    // The remote method's name ("OutPutTable_CountSortUser").
    std::string MethodName() const;
};

// The call for the choices; a position a choice does not offer is refused
// with TPageError before anything is called.
TReportCall ChooseReportCall(const TReportPageDef& page, const TReportChoices& choices);
// Runs the call; png starts empty and holds the chart's name when the server
// answers true (the cross table draws none).
bool CallReport(TRemoteCaller& caller, const TReportCall& call, std::string& png);

// One grid column of a report, bound to its field by position in the packet
// (the sum table may hold M_A4 and M_a4 both). FieldPos -1: the report does
// not serve that field (a failed report serves none).
struct TReportColumn {
    std::string Title;
    int FieldPos = -1;
    std::string Field;
    TColumnAlign Align = TColumnAlign::taCenter;
    int Width = 0;
    bool Pixels = false;  // Width in pixels, else percent
    std::string DisplayFormat;
    // A group name column: the temporary groups show by their display names.
    bool GroupNames = false;
};
struct TReportLayout {
    std::vector<TReportColumn> Columns;
    int RowNumberPixels = 0;  // 0: the row number column keeps its width
};
inline constexpr const char* kMoneyFormat = "￥0.000";
TReportLayout ReportColumns(const TReportCall& call, const std::vector<std::string>& fields);

}  // namespace vl

namespace vl {

struct TReportResult;

// The base of the six report pages: the choices of its declaration, the
// range, "提交", the chart above the grid and a grid of the row number only.
class TReportBaseForm : public TDBGridFormBase {
  public:
    TReportBaseForm(TIWUserSession& session, const TReportPageDef& def);

    void ButSubmitClick();
    const TReportPageDef& Def() const { return def_; }

    TIWLabel* LabelCountType = nullptr;
    TIWComboBox* CombCountType = nullptr;
    TIWLabel* LabelGrapType = nullptr;
    TIWComboBox* CombGrapType = nullptr;
    TIWLabel* LabelDataDisp = nullptr;
    TIWComboBox* CombDataDisp = nullptr;
    TIWComboBox* CombCountScope = nullptr;
    // StartDate, StartTime, StopDate, StopTime.
    std::unique_ptr<TTimeRange> Range;
    TIWButton* ButSubmit = nullptr;
    TIWRegion* IWRegionChart = nullptr;
    TIWImage* ImageReportChart = nullptr;

  protected:
    // The choices and the checked range; TPageError for a bad one.
    TReportChoices Choices() const;
    // The grid's columns from a report's fields.
    void ShowColumns(const TReportLayout& layout);
    // A finished run: chart, alert, rows and columns.
    void ShowResult(const TReportCall& call, const TReportResult& result);
    // The technical text of a failure, to the console's log.
    void LogDetail(const TAlertText& text) const;

  private:
    const TReportPageDef& def_;
};

}  // namespace vl
