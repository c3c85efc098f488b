/*
 * Turns a report page's definition and the administrator's choices into a report call, runs it
 * through TReportsClient, and builds grid columns from the field names the report returns.
 * ChooseReportCall checks each chosen position and resolves it to the text the server expects.
 * CallReport then dispatches on the page kind, and ReportColumns picks the column builder for that
 * kind and marks group name columns. The choice lists are function-local statics built on first
 * use. Field names are compared without regard to case through Upper.
 */
#include <algorithm>
#include <cctype>
#include <span>

#include "common/GroupNames.h"
#include "webconsole/pages/reports/ReportBaseForm_Unit.h"

namespace vl {

namespace {

// The cast to unsigned char is needed because std::toupper on a negative char value is undefined.
// Bytes of UTF-8 text are above 127 and so negative as plain char on most platforms.
std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// At most n characters (code points) of a UTF-8 text from its start.
std::string Leading(const std::string& s, size_t n) {
    // Each step moves past one lead byte and any continuation bytes (10xxxxxx). For "12月ab" with n
    // 3, at goes 1, 2, 3, then skips the two continuation bytes of 月 to 5, giving "12月". With n 0
    // the result is empty.
    size_t at = 0;
    for (size_t count = 0; at < s.size() && count < n; ++count) {
        ++at;
        while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) {
            ++at;
        }
    }
    return s.substr(0, at);
}

// The period part of a cross-table field: up to four characters after its
// first "_", or its first four when it has none.
std::string PeriodOf(const std::string& name) {
    // For a field "X_20240512" this yields "2024". A field ending in "_" yields an empty period.
    const size_t bar = name.find('_');
    return Leading(bar == std::string::npos ? name : name.substr(bar + 1), 4);
}

// Only positions 1 and 2 are key columns. For example, "groupname" at position 2 becomes 组名, while
// the same name at position 3 gets the period title passed as otherwise.
std::string KeyTitle(const std::string& name, size_t pos, const std::string& otherwise) {
    static const std::pair<const char*, const char*> first[] = {
        {"USERNAME", "用户名"}, {"GROUPNAME", "组名"}, {"PRINTERNAME", "打印机名"}};
    static const std::pair<const char*, const char*> second[] = {
        {"GROUPNAME", "组名"}, {"DOMAINNAME", "域名"}, {"PRINTERPORT", "打印端口"}};
    const std::string upper = Upper(name);
    if (pos == 1 || pos == 2) {
        for (const auto& [field, title] : pos == 1 ? std::span(first) : std::span(second)) {
            if (upper == field) {
                return title;
            }
        }
    }
    return otherwise;
}

// The first match wins, compared without case. The result -1 means the report lacks the field, and
// it lands in TReportColumn::FieldPos.
int Position(const std::vector<std::string>& fields, const char* name) {
    const std::string upper = Upper(name);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (Upper(fields[i]) == upper) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A bad position throws before any call is made, and the message names the choice.
const char* ChoiceValue(const std::vector<TReportChoice>& choices, int pos, const char* what) {
    if (pos < 0 || static_cast<size_t>(pos) >= choices.size()) {
        throw TPageError(std::string(what) + "：不是可选的项。");
    }
    return choices[static_cast<size_t>(pos)].Value;
}

}  // namespace

// Each value is its position plus one; ChooseReportCall converts it with std::stoi into DispStyle.
const std::vector<TReportChoice>& GrapTypeChoices() {
    static const std::vector<TReportChoice> choices = {{"柱形图", "1"}, {"横柱图", "2"},
                                                       {"折线图", "3"}, {"饼图", "4"},
                                                       {"点图", "5"},   {"区域图", "6"}};
    return choices;
}

const std::vector<TReportChoice>& CountScopeChoices() {
    static const std::vector<TReportChoice> choices = {
        {"按周统计", "Week"}, {"按月统计", "Month"}, {"按季统计", "Quarter"}, {"按年统计", "Year"}};
    return choices;
}

const std::vector<TReportChoice>& DataDispChoices() {
    static const std::vector<TReportChoice> choices = {
        {"页数", "Page"}, {"费用", "Fee"}, {"总次数", "Count"}};
    return choices;
}

// The name comparison is exact, including case; an unknown name gives nullptr.
const TReportPageDef* FindReportPage(const std::string& name) {
    for (const TReportPageDef* page : ReportPages()) {
        if (name == page->Name) {
            return page;
        }
    }
    return nullptr;
}

// Cross and sum pages always call one fixed method each. Only simple pages ask the proxy member
// for its name.
std::string TReportCall::MethodName() const {
    if (Page->Kind == TReportKind::Cross) {
        return "OutPutTable_CountCrossTable";
    }
    if (Page->Kind == TReportKind::Sum) {
        return "OutPutTable_CountUserPrinterSumTable";
    }
    // The proxy's method knows its remote name ("TReports.Name").
    struct TNoCaller : TRemoteCaller {
        json Call(const std::string&, const json&, json&) override { return nullptr; }
    } none;
    // The client is built on a caller that returns null only so that the member's Command() can be
    // read.
    const TReportsClient names(&none);
    const std::string& command = (names.*(Type->Method)).Command();
    // A command "TReports.OutPutTable_CountSortUser" gives the text after its first dot. Without a
    // dot, find returns npos, npos + 1 wraps to 0, and the whole command is returned.
    return command.substr(command.find('.') + 1);
}

TReportCall ChooseReportCall(const TReportPageDef& page, const TReportChoices& choices) {
    TReportCall call;
    call.Page = &page;
    // The type position is checked before call.Type is taken from it, so neither a negative
    // position nor one past the page's entries reaches the vector.
    if (choices.CountType < 0 || static_cast<size_t>(choices.CountType) >= page.Types.size()) {
        throw TPageError("合计类型：不是可选的项。");
    }
    call.Type = &page.Types[static_cast<size_t>(choices.CountType)];
    call.Start = choices.Start;
    call.Stop = choices.Stop;
    switch (page.Kind) {
        case TReportKind::Simple:
            // Simple reports take only the chart kind; CountType, DataDisp and CountScope stay
            // empty.
            call.DispStyle =
                std::stoi(ChoiceValue(GrapTypeChoices(), choices.GrapType, "图表类型"));
            break;
        case TReportKind::Cross:
            // The cross page offers no chart kind.
            call.DispStyle = 1;
            call.CountType = call.Type->CountType;
            call.DataDisp = ChoiceValue(DataDispChoices(), choices.DataDisp, "数据显示");
            call.CountScope = ChoiceValue(CountScopeChoices(), choices.CountScope, "统计周期");
            break;
        case TReportKind::Sum:
            // Sum pages take a chart kind and the data shown, but no scope.
            call.DispStyle =
                std::stoi(ChoiceValue(GrapTypeChoices(), choices.GrapType, "图表类型"));
            call.CountType = call.Type->CountType;
            call.DataDisp = ChoiceValue(DataDispChoices(), choices.DataDisp, "数据显示");
            break;
    }
    return call;
}

// png is cleared before the call and again on failure. This way it holds a chart name only when
// the server answered true.
bool CallReport(TRemoteCaller& caller, const TReportCall& call, std::string& png) {
    TReportsClient reports(&caller);
    png.clear();
    bool ok = false;
    switch (call.Page->Kind) {
        case TReportKind::Simple:
            // Every simple report method is called through the same pointer to member with the
            // same four arguments.
            ok = (reports.*(call.Type->Method))(call.DispStyle, png, call.Start, call.Stop);
            break;
        case TReportKind::Cross:
            ok =
                reports.OutPutTable_CountCrossTable(call.DispStyle, png, call.Start, call.Stop,
                                                    call.CountType, call.DataDisp, call.CountScope);
            break;
        case TReportKind::Sum:
            ok = reports.OutPutTable_CountUserPrinterSumTable(
                call.DispStyle, png, call.Start, call.Stop, call.CountType, call.DataDisp);
            break;
    }
    if (!ok) {
        png.clear();
    }
    return ok;
}

namespace {

// The columns of each kind of report, added to the layout.
void SimpleColumns(const TReportCall& call, const std::vector<std::string>& fields,
                   TReportLayout& layout) {
    // The keys come first, then PageCount, CostCount and JobCount. A field the report lacks still
    // gets its column, with FieldPos -1.
    const TReportType& type = *call.Type;
    std::vector<std::pair<const char*, const char*>> keys = {{type.Title, type.Field}};
    if (type.Title2 != nullptr) {
        keys.emplace_back(type.Title2, type.Field2);
    }
    keys.insert(keys.end(),
                {{"合计页数", "PageCount"}, {"合计费用", "CostCount"}, {"合计作业数", "JobCount"}});
    for (const auto& [title, field] : keys) {
        TReportColumn c;
        c.Title = title;
        c.Field = field;
        c.FieldPos = Position(fields, field);
        c.Width = call.Page->ColumnWidth;
        // Only the fee total is a sum of money, so only it is right-aligned in kMoneyFormat.
        if (std::string_view(field) == "CostCount") {
            c.Align = TColumnAlign::taRightJustify;
            c.DisplayFormat = kMoneyFormat;
        }
        layout.Columns.push_back(std::move(c));
    }
}

void CrossColumns(const TReportCall& call, const std::vector<std::string>& fields,
                  TReportLayout& layout) {
    // Any scope other than Week, Month or Quarter gets 年. With Week, each column is 100 pixels and
    // the row number column is 15 pixels; otherwise each column is 10 percent.
    const bool fee = call.DataDisp == "Fee";
    const bool week = call.CountScope == "Week";
    const std::string word = call.CountScope == "Week"      ? "周"
                             : call.CountScope == "Month"   ? "月"
                             : call.CountScope == "Quarter" ? "季"
                                                            : "年";
    if (week) {
        layout.RowNumberPixels = 15;
    }
    // Position 0 is the row's identifier.
    for (size_t pos = 1; pos < fields.size(); ++pos) {
        TReportColumn c;
        c.Field = fields[pos];
        c.FieldPos = static_cast<int>(pos);
        // With scope Month, a field "X_20240512" at position 3 is titled "2024月".
        c.Title = KeyTitle(c.Field, pos, PeriodOf(c.Field) + word);
        // Positions 1 and 2 are the keys, so only the period columns get the money format.
        if (fee && pos > 2) {
            c.Align = TColumnAlign::taRightJustify;
            c.DisplayFormat = kMoneyFormat;
        }
        c.Width = week ? 100 : 10;
        c.Pixels = week;
        layout.Columns.push_back(std::move(c));
    }
}

// A title is derived from the field's first letter. For example, "M_A4" becomes "黑白_A4", a field
// starting with 'C' becomes 彩色 plus the rest, and one starting with 'S' becomes 合计. Any other
// field keeps its name. Positions 1 and 2 are then retitled as keys.
void SumColumns(const TReportCall& call, const std::vector<std::string>& fields,
                TReportLayout& layout) {
    const bool fee = call.DataDisp == "Fee";
    const bool printers = call.CountType == "Printer";
    for (size_t pos = 1; pos < fields.size(); ++pos) {
        TReportColumn c;
        c.Field = fields[pos];
        c.FieldPos = static_cast<int>(pos);
        const std::string rest = c.Field.empty() ? std::string() : c.Field.substr(1);
        std::string title = c.Field;
        switch (c.Field.empty() ? '\0' : c.Field[0]) {
            case 'M':
                title = "黑白" + rest;
                break;
            case 'C':
                title = "彩色" + rest;
                break;
            case 'S':
                title = "合计";
                break;
            default:
                break;
        }
        const std::string upper = Upper(c.Field);
        if (pos == 1) {
            // On a printer table the first column is always 打印机名. Otherwise USERNAME gives 用户名 and
            // any other name gives 组名.
            title = printers ? "打印机名" : upper == "USERNAME" ? "用户名" : "组名";
        } else if (pos == 2) {
            // At position 2, a name that fits none of these keeps the title derived from its first
            // letter.
            if (printers && upper == "PRINTERPORT") {
                title = "打印端口";
            } else if (!printers && upper == "GROUPNAME") {
                title = "组名";
            } else if (!printers && upper == "DOMAINNAME") {
                title = "域名";
            }
        }
        c.Title = std::move(title);
        if (fee && pos > 2) {
            c.Align = TColumnAlign::taRightJustify;
            c.DisplayFormat = kMoneyFormat;
        }
        // Names wider than the totals, which hold a sum of money.
        c.Width = pos == 1 ? 14 : pos == 2 ? 10 : 7;
        layout.Columns.push_back(std::move(c));
    }
}

}  // namespace

// An empty field list gives no columns on cross and sum pages. On simple pages it still gives
// every column, each with FieldPos -1.
TReportLayout ReportColumns(const TReportCall& call, const std::vector<std::string>& fields) {
    TReportLayout layout;
    switch (call.Page->Kind) {
        case TReportKind::Simple:
            SimpleColumns(call, fields, layout);
            break;
        case TReportKind::Cross:
            CrossColumns(call, fields, layout);
            break;
        case TReportKind::Sum:
            SumColumns(call, fields, layout);
            break;
    }
    // The group name flag is set after every builder, so each kind of report shows temporary
    // groups by their display names.
    for (TReportColumn& c : layout.Columns) {
        c.GroupNames = IsGroupNameField(c.Field);
    }
    return layout;
}

}  // namespace vl
