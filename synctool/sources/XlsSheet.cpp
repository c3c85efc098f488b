// The first sheet of an Excel 97-2003 workbook: libgsf opens the compound
// file, the records of its Workbook stream (BIFF8) are read here. Formula
// cells give the result the workbook saved with them, and a string of any
// length is read across the records it is split into.

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/TextRoutines.h"
#include "synctool/sources/ImportFile.h"

namespace vl::sync {

namespace {

// These are the BIFF8 record identifiers the reader acts on; ReadGlobals and ReadFirstSheet pass
// over every other record.
enum : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kXf = 0x00E0,
    kBof = 0x0809,
};

// Data points into the stream string the record was read from, so a record is valid only while
// that string lives. Size comes from a two-byte length, so it is at most 65535.
struct TRecord {
    std::uint16_t Id = 0;
    const unsigned char* Data = nullptr;
    size_t Size = 0;
};

// Every number in the stream is little-endian. Callers must make sure the bytes are there.
std::uint16_t U16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
// The eight little-endian bytes are assembled into 64 bits and copied bit for bit into an IEEE
// double.
double F64(const unsigned char* p) {
    std::uint64_t bits = std::uint64_t(U32(p)) | std::uint64_t(U32(p + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::runtime_error Broken(const std::string& path, const std::string& why) {
    return std::runtime_error("cannot read " + path + " as an Excel 97-2003 workbook: " + why);
}

// A record's data followed by its CONTINUE records, read as one: the
// characters of a string cut by a record's end go on after a byte that says
// how the rest is stored.
class TSegments {
  public:
    // path_ is kept by reference, so the path string must outlive this object.
    TSegments(std::vector<TRecord> parts, const std::string& path)
        : parts_(std::move(parts)), path_(path) {}

    bool AtEnd() const { return part_ >= parts_.size(); }
    unsigned char Byte() {
        // Exhausted parts are passed first, so a read that falls on a record boundary goes on in
        // the next CONTINUE record. Running out of all parts throws.
        NextPartIfDone();
        if (AtEnd()) {
            throw Broken(path_, "a record ends early");
        }
        return parts_[part_].Data[at_++];
    }
    std::uint16_t Word() {
        std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }
    std::uint32_t Dword() {
        std::uint32_t low = Word();
        return low | std::uint32_t(Word()) << 16;
    }
    void Skip(size_t n) {
        while (n-- > 0) {
            Byte();
        }
    }
    // A string as BIFF8 stores it: count, flags, runs and extra data around
    // the characters.
    std::string String() {
        // count is in characters, not bytes. Flag 0x01 means two-byte characters; 0x08 adds a run
        // count and 0x04 an extra-data size, both read before the characters and skipped after
        // them.
        std::uint16_t count = Word();
        unsigned char flags = Byte();
        std::uint16_t runs = (flags & 0x08) != 0 ? Word() : 0;
        std::uint32_t extra = (flags & 0x04) != 0 ? Dword() : 0;
        bool wide = (flags & 0x01) != 0;
        std::string text;
        char16_t high = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            // When a part runs out in mid-string and another follows, that part's first byte gives
            // the width of the remaining characters. So a string begun in one-byte characters can
            // go on in two-byte ones.
            if (at_ >= parts_[part_].Size && part_ + 1 < parts_.size()) {
                ++part_;
                at_ = 0;
                wide = (Byte() & 0x01) != 0;
            }
            char16_t c = wide ? Word() : Byte();
            // A high surrogate is held until the next character, and with a low one it makes a
            // single code point: 0xD83D then 0xDE00 give 0x1F600. A low surrogate with no high one
            // before it is written as it is.
            if (c >= 0xD800 && c <= 0xDBFF) {
                high = c;
                continue;
            }
            if (c >= 0xDC00 && c <= 0xDFFF && high != 0) {
                AppendUtf8(text, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (c - 0xDC00));
            } else {
                AppendUtf8(text, c);
            }
            high = 0;
        }
        // Each formatting run takes four bytes. The skip may cross into later parts like any other
        // read.
        Skip(size_t(runs) * 4 + extra);
        return text;
    }

  private:
    void NextPartIfDone() {
        while (part_ < parts_.size() && at_ >= parts_[part_].Size) {
            ++part_;
            at_ = 0;
        }
    }

    std::vector<TRecord> parts_;
    const std::string& path_;
    size_t part_ = 0, at_ = 0;
};

// The records of the stream from offset on, each with its CONTINUE records.
class TRecords {
  public:
    TRecords(const std::string& stream, size_t offset, const std::string& path)
        : s_(stream), at_(offset), path_(path) {}

    // This reads one record and then gathers the CONTINUE records right after it. The first record
    // that is not a CONTINUE is given back by resetting at_ to mark, so the next call starts with
    // it.
    bool Next(TRecord& record, std::vector<TRecord>& continues) {
        continues.clear();
        if (!Read(record)) {
            return false;
        }
        TRecord next;
        size_t mark = at_;
        while (Read(next) && next.Id == kContinue) {
            continues.push_back(next);
            mark = at_;
        }
        at_ = mark;
        return true;
    }

  private:
    bool Read(TRecord& record) {
        // Fewer than four bytes left ends the reading quietly. A header whose length runs past the
        // stream throws instead.
        if (at_ + 4 > s_.size()) {
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(s_.data()) + at_;
        record.Id = U16(p);
        record.Size = U16(p + 2);
        record.Data = p + 4;
        if (at_ + 4 + record.Size > s_.size()) {
            throw Broken(path_, "a record runs past the end of the stream");
        }
        at_ += 4 + record.Size;
        return true;
    }

    const std::string& s_;
    size_t at_;
    const std::string& path_;
};

// Whole numbers without ".0".
std::string NumberText(double value) {
    // Whole finite values under about 9.2e18 in size fit in long long and print with no fraction,
    // so 42.0 gives "42". Others take the shortest to_chars form that reads back the same double,
    // so 0.1 gives "0.1".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

double RkValue(std::uint32_t rk) {
    double value;
    // Bit 1 marks a 30-bit signed integer, shifted down arithmetically. Otherwise the upper 30
    // bits are the top of a double whose low bits are zero. Bit 0 then divides by 100: 0x138F has
    // both bits set, and 5007 >> 2 = 1251 gives 12.51.
    if ((rk & 2) != 0) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        std::uint64_t bits = std::uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 1) != 0 ? value / 100 : value;
}

// What a number format shows: a date, a time, both, or the number itself.
enum TDateKind { DK_NONE = 0, DK_DATE = 1, DK_TIME = 2, DK_DATETIME = 3 };

TDateKind DateKindOf(int format, const std::map<int, std::string>& custom) {
    // Built-in format numbers in these ranges are taken as dates, times or both without reading
    // any text. Other numbers are looked up among the workbook's own formats, and an unknown one
    // shows the plain number.
    if ((format >= 14 && format <= 17) || (format >= 27 && format <= 36) ||
        (format >= 50 && format <= 58)) {
        return DK_DATE;
    }
    if ((format >= 18 && format <= 21) || (format >= 45 && format <= 47)) {
        return DK_TIME;
    }
    if (format == 22) {
        return DK_DATETIME;
    }
    auto it = custom.find(format);
    if (it == custom.end()) {
        return DK_NONE;
    }
    // Letters outside quotes, brackets and escapes: y, d (and m) a date, h, s a time.
    int kind = DK_NONE;
    bool quoted = false;
    int bracket = 0;
    const std::string& text = it->second;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
        } else if (c == '\\' || c == '_' || c == '*') {
            // A backslash, "_" or "*" makes the next character literal, so it is passed over
            // without being read as a date letter.
            ++i;
        } else if (c == '[') {
            // Bracketed parts such as colours or conditions are ignored, and the depth never drops
            // below zero on a stray "]".
            ++bracket;
        } else if (c == ']') {
            bracket = std::max(0, bracket - 1);
        } else if (bracket == 0 && (c == 'y' || c == 'd' || c == 'm')) {
            kind |= DK_DATE;
        } else if (bracket == 0 && (c == 'h' || c == 's')) {
            kind |= DK_TIME;
        }
    }
    // "h:mm" has an m of minutes, not of months.
    if (kind == DK_DATETIME && text.find_first_of("yYdD") == std::string::npos) {
        kind = DK_TIME;
    }
    return static_cast<TDateKind>(kind);
}

// A serial date as text: "2024-03-01", "08:30:00" or both.
std::string DateText(double serial, TDateKind kind, bool from1904) {
    using namespace std::chrono;
    long long days = static_cast<long long>(std::floor(serial));
    // The whole part counts days and the fraction counts rounded seconds of the day; a fraction
    // that rounds to a full day moves to the next day. Traced: 45352.3541666 under DK_DATETIME is
    // 1899-12-30 plus 45352 days with 30600 seconds, giving "2024-03-01 08:30:00".
    long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    // Day 0 of the 1900 system is 1899-12-30, as spreadsheets count past 1900-02-28.
    sys_days date = (from1904 ? sys_days(1904y / January / 1) : sys_days(1899y / December / 30)) +
                    std::chrono::days(days);
    year_month_day ymd(date);
    char text[32];
    int n = 0;
    // When no date is written, n stays 0, so a time alone starts at the buffer's beginning without
    // the leading space.
    if ((kind & DK_DATE) != 0) {
        n = std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    }
    if ((kind & DK_TIME) != 0) {
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s%02lld:%02lld:%02lld",
                      n > 0 ? " " : "", seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    return text;
}

// The Workbook stream of the compound file.
std::string WorkbookStream(const std::string& path) {
    static std::once_flag init;
    // gsf_init runs once per process, even when several threads read workbooks at once.
    std::call_once(init, [] { gsf_init(); });
    GError* error = nullptr;
    GsfInput* file = gsf_input_stdio_new(path.c_str(), &error);
    if (file == nullptr) {
        std::string why = error != nullptr ? error->message : "cannot open it";
        g_clear_error(&error);
        throw std::runtime_error("cannot open " + path + ": " + why);
    }
    GsfInfile* ole = gsf_infile_msole_new(file, &error);
    // The file is released once the compound-file reader is made from it, and that reader once the
    // stream is found, so only the stream is held while it is read.
    g_object_unref(file);
    if (ole == nullptr) {
        g_clear_error(&error);
        throw Broken(path, "it is no compound document");
    }
    GsfInput* book = gsf_infile_child_by_name(ole, "Workbook");
    g_object_unref(ole);
    if (book == nullptr) {
        throw Broken(path, "it holds no Excel 97-2003 workbook stream");
    }
    std::string stream(static_cast<size_t>(gsf_input_size(book)), '\0');
    // An empty stream needs no read. Otherwise the whole stream is read in one call.
    bool read =
        stream.empty() ||
        gsf_input_read(book, stream.size(), reinterpret_cast<guint8*>(stream.data())) != nullptr;
    g_object_unref(book);
    if (!read) {
        throw Broken(path, "its workbook stream cannot be read");
    }
    return stream;
}

// What the workbook's globals say: its shared strings, what each cell
// format shows a number as, and where the first sheet starts.
struct TGlobals {
    std::vector<std::string> Strings;
    std::vector<TDateKind> XfDates;  // by cell format: what its numbers show
    bool From1904 = false;
    // This is the byte offset in the stream of the first worksheet's BOF, and it stays -1 until a
    // BOUNDSHEET gives one.
    long Sheet = -1;

    // A number as its cell's format shows it: dates and times as text.
    std::string Number(double value, std::uint16_t xf) const {
        TDateKind kind = xf < XfDates.size() ? XfDates[xf] : DK_NONE;
        // An xf beyond the table shows the plain number, and so does a negative value, even under
        // a date format.
        return kind == DK_NONE || value < 0 ? NumberText(value) : DateText(value, kind, From1904);
    }
};

TGlobals ReadGlobals(const std::string& stream, const std::string& path) {
    TRecord record;
    std::vector<TRecord> continues;
    TRecords globals(stream, 0, path);
    // The stream must open with a BOF whose version word is 0x0600; any other version is refused.
    if (!globals.Next(record, continues) || record.Id != kBof || record.Size < 4 ||
        U16(record.Data) != 0x0600) {
        throw Broken(path, "it is not in the Excel 97-2003 (BIFF8) format");
    }
    TGlobals found;
    std::map<int, std::string> formats;  // the workbook's own number formats
    std::vector<int> xfFormats;
    while (globals.Next(record, continues) && record.Id != kEof) {
        if (record.Id == kDateMode && record.Size >= 2) {
            found.From1904 = U16(record.Data) != 0;
        } else if (record.Id == kFormat && record.Size >= 5) {
            // FORMAT data starts with the format number, and the string after it is read from
            // offset 2 across any CONTINUE records.
            std::vector<TRecord> parts{{record.Id, record.Data + 2, record.Size - 2}};
            parts.insert(parts.end(), continues.begin(), continues.end());
            formats[U16(record.Data)] = TSegments(std::move(parts), path).String();
        } else if (record.Id == kXf && record.Size >= 4) {
            // XF records are indexed by their order, so a cell's xf is a position in this list;
            // the format number sits at offset 2.
            xfFormats.push_back(U16(record.Data + 2));
        } else if (record.Id == kBoundSheet && record.Size >= 6 && found.Sheet < 0 &&
                   record.Data[5] == 0) {
            // Only the first BOUNDSHEET whose type byte at offset 5 is 0 is taken. Later ones
            // never replace it.
            found.Sheet = static_cast<long>(U32(record.Data));
        } else if (record.Id == kSst && record.Size >= 8) {
            std::vector<TRecord> parts{record};
            parts.insert(parts.end(), continues.begin(), continues.end());
            TSegments sst(std::move(parts), path);
            // The SST's first word, a total count, is skipped and the count of unique strings is
            // read. The reserve is capped at 1 << 20 entries whatever that count says, and the
            // loop also ends when the data does.
            sst.Skip(4);
            std::uint32_t unique = sst.Dword();
            found.Strings.reserve(std::min<std::uint32_t>(unique, 1u << 20));
            for (std::uint32_t i = 0; i < unique && !sst.AtEnd(); ++i) {
                found.Strings.push_back(sst.String());
            }
        }
    }
    // A sheet offset at or past the stream's end counts as no worksheet.
    if (found.Sheet < 0 || static_cast<size_t>(found.Sheet) >= stream.size()) {
        throw Broken(path, "it has no worksheet");
    }
    // Date kinds are worked out only after the loop, so every FORMAT is known whatever order the
    // FORMAT and XF records came in.
    for (int format : xfFormats) {
        found.XfDates.push_back(DateKindOf(format, formats));
    }
    return found;
}

// A sheet's cells as text, by row and column.
struct TCells {
    // std::map keeps rows and columns sorted, so rows come out in row order whatever order the
    // records gave them. Columns is one past the highest column put.
    std::map<std::uint16_t, std::map<std::uint16_t, std::string>> Rows;
    size_t Columns = 0;

    void Put(std::uint16_t row, std::uint16_t column, std::string text) {
        Columns = std::max<size_t>(Columns, size_t(column) + 1);
        // A later record for the same cell replaces the earlier text.
        Rows[row][column] = std::move(text);
    }
};

TCells ReadFirstSheet(const std::string& stream, const TGlobals& globals, const std::string& path) {
    TRecord record;
    std::vector<TRecord> continues;
    TCells cells;
    TRecords records(stream, static_cast<size_t>(globals.Sheet), path);
    if (!records.Next(record, continues) || record.Id != kBof) {
        throw Broken(path, "its first worksheet does not start where the workbook says");
    }
    bool stringResult = false;  // a formula's text result follows in a STRING record
    std::uint16_t resultRow = 0, resultColumn = 0;
    while (records.Next(record, continues) && record.Id != kEof) {
        const unsigned char* d = record.Data;
        // A STRING record counts only right after the FORMULA that asked for it, and its text goes
        // to that formula's cell. Any other record in between clears the wait.
        if (record.Id == kString && stringResult) {
            std::vector<TRecord> parts{record};
            parts.insert(parts.end(), continues.begin(), continues.end());
            cells.Put(resultRow, resultColumn, TSegments(std::move(parts), path).String());
            stringResult = false;
            continue;
        }
        stringResult = false;
        // Every cell record starts with row, column and xf in six bytes, so shorter records are
        // not read as cells.
        if (record.Size < 6) {
            continue;
        }
        std::uint16_t row = U16(d), column = U16(d + 2), xf = U16(d + 4);
        switch (record.Id) {
            case kLabelSst:
                // An index past the shared string table leaves the cell unset.
                if (record.Size >= 10 && U32(d + 6) < globals.Strings.size()) {
                    cells.Put(row, column, globals.Strings[U32(d + 6)]);
                }
                break;
            case kLabel: {
                // LABEL holds its string inline after the six-byte cell header, possibly running
                // on into CONTINUE records.
                std::vector<TRecord> parts{{record.Id, d + 6, record.Size - 6}};
                parts.insert(parts.end(), continues.begin(), continues.end());
                cells.Put(row, column, TSegments(std::move(parts), path).String());
                break;
            }
            case kNumber:
                if (record.Size >= 14) {
                    cells.Put(row, column, globals.Number(F64(d + 6), xf));
                }
                break;
            case kRk:
                if (record.Size >= 10) {
                    cells.Put(row, column, globals.Number(RkValue(U32(d + 6)), xf));
                }
                break;
            case kMulRk:
                // MULRK holds an xf and an RK value per six bytes from offset 4, for columns
                // counting up from column, then a two-byte last column that the bound leaves out.
                // For example, Size 18 gives two cells, at offsets 4 and 10.
                for (size_t at = 4; at + 6 + 2 <= record.Size; at += 6, ++column) {
                    cells.Put(row, column, globals.Number(RkValue(U32(d + at + 2)), U16(d + at)));
                }
                break;
            case kBoolErr:
                // A zero in d[7] marks a truth value in d[6]; error values leave the cell unset.
                if (record.Size >= 8 && d[7] == 0) {
                    cells.Put(row, column, d[6] != 0 ? "TRUE" : "FALSE");
                }
                break;
            case kFormula:
                // The result saved with the formula: a number, or a marker
                // for text (in the next STRING record), a truth value, an
                // error or empty text.
                if (record.Size >= 14) {
                    // A 0xFFFF in the result's top two bytes marks a result that is not a number,
                    // and byte 6 then chooses: 0 is text in a following STRING record, 1 is a
                    // truth value in byte 8. Errors and empty text leave the cell unset.
                    if (U16(d + 12) != 0xFFFF) {
                        cells.Put(row, column, globals.Number(F64(d + 6), xf));
                    } else if (d[6] == 0) {
                        stringResult = true;
                        resultRow = row;
                        resultColumn = column;
                    } else if (d[6] == 1) {
                        cells.Put(row, column, d[8] != 0 ? "TRUE" : "FALSE");
                    }
                }
                break;
            default:
                break;
        }
    }
    return cells;
}

// The rows that hold any text, each as wide as the widest.
std::vector<TStringList> FilledRows(TCells& cells) {
    std::vector<TStringList> rows;
    for (auto& [row, line] : cells.Rows) {
        // Each row is as wide as the widest, with missing cells empty. A row whose cells are all
        // empty text is dropped.
        TStringList cellsOfRow(cells.Columns);
        bool blank = true;
        for (auto& [column, text] : line) {
            blank = blank && text.empty();
            cellsOfRow[column] = std::move(text);
        }
        if (!blank) {
            rows.push_back(std::move(cellsOfRow));
        }
    }
    return rows;
}

}  // namespace

std::vector<TStringList> ReadXlsSheet(const std::string& path) {
    // Every TRecord and TSegments points into this local string, so it must outlive the reading of
    // the globals and the sheet. FilledRows moves the texts out of cells.
    const std::string stream = WorkbookStream(path);
    const TGlobals globals = ReadGlobals(stream, path);
    TCells cells = ReadFirstSheet(stream, globals, path);
    return FilledRows(cells);
}

}  // namespace vl::sync
