// Tables of the grid's pure parts: sort order and its flip rule, cell checks,
// pager, export name, display formats and the workbook read back; and the
// report grid (rows without a key) on a page without a server.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "common/tests/TestSupport.h"
#include "webconsole/pages/DBGridFormBase_Unit.h"
#include "webconsole/pages/reports/ReportBaseForm_Unit.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/GridCore.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

// Returns positions into keys, not the keys themselves: for {10, 9, 100, -1} ascending, -1 sits at
// 3, 9 at 1, 10 at 0 and 100 at 2, giving {3, 1, 0, 2}.
std::vector<size_t> Order(std::vector<json> keys, TFieldKind kind, bool ascending) {
    return SortedOrder(keys, kind, ascending);
}

// The equal-key cases show that descending is not ascending reversed: for {2, 1, 2, 1, 2}
// descending the three 2s come first in their own order, {0, 2, 4}, then the 1s, {1, 3}.
TEST(GridSort, OrdersEachKindStablyWithNullsFirst) {
    struct Case {
        const char* what;
        std::vector<json> keys;
        TFieldKind kind;
        bool ascending;
        std::vector<size_t> expected;
    };
    // A default-constructed json is null; here it serves as a missing key, sorted before every
    // value when ascending and after them when descending.
    const json null;
    const std::vector<Case> cases = {
        {"numbers as numbers, not as texts",
         {10, 9, 100, -1},
         TFieldKind::Integer,
         true,
         {3, 1, 0, 2}},
        {"decimals", {0.5, 0.31185, 2.0, 0.312}, TFieldKind::Double, true, {1, 3, 0, 2}},
        {"nulls first ascending", {3, null, 1, null}, TFieldKind::Integer, true, {1, 3, 2, 0}},
        {"nulls last descending, their order kept",
         {3, null, 1, null},
         TFieldKind::Integer,
         false,
         {0, 2, 1, 3}},
        {"times in time order",
         {"2026-03-01 08:00:00", "2025-12-31 23:59:59", "2026-03-01 07:59:59"},
         TFieldKind::DateTime,
         true,
         {1, 2, 0}},
        {"equal keys keep their order ascending",
         {2, 1, 2, 1, 2},
         TFieldKind::Integer,
         true,
         {1, 3, 0, 2, 4}},
        {"equal keys keep their order descending",
         {2, 1, 2, 1, 2},
         TFieldKind::Integer,
         false,
         {0, 2, 4, 1, 3}},
        // 白 bai < 李 li < 王 wang < 张 zhang in pinyin order; the "zh"
        // collation puts Han before Latin.
        {"Chinese names by pinyin, then Latin",
         {"张三", "王五", "HP LaserJet", "李四", "白六"},
         TFieldKind::Text,
         true,
         {4, 3, 1, 0, 2}},
        {"Latin letters ignore case at first",
         {"b", "A", "a", "B"},
         TFieldKind::Text,
         true,
         {2, 1, 0, 3}},
        {"text descending", {"张三", "李四", "王五"}, TFieldKind::Text, false, {0, 2, 1}},
        {"empty text before text, after null", {"x", "", null}, TFieldKind::Text, true, {2, 1, 0}},
    };
    // The case's description goes into the failure message, so a failing row in the table can be
    // told apart from the others.
    for (const Case& c : cases) {
        EXPECT_EQ(Order(c.keys, c.kind, c.ascending), c.expected) << c.what;
    }
}

// Click returns true on the first click after construction or Reset, with SortIndexName "DOWN";
// each later click flips both the result and the name, whether or not the column is the same.
TEST(GridSort, FirstClickAscendsEveryLaterClickFlips) {
    TSortState s;
    EXPECT_TRUE(s.Click());
    EXPECT_EQ(s.SortIndexName, "DOWN");
    EXPECT_FALSE(s.Click());  // another column or the same: it flips
    EXPECT_EQ(s.SortIndexName, "UP");
    EXPECT_TRUE(s.Click());
    s.Reset();  // a new query
    EXPECT_TRUE(s.Click());
}

// Rows without a minimum check only the syntax: a whole number must fit a signed 32-bit int, may
// have surrounding spaces and one plus sign, and 2147483648 is one past the limit. Rows with a
// minimum also refuse values below it, so "-1" fails against 0 while "-0" passes as 0.
TEST(GridCells, ChecksEditedTexts) {
    struct Case {
        TEditorKind editor;
        std::string text;
        int size;
        json value;  // null: refused
        std::optional<int> minimum = std::nullopt;
    };
    // A null expected value marks a text that CheckCell must refuse.
    const json refused;
    const std::vector<Case> cases = {
        {TEditorKind::WholeNumber, "42", 0, 42},
        {TEditorKind::WholeNumber, " -7 ", 0, -7},
        {TEditorKind::WholeNumber, "+5", 0, 5},
        {TEditorKind::WholeNumber, "2147483647", 0, 2147483647},
        {TEditorKind::WholeNumber, "-2147483648", 0, -2147483648LL},
        {TEditorKind::WholeNumber, "2147483648", 0, refused},
        {TEditorKind::WholeNumber, "1.5", 0, refused},
        {TEditorKind::WholeNumber, "12abc", 0, refused},
        {TEditorKind::WholeNumber, "", 0, refused},
        {TEditorKind::WholeNumber, "++1", 0, refused},
        {TEditorKind::Decimal, "0.312", 0, 0.312},
        {TEditorKind::Decimal, "-3", 0, -3.0},
        {TEditorKind::Decimal, "inf", 0, refused},
        {TEditorKind::Decimal, "nan", 0, refused},
        {TEditorKind::Decimal, "1e400", 0, refused},
        {TEditorKind::Decimal, "0x10", 0, refused},
        {TEditorKind::Decimal, "1,5", 0, refused},
        {TEditorKind::Text, "打印机", 3, "打印机"},  // characters, not bytes
        {TEditorKind::Text, "打印机A", 3, refused},
        {TEditorKind::Text, "=1+2", 0, "=1+2"},
        {TEditorKind::WholeNumber, "0", 0, 0, 0},
        {TEditorKind::WholeNumber, " 210 ", 0, 210, 0},
        {TEditorKind::WholeNumber, "-1", 0, refused, 0},
        {TEditorKind::WholeNumber, "2.5", 0, refused, 0},
        {TEditorKind::WholeNumber, "", 0, refused, 0},
        {TEditorKind::WholeNumber, "-0", 0, 0, 0},
        {TEditorKind::WholeNumber, "5", 0, 5, 5},
        {TEditorKind::WholeNumber, "4", 0, refused, 5},
        {TEditorKind::WholeNumber, "-3", 0, -3, -3},
        {TEditorKind::WholeNumber, "2147483648", 0, refused, 0},
    };
    for (const Case& c : cases) {
        // The field title is passed in so that an error can name it; rfind with position 0 is a
        // starts-with check on the message.
        TCellCheck r = CheckCell(c.editor, "总任务数", c.text, c.size, c.minimum);
        if (c.value.is_null()) {
            EXPECT_FALSE(r.Ok) << c.text;
            EXPECT_EQ(r.Error.rfind("总任务数", 0), 0u) << r.Error;
        } else {
            // ASSERT stops this case before r.Value is read when the check failed.
            ASSERT_TRUE(r.Ok) << c.text << ": " << r.Error;
            EXPECT_EQ(r.Value, c.value) << c.text;
        }
    }
}

// From the table, PageCount is rows divided by perPage rounded up, but at least 1, and Page is
// clamped into range (99 becomes 33, -3 becomes 0). Up to ten links are shown: for 500 rows, page
// 20 gives links 15 to 24, while page 33 is clamped to 24 to 33 so the window stays full at the
// end.
TEST(GridPager, LinksAndIndicator) {
    struct Case {
        size_t rows;
        int perPage, page;
        int count, shown, first, last;
        const char* indicator;
    };
    const std::vector<Case> cases = {
        {0, 15, 0, 1, 0, 0, 0, "第 0 条，共 0 条"},
        {15, 15, 0, 1, 0, 0, 0, "第 1 条，共 15 条"},
        {16, 15, 1, 2, 1, 0, 1, "第 16 条，共 16 条"},
        {40, 15, 1, 3, 1, 0, 2, "第 16 条，共 40 条"},
        {500, 15, 0, 34, 0, 0, 9, "第 1 条，共 500 条"},
        {500, 15, 20, 34, 20, 15, 24, "第 301 条，共 500 条"},
        {500, 15, 33, 34, 33, 24, 33, "第 496 条，共 500 条"},
        {500, 15, 99, 34, 33, 24, 33, "第 496 条，共 500 条"},  // past the end
        {500, 100, -3, 5, 0, 0, 4, "第 1 条，共 500 条"},
    };
    for (const Case& c : cases) {
        // The indicator's first number is Page*perPage+1, so page 20 of 15 rows each shows 301;
        // with no rows both numbers are 0.
        TPagerView v = MakePager(c.rows, c.perPage, c.page);
        EXPECT_EQ(v.PageCount, c.count) << c.rows << "/" << c.page;
        EXPECT_EQ(v.Page, c.shown);
        EXPECT_EQ(v.FirstLink, c.first) << c.rows << "/" << c.page;
        EXPECT_EQ(v.LastLink, c.last) << c.rows << "/" << c.page;
        EXPECT_EQ(v.Indicator, c.indicator);
    }
}

// The name is the form name, a dash, then year, month, day, hour, minute and second zero-padded to
// fourteen digits: 9:05:02 becomes 090502.
TEST(GridExport, FileNameFromTheLocalClock) {
    // SetClockSource replaces what Now() reads; passing an empty function at 178 puts the normal
    // clock back, so later tests do not see the fixed time.
    SetClockSource([] { return LocalDateTime{2026, 3, 7, 9, 5, 2}; });
    EXPECT_EQ(ExportFileName("PrinterForm", Now()), "PrinterForm-20260307090502.xlsx");
    SetClockSource({});
    EXPECT_EQ(ExportFileName("UserForm", {2026, 12, 31, 23, 59, 59}),
              "UserForm-20261231235959.xlsx");
}

// Writes the workbook bytes to a temporary file and reads one member back through the unzip tool,
// so the checks look at the XML parts as a spreadsheet program would find them.
std::string Unzipped(const std::string& zip, const std::string& member) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/book.xlsx";
    std::ofstream(path, std::ios::binary) << zip;
    std::string out;
    // unzip -p prints the member's bytes to standard output without extracting files, so the pipe
    // carries the XML text.
    FILE* p = popen(("unzip -p '" + path + "' " + member).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// Each TExportCell holds an optional number, the text shown in the grid and a number format; an
// empty number makes a text cell, and a cell with neither number nor text is written as nothing.
TEST(GridExport, WorkbookHoldsTitlesShownTextsAndNumbers) {
    std::vector<std::vector<TExportCell>> rows = {
        {{{}, "打印机临时组", ""}, {0.31185, "0.312", "0.000"}, {{7.0}, "7", ""}},
        {{{}, "=HYPERLINK(\"x\")", ""}, {{}, "", ""}, {{-2.0}, "-2", ""}},
    };
    const std::string book = BuildWorkbook({"打印机组", "总费用(￥)", "总页数"}, rows);
    // Every zip archive starts with the bytes "PK", so this cheaply tells a zip apart from other
    // output before unzip runs.
    ASSERT_EQ(book.substr(0, 2), "PK");
    const std::string sheet = Unzipped(book, "xl/worksheets/sheet1.xml");
    const std::string strings = Unzipped(book, "xl/sharedStrings.xml");
    const std::string styles = Unzipped(book, "xl/styles.xml");
    for (const char* text : {"打印机组", "总费用(￥)", "总页数", "打印机临时组"}) {
        // Wrapping the text in > and < requires it to be the whole content of an element, not part
        // of a longer string.
        EXPECT_NE(strings.find(std::string(">") + text + "<"), std::string::npos) << text;
    }
    // A text that starts with = must reach the shared strings as plain text, and no cell may carry
    // a formula element.
    EXPECT_NE(strings.find("<t>=HYPERLINK(\"x\")</t>"), std::string::npos) << strings;
    EXPECT_EQ(sheet.find("<f>"), std::string::npos) << "no formula";
    // The sheet stores the full value 0.31185, not the shown text "0.312"; the rounding lives only
    // in the 0.000 format in styles.
    EXPECT_NE(sheet.find("<v>0.31185</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<v>-2</v>"), std::string::npos);
    EXPECT_NE(styles.find("formatCode=\"0.000\""), std::string::npos) << styles;
    // Three rows: the titles and two data rows; the empty cell is left out.
    const std::regex row("<row ");
    // Counting row elements proves that the second data row is still written even though one of
    // its cells is empty.
    EXPECT_EQ(std::distance(std::sregex_iterator(sheet.begin(), sheet.end(), row),
                            std::sregex_iterator()),
              3);
}

// ParseDisplayFormat finds a single number pattern and keeps the literal text around it. Formats
// with no pattern or two of them ("0.0.0", "0.00 x0") give Number false and an empty spreadsheet
// format.
TEST(GridFormats, LiteralsAroundANumberPattern) {
    struct Case {
        const char* format;
        json value;
        const char* shown;        // empty: no number pattern, the value as it is
        const char* spreadsheet;  // the number format a spreadsheet gets
    };
    // Worked rows: 0.31185 under ￥0.000 rounds to ￥0.312, -0.5 puts the sign before the literal as
    // -￥0.500, and a"b0 becomes "a"\""b"0 for a spreadsheet, each literal run quoted and the quote
    // itself escaped.
    const std::vector<Case> cases = {
        {"0.000", 12.5, "12.500", "0.000"},
        {"￥0.000", 12.5, "￥12.500", "\"￥\"0.000"},
        {"￥0.000", 0.31185, "￥0.312", "\"￥\"0.000"},
        {"￥0.000", -0.5, "-￥0.500", "\"￥\"0.000"},
        {"0.000", 7, "7.000", "0.000"},
        {"0", 2.6, "3", "0"},
        {"#.00 元", 3, "3.00 元", "#.00\" 元\""},
        {"a\"b0", 1, "a\"b1", "\"a\"\\\"\"b\"0"},
        {"", 12.5, "", ""},
        {"￥", 12.5, "", ""},
        {"0.0.0", 12.5, "", ""},
        {"0.00 x0", 12.5, "", ""},
    };
    for (const Case& c : cases) {
        const TDisplayFormat f = ParseDisplayFormat(c.format);
        // A non-empty expected text means the format must hold a number pattern.
        EXPECT_EQ(f.Number, *c.shown != 0) << c.format;
        if (f.Number) {
            EXPECT_EQ(FormatNumber(f, c.value.get<double>()), c.shown) << c.format;
        }
        EXPECT_EQ(SpreadsheetFormat(f), c.spreadsheet) << c.format;
    }
}

// Whole-number cells from a bound: refused typed or left empty in a new row,
// nothing posted; an existing row keeps an untouched cell.
TEST(GridCells, BoundedWholeNumbersRefuseBeforeAnythingIsPosted) {
    // The session takes the config, so it must be built first; the page then takes the session.
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    TIWAppForm page(session, "PaperTypeForm");
    auto* grid = page.Add<TTIWDBAdvWebGrid>(nullptr, "WebDBGrid", session);
    grid->ApplyAtOnce = false;
    // AddColumn returns the new column, which lets the width column's Minimum be set in the same
    // statement.
    grid->AddColumn("纸张名称", "PaperTypeName", TColumnType::ctNormal, TColumnAlign::taCenter, 33,
                    TEditorKind::Text);
    grid->AddColumn("宽度(mm)", "PaperWidth", TColumnType::ctNormal, TColumnAlign::taCenter, 33,
                    TEditorKind::WholeNumber)
        .Minimum = 0;
    // Each field is name, type, size and a key flag; PaperTypeID is the key, and the one existing
    // row has key A.
    grid->DataSet.Assign({{"PaperTypeID", "string", 32, true},
                          {"PaperTypeName", "string", 50, false},
                          {"PaperWidth", "integer", 0, false}},
                         {{"A", "A4", 210}});
    // No editor exists for the key, so a new row gets its key here at post time; existing rows
    // keep theirs.
    grid->OnPost = [](TGridPost& post) {
        if (post.IsNew) {
            post.Values["PaperTypeID"] = "B";
        }
    };
    struct Case {
        const char* key;  // "new": a row 增加 made
        const char* name;
        const char* width;  // nullptr: left as it was
        bool posted;
    };
    const std::vector<Case> cases = {
        {"new", "B5", nullptr, false}, {"new", "B5", "", false},   {"new", "B5", "-1", false},
        {"new", "B5", "17.6", false},  {"A", "A3", "-297", false}, {"A", "A3", nullptr, true},
        {"new", "B5", "0", true},
    };
    // Each case opens an editor (a new row, or the existing row A), types the name, types the
    // width unless it is nullptr, and then posts.
    for (const Case& c : cases) {
        const std::string key = c.key;
        if (key == "new") {
            grid->AppendRow();
        } else {
            grid->Event("edit:" + key);
        }
        // The two added columns sit at positions 3 and 4; the report page's column count of 3 plus
        // its fields shows three columns come before them.
        grid->EditorOf(3)->SetValue(c.name);
        if (c.width != nullptr) {
            grid->EditorOf(4)->SetValue(c.width);
        }
        const size_t before = grid->DataSet.Rows().size();
        if (c.posted) {
            EXPECT_NO_THROW(grid->Event("post:" + key)) << c.name << " " << c.key;
        } else {
            // A refused post throws TPageError, leaves the grid in edit mode, and is cancelled so
            // the next case starts from a grid that is not editing.
            EXPECT_THROW(grid->Event("post:" + key), TPageError) << (c.width ? c.width : "-");
            EXPECT_TRUE(grid->Editing());
            grid->Event("cancel:" + key);
        }
        // The bool adds 1 only for a posted new row, so refused posts and edits of row A never
        // change the count.
        EXPECT_EQ(grid->DataSet.Rows().size(), before + (c.posted && key == "new"));
    }
    const auto& rows = grid->DataSet.Rows();
    // Row A holds the name from its last posted edit but its width stays 210, because the refused
    // -297 was cancelled and the later edit left the width untouched.
    EXPECT_EQ(grid->DataSet.Values(rows[0]), (std::vector<json>{"A", "A3", 210}));
    // The only new row that posted is B5 with width 0, which passes the minimum of 0.
    EXPECT_EQ(grid->DataSet.Values(rows[1]), (std::vector<json>{"B", "B5", 0}));
}

// A grid page as the report pages make theirs, with a sum table whose field
// names differ only in letter case (SQLite keeps both spellings).
class ReportGridPage : public TDBGridFormBase {
  public:
    explicit ReportGridPage(TIWUserSession& session)
        : TDBGridFormBase(session, "ReportUserCountForm") {
        // Builds the grid the way the report pages do, before Run loads any rows.
        MakeReportGrid();
    }
    TTIWDBAdvWebGrid& Grid() { return *WebDBGrid; }
    TIWButton& Del() { return *ButDel; }
    // One run: the rows served, then the columns rebuilt from the fields.
    void Run(bool fee) {
        // The old columns are cleared first; without this, a second Run would append its four
        // columns again.
        ClearGridColumns();
        WebDBGrid->DataSet.Assign({{"RowNo", "integer", 0, false},
                                   {"UserName", "string", 50, false},
                                   {"M_A4", "double", 0, false},
                                   {"M_a4", "double", 0, false},
                                   {"Summary", "double", 0, false}},
                                  {{1, "张三", 12.5, 3, 15.5}, {2, "李四", 0, 7.25, 7.25}});
        // Field 0, RowNo, gets no column. For the others, "M_A4" becomes the title 黑白_A4 by
        // dropping its first letter, field 1 is titled 用户名 and Summary 合计.
        for (size_t i = 1; i < WebDBGrid->DataSet.Fields().size(); ++i) {
            const std::string& name = WebDBGrid->DataSet.Fields()[i].Name;
            const std::string title = i == 1              ? "用户名"
                                      : name == "Summary" ? "合计"
                                                          : "黑白" + name.substr(1);
            // With fee set, money columns are right-justified and formatted as ￥0.000; the name
            // column is 100 absolute wide and the rest 5 percent each.
            TGridColumn& c = AddGridColumnAt(
                title, i, fee && i > 1 ? TColumnAlign::taRightJustify : TColumnAlign::taCenter,
                i == 1 ? TWidthType::wtAbsolute : TWidthType::wtPercent, i == 1 ? 100 : 5);
            if (fee && i > 1) {
                c.DisplayFormat = "￥0.000";
            }
        }
        // The rendered row-number column reads this width as width:15px.
        WebDBGrid->RowNumberWidth = 15;
    }
};

// Members are initialized in declaration order, so config exists before session, and session
// before page.
class ReportGrid : public ::testing::Test {
  protected:
    TConsoleConfig config;
    TIWUserSession session{config, "t", "r"};
    ReportGridPage page{session};
};

// Searches again from one past each match, so overlapping occurrences are counted too.
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The columns are three built-in ones plus four from the fields. The rows have no key field, so
// their keys are their positions, "0" and "1".
TEST_F(ReportGrid, RowsByPositionColumnsByPositionRebuiltEachRun) {
    page.Run(true);
    page.Run(true);  // a second run does not add its columns twice
    TTIWDBAdvWebGrid& grid = page.Grid();
    ASSERT_EQ(grid.ColumnCount(), 3u + 4u);
    const auto& rows = grid.DataSet.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Key, "1");
    // Each paper's column shows its own field, not the first of either spelling.
    EXPECT_EQ(grid.CellText(4, rows[0]), "￥12.500");
    EXPECT_EQ(grid.CellText(5, rows[0]), "￥3.000");
    EXPECT_EQ(grid.CellText(5, rows[1]), "￥7.250");
    EXPECT_EQ(grid.CellText(3, rows[1]), "李四");

    // After two runs each title must appear once in the page, which also checks that no stale
    // column survived.
    const std::string html = page.Render();
    for (const char* title : {">用户名<", ">黑白_A4<", ">黑白_a4<", ">合计<"}) {
        EXPECT_EQ(Occurrences(html, title), 1u) << title;
    }
    EXPECT_NE(html.find(">￥15.500<"), std::string::npos);
    EXPECT_NE(html.find("class=\"vl-col-no\" style=\"width:15px\""), std::string::npos) << html;
    EXPECT_NE(html.find("style=\"width:100px;text-align:center\""), std::string::npos);
    EXPECT_NE(html.find("style=\"width:5%;text-align:right\""), std::string::npos);
    EXPECT_EQ(html.find("type=\"checkbox\""), std::string::npos) << "no tick column";
    EXPECT_EQ(html.find("title=\"编辑\""), std::string::npos) << "no data buttons";
    EXPECT_FALSE(page.Del().Visible);

    // Read-only: every change is refused, nothing in the rows changes.
    for (const char* event : {"edit:0", "post:0", "tick:0", "all"}) {
        // Every editing event on the report grid throws TPageError, and the data set itself
        // refuses Delete and Edit with std::logic_error.
        EXPECT_THROW(grid.Event(event), TPageError) << event;
    }
    EXPECT_THROW(grid.AppendRow(), TPageError);
    EXPECT_THROW(grid.DataSet.Delete("0"), std::logic_error);
    EXPECT_THROW(grid.DataSet.Edit("0", {{"UserName", "x"}}), std::logic_error);
    EXPECT_EQ(grid.DataSet.Rows().size(), 2u);
    EXPECT_EQ(grid.CellText(3, grid.DataSet.Rows()[0]), "张三");

    // A header click sorts the rows held by position.
    grid.Event("sort:5");
    grid.Event("sort:5");
    EXPECT_EQ(grid.DataSet.Rows()[grid.View().front()].Key, "1");

    // By pages: no currency sign, centred.
    page.Run(false);
    EXPECT_EQ(grid.CellText(4, grid.DataSet.Rows()[0]), "12.5");
    EXPECT_EQ(Occurrences(page.Render(), ">黑白_A4<"), 1u);
}

// The cell of reference ref in a sheet, and the number format its style names.
struct SheetCell {
    // value is empty for a shared-string or missing cell; format is empty when the style names no
    // custom format.
    std::string value, format;
};
// Finds the cell element by reference, keeps its <v> only for non-string cells, then takes the
// style index to the matching <xf> and its numFmt code.
SheetCell CellOf(const std::string& sheet, const std::string& styles, const std::string& ref) {
    SheetCell out;
    std::smatch m;
    // The lazy .*? stops at the first </c>, so the match holds only this cell; with no such cell
    // both fields stay empty.
    if (!std::regex_search(sheet, m, std::regex("<c r=\"" + ref + "\"([^>]*)>(.*?)</c>"))) {
        return out;
    }
    const std::string attrs = m[1], inner = m[2];
    std::smatch v;
    if (std::regex_search(inner, v, std::regex("<v>([^<]*)</v>")) &&
        attrs.find("t=\"s\"") == std::string::npos) {
        out.value = v[1];
    }
    std::smatch s;
    if (!std::regex_search(attrs, s, std::regex("s=\"([0-9]+)\""))) {
        return out;
    }
    // The style's entry in cellXfs, its numFmtId, and that format's code.
    const size_t xfs = styles.find("<cellXfs");
    std::regex xf("<xf [^>]*numFmtId=\"([0-9]+)\"");
    auto it =
        std::sregex_iterator(styles.begin() + static_cast<std::ptrdiff_t>(xfs), styles.end(), xf);
    // Style index 2, for example, moves to the third <xf> after <cellXfs.
    std::advance(it, std::stoi(s[1]));
    const std::string id = (*it)[1];
    std::smatch f;
    // Built-in format ids have no <numFmt> entry, so the format stays empty for them.
    if (std::regex_search(styles, f,
                          std::regex("<numFmt numFmtId=\"" + id + "\" formatCode=\"([^\"]*)\""))) {
        out.format = f[1];
    }
    return out;
}

TEST_F(ReportGrid, WorkbookHoldsFeesAsNumbersWithTheirFormat) {
    page.Run(true);
    // The export is stored as a session resource; the download address ends with that resource's
    // name after its last slash.
    page.ButToExcelClick();
    const std::string address = session.Answer().Download;
    TSessionResource file;
    ASSERT_TRUE(session.FindResource(address.substr(address.rfind('/') + 1), file)) << address;
    // The attachment name starts with the form name, as ExportFileName builds it.
    EXPECT_EQ(file.AttachmentName.rfind("ReportUserCountForm-", 0), 0u) << file.AttachmentName;
    const std::string sheet = Unzipped(file.Bytes, "xl/worksheets/sheet1.xml");
    const std::string styles = Unzipped(file.Bytes, "xl/styles.xml");
    const std::string strings = Unzipped(file.Bytes, "xl/sharedStrings.xml");
    struct Case {
        const char* ref;
        const char* value;
    };
    // B: M_A4, C: M_a4, D: Summary of both rows; A holds the names.
    for (const Case& c : std::vector<Case>{
             {"B2", "12.5"}, {"C2", "3"}, {"D2", "15.5"}, {"B3", "0"}, {"C3", "7.25"}}) {
        const SheetCell cell = CellOf(sheet, styles, c.ref);
        EXPECT_EQ(cell.value, c.value) << c.ref << sheet;
        // The quotes around ￥ appear escaped as &quot; because the format code is read straight
        // from the XML attribute.
        EXPECT_EQ(cell.format, "&quot;￥&quot;0.000") << c.ref << styles;
    }
    EXPECT_NE(strings.find(">张三<"), std::string::npos);
    EXPECT_NE(strings.find(">黑白_a4<"), std::string::npos);
}

// A report page showing rows as the server serves them (counts as numbers
// with decimals), without a server: the columns by the page's own rules.
class ShownReport : public TReportBaseForm {
  public:
    ShownReport(TIWUserSession& session, const char* page)
        : TReportBaseForm(session, *FindReportPage(page)) {}
    // RowsByPosition is set before Assign so the rows are keyed by position; the field names then
    // choose the report call's columns the way the page itself would.
    void Show(const TReportChoices& choices, const std::vector<TDataPacket::Field>& fields,
              const std::vector<std::vector<json>>& rows) {
        WebDBGrid->DataSet.RowsByPosition = true;
        WebDBGrid->DataSet.Assign(fields, rows);
        std::vector<std::string> names;
        for (const auto& f : fields) {
            names.push_back(f.Name);
        }
        ShowColumns(ReportColumns(ChooseReportCall(Def(), choices), names));
    }
};

TEST(ReportShown, TemporaryGroupsByTheirNamesAndCountsWhole) {
    // The placeholder must be shown as 用户临时组 in group columns, in the grid and in the export.
    const std::string temp = "[UserTempGroupName]";
    // Each case fixes the count type and display choice; CountScope stays 1 for all.
    auto choose = [](int type, int disp) {
        TReportChoices c;
        c.CountType = type;
        c.DataDisp = disp;
        c.CountScope = 1;  // by month
        return c;
    };
    using Fields = std::vector<TDataPacket::Field>;
    // A field is typed double when its name starts with F or S or has '_' second, as Field_7, M_A4
    // and Summary do; the others, such as ID and GroupName, are strings.
    auto texts = [](std::vector<const char*> names) {
        Fields f;
        for (const char* n : names) {
            f.push_back(
                {n, n[0] == 'F' || n[1] == '_' || n[0] == 'S' ? "double" : "string", 0, false});
        }
        return f;
    };
    struct Case {
        const char* page;
        TReportChoices choices;
        Fields fields;
        std::vector<std::vector<json>> rows;
        std::vector<std::string> shown;    // texts of cells, in the grid and the export
        std::vector<std::string> numbers;  // the export's number cells of row 2, from B
    } cases[] = {
        // The group ranking spells its key in lower case.
        {"ReportSortCountForm",
         choose(1, 0),
         {{"groupname", "string", 50, false},
          {"DomainName", "string", 50, false},
          {"PageCount", "integer", 0, false},
          {"CostCount", "double", 0, false},
          {"JobCount", "integer", 0, false}},
         {{temp, "CORP", 9, 1.5, 3}},
         {"用户临时组", "CORP"},
         {}},
        {"ReportSortCountForm",
         choose(0, 0),
         {{"UserName", "string", 50, false},
          {"GroupName", "string", 50, false},
          {"PageCount", "integer", 0, false},
          {"CostCount", "double", 0, false},
          {"JobCount", "integer", 0, false}},
         {{temp, " " + temp + " ", 9, 1.5, 3}},
         {temp, "用户临时组"},  // a user bearing the word keeps it
         {}},
        {"ReportCrossCountForm",
         choose(0, 0),
         texts({"ID", "UserName", "GroupName", "Field_7", "Field_12"}),
         {{"1", "张三", temp, 8.0, 36.0}},
         {"张三", "用户临时组", "8", "36"},
         {"8", "36"}},
        {"ReportCrossCountForm",
         choose(1, 2),
         texts({"ID", "GroupName", "DomainName", "Field_7"}),
         {{"1", temp, "CORP", 12.0}},
         {"用户临时组", "12"},
         {"12"}},
        {"ReportUserCountForm",
         choose(1, 0),
         texts({"ID", "GroupName", "DomainName", "M_A4", "C_A4", "Summary"}),
         {{"1", temp, "CORP", 2.0, 0.0, 2.0}},
         {"用户临时组", "2", "0"},
         {"2", "0", "2"}},
        // Money keeps its format.
        {"ReportUserCountForm",
         choose(0, 1),
         texts({"ID", "UserName", "GroupName", "M_A4", "Summary"}),
         {{"1", "张三", temp, 2.0, 2.0}},
         {"用户临时组", "￥2.000"},
         {"2", "2"}},
    };
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    for (const Case& c : cases) {
        // Each case builds a fresh page on the same session; session.Answer() then holds the
        // download from this case's export.
        ShownReport page(session, c.page);
        page.Show(c.choices, c.fields, c.rows);
        const std::string html = page.Render();
        for (const std::string& t : c.shown) {
            EXPECT_NE(html.find(">" + t + "<"), std::string::npos) << c.page << " " << t;
        }
        // Whole counts that arrive as 8.0 must be shown as 8, so no cell text ends in ".0".
        EXPECT_EQ(html.find(".0<"), std::string::npos) << c.page;
        // When the first expected text is not the placeholder itself, the raw placeholder must
        // appear nowhere in the page; the user case keeps it because the user's own name is that
        // word.
        if (c.shown[0] != temp) {
            EXPECT_EQ(html.find(temp), std::string::npos) << c.page;
        }

        page.ButToExcelClick();
        const std::string address = session.Answer().Download;
        TSessionResource file;
        ASSERT_TRUE(session.FindResource(address.substr(address.rfind('/') + 1), file));
        const std::string sheet = Unzipped(file.Bytes, "xl/worksheets/sheet1.xml");
        const std::string styles = Unzipped(file.Bytes, "xl/styles.xml");
        const std::string strings = Unzipped(file.Bytes, "xl/sharedStrings.xml");
        // Every case, including the user-named one, must carry the translated group name into the
        // exported strings.
        EXPECT_NE(strings.find(">用户临时组<"), std::string::npos) << c.page << strings;
        // Numbers stay numbers: the group columns A and B, the values from C.
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            // Builds C2, D2 and onward, one column per expected number in the second sheet row.
            const std::string ref = std::string(1, static_cast<char>('C' + i)) + "2";
            EXPECT_EQ(CellOf(sheet, styles, ref).value, c.numbers[i]) << c.page << " " << ref;
        }
    }
}

}  // namespace
}  // namespace vl
