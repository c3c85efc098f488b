// Tables of the grid's pure parts: sort order and its flip rule, cell checks,
// pager, export name, and the workbook read back.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "common/tests/TestSupport.h"
#include "webconsole/toolkit/GridCore.h"

namespace vl {
namespace {

std::vector<size_t> Order(std::vector<json> keys, TFieldKind kind, bool ascending) {
    return SortedOrder(keys, kind, ascending);
}

TEST(GridSort, OrdersEachKindStablyWithNullsFirst) {
    struct Case {
        const char* what;
        std::vector<json> keys;
        TFieldKind kind;
        bool ascending;
        std::vector<size_t> expected;
    };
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
    for (const Case& c : cases) {
        EXPECT_EQ(Order(c.keys, c.kind, c.ascending), c.expected) << c.what;
    }
}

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

TEST(GridCells, ChecksEditedTexts) {
    struct Case {
        TEditorKind editor;
        std::string text;
        int size;
        json value;  // null: refused
    };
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
    };
    for (const Case& c : cases) {
        TCellCheck r = CheckCell(c.editor, "总任务数", c.text, c.size);
        if (c.value.is_null()) {
            EXPECT_FALSE(r.Ok) << c.text;
            EXPECT_EQ(r.Error.rfind("总任务数", 0), 0u) << r.Error;
        } else {
            ASSERT_TRUE(r.Ok) << c.text << ": " << r.Error;
            EXPECT_EQ(r.Value, c.value) << c.text;
        }
    }
}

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
        TPagerView v = MakePager(c.rows, c.perPage, c.page);
        EXPECT_EQ(v.PageCount, c.count) << c.rows << "/" << c.page;
        EXPECT_EQ(v.Page, c.shown);
        EXPECT_EQ(v.FirstLink, c.first) << c.rows << "/" << c.page;
        EXPECT_EQ(v.LastLink, c.last) << c.rows << "/" << c.page;
        EXPECT_EQ(v.Indicator, c.indicator);
    }
}

TEST(GridExport, FileNameFromTheLocalClock) {
    SetClockSource([] { return LocalDateTime{2026, 3, 7, 9, 5, 2}; });
    EXPECT_EQ(ExportFileName("PrinterForm", Now()), "PrinterForm-20260307090502.xlsx");
    SetClockSource({});
    EXPECT_EQ(ExportFileName("UserForm", {2026, 12, 31, 23, 59, 59}),
              "UserForm-20261231235959.xlsx");
}

std::string Unzipped(const std::string& zip, const std::string& member) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/book.xlsx";
    std::ofstream(path, std::ios::binary) << zip;
    std::string out;
    FILE* p = popen(("unzip -p '" + path + "' " + member).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

TEST(GridExport, WorkbookHoldsTitlesShownTextsAndNumbers) {
    std::vector<std::vector<TExportCell>> rows = {
        {{{}, "打印机临时组", ""}, {0.31185, "0.312", "0.000"}, {{7.0}, "7", ""}},
        {{{}, "=HYPERLINK(\"x\")", ""}, {{}, "", ""}, {{-2.0}, "-2", ""}},
    };
    const std::string book = BuildWorkbook({"打印机组", "总费用(￥)", "总页数"}, rows);
    ASSERT_EQ(book.substr(0, 2), "PK");
    const std::string sheet = Unzipped(book, "xl/worksheets/sheet1.xml");
    const std::string strings = Unzipped(book, "xl/sharedStrings.xml");
    const std::string styles = Unzipped(book, "xl/styles.xml");
    for (const char* text : {"打印机组", "总费用(￥)", "总页数", "打印机临时组"}) {
        EXPECT_NE(strings.find(std::string(">") + text + "<"), std::string::npos) << text;
    }
    EXPECT_NE(strings.find("<t>=HYPERLINK(\"x\")</t>"), std::string::npos) << strings;
    EXPECT_EQ(sheet.find("<f>"), std::string::npos) << "no formula";
    EXPECT_NE(sheet.find("<v>0.31185</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<v>-2</v>"), std::string::npos);
    EXPECT_NE(styles.find("formatCode=\"0.000\""), std::string::npos) << styles;
    // Three rows: the titles and two data rows; the empty cell is left out.
    const std::regex row("<row ");
    EXPECT_EQ(std::distance(std::sregex_iterator(sheet.begin(), sheet.end(), row),
                            std::sregex_iterator()),
              3);
}

}  // namespace
}  // namespace vl
