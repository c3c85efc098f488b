#pragma once

// The parts of the grid pages that need no page: sort order, cell checks,
// pager, export name and workbook.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"

namespace vl {

using json = nlohmann::json;

// How a field's stored values are ordered and edited ("string", "memo",
// "integer", "double", "datetime" as the provider names them).
enum class TFieldKind { Text, Integer, Double, DateTime, Other };
TFieldKind FieldKindOf(const std::string& providerType);

// The sort direction of the page's next header click: the first click sorts
// ascending, every later one (on any column) flips.
struct TSortState {
    std::string SortIndexName;  // "", "DOWN" after ascending, "UP" after descending
    // Answers whether the click sorts ascending, and moves the state on.
    bool Click();
    void Reset() { SortIndexName.clear(); }
};

// A stable order of keys: nulls first, numbers as numbers, time-stamp texts
// in time order, text by the "zh" collation. Descending reverses the order
// of different keys only; equal keys keep their order in both directions.
// Answers the positions of keys in sorted order.
std::vector<size_t> SortedOrder(const std::vector<json>& keys, TFieldKind kind, bool ascending);

// What a grid cell's editor offers.
enum class TEditorKind { None, Text, WholeNumber, Decimal, Choice };

// The stored value of an edited cell's text, or the message naming the
// column. size is the field's size in characters (0: no limit); minimum is
// the least whole number accepted.
struct TCellCheck {
    bool Ok = false;
    json Value;
    std::string Error;
};
TCellCheck CheckCell(TEditorKind editor, const std::string& title, const std::string& text,
                     int size, std::optional<int> minimum = std::nullopt);

// The pager under the grid: at most 10 page links around the shown page, and
// the record indicator "第 first 条，共 total 条".
struct TPagerView {
    int PageCount = 1;  // at least one, also for no rows
    int Page = 0;       // the shown page, from 0, within the page count
    int FirstLink = 0;  // page links FirstLink .. LastLink, from 0
    int LastLink = 0;
    std::string Indicator;
};
TPagerView MakePager(size_t rowCount, int rowsPerPage, int page);

// "<PageName>-yyyymmddhhmmss.xlsx"
std::string ExportFileName(const std::string& pageName, const LocalDateTime& at);

// One cell of an exported row: text as shown, or a number written as a
// number with its display format.
struct TExportCell {
    std::optional<double> Number;
    std::string Text;
    std::string NumberFormat;  // "0.000"; empty: general
};
// A workbook of one sheet: a header row of titles, then the rows. Text is
// always written as text, never as a formula. Throws std::runtime_error.
std::string BuildWorkbook(const std::vector<std::string>& titles,
                          const std::vector<std::vector<TExportCell>>& rows);

// A display format: a number pattern of "0", "#" and at most one "."
// between a literal prefix and suffix, as "0.000" or "￥0.000".
struct TDisplayFormat {
    bool Number = false;  // false: no pattern; values are shown by their kind
    std::string Prefix, Pattern, Suffix;
    int Decimals = 0;
};
TDisplayFormat ParseDisplayFormat(const std::string& format);
// "￥12.500" for 12.5 under "￥0.000"; a minus sign goes before the prefix,
// as a spreadsheet shows the same format.
std::string FormatNumber(const TDisplayFormat& format, double value);
// The number format a spreadsheet reads for it: the literals quoted
// ("\"￥\"0.000"); empty when the format has no number pattern.
std::string SpreadsheetFormat(const TDisplayFormat& format);

}  // namespace vl
