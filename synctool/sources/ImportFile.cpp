#include "synctool/sources/ImportFile.h"

#include <freexl.h>
#include <iconv.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "common/EventLogs.h"

namespace vl::sync {

namespace {

// The reader of the original system offered "." in a heading as "#", and
// the tool read every "#" back as "."; files written for it rely on that.
std::string Dotted(std::string text) {
    for (char& c : text) {
        if (c == '#') {
            c = '.';
        }
    }
    return text;
}

bool IsUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

std::string FromGbk(std::string_view bytes) {
    // GB18030 is a superset of GBK that glibc always has.
    iconv_t cd = ::iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("GBK text cannot be read on this system");
    }
    std::string out(bytes.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* to = out.data();
    size_t outLeft = out.size();
    size_t rc = ::iconv(cd, &in, &inLeft, &to, &outLeft);
    ::iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        throw std::runtime_error("the file is neither UTF-8 nor GBK text");
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string NumberText(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

const std::string& Cell(const TStringList& row, int index) {
    static const std::string empty;
    return index >= 0 && static_cast<size_t>(index) < row.size() ? row[static_cast<size_t>(index)]
                                                                 : empty;
}

void CheckColumns(const TImportTable& table, std::initializer_list<int> indexes) {
    for (int i : indexes) {
        if (i < 0 || static_cast<size_t>(i) >= table.Columns.size()) {
            throw std::runtime_error("the file has no column " + std::to_string(i + 1));
        }
    }
}

}  // namespace

std::vector<TStringList> ParseCsv(std::string_view text) {
    std::vector<TStringList> records;
    TStringList record;
    std::string field;
    bool quoted = false;    // inside quotes
    bool lineEmpty = true;  // nothing on this line yet
    size_t line = 1, quoteLine = 0;
    auto endRecord = [&] {
        if (!lineEmpty) {
            record.push_back(std::move(field));
            records.push_back(std::move(record));
        }
        record.clear();
        field.clear();
        lineEmpty = true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                line += c == '\n';
                field += c;
            }
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++line;
            endRecord();
            continue;
        }
        lineEmpty = false;
        if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '"' && field.empty()) {
            quoted = true;
            quoteLine = line;
        } else {
            field += c;
        }
    }
    if (quoted) {
        throw std::runtime_error("a quote opened on line " + std::to_string(quoteLine) +
                                 " is never closed");
    }
    endRecord();
    return records;
}

std::string DecodeImportText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    if (IsUtf8(bytes)) {
        return std::string(bytes);
    }
    return FromGbk(bytes);
}

std::vector<TStringList> ReadXlsSheet(const std::string& path) {
    const void* handle = nullptr;
    if (::freexl_open(path.c_str(), &handle) != FREEXL_OK) {
        if (handle != nullptr) {
            ::freexl_close(handle);
        }
        throw std::runtime_error("cannot read " + path + " as an Excel 97-2003 workbook");
    }
    std::vector<TStringList> rows;
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    int rc = ::freexl_select_active_worksheet(handle, 0);
    if (rc == FREEXL_OK) {
        rc = ::freexl_worksheet_dimensions(handle, &rowCount, &columnCount);
    }
    for (unsigned int r = 0; rc == FREEXL_OK && r < rowCount; ++r) {
        TStringList row;
        bool blank = true;
        for (unsigned short c = 0; rc == FREEXL_OK && c < columnCount; ++c) {
            FreeXL_CellValue cell;
            rc = ::freexl_get_cell_value(handle, r, c, &cell);
            std::string text;
            if (rc != FREEXL_OK) {
                break;
            }
            switch (cell.type) {
                case FREEXL_CELL_INT:
                    text = std::to_string(cell.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    text = NumberText(cell.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    text = cell.value.text_value != nullptr ? cell.value.text_value : "";
                    break;
                default:
                    break;
            }
            blank = blank && text.empty();
            row.push_back(std::move(text));
        }
        if (!blank) {
            rows.push_back(std::move(row));
        }
    }
    ::freexl_close(handle);
    if (rc != FREEXL_OK) {
        throw std::runtime_error("cannot read the first sheet of " + path + " (error " +
                                 std::to_string(rc) + ")");
    }
    return rows;
}

TImportTable ReadImportTable(const std::string& fileExt, const std::string& path) {
    std::vector<TStringList> records;
    if (fileExt == "CSV") {
        records = ParseCsv(DecodeImportText(ReadBytes(path)));
    } else if (fileExt == "XLS") {
        records = ReadXlsSheet(path);
    } else {
        throw std::runtime_error("no import file of a known kind was chosen");
    }
    TImportTable table;
    if (!records.empty()) {
        table.Columns = std::move(records.front());
        records.erase(records.begin());
    }
    for (auto& row : records) {
        if (row.size() < table.Columns.size()) {
            row.resize(table.Columns.size());
        }
        table.Rows.push_back(std::move(row));
    }
    return table;
}

bool PrepareImportFile(TGlobalVar& gv, const std::string& path) {
    gv.FileName = path;
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
    if (ext == ".csv" || ext == ".txt") {
        gv.FileExt = "CSV";
    } else if (ext == ".xls") {
        gv.FileExt = "XLS";
    } else {
        gv.FileExt.clear();
        gv.FileReadDriver.clear();
        return false;
    }
    gv.FileReadDriver = path;
    return true;
}

TStringList PreviewImportFile(TGlobalVar& gv, bool ignoreFirstLine) {
    gv.IgnoreFirstLine = ignoreFirstLine;
    TImportTable table = ReadImportTable(gv.FileExt, gv.FileReadDriver);
    if (table.Columns.size() < 3) {
        throw std::runtime_error("the file has fewer than three columns");
    }
    if (ignoreFirstLine && table.Rows.empty()) {
        throw std::runtime_error("the file has no row after its heading");
    }
    const TStringList& source = ignoreFirstLine ? table.Rows.front() : table.Columns;
    return {Dotted(source[0]), Dotted(source[1]), Dotted(source[2])};
}

bool TImportFileSource::LoadGroups(TGlobalVar& gv) {
    try {
        TImportTable table = ReadImportTable(gv.FileExt, gv.FileReadDriver);
        CheckColumns(table, {gv.FieldGroupIndex});
        auto add = [&gv](const std::string& cell) {
            std::string name = Dotted(cell);
            if (name.empty()) {
                return;
            }
            if (!gv.AllGroup.IsExists(name)) {
                gv.AllGroup.AddGroup(std::make_shared<TGroup>(0, name, "", GT_GROUP, true, TP_NEW));
            }
            gv.Post(MSG_GROUP_FIND, name);
        };
        for (const auto& row : table.Rows) {
            gv.CheckStop();
            add(Cell(row, gv.FieldGroupIndex));
        }
        if (!gv.IgnoreFirstLine) {
            add(Cell(table.Columns, gv.FieldGroupIndex));
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return gv.Fail(EV_FILE_GROUPS, e.what());
    }
}

bool TImportFileSource::LoadUsers(TGlobalVar& gv) {
    try {
        TImportTable table = ReadImportTable(gv.FileExt, gv.FileReadDriver);
        CheckColumns(table, {gv.FieldUserNameIndex, gv.FieldFullNameIndex, gv.FieldGroupIndex});
        std::string skipped;
        auto add = [&gv, &skipped](const TStringList& row) {
            std::string name = Dotted(Cell(row, gv.FieldUserNameIndex));
            if (name.empty()) {
                return;
            }
            std::string group = Dotted(Cell(row, gv.FieldGroupIndex));
            if (group.empty()) {
                // Saved without a group it would be invisible to the next sync.
                skipped += (skipped.empty() ? "" : ", ") + name;
                return;
            }
            gv.AllUser.AddUser(std::make_shared<TUser>(
                name, Dotted(Cell(row, gv.FieldFullNameIndex)), "", group, GT_GROUP, true, TP_NEW));
            gv.Post(MSG_USER_FIND, name);
        };
        for (const auto& row : table.Rows) {
            gv.CheckStop();
            add(row);
        }
        if (!gv.IgnoreFirstLine) {
            add(table.Columns);
        }
        if (!skipped.empty()) {
            WriteErrorLog(EV_FILE_USERS, "Rows without a group skipped; their users: " + skipped);
            gv.Post(MSG_SKIPPED, skipped);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return gv.Fail(EV_FILE_USERS, e.what());
    }
}

}  // namespace vl::sync
