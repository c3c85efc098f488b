/*
 * Holds the grid logic that needs no page: the header-click sort direction, a stable sort of
 * column keys, the checks that turn an edited cell's text into a stored value, the pager's page
 * and link window, display formats with their spreadsheet forms, and the xlsx export. Text keys
 * are sorted by the byte keys of a cloned "zh" ICU collator. The export writes a workbook with
 * libxlsxwriter into a private temporary folder, reads the file back as bytes, and then removes
 * the folder. Each function takes its inputs as arguments and keeps no state between calls, apart
 * from the collator prototype made on first use.
 */
#include "webconsole/toolkit/GridCore.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "common/TextRoutines.h"

namespace vl {

namespace fs = std::filesystem;

// Any provider type not listed, an empty one included, falls to Other, which SortedOrder orders as
// text.
TFieldKind FieldKindOf(const std::string& providerType) {
    if (providerType == "string" || providerType == "memo") {
        return TFieldKind::Text;
    }
    if (providerType == "integer") {
        return TFieldKind::Integer;
    }
    if (providerType == "double") {
        return TFieldKind::Double;
    }
    if (providerType == "datetime") {
        return TFieldKind::DateTime;
    }
    return TFieldKind::Other;
}

// The states cycle "" → ascending, "DOWN" → descending, "UP" → ascending, so any value but "DOWN"
// counts as ascending; three clicks after Reset answer true, false, true.
bool TSortState::Click() {
    const bool ascending = SortIndexName != "DOWN";
    SortIndexName = ascending ? "DOWN" : "UP";
    return ascending;
}

namespace {

// The "zh" collator, made once; each sort works on its own clone, since a
// collator is not shared between threads.
std::unique_ptr<icu::Collator> NewZhCollator() {
    // Built once in a function-local static, whose first initialisation is thread-safe; if
    // createInstance fails the lambda throws, the static stays unset and the next call tries
    // again.
    static const std::unique_ptr<icu::Collator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("zh"), status));
        if (U_FAILURE(status) || !c) {
            throw std::runtime_error("no zh collator");
        }
        return c;
    }();
    return std::unique_ptr<icu::Collator>(prototype->clone());
}

// A byte key per value whose order is the collation's.
std::string CollationKey(icu::Collator& collator, const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    // Starts with 64 bytes; getSortKey answers the full length the key needs, its final zero
    // included, so a key needing 70 bytes grows the buffer to 70 and a second call fills it.
    std::string key(64, '\0');
    int32_t n = collator.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()),
                                    static_cast<int32_t>(key.size()));
    if (n > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(n));
        n = collator.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), n);
    }
    // A result of 0 gives an empty key instead of a negative size; byte-wise comparison of the
    // trimmed keys gives the collator's order.
    key.resize(static_cast<size_t>(std::max(n, 1) - 1));  // without its final zero
    return key;
}

}  // namespace

// Sorts indexes so the keys are never moved; keys [3, null, 1] of kind Integer, ascending, answer
// [1, 2, 0].
std::vector<size_t> SortedOrder(const std::vector<json>& keys, TFieldKind kind, bool ascending) {
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // -1, 0, 1 of two non-null keys.
    std::vector<std::string> textKeys;
    // Text and Other keys become collation keys once, not on each comparison; a non-string value
    // in such a column is collated by its JSON text, and nulls keep an empty key that compare
    // never reads.
    if (kind == TFieldKind::Text || kind == TFieldKind::Other) {
        auto collator = NewZhCollator();
        textKeys.resize(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!keys[i].is_null()) {
                textKeys[i] = CollationKey(
                    *collator, keys[i].is_string() ? keys[i].get<std::string>() : keys[i].dump());
            }
        }
    }
    auto compare = [&](size_t a, size_t b) -> int {
        const json& x = keys[a];
        const json& y = keys[b];
        // A null sorts before any non-null; since descending only inverts the test on this result,
        // nulls come last in descending order.
        if (x.is_null() || y.is_null()) {
            return x.is_null() == y.is_null() ? 0 : (x.is_null() ? -1 : 1);
        }
        // textKeys is filled only for Text and Other columns, so Integer, Double and DateTime keys
        // reach the typed comparisons below.
        if (!textKeys.empty()) {
            return textKeys[a] < textKeys[b] ? -1 : (textKeys[b] < textKeys[a] ? 1 : 0);
        }
        if (x.is_number() && y.is_number()) {
            const double dx = x.get<double>(), dy = y.get<double>();
            return dx < dy ? -1 : (dy < dx ? 1 : 0);
        }
        // Time-stamp texts "yyyy-mm-dd hh:mm:ss" order as texts; a value of
        // another type than its field's sorts after the well-typed ones.
        if (x.is_string() && y.is_string()) {
            const auto& sx = x.get_ref<const std::string&>();
            const auto& sy = y.get_ref<const std::string&>();
            return sx < sy ? -1 : (sy < sx ? 1 : 0);
        }
        // What is left is a number against a non-number, or two values that are neither both
        // numbers nor both strings: a number sorts first, other mixes compare equal.
        return x.is_number() == y.is_number() ? 0 : (x.is_number() ? -1 : 1);
    };
    // stable_sort with a strict test in either direction keeps equal keys in their input order, so
    // ties never swap when the direction flips.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compare(a, b);
        return ascending ? c < 0 : c > 0;
    });
    return order;
}

namespace {

// Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx): "中文"
// is 6 bytes and 2 characters.
size_t CharCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

}  // namespace

TCellCheck CheckCell(TEditorKind editor, const std::string& title, const std::string& text,
                     int size, std::optional<int> minimum) {
    TCellCheck r;
    switch (editor) {
        case TEditorKind::WholeNumber: {
            // Surrounding blanks are dropped and one leading "+" is allowed, since from_chars
            // takes only "-"; " +42 " parses to 42.
            const std::string t(Trim(text));
            std::string_view digits = t;
            if (!digits.empty() && digits.front() == '+') {
                digits.remove_prefix(1);
            }
            long long v = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            // Refuses an empty text, a second "+", an unparsable text or one past long long,
            // trailing characters ("12a"), anything below minimum (INT_MIN when none) and anything
            // above INT_MAX; with minimum 1, "0" fails with the "从 1 起" message.
            if (digits.empty() || digits.front() == '+' || ec != std::errc() ||
                end != digits.data() + digits.size() || v < minimum.value_or(INT_MIN) ||
                v > INT_MAX) {
                r.Error = minimum ? title + "：请输入从 " + std::to_string(*minimum) + " 起的整数。"
                                  : title + "：请输入 -2147483648 到 2147483647 之间的整数";
                return r;
            }
            r.Value = static_cast<int>(v);
            break;
        }
        case TEditorKind::Decimal: {
            const std::string t(Trim(text));
            std::string_view digits = t;
            if (!digits.empty() && digits.front() == '+') {
                digits.remove_prefix(1);
            }
            double v = 0;
            // The fixed format takes no exponent, so in "1e3" the "e3" stays unparsed and the end
            // check refuses it.
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                                             std::chars_format::fixed);
            if (digits.empty() || digits.front() == '+' || ec != std::errc() ||
                end != digits.data() + digits.size() || !std::isfinite(v)) {
                r.Error = title + "：请输入有效的数字";
                return r;
            }
            r.Value = v;
            break;
        }
        default:
            // Other editors store the text untrimmed; size counts characters, not bytes, so with
            // size 2 "中文" passes and "中文a" fails.
            if (size > 0 && CharCount(text) > static_cast<size_t>(size)) {
                r.Error = title + "：最多 " + std::to_string(size) + " 个字符";
                return r;
            }
            r.Value = text;
            break;
    }
    r.Ok = true;
    return r;
}

TPagerView MakePager(size_t rowCount, int rowsPerPage, int page) {
    TPagerView v;
    // A rowsPerPage of 0 or less counts as 1, which keeps the division defined.
    rowsPerPage = std::max(rowsPerPage, 1);
    // Rounds up and never answers fewer than one page: 95 rows at 10 a page give 10 pages, 0 rows
    // give 1.
    v.PageCount = std::max(1, static_cast<int>((rowCount + static_cast<size_t>(rowsPerPage) - 1) /
                                               static_cast<size_t>(rowsPerPage)));
    // An out-of-range page is pulled back: page 12 of 10 pages shows page 9.
    v.Page = std::clamp(page, 0, v.PageCount - 1);
    constexpr int kMaxPages = 10;
    // A window of up to 10 links starts 5 before the shown page and is held inside the page range:
    // with 25 pages and page 12 the links run 7..16; with 10 pages every page shows 0..9.
    v.FirstLink = std::clamp(v.Page - kMaxPages / 2, 0, std::max(0, v.PageCount - kMaxPages));
    v.LastLink = std::min(v.PageCount, v.FirstLink + kMaxPages) - 1;
    // The indicator's first row counts from 1: page 12 at 10 a page shows 121; with no rows it
    // shows 0.
    const size_t first = rowCount == 0 ? 0 : static_cast<size_t>(v.Page) * rowsPerPage + 1;
    char text[80];
    std::snprintf(text, sizeof text, "第 %zu 条，共 %zu 条", first, rowCount);
    v.Indicator = text;
    return v;
}

std::string ExportFileName(const std::string& pageName, const LocalDateTime& at) {
    char text[32];
    // Appends a dash and the zero-padded year, month, day, hour, minute and second; snprintf cuts
    // anything past the 32-byte buffer.
    std::snprintf(text, sizeof text, "-%04d%02d%02d%02d%02d%02d.xlsx", at.Year, at.Month, at.Day,
                  at.Hour, at.Minute, at.Second);
    return pageName + text;
}

TDisplayFormat ParseDisplayFormat(const std::string& format) {
    TDisplayFormat f;
    // The pattern begins at the first "0" or "#"; a format with neither is no number format and
    // leaves Number false.
    const size_t first = format.find_first_of("0#");
    if (first == std::string::npos) {
        return f;
    }
    // A "." just before the first digit belongs to the pattern (".00").
    const size_t begin = first > 0 && format[first - 1] == '.' ? first - 1 : first;
    // The pattern runs over "0", "#" and "." up to the first other byte, or to the end when
    // find_first_not_of answers npos; "￥0.000" gives prefix "￥", pattern "0.000" and an empty
    // suffix.
    const size_t end = std::min(format.find_first_not_of("0#.", begin), format.size());
    const std::string pattern = format.substr(begin, end - begin);
    const std::string suffix = format.substr(end);
    const size_t dot = pattern.find('.');
    // A digit in the suffix (as in "0 to 0") or a second "." in the pattern makes the whole format
    // no number format.
    if (suffix.find_first_of("0#") != std::string::npos ||
        (dot != std::string::npos && pattern.find('.', dot + 1) != std::string::npos)) {
        return f;
    }
    f.Number = true;
    f.Prefix = format.substr(0, begin);
    f.Pattern = pattern;
    f.Suffix = suffix;
    // Decimals counts the pattern's characters after its dot: "0.000" has its dot at 1 of 5
    // characters, giving 3; ".00" gives 2.
    f.Decimals = dot == std::string::npos ? 0 : static_cast<int>(pattern.size() - dot - 1);
    return f;
}

std::string FormatNumber(const TDisplayFormat& format, double value) {
    char digits[400];
    // Only Decimals is used from the pattern; the digits are of the absolute value so the sign can
    // go before the prefix: -12.5 under "￥0.000" gives "-￥12.500", and -0.0 also gets a minus.
    std::snprintf(digits, sizeof digits, "%.*f", format.Decimals, std::fabs(value));
    return (std::signbit(value) ? "-" : "") + format.Prefix + digits + format.Suffix;
}

namespace {

// A literal of a spreadsheet number format: quoted runs, a quote escaped.
std::string QuotedLiteral(const std::string& text) {
    // Quotes each run of ordinary characters and writes each double quote outside a run as \"; a"b
    // becomes "a"\""b", and an empty text stays empty.
    std::string out;
    bool open = false;
    for (char c : text) {
        if (c == '"') {
            if (open) {
                out += '"';
                open = false;
            }
            out += "\\\"";
            continue;
        }
        if (!open) {
            out += '"';
            open = true;
        }
        out += c;
    }
    if (open) {
        out += '"';
    }
    return out;
}

}  // namespace

std::string SpreadsheetFormat(const TDisplayFormat& format) {
    if (!format.Number) {
        return {};
    }
    // Only the prefix and suffix are quoted, so "￥0.000" becomes "￥"0.000 and the pattern keeps
    // its meaning for the spreadsheet.
    return QuotedLiteral(format.Prefix) + format.Pattern + QuotedLiteral(format.Suffix);
}

namespace {

// A folder only this process can read, removed with everything in it.
class TPrivateTempDir {
  public:
    TPrivateTempDir() {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vl-export-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the folder with owner-only permissions,
        // so pattern holds the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder for the export");
        }
        path_ = pattern;
    }
    ~TPrivateTempDir() {
        // The error_code form keeps the destructor from throwing, also while an export exception
        // unwinds.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TPrivateTempDir(const TPrivateTempDir&) = delete;
    TPrivateTempDir& operator=(const TPrivateTempDir&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Turns any libxlsxwriter error code into a runtime_error naming it, so each checked write either
// succeeds or leaves BuildWorkbook.
void Check(lxw_error error) {
    if (error != LXW_NO_ERROR) {
        throw std::runtime_error(std::string("export: ") + lxw_strerror(error));
    }
}

}  // namespace

std::string BuildWorkbook(const std::vector<std::string>& titles,
                          const std::vector<std::vector<TExportCell>>& rows) {
    // Declared first so it is destroyed last: the workbook is closed and its file read back before
    // the folder is removed.
    TPrivateTempDir dir;
    const std::string path = dir.Path() + "/export.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    if (book == nullptr) {
        throw std::runtime_error("export: cannot make the workbook");
    }
    try {
        lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        std::map<std::string, lxw_format*> formats;
        // Each distinct number format gets one workbook format, made on first use and reused
        // after; an empty format means general and is passed as no format.
        auto formatOf = [&](const std::string& numberFormat) -> lxw_format* {
            if (numberFormat.empty()) {
                return nullptr;
            }
            auto [it, added] = formats.emplace(numberFormat, nullptr);
            if (added) {
                it->second = workbook_add_format(book);
                format_set_num_format(it->second, numberFormat.c_str());
            }
            return it->second;
        };
        // Titles fill sheet row 0 in bold; data row r goes to sheet row r + 1.
        for (size_t c = 0; c < titles.size(); ++c) {
            Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), titles[c].c_str(),
                                         bold));
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto row = static_cast<lxw_row_t>(r + 1);
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const TExportCell& cell = rows[r][c];
                const auto col = static_cast<lxw_col_t>(c);
                // A cell with neither a number nor text is left unwritten.
                if (cell.Number) {
                    Check(worksheet_write_number(sheet, row, col, *cell.Number,
                                                 formatOf(cell.NumberFormat)));
                } else if (!cell.Text.empty()) {
                    // A string cell, whatever its first character: no formula.
                    Check(worksheet_write_string(sheet, row, col, cell.Text.c_str(), nullptr));
                }
            }
        }
    } catch (...) {
        // Closing on failure frees the workbook before the exception leaves; its result is ignored
        // so the first error is the one that propagates.
        workbook_close(book);
        throw;
    }
    // workbook_close is what writes the file, so the file can only be read back after it, and its
    // error is checked too.
    Check(workbook_close(book));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        throw std::runtime_error("export: cannot read the workbook back");
    }
    return bytes.str();
}

}  // namespace vl
