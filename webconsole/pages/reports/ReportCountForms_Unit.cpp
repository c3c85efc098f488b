// The six report pages, each a declaration of its "合计类型" entries and
// column rules on TReportBaseForm.

#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/reports/ReportBaseForm_Unit.h"

namespace vl {

namespace {

using C = TReportsClient;
using enum TReportKind;

// Each entry names two key columns, so the grid has five columns (two keys plus the three totals).
// At 20 percent each they fill the width, where the default 25 would overflow.
const TReportPageDef kSortCount{
    .Name = "ReportSortCountForm",
    .Caption = "排名统计",
    .Kind = Simple,
    .Types = {{"用户", &C::OutPutTable_CountSortUser, "用户名", "UserName", "组名", "GroupName"},
              {"组", &C::OutPutTable_CountSortGroup, "组名", "GroupName", "域名", "DomainName"},
              {"打印机", &C::OutPutTable_CountSortPrinter, "打印机名", "PrinterName", "打印端口",
               "PrinterPort"}},
    .ColumnWidth = 20,
};

// These entries leave Title2 as nullptr, so each report gets one key column plus three totals.
// That makes four columns at the default 25 percent.
const TReportPageDef kTaskCount{
    .Name = "ReportTaskCountForm",
    .Caption = "任务统计",
    .Kind = Simple,
    .Types = {{"应用程序", &C::OutPutTable_CountTaskDocType, "应用程序", "DocType"},
              {"文档页数", &C::OutPutTable_CountTaskDocPage, "文档页数", "TotalPages"},
              {"纸张大小", &C::OutPutTable_CountTaskPaperSize, "纸张大小", "PaperSize"},
              {"打印色彩", &C::OutPutTable_CountTaskColor, "打印色彩", "Color"}},
};

// Each entry's key column takes the same text as its choice. Four columns at the default 25
// percent.
const TReportPageDef kTimeCount{
    .Name = "ReportTimeCountForm",
    .Caption = "时间统计",
    .Kind = Simple,
    .Types = {{"小时打印分析", &C::OutPutTable_CountTimeHour, "小时打印分析", "Hour"},
              {"日打印分析", &C::OutPutTable_CountTimeDay, "日打印分析", "Day"},
              {"星期打印分析", &C::OutPutTable_CountTimeWeek, "星期打印分析", "Week"},
              {"月打印分析", &C::OutPutTable_CountTimeMonth, "月打印分析", "Month"},
              {"季度打印分析", &C::OutPutTable_CountTimeQuarter, "季度打印分析", "Quarter"},
              {"年打印分析", &C::OutPutTable_CountTimeYear, "年打印分析", "Year"}},
};

// This builds an entry for a cross or sum page: only Text and CountType are set. Method stays
// nullptr, which is harmless because MethodName and CallReport read Type->Method only for Simple
// pages.
TReportType Dimension(const char* text, const char* countType) {
    TReportType t;
    t.Text = text;
    t.CountType = countType;
    return t;
}

// The CountType of the chosen entry is passed to the server as the row dimension. The period
// columns come from the chosen scope.
const TReportPageDef kCrossCount{
    .Name = "ReportCrossCountForm",
    .Caption = "交叉表分析",
    .Kind = Cross,
    .Types = {Dimension("时间段-用户统计", "User"), Dimension("时间段-组统计", "Group"),
              Dimension("时间段-打印机统计", "Printer")},
};

// In SumColumns, "User" lets the first column be titled 用户名 or 组名 from its field name. Any other
// CountType but "Printer" falls back to 组名.
const TReportPageDef kUserCount{
    .Name = "ReportUserCountForm",
    .Caption = "用户合计",
    .Kind = Sum,
    .Types = {Dimension("用户合计", "User"), Dimension("组合计", "Group")},
};

// "Printer" makes SumColumns title the first column 打印机名 whatever its field, and accept
// PrinterPort as the second.
const TReportPageDef kPrinterCount{
    .Name = "ReportPrinterCountForm",
    .Caption = "打印机合计",
    .Kind = Sum,
    .Types = {Dimension("打印机合计", "Printer")},
};

// One form class serves all six pages. It keeps the definition by reference, which holds because
// every definition here is a namespace-scope constant.
std::unique_ptr<TIWAppForm> Make(TIWUserSession& session, const TReportPageDef& def) {
    return std::make_unique<TReportBaseForm>(session, def);
}

}  // namespace

// This order is both the navigation order and the order FindReportPage searches.
const std::vector<const TReportPageDef*>& ReportPages() {
    static const std::vector<const TReportPageDef*> pages = {
        &kSortCount, &kTaskCount, &kTimeCount, &kCrossCount, &kUserCount, &kPrinterCount};
    return pages;
}

// Each page's factory differs only in the definition it hands to Make.
std::unique_ptr<TIWAppForm> NewReportSortCountForm(TIWUserSession& session) {
    return Make(session, kSortCount);
}
std::unique_ptr<TIWAppForm> NewReportTaskCountForm(TIWUserSession& session) {
    return Make(session, kTaskCount);
}
std::unique_ptr<TIWAppForm> NewReportTimeCountForm(TIWUserSession& session) {
    return Make(session, kTimeCount);
}
std::unique_ptr<TIWAppForm> NewReportCrossCountForm(TIWUserSession& session) {
    return Make(session, kCrossCount);
}
std::unique_ptr<TIWAppForm> NewReportUserCountForm(TIWUserSession& session) {
    return Make(session, kUserCount);
}
std::unique_ptr<TIWAppForm> NewReportPrinterCountForm(TIWUserSession& session) {
    return Make(session, kPrinterCount);
}

}  // namespace vl
