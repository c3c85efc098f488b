#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "synctool/core/ClassDefine.h"

namespace vl::sync {

// A file read as a table: its first line gives the column names, the other
// lines the rows. Every row has at least as many cells as there are columns.
struct TImportTable {
    TStringList Columns;
    std::vector<TStringList> Rows;
};

// Takes a record; answers false to stop the reading.
using TRecordFn = std::function<bool(TStringList&&)>;

// CSV text given piece by piece (RFC 4180: "," between fields, '"' quoting
// with '""' inside, CRLF or LF line ends, line breaks inside quotes kept);
// each record goes to onRecord as soon as it is complete. Empty lines are
// skipped. Finish throws std::runtime_error on an unclosed quote.
class TCsvParser {
  public:
    explicit TCsvParser(TRecordFn onRecord);
    // False once onRecord asked to stop.
    bool Feed(std::string_view text);
    void Finish();
    bool Stopped() const { return stopped_; }

  private:
    void EndRecord();

    TRecordFn onRecord_;
    TStringList record_;
    std::string field_;
    bool quoted_ = false, quoteEnded_ = false, afterCR_ = false, lineEmpty_ = true;
    bool stopped_ = false;
    size_t line_ = 1, quoteLine_ = 0;
};

// The records of a whole CSV text.
std::vector<TStringList> ParseCsv(std::string_view text);
// The encodings an import text file may have.
inline const char* const kImportEncodings[] = {"UTF-8", "GBK", "Windows-1252"};
// The encoding of a text file: UTF-8 with a byte order mark or when every
// byte reads as UTF-8; else GBK when its high bytes read as Chinese; else
// Windows-1252. Throws std::runtime_error for a NUL byte (no text) or a file
// that cannot be read.
std::string DetectImportEncoding(const std::string& path);
// A whole text as DetectImportEncoding would read it, made UTF-8.
std::string DecodeImportText(std::string_view bytes);
// The first sheet of an Excel 97-2003 workbook, in workbook order; whole
// numbers without ".0", dates and times as text ("2024-03-01", "08:30:00")
// where their cell's format shows one, formulas by the result saved with
// them; blank rows skipped. Throws std::runtime_error.
std::vector<TStringList> ReadXlsSheet(const std::string& path);
// Every record of the file as FileExt says ("CSV" or "XLS"; throws for any
// other kind), the first line first, in one pass. A text file is read in
// FileEncoding, found by DetectImportEncoding when empty.
void ForEachImportRecord(TGlobalVar& gv, const TRecordFn& onRecord);
// The whole file as a table.
TImportTable ReadImportTable(TGlobalVar& gv);

// Takes the file chosen: FileName := path; ".csv" and ".txt" give "CSV",
// ".xls" gives "XLS" (the extension in small letters only, as typed), and
// FileReadDriver the path to open; any other extension clears both. The
// encoding is found anew. True when the file was recognised.
bool PrepareImportFile(TGlobalVar& gv, const std::string& path);
// What the column dialog lists for a choice: the first line's cells 0 to 2
// (the first line is data), or those of the row after it (the first line is
// a heading); "#" read as ".". Sets IgnoreFirstLine. Throws with the reason
// (fewer than three columns, no row, a file that cannot be read).
TStringList PreviewImportFile(TGlobalVar& gv, bool ignoreFirstLine);

// The import file as a source: groups and users by the columns chosen.
class TImportFileSource : public IAccountSource {
  public:
    // A group per group name not seen yet, with 2025.
    bool LoadGroups(TGlobalVar& gv) override;
    // A user per user name and group, with the values of the last row of the
    // two and in that row's place; 2035 when a pair is first met.
    bool LoadUsers(TGlobalVar& gv) override;
};

}  // namespace vl::sync
