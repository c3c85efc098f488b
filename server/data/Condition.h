#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/data/DBValues.h"
#include "server/data/Schema.h"

namespace vl {

// A condition text outside the grammar below; it never reaches the database.
class TConditionError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A checked condition on the columns of one table: SQL text whose literals are
// bound values. Kept by the listing that made it and rendered anew for every
// statement that runs it.
class TCondition {
  public:
    TCondition() = default;

    // Every row.
    static TCondition All() { return {}; }
    // No row at all.
    static TCondition Nothing();
    // field = value, the value bound with the field's type.
    static TCondition Equals(const TTableDef& table, std::string_view field, const TValue& value);
    // field LIKE '%text%': the text matched literally anywhere in the field.
    static TCondition Contains(const TTableDef& table, std::string_view field,
                               std::string_view text);

    // field IN (values); no row for an empty list.
    static TCondition AnyOf(const TTableDef& table, std::string_view field,
                            const std::vector<std::string>& values);

    bool IsAll() const { return sql_.empty(); }
    // The SQL of the condition with its values added to binder; empty for all rows.
    std::string Render(TBinder& binder) const;
    // " WHERE <condition>", or empty text for all rows.
    std::string Where(TBinder& binder) const;

  private:
    friend class TConditionParser;
    // sql_ holds one '\x01' where each value goes, in the order of params_,
    // and a name column's name between two '\x02'.
    std::string sql_;
    std::vector<std::pair<TFieldDef, TValue>> params_;
};

// The one strict parser of every condition and filter text a client sends:
//
//   condition  := ["Where"] [or]
//   or         := and { "or" and }
//   and        := not { "and" not }
//   not        := "not" not | "(" or ")" | comparison
//   comparison := field ("=" | "<>" | "<" | ">" | "<=" | ">=") literal
//               | field ["not"] "like" 'pattern'
//               | field "is" ["not"] "null"
//   literal    := 'text with '' for a quote' | number | $#$time stamp$#$
//
// Keywords ignore letter case. A field is a column of the table (letter case
// ignored, optionally in brackets). A time stamp ("yyyy-mm-dd[ hh:mm[:ss]]",
// between date markers or quotes) compares only with a date-time field, and
// is bound as "yyyy-mm-dd hh:mm:ss". A like pattern keeps "%" or "*" at its
// start and at its end as wildcards; every other character, "_", "[" and "%"
// included, matches itself. Anything else (another statement, a comment, a
// subquery, a function, an unknown field, an unbalanced quote or bracket)
// throws TConditionError.
TCondition ParseCondition(std::string_view text, const TTableDef& table);

}  // namespace vl
