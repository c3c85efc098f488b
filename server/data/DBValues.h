#pragma once

#include <soci/soci-backend.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "server/data/Database.h"
#include "server/data/Schema.h"

namespace soci {
class row;
class statement;
}  // namespace soci

namespace vl {

// One field value: null, text (also time-stamp text and blob bytes), whole
// number (64-bit: sums of 32-bit columns exceed 32 bits) or double. The
// field's type tells how text is meant.
using TValue = std::variant<std::monostate, std::string, long long, double>;
using TFieldValues = std::vector<std::pair<std::string, TValue>>;

bool IsNull(const TValue& v);
std::string AsText(const TValue& v);  // null gives empty text
int AsInteger(const TValue& v);       // text that is no number gives 0; beyond 32 bits, the nearest
long long AsInt64(const TValue& v);   // text that is no number gives 0
double AsDouble(const TValue& v);

// A statement that failed. The text names the database's message, the
// statement and its bound values: cut to a short prefix, and never those of
// a password or hash field.
class TDBError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// CheckFieldFits for a value that holds text; an amount field's value must be
// a number from 0 to kMaxAmount.
void CheckFits(const TTableDef& table, const TFieldDef& field, const TValue& value);
// CheckFits for a value an administrator sends through a list: a number must
// also be finite, and a balance within -kMaxAmount to kMaxAmount.
void CheckAdministratorValue(const TTableDef& table, const TFieldDef& field, const TValue& value);

// Collects the values bound to one statement; they live as long as this object.
class TBinder {
  public:
    explicit TBinder(TDBKind kind) : kind_(kind) {}

    // Adds a value for a field and answers its placeholder text for the SQL.
    std::string Add(const TFieldDef& field, const TValue& value);
    // A value compared with a field's own type.
    std::string Add(const TValue& value);
    // Texts for an IN list: their placeholders, separated by commas.
    std::string AddList(const std::set<std::string>& values);
    // The slots in the order their placeholders stand in sql, so the order of
    // the Add calls (unspecified inside one expression) never matters. A text
    // written with placeholders of its own names (":StartTime") binds the
    // values in the order they were added.
    std::vector<size_t> Order(const std::string& sql) const;
    std::vector<std::pair<TFieldType, const TValue*>> Slots() const {
        std::vector<std::pair<TFieldType, const TValue*>> out;
        for (const Slot& s : slots_)
            out.emplace_back(s.Type, &s.Value);
        return out;
    }
    TDBKind Kind() const { return kind_; }

  private:
    friend std::string BoundValuesText(const TBinder& binder, const std::string& sql);
    struct Slot {
        TFieldType Type;
        TValue Value;
        bool Secret = false;
    };
    TDBKind kind_;
    std::vector<Slot> slots_;
};

// A comparison of a name column with a text as SQLite's NOCASE makes it, on
// every kind: A to Z in any letter case, every other character exact (so
// "Jose" is not "José", nor "ÄRGER" "ärger"). MySQL's name columns compare
// bytes; there each has an indexed companion with A-Z folded (kFoldedSuffix),
// compared with the text folded the same way.
// Other fields: column = value.
std::string NameEquals(TBinder& binder, const std::string& column, const TFieldDef& field,
                       const TValue& value);
// For conditions that compare a name column otherwise (LIKE): the column as
// it is compared, and the text to compare it with.
std::string NameColumn(TDBKind kind, const std::string& column, const TFieldDef& field);
std::string NameText(TDBKind kind, const TFieldDef& field, const std::string& text);

// A date and time as the database's text: "YYYY-MM-DD hh:mm:ss".
std::string TimeText(const std::tm& t);

// Reads column i of a fetched row as the field type says. On SQLite give the
// statement that fetched the row: a whole number is read from it at its full
// 64 bits, where SOCI's row holds a column declared INTEGER as 32.
TValue ReadValue(const soci::row& row, size_t i, TFieldType type,
                 soci::statement* sqliteStatement = nullptr);

// The bound values as the event log shows them: each text cut to
// kLoggedTextChars characters with its full length, secrets hidden.
inline constexpr size_t kLoggedTextChars = 64;
std::string BoundValuesText(const TBinder& binder, const std::string& sql);

// From inside a catch block of a statement's work: throws the failure again,
// a database error as a TDBError whose text holds the values as shown above
// (the database library's own text would show them whole). A connection that
// was lost is marked, so the pool drops it; with the time the statement was
// sent, a long wait before the loss marks a time-out.
[[noreturn]] void RethrowStatementError(const soci::session& session, const std::string& sql,
                                        const TBinder& binder,
                                        std::chrono::steady_clock::time_point started = {});
// Whether a statement on this connection lost it, and after a time-out;
// forgets the mark. The pool asks through its hooks.
TLostConnection TakeLostConnection(const soci::session& session);
// Runs statements sent without this layer (transaction control) so that a
// connection they lose is marked as RethrowStatementError marks it.
void RunMarked(soci::session& session, const std::function<void()>& statements);

// Statements are prepared once per connection and SQL text; a connection
// that goes away must forget them first (the pool does, through its hooks).
void ForgetPrepared(const soci::session& session);

// Runs a statement with bound values; answers the rows it changed.
long long Execute(soci::session& session, const std::string& sql, TBinder& binder);

// Runs a query with bound values and hands each row, as the types say, to
// `each` as it is read; the vector is reused for the next row.
void QueryEach(soci::session& session, const std::string& sql, TBinder& binder,
               const std::vector<TFieldType>& types,
               const std::function<void(std::vector<TValue>&)>& each);

// Runs a query with bound values and answers every row, each as the types say.
std::vector<std::vector<TValue>> Query(soci::session& session, const std::string& sql,
                                       TBinder& binder, const std::vector<TFieldType>& types);

}  // namespace vl
