#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/data/Database.h"

namespace soci {
class session;
}

namespace vl {

// The fixed keys of the temporary groups, the one place they are written.
inline constexpr const char* kPrinterTempGroupID = "00000000000000000000000000000001";
inline constexpr const char* kPrinterTempGroupConfigID = "00000000000000000000000000000002";
inline constexpr const char* kUserTempGroupID = "00000000000000000000000000000003";

enum class TFieldType {
    Text,     // up to Size characters
    Memo,     // long text
    Integer,  // whole number; 32-bit in the column unless the field is Wide
    Double,
    DateTime,  // written and read as "yyyy-mm-dd hh:mm:ss"
    Blob,
};

// MySQL's collation of name columns: bytes compared exactly, trailing blanks
// included, as SQLite compares them.
inline constexpr const char* kMySQLNameCollation = "utf8mb4_nopad_bin";
// MySQL: a name column's companion holding it with A-Z folded to a-z, made
// by the database, indexed ("UserName" + this).
inline constexpr const char* kFoldedSuffix = "Folded";

struct TFieldDef {
    std::string Name;
    TFieldType Type;
    int Size = 0;         // characters of a Text field
    bool Secret = false;  // a password or its hash: its values are never logged
    // A name print jobs are charged by: on MySQL its column compares bytes and
    // the server folds A-Z (see NameEquals), as SQLite compares every text.
    bool IsName = false;
    // A price, quota or document limit: the writer takes 0 to kMaxAmount only.
    bool IsAmount = false;
    // A balance: what an administrator sets through a list is -kMaxAmount to
    // kMaxAmount; the job road may still take it lower.
    bool IsBalance = false;
    // A whole number that outgrows 32 bits (a lifetime total of jobs or
    // pages): BIGINT on MySQL (SQLite holds 64 bits in every INTEGER).
    bool Wide = false;
};

// What one value of a long text or binary field may hold, in bytes, on every
// kind: what one statement carries within MariaDB's default 16 MiB packet
// (bound text may double when escaped, binary bytes travel as hex).
inline constexpr size_t kMemoBytes = 2u << 20;
inline constexpr size_t kBlobBytes = 6u << 20;

// A text longer than its field holds; the text names the field and its size.
class TFieldTooLong : public std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct TTableDef {
    std::string Name;
    std::string KeyField;   // rows are found by this field alone
    bool UniqueKey = true;  // the key is the primary key (false: tables without a key)
    std::vector<TFieldDef> Fields;
    std::vector<std::vector<std::string>> Indexes;  // columns, each optionally "<name> DESC"

    const TFieldDef* Field(std::string_view name) const;  // letter case ignored
    const TFieldDef& Key() const { return *Field(KeyField); }
};

// Characters of UTF-8 text: code points, counted by their lead bytes.
size_t Utf8Length(std::string_view text);
// The text cut to what the field holds (characters of a Text field, bytes of
// a Memo), never inside a character.
std::string FitToField(std::string_view text, const TFieldDef& field);
// Throws TFieldTooLong when a text does not fit its field; the same rule on
// every database kind.
void CheckFieldFits(const TTableDef& table, const TFieldDef& field, std::string_view text);

// Every table of the database, in a fixed order.
const std::vector<TTableDef>& SchemaTables();
// The table of a name in any letter case, or nullptr.
const TTableDef* FindTable(std::string_view name);
const TTableDef& Table(std::string_view name);  // throws std::out_of_range

// A policy kept per subject ConfigID: its tables (the header first, then its
// items), the subject codes (ForWho) it is set for, and whether deleting such
// a subject deletes its rows too. One list drives the saving methods' inherit
// rule and the cascades of a subject's delete.
struct TPolicyTables {
    const char* Name;
    std::vector<const char*> Tables;
    std::vector<const char*> Subjects;
    bool DeletedWithSubject = false;
};
const std::vector<TPolicyTables>& PolicyTables();
// The policy one of whose tables this is; throws std::out_of_range.
const TPolicyTables& PolicyOfTable(std::string_view table);

// The statements that create every table and index on an empty database. Text
// compares without letter case on every kind, as names do on the workstations.
std::vector<std::string> SchemaStatements(TDBKind kind);

// The column changes of an upgrade on MySQL (nothing to do on SQLite, or when
// done): name columns of a database made before they compared bytes get their
// binary collation and folded companion, and totals made 32-bit become 64-bit.
// One ALTER TABLE per table, each a step: a step looks at its table as it is
// before acting, and first waits (polling) for a change of that table that
// another connection is still running. What it does and waits for goes to
// `progress`. Run it on a connection without a statement time-out
// (TDatabase::ConnectUnbounded): a large table takes minutes.
struct TColumnChanges {
    int NameColumns = 0;   // name columns changed
    int TotalColumns = 0;  // totals made 64-bit
};
TColumnChanges MigrateColumns(soci::session& session, TDBKind kind,
                              const std::function<void(const std::string&)>& progress = {},
                              std::chrono::milliseconds poll = std::chrono::seconds(1));

// The column that orders rows as they were inserted: the order the system
// means by "the first row" of a table.
const char* InsertionOrder(TDBKind kind);

}  // namespace vl
