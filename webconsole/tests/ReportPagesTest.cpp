/*
 * Checks the report pages' logic without a server. A page definition found by name, together with
 * the user's choices, picks one remote method and its argument list. CallReport sends that call
 * through a caller and takes back the chart file name, and ReportColumns turns the fields a report
 * returns into grid columns. TRecordingCaller stands in for the remote side and captures each
 * call, and choices a page does not offer must throw TPageError. The last test builds each form
 * under a pinned clock and checks which controls show and what the range and choices start at.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/Clock.h"
#include "webconsole/pages/reports/ReportBaseForm_Unit.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

// Records every call and answers the var parameter with a chart's name.
struct TRecordingCaller : TRemoteCaller {
    // Method name and arguments of each call, in the order made.
    std::vector<std::pair<std::string, json>> Calls;
    // What Call returns; set it to false to model a report the server refuses.
    bool Answer = true;
    // Fills vars with a chart name even when Answer is false, so a test can check that the name is
    // dropped on a false answer.
    json Call(const std::string& method, const json& args, json& vars) override {
        Calls.emplace_back(method, args);
        vars = json::array({"0123456789ABCDEF0123456789ABCDEF.png"});
        return Answer;
    }
};

// Looks up a page definition by its form name; an unknown name is recorded as a failure that names
// it.
const TReportPageDef& Page(const char* name) {
    const TReportPageDef* page = FindReportPage(name);
    EXPECT_NE(page, nullptr) << name;
    return *page;
}

// Start and Stop keep their defaults; the tests that actually call a report set them.
TReportChoices Ch(int countType, int grapType, int dataDisp, int countScope) {
    TReportChoices c;
    c.CountType = countType;
    c.GrapType = grapType;
    c.DataDisp = dataDisp;
    c.CountScope = countScope;
    return c;
}

constexpr const char* kStart = "2026-01-01 00:00:00";
constexpr const char* kStop = "2026-12-31 23:59:59";

// The first argument is the chart kind plus one: on the ranking page Ch(0, 3, 0, 0) sends 4 and
// Ch(2, 5, 0, 0) sends 6. It is followed by an empty chart name and the range.
TEST(ReportPagesTest, EachChoiceCallsItsMethodWithItsArguments) {
    // The cross page always sends 1 and appends the row kind, the value kind and the scope:
    // CountType 1 is "Group", DataDisp 1 is "Fee", CountScope 0 is "Week". The user page accepts
    // Ch(0, 0, 2, 9) because it hides the scope choice and sends no scope.
    struct {
        const char* page;
        TReportChoices choices;
        const char* method;
        json args;
    } cases[] = {
        {"ReportSortCountForm",
         Ch(0, 3, 0, 0),
         "OutPutTable_CountSortUser",
         {4, "", kStart, kStop}},
        {"ReportSortCountForm",
         Ch(1, 0, 0, 0),
         "OutPutTable_CountSortGroup",
         {1, "", kStart, kStop}},
        {"ReportSortCountForm",
         Ch(2, 5, 0, 0),
         "OutPutTable_CountSortPrinter",
         {6, "", kStart, kStop}},
        {"ReportTaskCountForm",
         Ch(0, 0, 0, 0),
         "OutPutTable_CountTaskDocType",
         {1, "", kStart, kStop}},
        {"ReportTaskCountForm",
         Ch(1, 0, 0, 0),
         "OutPutTable_CountTaskDocPage",
         {1, "", kStart, kStop}},
        {"ReportTaskCountForm",
         Ch(2, 1, 0, 0),
         "OutPutTable_CountTaskPaperSize",
         {2, "", kStart, kStop}},
        {"ReportTaskCountForm",
         Ch(3, 0, 0, 0),
         "OutPutTable_CountTaskColor",
         {1, "", kStart, kStop}},
        {"ReportTimeCountForm",
         Ch(0, 0, 0, 0),
         "OutPutTable_CountTimeHour",
         {1, "", kStart, kStop}},
        {"ReportTimeCountForm", Ch(1, 0, 0, 0), "OutPutTable_CountTimeDay", {1, "", kStart, kStop}},
        {"ReportTimeCountForm",
         Ch(2, 0, 0, 0),
         "OutPutTable_CountTimeWeek",
         {1, "", kStart, kStop}},
        {"ReportTimeCountForm",
         Ch(3, 0, 0, 0),
         "OutPutTable_CountTimeMonth",
         {1, "", kStart, kStop}},
        {"ReportTimeCountForm",
         Ch(4, 0, 0, 0),
         "OutPutTable_CountTimeQuarter",
         {1, "", kStart, kStop}},
        {"ReportTimeCountForm",
         Ch(5, 2, 0, 0),
         "OutPutTable_CountTimeYear",
         {3, "", kStart, kStop}},
        // The cross page offers no chart kind: always 1, whatever the hidden choice holds.
        {"ReportCrossCountForm",
         Ch(1, 3, 1, 0),
         "OutPutTable_CountCrossTable",
         {1, "", kStart, kStop, "Group", "Fee", "Week"}},
        {"ReportCrossCountForm",
         Ch(2, 0, 2, 3),
         "OutPutTable_CountCrossTable",
         {1, "", kStart, kStop, "Printer", "Count", "Year"}},
        {"ReportCrossCountForm",
         Ch(0, 0, 0, 2),
         "OutPutTable_CountCrossTable",
         {1, "", kStart, kStop, "User", "Page", "Quarter"}},
        {"ReportUserCountForm",
         Ch(1, 3, 1, 0),
         "OutPutTable_CountUserPrinterSumTable",
         {4, "", kStart, kStop, "Group", "Fee"}},
        {"ReportUserCountForm",
         Ch(0, 0, 2, 9),
         "OutPutTable_CountUserPrinterSumTable",
         {1, "", kStart, kStop, "User", "Count"}},
        {"ReportPrinterCountForm",
         Ch(0, 4, 0, 0),
         "OutPutTable_CountUserPrinterSumTable",
         {5, "", kStart, kStop, "Printer", "Page"}},
    };
    for (auto& c : cases) {
        c.choices.Start = kStart;
        c.choices.Stop = kStop;
        const TReportCall call = ChooseReportCall(Page(c.page), c.choices);
        EXPECT_EQ(call.MethodName(), c.method) << c.page;
        TRecordingCaller caller;
        std::string png = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.png";  // a stale name is never sent
        EXPECT_TRUE(CallReport(caller, call, png));
        ASSERT_EQ(caller.Calls.size(), 1u) << c.method;
        // Calls go out under the TReports class, so the expected name gains that prefix.
        EXPECT_EQ(caller.Calls[0].first, std::string("TReports.") + c.method);
        // The second argument must be empty although png held a stale name, and afterwards png
        // holds the name the caller answered.
        EXPECT_EQ(caller.Calls[0].second, c.args) << c.method;
        EXPECT_EQ(png, "0123456789ABCDEF0123456789ABCDEF.png");
    }
}

// Each page takes only the indices its controls offer, checked against its choices. Count type 3
// is refused on the ranking and cross pages, 6 on the time page, 2 on the user page and 1 on the
// printer page, and a negative index is refused on any page.
TEST(ReportPagesTest, ChoicesNotOfferedAreRefusedBeforeAnyCall) {
    struct {
        const char* page;
        TReportChoices choices;
    } cases[] = {
        {"ReportSortCountForm", Ch(3, 0, 0, 0)},    {"ReportSortCountForm", Ch(-1, 0, 0, 0)},
        {"ReportTaskCountForm", Ch(4, 0, 0, 0)},    {"ReportTimeCountForm", Ch(6, 0, 0, 0)},
        {"ReportTimeCountForm", Ch(0, 6, 0, 0)},    {"ReportCrossCountForm", Ch(3, 0, 0, 0)},
        {"ReportCrossCountForm", Ch(0, 0, 3, 0)},   {"ReportCrossCountForm", Ch(0, 0, 0, 4)},
        {"ReportUserCountForm", Ch(2, 0, 0, 0)},    {"ReportUserCountForm", Ch(0, 0, -1, 0)},
        {"ReportPrinterCountForm", Ch(1, 0, 0, 0)}, {"ReportPrinterCountForm", Ch(0, -1, 0, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(ChooseReportCall(Page(c.page), c.choices), TPageError)
            << c.page << " " << c.choices.CountType << c.choices.GrapType << c.choices.DataDisp
            << c.choices.CountScope;
    }
}

// The caller still fills in a chart name, yet a false answer must leave png empty: the stale name
// is not kept and the new one is not taken.
TEST(ReportPagesTest, AFalseAnswerLeavesNoChartName) {
    TRecordingCaller caller;
    caller.Answer = false;
    TReportChoices choices = Ch(0, 0, 0, 0);
    choices.Start = kStart;
    choices.Stop = kStop;
    std::string png = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.png";
    // Whatever name comes back with a false answer is not taken.
    EXPECT_FALSE(CallReport(caller, ChooseReportCall(Page("ReportSortCountForm"), choices), png));
    // The stale name was not sent as the second argument either.
    EXPECT_EQ(caller.Calls.at(0).second.at(1), "");
    EXPECT_EQ(png, "");
}

// Fields one report returns for a page and its choices, and the grid columns expected from them.
struct TColumnCase {
    const char* page;
    TReportChoices choices;
    std::vector<std::string> fields;
    // title, position, align (L/C/R), width, px, format
    std::vector<std::tuple<std::string, int, char, int, bool, std::string>> columns;
    // Width of the row-number column in pixels; 0 unless the case expects one.
    int rowNumberPx = 0;
};

// Any alignment other than left or centre prints as 'R'.
char AlignChar(TColumnAlign a) {
    return a == TColumnAlign::taLeftJustify ? 'L' : a == TColumnAlign::taCenter ? 'C' : 'R';
}

// Money columns are right-aligned with the "￥0.000" format while counts are centred. On the cross,
// user and printer pages the ID field gets no column, so column positions start at 1 there.
TEST(ReportPagesTest, ColumnsFromTheReportsFields) {
    const std::string Y = "￥0.000";
    // On the cross page a Field_N heading becomes N plus the scope's unit: Field_7 under scope 1
    // reads "7月", and Field_53 under scope 0 reads "53周". On the sum tables an M_ field heads as
    // 黑白_, a C_ field as 彩色_ and Summary as 合计. The cross printer page with fees uses 100-pixel
    // columns and a 15-pixel row-number column.
    const TColumnCase cases[] = {
        {"ReportSortCountForm",
         Ch(0, 0, 0, 0),
         {"UserName", "GroupName", "PageCount", "CostCount", "JobCount"},
         {{"用户名", 0, 'C', 20, false, ""},
          {"组名", 1, 'C', 20, false, ""},
          {"合计页数", 2, 'C', 20, false, ""},
          {"合计费用", 3, 'R', 20, false, Y},
          {"合计作业数", 4, 'C', 20, false, ""}}},
        // The group ranking's server spells its key in lower case.
        {"ReportSortCountForm",
         Ch(1, 0, 0, 0),
         {"groupname", "DomainName", "PageCount", "CostCount", "JobCount"},
         {{"组名", 0, 'C', 20, false, ""},
          {"域名", 1, 'C', 20, false, ""},
          {"合计页数", 2, 'C', 20, false, ""},
          {"合计费用", 3, 'R', 20, false, Y},
          {"合计作业数", 4, 'C', 20, false, ""}}},
        {"ReportSortCountForm",
         Ch(2, 0, 0, 0),
         {"PrinterName", "PrinterPort", "PageCount", "CostCount", "JobCount"},
         {{"打印机名", 0, 'C', 20, false, ""},
          {"打印端口", 1, 'C', 20, false, ""},
          {"合计页数", 2, 'C', 20, false, ""},
          {"合计费用", 3, 'R', 20, false, Y},
          {"合计作业数", 4, 'C', 20, false, ""}}},
        {"ReportTaskCountForm",
         Ch(2, 0, 0, 0),
         {"PaperSize", "PageCount", "CostCount", "JobCount"},
         {{"纸张大小", 0, 'C', 25, false, ""},
          {"合计页数", 1, 'C', 25, false, ""},
          {"合计费用", 2, 'R', 25, false, Y},
          {"合计作业数", 3, 'C', 25, false, ""}}},
        {"ReportTimeCountForm",
         Ch(2, 0, 0, 0),
         {"Week", "PageCount", "CostCount", "JobCount"},
         {{"星期打印分析", 0, 'C', 25, false, ""},
          {"合计页数", 1, 'C', 25, false, ""},
          {"合计费用", 2, 'R', 25, false, Y},
          {"合计作业数", 3, 'C', 25, false, ""}}},
        // A failed report serves no fields: the columns stay, bound to nothing.
        {"ReportTimeCountForm",
         Ch(0, 0, 0, 0),
         {},
         {{"小时打印分析", -1, 'C', 25, false, ""},
          {"合计页数", -1, 'C', 25, false, ""},
          {"合计费用", -1, 'R', 25, false, Y},
          {"合计作业数", -1, 'C', 25, false, ""}}},
        {"ReportCrossCountForm",
         Ch(0, 0, 0, 1),
         {"ID", "UserName", "GroupName", "Field_7", "Field_12"},
         {{"用户名", 1, 'C', 10, false, ""},
          {"组名", 2, 'C', 10, false, ""},
          {"7月", 3, 'C', 10, false, ""},
          {"12月", 4, 'C', 10, false, ""}}},
        {"ReportCrossCountForm",
         Ch(2, 0, 1, 0),
         {"ID", "PrinterName", "PrinterPort", "Field_1", "Field_53"},
         {{"打印机名", 1, 'C', 100, true, ""},
          {"打印端口", 2, 'C', 100, true, ""},
          {"1周", 3, 'R', 100, true, Y},
          {"53周", 4, 'R', 100, true, Y}},
         15},
        {"ReportCrossCountForm",
         Ch(1, 0, 2, 3),
         {"ID", "GroupName", "DomainName", "Field_2010", "Field_20115"},
         {{"组名", 1, 'C', 10, false, ""},
          {"域名", 2, 'C', 10, false, ""},
          {"2010年", 3, 'C', 10, false, ""},
          {"2011年", 4, 'C', 10, false, ""}}},
        {"ReportCrossCountForm",
         Ch(0, 0, 1, 2),
         {"ID", "UserName", "GroupName", "Field_3", "Summ"},
         {{"用户名", 1, 'C', 10, false, ""},
          {"组名", 2, 'C', 10, false, ""},
          {"3季", 3, 'R', 10, false, Y},
          {"Summ季", 4, 'R', 10, false, Y}}},
        // Both spellings of a paper size are two columns, each by its position.
        {"ReportUserCountForm",
         Ch(0, 0, 1, 0),
         {"ID", "UserName", "GroupName", "M_A4", "C_A4", "M_a4", "C_a4", "Summary"},
         {{"用户名", 1, 'C', 14, false, ""},
          {"组名", 2, 'C', 10, false, ""},
          {"黑白_A4", 3, 'R', 7, false, Y},
          {"彩色_A4", 4, 'R', 7, false, Y},
          {"黑白_a4", 5, 'R', 7, false, Y},
          {"彩色_a4", 6, 'R', 7, false, Y},
          {"合计", 7, 'R', 7, false, Y}}},
        {"ReportUserCountForm",
         Ch(1, 0, 0, 0),
         {"ID", "GroupName", "DomainName", "M_A3", "C_A3", "Summary"},
         {{"组名", 1, 'C', 14, false, ""},
          {"域名", 2, 'C', 10, false, ""},
          {"黑白_A3", 3, 'C', 7, false, ""},
          {"彩色_A3", 4, 'C', 7, false, ""},
          {"合计", 5, 'C', 7, false, ""}}},
        {"ReportPrinterCountForm",
         Ch(0, 0, 2, 0),
         {"ID", "PrinterName", "PrinterPort", "M_Letter", "Summary"},
         {{"打印机名", 1, 'C', 14, false, ""},
          {"打印端口", 2, 'C', 10, false, ""},
          {"黑白_Letter", 3, 'C', 7, false, ""},
          {"合计", 4, 'C', 7, false, ""}}},
        // A sum table without rows has no paper columns and no Summary.
        {"ReportPrinterCountForm",
         Ch(0, 0, 1, 0),
         {"ID", "PrinterName", "PrinterPort"},
         {{"打印机名", 1, 'C', 14, false, ""}, {"打印端口", 2, 'C', 10, false, ""}}},
    };
    // Flattening each column into a tuple lets a whole layout compare in one EXPECT_EQ, covering
    // title, position, alignment, width, pixel flag and format.
    for (const auto& c : cases) {
        const TReportLayout layout =
            ReportColumns(ChooseReportCall(Page(c.page), c.choices), c.fields);
        std::vector<std::tuple<std::string, int, char, int, bool, std::string>> got;
        for (const auto& col : layout.Columns) {
            got.emplace_back(col.Title, col.FieldPos, AlignChar(col.Align), col.Width, col.Pixels,
                             col.DisplayFormat);
        }
        EXPECT_EQ(got, c.columns) << c.page << " " << c.choices.CountType;
        EXPECT_EQ(layout.RowNumberPixels, c.rowNumberPx) << c.page;
    }
}

// The clock is pinned to 2026-03-04, so the default range is that whole day and the year choices
// run five years on either side, from 2021 to 2031.
TEST(ReportPagesTest, CreationDefaultsAndChoicesShown) {
    SetClockSource([] { return LocalDateTime{2026, 3, 4, 10, 11, 12}; });
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    struct {
        const char* page;
        std::vector<std::string> hidden, shown;
        const char* scope;
    } cases[] = {
        {"ReportSortCountForm",
         {"CombCountScope", "LabelDataDisp", "CombDataDisp"},
         {"CombGrapType", "LabelGrapType", "IWRegionChart"},
         "Week"},
        {"ReportTaskCountForm",
         {"CombCountScope", "LabelDataDisp", "CombDataDisp"},
         {"CombGrapType"},
         "Week"},
        {"ReportTimeCountForm", {"CombCountScope", "CombDataDisp"}, {"CombGrapType"}, "Week"},
        {"ReportCrossCountForm",
         {"LabelGrapType", "CombGrapType", "IWRegionChart"},
         {"CombCountScope", "CombDataDisp", "LabelDataDisp"},
         "Month"},
        {"ReportUserCountForm", {"CombCountScope"}, {"CombGrapType", "CombDataDisp"}, "Week"},
        {"ReportPrinterCountForm", {"CombCountScope"}, {"CombGrapType", "CombDataDisp"}, "Week"},
    };
    for (const auto& c : cases) {
        // Each form is built from its page definition in the same session.
        TReportBaseForm form(session, Page(c.page));
        for (const auto& name : c.hidden) {
            EXPECT_FALSE(form.FindControl(name)->Shown()) << c.page << " " << name;
        }
        for (const auto& name : c.shown) {
            EXPECT_TRUE(form.FindControl(name)->Shown()) << c.page << " " << name;
        }
        // Every report page hides ButDel and shows ButToExcel.
        EXPECT_FALSE(form.FindControl("ButDel")->Shown()) << c.page;
        EXPECT_TRUE(form.FindControl("ButToExcel")->Shown()) << c.page;
        const TTimeRangeTexts range = form.Range->Texts();
        EXPECT_EQ(range.Start, "2026-03-04 00:00:00");
        EXPECT_EQ(range.Stop, "2026-03-04 23:59:59");
        EXPECT_EQ(form.Range->StartDate->FirstYear(), 2021);
        EXPECT_EQ(form.Range->StartDate->LastYear(), 2031);
        // The cross page starts its scope at Month; every other page starts at Week.
        EXPECT_EQ(form.CombCountScope->Value, c.scope) << c.page;
        EXPECT_EQ(form.CombCountType->ItemIndex(), 0);
        EXPECT_EQ(form.CombGrapType->ItemIndex(), 0);
        EXPECT_EQ(form.CombDataDisp->ItemIndex(), 0);
        // No report is run at creation: the grid holds nothing.
        EXPECT_FALSE(form.Grid().DataSet.Active()) << c.page;
        EXPECT_TRUE(form.ImageReportChart->Source.empty());
    }
    // Clears the pinned clock source so later tests in the process do not see the fixed time.
    SetClockSource(nullptr);
}

}  // namespace
}  // namespace vl
