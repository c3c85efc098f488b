/*
 * Declares every table of the database as plain data and turns the declarations into SQL: a CREATE
 * TABLE and CREATE INDEX statements per table for MySQL or SQLite, with column types chosen per
 * database kind and, on MySQL, a persistent case-folded copy of each name column with its own
 * index. The same declarations bound text before it is stored: FitToField cuts it, CheckFieldFits
 * throws. They also map tables to their policy. MigrateColumns brings an existing MySQL database's
 * columns up to the declarations, one ALTER TABLE per table, first waiting for another
 * connection's ALTER TABLE of the same table. SchemaTables builds the list once, on first use, and
 * every lookup here reads that one list.
 */
#include "server/data/Schema.h"

#include <soci/soci.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/TextRoutines.h"

namespace vl {

namespace {

// Width in characters of each column made by Key.
constexpr int kKeySize = 50;

// Default width in characters of the columns made by Text and Name.
constexpr int kTextSize = 255;

TFieldDef Key(const char* name) {
    return {name, TFieldType::Text, kKeySize};
}
TFieldDef Text(const char* name, int size = kTextSize) {
    return {name, TFieldType::Text, size};
}
TFieldDef Memo(const char* name) {
    return {name, TFieldType::Memo};
}
TFieldDef Int(const char* name) {
    return {name, TFieldType::Integer};
}
// A lifetime total of a subject: past 32 bits at a large site.
TFieldDef Total(const char* name) {
    // Wide makes the column BIGINT on MySQL (see ColumnType), and ChangesOf widens an existing
    // column that is not yet bigint.
    TFieldDef f{name, TFieldType::Integer};
    f.Wide = true;
    return f;
}
TFieldDef Dbl(const char* name) {
    return {name, TFieldType::Double};
}
TFieldDef Balance(const char* name) {
    // Same column type as Dbl; only the flag differs, for code that reads the definitions.
    TFieldDef f{name, TFieldType::Double};
    f.IsBalance = true;
    return f;
}

TFieldDef Amount(const char* name) {
    TFieldDef f{name, TFieldType::Double};
    f.IsAmount = true;
    return f;
}
TFieldDef Date(const char* name) {
    return {name, TFieldType::DateTime};
}
TFieldDef Blob(const char* name) {
    return {name, TFieldType::Blob};
}
// A flag is stored as a short text column of 10 characters, not as a number.
TFieldDef Flag(const char* name) {
    return {name, TFieldType::Text, 10};
}
TFieldDef Name(const char* name) {
    // IsName gives the column the name collation on MySQL, a folded copy and an index on that copy
    // (SchemaStatements, ChangesOf).
    TFieldDef field{name, TFieldType::Text, kTextSize};
    field.IsName = true;
    return field;
}
// A password or a password hash.
TFieldDef Secret(TFieldDef field) {
    // Takes the definition by value and answers a marked copy, so it can wrap the result of any of
    // the makers above.
    field.Secret = true;
    return field;
}

// Long because it is plain data: the declaration of every table the database holds.
std::vector<TTableDef> BuildTables() {
    // Each entry is {name, key field, whether the key is a unique primary key, fields, indexes};
    // each index is a list of columns, which SchemaStatements turns into one CREATE INDEX.
    std::vector<TTableDef> t;
    t.push_back({"Users",
                 "UserID",
                 true,
                 {Key("UserID"),
                  Key("GroupID"),
                  Name("UserName"),
                  Text("UserType", 50),
                  Text("UserEmail"),
                  Date("AddDate"),
                  Date("UpdateDate"),
                  Total("TotalJobs"),
                  Total("TotalPages"),
                  Dbl("TotalCost"),
                  Balance("CurrentQuota"),
                  Date("QuotaLastUpdate"),
                  Flag("IsDeleted"),
                  Flag("IsMonitored"),
                  Flag("IsSaveImg"),
                  Flag("IsManualAudit"),
                  Key("ConfigID"),
                  Text("UserFullName"),
                  Text("ClientLanguage", 50),
                  Secret(Text("UserPassword"))},
                 {{"UserName"}, {"GroupID"}, {"ConfigID"}}});
    t.push_back({"Groups",
                 "GroupID",
                 true,
                 {Key("GroupID"), Name("GroupName"), Text("GroupType", 50), Text("GroupDesc"),
                  Name("DomainName"), Date("AddDate"), Date("UpdateDate"), Total("TotalJobs"),
                  Total("TotalPages"), Dbl("TotalCost"), Flag("IsDeleted"), Key("ConfigID")},
                 {{"GroupName"}, {"DomainName"}, {"ConfigID"}}});
    t.push_back({"Printers",
                 "PrinterID",
                 true,
                 {Key("PrinterID"),        Text("PrinterName"),   Name("PrinterPort"),
                  Text("PrinterDesc"),     Key("PrinterGroupID"), Date("AddDate"),
                  Date("UpdateDate"),      Total("TotalJobs"),    Total("TotalPages"),
                  Dbl("TotalCost"),        Flag("Color"),         Flag("IsMonitored"),
                  Flag("IsSaveImg"),       Flag("IsManualAudit"), Flag("IsCopyConfigFee"),
                  Flag("IsDeleted"),       Key("ConfigID"),       Int("DPI"),
                  Text("PrinterType", 50), Text("PrinterIP", 50)},
                 {{"PrinterPort"}, {"PrinterName"}, {"PrinterGroupID"}, {"ConfigID"}}});
    t.push_back({"PrinterGroup",
                 "PrinterGroupID",
                 true,
                 {Key("PrinterGroupID"), Text("PrinterGroupName"), Text("PrinterGroupDesc"),
                  Date("AddDate"), Date("UpdateDate"), Total("TotalJobs"), Total("TotalPages"),
                  Dbl("TotalCost"), Key("ConfigID")},
                 {{"ConfigID"}}});
    t.push_back({"MonitorPort",
                 "ID",
                 true,
                 {Key("ID"), Key("PrinterID"), Name("PortName")},
                 {{"PortName"}, {"PrinterID"}}});
    // The first index becomes "CREATE INDEX IX_PrintLogs_SubmitTime_UserName ON PrintLogs
    // (SubmitTime DESC, UserName)": the " DESC" stays in the column list but is dropped from the
    // index name.
    t.push_back({"PrintLogs",
                 "JobID",
                 true,
                 {Key("JobID"),          Text("PrinterName"),     Text("PrinterPort"),
                  Text("Computer"),      Text("UserName"),        Text("UserFullName"),
                  Text("GroupName"),     Text("DomainName"),      Text("IP", 50),
                  Text("MAC", 50),       Memo("Document"),        Text("DocType", 100),
                  Int("TotalBytes"),     Int("TotalPages"),       Int("Copies"),
                  Date("SubmitTime"),    Flag("Orientation"),     Text("PaperSize", 100),
                  Flag("Color"),         Flag("Duplex"),          Dbl("UnitCost"),
                  Dbl("TotalCost"),      Text("ResultCode", 20),  Text("ResultDesc"),
                  Key("GroupID"),        Key("UserID"),           Text("ImgFileName"),
                  Text("PdfFileName"),   Int("ProjectID"),        Text("ProjectName"),
                  Int("VirtualGroupID"), Text("VirtualGroupName")},
                 // The log is read newest first; with UserName in the index a
                 // user-name pattern is checked there, in a forward scan (MariaDB
                 // checks conditions in the index only when scanning forward).
                 {{"SubmitTime DESC", "UserName"}, {"UserID"}, {"UserName"}, {"PrinterName"}}});
    // No extra index: the primary key already covers ConfigID.
    auto header = [&](const char* name, std::vector<TFieldDef> fields) {
        // At most one header per ConfigID: the key is the table's primary key.
        t.push_back({name, "ConfigID", true, std::move(fields), {}});
    };
    // Item tables hold many rows per ConfigID, so ConfigID gets an index of its own.
    auto items = [&](const char* name, const char* key, std::vector<TFieldDef> fields) {
        t.push_back({name, key, true, std::move(fields), {{"ConfigID"}}});
    };
    header("MonitorCapture", {Key("ConfigID"), Flag("IsMonitored"), Flag("IsSaveImg")});
    header("ConfigUser", {Key("ConfigID"), Flag("AllowOrDenyAllUser")});
    items("ConfigUserItem", "ID", {Key("ID"), Key("ConfigID"), Key("UserID")});
    header("ConfigPrinter", {Key("ConfigID"), Flag("AllowOrDenyAllPrinter")});
    items("ConfigPrinterItem", "ID",
          {Key("ID"), Key("ConfigID"), Key("ServerID"), Key("PrinterID")});
    header("ConfigTime", {Key("ConfigID"), Flag("NoPrintFlag")});
    items("ConfigTimeItem", "ID",
          {Key("ID"), Key("ConfigID"), Int("WeekDay"), Int("ItemTime"), Flag("IsMonitored")});
    header("ConfigFile",
           {Key("ConfigID"), Flag("AllowOrDenyAllFile"), Amount("MaxFileSize"), Amount("MaxPages"),
            Amount("MaxCost"), Memo("DenyKeywords"), Memo("DenyPaperTypes"), Flag("DenyColor"),
            Flag("DenyOrientation"), Flag("DenyDuplex")});
    items("ConfigFileItem", "ID", {Key("ID"), Key("ConfigID"), Key("FileTypeID")});
    header("Fee", {Key("ConfigID"), Text("FeeMode", 20), Amount("GrayFee"), Amount("ColorFee")});
    items("FeeItem", "ItemID",
          {Key("ItemID"), Key("ConfigID"), Key("PaperTypeID"), Amount("GrayFee"),
           Amount("ColorFee")});
    header("ConfigQuota", {Key("ConfigID"), Amount("QuotaValue"), Flag("QuotaType")});
    items("PageMark", "PageMarkID",
          {Key("PageMarkID"), Key("ConfigID"), Int("X"), Int("Y"), Int("FontTransparentValue"),
           Int("FontSize"), Int("FontAngle"), Memo("Text")});
    items("WaterMark", "WaterMarkID",
          {Key("WaterMarkID"), Key("ConfigID"), Int("X"), Int("Y"), Int("PicTransparentValue"),
           Blob("BmpFile")});
    items("InkSave", "InkSaveID", {Key("InkSaveID"), Key("ConfigID"), Int("InkGrayValue")});
    t.push_back({"PaperTypes",
                 "PaperTypeID",
                 true,
                 {Key("PaperTypeID"), Text("PaperTypeName", 100), Text("PaperTypeCode", 100),
                  Int("PaperWidth"), Int("PaperHeight"), Amount("GrayFee"), Amount("ColorFee")},
                 {{"PaperTypeName"}}});
    t.push_back({"FileTypes",
                 "FileTypeID",
                 true,
                 {Key("FileTypeID"), Text("FileTypeName", 100), Text("FileTypeDesc")},
                 {{"FileTypeName"}}});
    t.push_back(
        {"Notify", "NotifyID", true, {Key("NotifyID"), Flag("InUse"), Memo("NotifyText")}, {}});
    t.push_back({"Admins",
                 "AdminName",
                 true,
                 {Text("AdminName", 100), Secret(Text("AdminPWD", 64)), Text("RealName"),
                  Flag("IsDisabled"), Flag("IsAdmin"), Date("LastLoginDttm")},
                 {}});
    t.push_back({"Configs", "ConfigID", true, {Int("ConfigID"), Text("ConfigName")}, {}});
    // Empty key and UniqueKey false: no column is made the primary key; rows still have SQLite's
    // rowid or MySQL's RowNo.
    t.push_back({"SysLogs", "", false, {Date("LogDate"), Memo("ActionDesc")}, {}});
    t.push_back({"RightsInfo",
                 "",
                 false,
                 {Text("RightsName"), Int("RightsCode"), Int("ParentRightsCode"),
                  Text("ModuleCode", 50), Text("OperateType", 50)},
                 {}});
    return t;
}

// MySQL: the name column's text with A-Z folded (REPLACE matches letter case
// exactly whatever the collation).
std::string FoldedDefinition(const TFieldDef& f) {
    // Wraps the name 26 times, once per letter, so the last letter's REPLACE is outermost: for
    // UserName the innermost is REPLACE(UserName,'A','a'). c + 32 is the ASCII lower case of c;
    // other characters stay as they are.
    std::string folded = f.Name;
    for (char c = 'A'; c <= 'Z'; ++c) {
        folded = std::string("REPLACE(").append(folded).append(",'").append(1, c).append("','");
        folded.append(1, static_cast<char>(c + 32)).append("')");
    }
    // The folded column has the same width and collation as the name column, and PERSISTENT keeps
    // its value stored so it can be indexed.
    return f.Name + kFoldedSuffix + " VARCHAR(" + std::to_string(f.Size) +
           ") CHARACTER SET utf8mb4 COLLATE " + kMySQLNameCollation + " AS (" + folded +
           ") PERSISTENT";
}

std::string FoldedIndex(const TTableDef& t, const TFieldDef& f) {
    // The same name is used when creating the table and when ChangesOf looks for an existing
    // index, so both must stay alike.
    return "IX_" + t.Name + "_" + f.Name + kFoldedSuffix;
}

// SQLite text gets COLLATE NOCASE, so its comparisons ignore ASCII case; MySQL text is VARCHAR of
// the field's size, name columns with the name collation. Dates are TEXT on SQLite.
std::string ColumnType(TDBKind kind, const TFieldDef& f) {
    bool mysql = kind == TDBKind::MySQL;
    switch (f.Type) {
        case TFieldType::Text:
            if (mysql && f.IsName) {
                return "VARCHAR(" + std::to_string(f.Size) + ") CHARACTER SET utf8mb4 COLLATE " +
                       kMySQLNameCollation;
            }
            return mysql ? "VARCHAR(" + std::to_string(f.Size) + ")" : "TEXT COLLATE NOCASE";
        case TFieldType::Memo:
            return mysql ? "MEDIUMTEXT" : "TEXT COLLATE NOCASE";
        case TFieldType::Integer:
            return mysql ? (f.Wide ? "BIGINT" : "INT") : "INTEGER";
        case TFieldType::Double:
            return mysql ? "DOUBLE" : "REAL";
        case TFieldType::DateTime:
            return mysql ? "DATETIME" : "TEXT";
        case TFieldType::Blob:
            return mysql ? "MEDIUMBLOB" : "BLOB";
    }
    // Reached only by a type value outside the enum.
    return "TEXT";
}

}  // namespace

// Matches the name ignoring ASCII case; nullptr when the table has no such field.
const TFieldDef* TTableDef::Field(std::string_view name) const {
    for (const TFieldDef& f : Fields) {
        if (SameTextAscii(f.Name, name)) {
            return &f;
        }
    }
    return nullptr;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once: "é" is two bytes and counts as 1.
size_t Utf8Length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

namespace {

// The bytes of the first `characters` characters (or the whole text).
size_t PrefixBytes(std::string_view text, size_t characters) {
    // A text no longer in bytes than the limit cannot have more characters than it.
    if (text.size() <= characters)
        return text.size();  // no more characters than bytes
    // Answers the index of the lead byte of the character numbered `characters` from 0, which is
    // where the cut goes: "aéb" (bytes a, two for é, b) with 2 answers 3, keeping "aé".
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == characters)
            return i;
    }
    return text.size();
}

// The bytes of at most `bytes`, ending before a character that would not fit.
size_t BoundaryBytes(std::string_view text, size_t bytes) {
    if (text.size() <= bytes)
        return text.size();
    // Steps back while the byte at the cut is a continuation byte, so the cut lands on a lead byte
    // and no character is split; text[bytes] exists because the text is longer than bytes.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return bytes;
}

}  // namespace

std::string FitToField(std::string_view text, const TFieldDef& field) {
    // Text is cut to Size characters, Memo to kMemoBytes bytes; every other type, Blob included,
    // is returned whole.
    switch (field.Type) {
        case TFieldType::Text:
            return std::string(text.substr(0, PrefixBytes(text, static_cast<size_t>(field.Size))));
        case TFieldType::Memo:
            return std::string(text.substr(0, BoundaryBytes(text, kMemoBytes)));
        default:
            return std::string(text);
    }
}

void CheckFieldFits(const TTableDef& table, const TFieldDef& field, std::string_view text) {
    std::string what;
    switch (field.Type) {
        case TFieldType::Text:
            // The byte test first is cheap: only a text with more bytes than Size can have more
            // characters than Size, so Utf8Length runs only then.
            if (text.size() > static_cast<size_t>(field.Size) &&
                Utf8Length(text) > static_cast<size_t>(field.Size)) {
                what = std::to_string(field.Size) + " characters, not " +
                       std::to_string(Utf8Length(text));
            }
            break;
        case TFieldType::Memo:
            if (text.size() > kMemoBytes)
                what = std::to_string(kMemoBytes) + " bytes of text, not " +
                       std::to_string(text.size());
            break;
        case TFieldType::Blob:
            if (text.size() > kBlobBytes)
                what = std::to_string(kBlobBytes) + " bytes, not " + std::to_string(text.size());
            break;
        default:
            break;
    }
    // An empty `what` means the text fits; otherwise the message names Table.Field and the limit
    // against the actual length.
    if (!what.empty()) {
        throw TFieldTooLong("The field " + table.Name + "." + field.Name + " holds at most " +
                            what);
    }
}

const std::vector<TTableDef>& SchemaTables() {
    // Built once; C++ makes the first initialisation of a function-local static thread-safe, and
    // the returned pointers and references stay valid for the program's life.
    static const std::vector<TTableDef> tables = BuildTables();
    return tables;
}

// Matches ignoring ASCII case; nullptr when no table has the name.
const TTableDef* FindTable(std::string_view name) {
    for (const TTableDef& t : SchemaTables()) {
        if (SameTextAscii(t.Name, name)) {
            return &t;
        }
    }
    return nullptr;
}

// As FindTable, but a missing table throws std::out_of_range instead of answering null.
const TTableDef& Table(std::string_view name) {
    const TTableDef* t = FindTable(name);
    if (t == nullptr) {
        throw std::out_of_range("no table " + std::string(name));
    }
    return *t;
}

const std::vector<TPolicyTables>& PolicyTables() {
    // In this order the cascades delete: a printer's fee before its marks.
    static const std::vector<TPolicyTables> policies = {
        {"monitoring and capture", {"MonitorCapture"}, {"U", "G", "P", "PG"}},
        {"allowed users", {"ConfigUser", "ConfigUserItem"}, {"P", "PG"}},
        {"allowed printers", {"ConfigPrinter", "ConfigPrinterItem"}, {"U", "G"}},
        {"blocked hours", {"ConfigTime", "ConfigTimeItem"}, {"U", "G", "P", "PG"}},
        {"document limits", {"ConfigFile", "ConfigFileItem"}, {"U", "G", "P", "PG"}},
        {"fee", {"Fee", "FeeItem"}, {"P", "PG"}, true},
        {"quota", {"ConfigQuota"}, {"U", "G"}, true},
        {"page mark", {"PageMark"}, {"P", "PG"}, true},
        {"image watermark", {"WaterMark"}, {"P", "PG"}, true},
        {"ink saving", {"InkSave"}, {"P", "PG"}, true},
    };
    return policies;
}

// Unlike FindTable, this compares the name exactly, letter case included; a table of no policy
// throws std::out_of_range.
const TPolicyTables& PolicyOfTable(std::string_view table) {
    for (const TPolicyTables& p : PolicyTables()) {
        for (const char* t : p.Tables) {
            if (table == t) {
                return p;
            }
        }
    }
    throw std::out_of_range("no policy table " + std::string(table));
}

std::vector<std::string> SchemaStatements(TDBKind kind) {
    bool mysql = kind == TDBKind::MySQL;
    std::vector<std::string> statements;
    // Tables come in declaration order, each CREATE TABLE followed at once by its CREATE INDEX
    // statements.
    for (const TTableDef& t : SchemaTables()) {
        std::string sql = "CREATE TABLE " + t.Name + " (";
        for (size_t i = 0; i < t.Fields.size(); ++i) {
            const TFieldDef& f = t.Fields[i];
            sql += (i ? ", " : "") + f.Name + " " + ColumnType(kind, f);
            // A key field of a table without a unique key gets no constraint.
            if (f.Name == t.KeyField && t.UniqueKey) {
                sql += " NOT NULL PRIMARY KEY";
            }
        }
        for (const TFieldDef& f : t.Fields) {
            if (mysql && f.IsName) {
                sql += ", " + FoldedDefinition(f) + ", INDEX " + FoldedIndex(t, f) + " (" + f.Name +
                       kFoldedSuffix + ")";
            }
        }
        if (mysql) {
            // RowNo gives MySQL rows an insertion order, as SQLite's rowid does; InsertionOrder
            // names the one to use.
            sql +=
                ", RowNo BIGINT NOT NULL AUTO_INCREMENT UNIQUE) ENGINE=InnoDB "
                "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci";
        } else {
            sql += ")";
        }
        statements.push_back(sql);
        for (const auto& columns : t.Indexes) {
            TStringList names;  // "SubmitTime DESC" is named SubmitTime
            for (const std::string& c : columns) {
                names.push_back(c.substr(0, c.find(' ')));
            }
            statements.push_back("CREATE INDEX IX_" + t.Name + "_" + JoinStrings(names, "_") +
                                 " ON " + t.Name + " (" + JoinStrings(columns, ", ") + ")");
        }
    }
    return statements;
}

namespace {

// What the ALTER TABLE of one table still has to do; Changes is "" when done.
struct TTableChanges {
    // Starts with a space and is joined with commas, so it can follow "ALTER TABLE <name>"
    // directly.
    std::string Changes;
    int NameColumns = 0;   // name columns not yet as they should be
    int TotalColumns = 0;  // totals not yet 64-bit
};

// The columns of one table as the database has them now.
TTableChanges ChangesOf(soci::session& session, const TTableDef& table) {
    // A column of information_schema.COLUMNS for one of the table's columns;
    // false when the database has no such column.
    auto column = [&](const char* what, const std::string& name, std::string& value) {
        // A null answer becomes "", which never equals the name collation.
        soci::indicator null = soci::i_ok;
        session << std::string("SELECT ") + what +
                       " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = :t AND COLUMN_NAME = :c",
            soci::use(table.Name), soci::use(name), soci::into(value, null);
        if (null != soci::i_ok)
            value.clear();
        return session.got_data();
    };
    auto indexed = [&](const std::string& index) {
        std::string name;
        session << "SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                   "DATABASE() AND TABLE_NAME = :t AND INDEX_NAME = :i LIMIT 1",
            soci::use(table.Name), soci::use(index), soci::into(name);
        return session.got_data();
    };
    TTableChanges state;
    auto add = [&](const std::string& change) {
        state.Changes += (state.Changes.empty() ? " " : ", ") + change;
    };
    for (const TFieldDef& field : table.Fields) {
        std::string value;
        // A total column that exists but is not bigint is widened; one that is missing is left
        // alone.
        if (field.Wide && column("DATA_TYPE", field.Name, value) && value != "bigint") {
            add("MODIFY " + field.Name + " " + ColumnType(TDBKind::MySQL, field));
            ++state.TotalColumns;
        }
        if (!field.IsName || !column("COLLATION_NAME", field.Name, value)) {
            continue;  // no such table or column here
        }
        const std::string folded = field.Name + kFoldedSuffix;
        // Taken before the next lookup reuses `value` for the folded column's collation.
        const bool binary = value == kMySQLNameCollation;
        const bool hasFolded = column("COLLATION_NAME", folded, value);
        const bool hasIndex = indexed(FoldedIndex(table, field));
        if (!binary) {
            add("MODIFY " + field.Name + " " + ColumnType(TDBKind::MySQL, field));
        }
        // IF NOT EXISTS: a change made meanwhile by another connection is no error.
        if (!hasFolded) {
            add("ADD COLUMN IF NOT EXISTS " + FoldedDefinition(field));
        }
        if (!hasIndex) {
            add("ADD INDEX IF NOT EXISTS " + FoldedIndex(table, field) + " (" + folded + ")");
        }
        // A name column counts once however many of its three changes it still needs.
        state.NameColumns += !binary || !hasFolded || !hasIndex;
    }
    return state;
}

// Another connection's ALTER TABLE of this table of this database under way
// (a server killed while changing it leaves its statement running): its id
// and seconds so far. Tables of the same name in other databases of the same
// MariaDB server are not this one.
std::optional<std::pair<long long, long long>> ChangeUnderWay(soci::session& session,
                                                              const std::string& table) {
    // The pattern ends in a space, so "ALTER TABLE Users %" does not match an ALTER TABLE of a
    // table named UsersX; the connection's own statements are excluded.
    long long id = 0, seconds = 0;
    const std::string pattern = "ALTER TABLE " + table + " %";
    // With several matches, the longest running one is answered.
    session << "SELECT ID, TIME FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
               "AND DB = DATABASE() AND COMMAND = 'Query' AND INFO LIKE :p "
               "ORDER BY TIME DESC LIMIT 1",
        soci::use(pattern), soci::into(id), soci::into(seconds);
    if (!session.got_data()) {
        return std::nullopt;
    }
    return std::make_pair(id, seconds);
}

}  // namespace

TColumnChanges MigrateColumns(soci::session& session, TDBKind kind,
                              const std::function<void(const std::string&)>& progress,
                              std::chrono::milliseconds poll) {
    TColumnChanges changed;
    // SQLite databases are left as they are and answer zero changes.
    if (kind != TDBKind::MySQL) {
        return changed;
    }
    auto say = [&](const std::string& line) {
        if (progress) {
            progress(line);
        }
    };
    // The first pass only lists the tables that need work, so each progress line can say "step i
    // of n"; a table whose change is running elsewhere counts even when nothing seems left.
    std::vector<const TTableDef*> steps;
    for (const TTableDef& table : SchemaTables()) {
        if (!ChangesOf(session, table).Changes.empty() || ChangeUnderWay(session, table.Name)) {
            steps.push_back(&table);
        }
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        const TTableDef& table = *steps[i];
        const std::string step = "column upgrade, step " + std::to_string(i + 1) + " of " +
                                 std::to_string(steps.size()) + ", table " + table.Name;
        // Each step looks at the table as it is now: a change of it still
        // running elsewhere is waited for, and what it did is not done again.
        long long waitingFor = 0;
        while (const auto other = ChangeUnderWay(session, table.Name)) {
            // A line is written only when the connection waited for changes, not at every poll.
            if (other->first != waitingFor) {
                waitingFor = other->first;
                say(step + ": waiting for the change of " + table.Name +
                    " already running on database connection " + std::to_string(other->first) +
                    " (for " + std::to_string(other->second) + " s)");
            }
            std::this_thread::sleep_for(poll);
        }
        // Read again after the wait, so the work another connection finished is not repeated.
        const TTableChanges state = ChangesOf(session, table);
        if (state.Changes.empty()) {
            say(step + ": already done");
            continue;
        }
        say(step + ": changing " + std::to_string(state.NameColumns + state.TotalColumns) +
            " column(s); jobs are served once every step is done");
        const auto started = std::chrono::steady_clock::now();
        // One ALTER TABLE, so that a large table is copied once.
        session << "ALTER TABLE " + table.Name + state.Changes;
        // The counts are added only once the ALTER TABLE has succeeded; a failing statement throws
        // out of the loop with the earlier tables already changed.
        changed.NameColumns += state.NameColumns;
        changed.TotalColumns += state.TotalColumns;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
        say(step + ": done in " + std::to_string(seconds) + " s");
    }
    return changed;
}

// The column giving rows' insertion order: RowNo, which SchemaStatements adds on MySQL, or
// SQLite's built-in rowid.
const char* InsertionOrder(TDBKind kind) {
    return kind == TDBKind::MySQL ? "RowNo" : "rowid";
}

}  // namespace vl
