#pragma once

#include <soci/soci-backend.h>

#include <deque>
#include <set>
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
// number or double. The field's type tells how text is meant.
using TValue = std::variant<std::monostate, std::string, int, double>;
using TFieldValues = std::vector<std::pair<std::string, TValue>>;

bool IsNull(const TValue& v);
std::string AsText(const TValue& v);  // null gives empty text
int AsInteger(const TValue& v);       // text that is no number gives 0
double AsDouble(const TValue& v);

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
    struct Slot {
        TFieldType Type;
        TValue Value;
    };
    TDBKind kind_;
    std::vector<Slot> slots_;
};

// Reads column i of a fetched row as the field type says.
TValue ReadValue(const soci::row& row, size_t i, TFieldType type);

// Statements are prepared once per connection and SQL text; a connection
// that goes away must forget them first.
void ForgetPrepared(const soci::session& session);

// Runs a statement with bound values; answers the rows it changed.
long long Execute(soci::session& session, const std::string& sql, TBinder& binder);

// Runs a query with bound values and answers every row, each as the types say.
std::vector<std::vector<TValue>> Query(soci::session& session, const std::string& sql,
                                       TBinder& binder, const std::vector<TFieldType>& types);

}  // namespace vl
