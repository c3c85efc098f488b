#pragma once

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

// The records of a CSV text (RFC 4180: "," between fields, '"' quoting with
// '""' inside, CRLF or LF line ends, line breaks inside quotes kept). Empty
// lines are skipped. Throws std::runtime_error on an unclosed quote.
std::vector<TStringList> ParseCsv(std::string_view text);
// UTF-8 text as it is (a byte order mark dropped); anything else is read as
// GBK. Throws std::runtime_error when it is neither.
std::string DecodeImportText(std::string_view bytes);
// The first sheet of an Excel 97-2003 workbook, in workbook order; whole
// numbers without ".0"; blank rows skipped. Throws std::runtime_error.
std::vector<TStringList> ReadXlsSheet(const std::string& path);
// The file as FileExt says ("CSV" or "XLS"); throws for any other kind.
TImportTable ReadImportTable(const std::string& fileExt, const std::string& path);

// Takes the file chosen: FileName := path; ".csv" and ".txt" give "CSV",
// ".xls" gives "XLS" (the extension in small letters only, as typed), and
// FileReadDriver the path to open; any other extension clears both. True
// when the file was recognised.
bool PrepareImportFile(TGlobalVar& gv, const std::string& path);
// What the column dialog lists for a choice: the first line's cells 0 to 2
// (the first line is data), or those of the row after it (the first line is
// a heading); "#" read as ".". Sets IgnoreFirstLine. Throws with the reason
// (fewer than three columns, no row, a file that cannot be read).
TStringList PreviewImportFile(TGlobalVar& gv, bool ignoreFirstLine);

// The import file as a source: groups and users by the columns chosen.
class TImportFileSource : public IAccountSource {
  public:
    // A group per group name not seen yet; 2025 for every row with a name.
    bool LoadGroups(TGlobalVar& gv) override;
    // A user per row with a user name.
    bool LoadUsers(TGlobalVar& gv) override;
};

}  // namespace vl::sync
