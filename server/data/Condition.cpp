/*
 * Turns a client's condition text into a TCondition for one table, and builds such conditions
 * directly for the program's own filters. TConditionParser keeps the unread text and one lookahead
 * token: Advance lexes the next token, and the recursive-descent methods Or, And, Not and
 * Comparison append SQL to out_.sql_ while values go to out_.params_ through AddValue. Values
 * never enter the SQL text. Only field names from the table, fixed keywords, parentheses and the
 * six lexed operators do, with a kSlot byte where each value goes. Render later replaces each slot
 * with the binder's placeholder for the next value in order, and turns each marked name column
 * into NameColumn for the binder's database kind, so one condition can be rendered for many
 * statements.
 */
#include "server/data/Condition.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/TextRoutines.h"

namespace vl {

namespace {

// Advance rejects control characters outside quotes, and quoted text goes only into params_, so in
// a parsed condition this byte reaches sql_ only as a slot.
constexpr char kSlot = '\x01';
// Around a name column's name: the kind decides how it is compared (NameColumn).
constexpr char kNameColumn = '\x02';
// Parse checks this before reading any token, so an oversized text is rejected without being
// lexed.
constexpr size_t kMaxText = 256 * 1024;  // a condition of ~10,000 terms
// Only Not checks the depth, and each "(" or "not" adds one. The 64th nesting is still allowed;
// the 65th throws, which bounds the parser's recursion.
constexpr int kMaxDepth = 64;
// AddValue throws once params_ already holds this many values; only parsed conditions count
// against it.
constexpr size_t kMaxValues = 10000;
// Opens and closes a time-stamp literal; Advance takes everything between the two markers as the
// stamp's text.
const char* const kMarker = "$#$";

// The field as a comparison names it.
std::string Column(const TFieldDef& field) {
    if (!field.IsName) {
        return field.Name;
    }
    return std::string(1, kNameColumn).append(field.Name).append(1, kNameColumn);
}

// A LIKE pattern's value: text of any length.
TFieldDef LikeField(const TFieldDef& field) {
    // The pattern, with its added "!" escapes and "%" wildcards, can be longer than the column, so
    // the value is bound as Text without the field's length. Secret and IsName are kept so the
    // pattern is hidden in logs like the field and folded like a name column.
    TFieldDef like{field.Name, TFieldType::Text, 0, field.Secret};
    like.IsName = field.IsName;
    return like;
}

// Text matched literally by LIKE ... ESCAPE '!'.
std::string Escaped(std::string_view raw) {
    std::string out;
    for (char c : raw) {
        if (c == '!' || c == '%' || c == '_') {
            out += '!';
        }
        out += c;
    }
    return out;
}

// The bound pattern of a like literal: "%" or "*" at either end is a wildcard,
// everything else is matched literally (escaped with "!").
std::string LikePattern(std::string_view raw) {
    bool lead = false, trail = false;
    if (!raw.empty() && (raw.front() == '%' || raw.front() == '*')) {
        lead = true;
        raw.remove_prefix(1);
    }
    if (!raw.empty() && (raw.back() == '%' || raw.back() == '*')) {
        trail = true;
        raw.remove_suffix(1);
    }
    std::string out = (lead ? "%" : "") + Escaped(raw);
    if (trail) {
        out += '%';
    }
    return out;
}

// Consumes between digitsMin and digitsMax leading digits and leaves s untouched on failure. Nine
// digits at most keeps value within int.
bool ReadNumber(std::string_view& s, int digitsMin, int digitsMax, int& value) {
    int n = 0;
    value = 0;
    while (n < digitsMax && n < static_cast<int>(s.size()) &&
           std::isdigit(static_cast<unsigned char>(s[n]))) {
        value = value * 10 + (s[n] - '0');
        ++n;
    }
    if (n < digitsMin) {
        return false;
    }
    s.remove_prefix(n);
    return true;
}

// Consumes c only when it is the next character.
bool Skip(std::string_view& s, char c) {
    if (!s.empty() && s.front() == c) {
        s.remove_prefix(1);
        return true;
    }
    return false;
}

// "yyyy-mm-dd[ hh:mm[:ss]]" (or with "/") as "yyyy-mm-dd hh:mm:ss".
std::string TimeStamp(std::string_view text) {
    std::string_view s = Trim(text);
    int y, mo, d, h = 0, mi = 0, se = 0;
    bool ok = ReadNumber(s, 4, 4, y) && (Skip(s, '-') || Skip(s, '/')) && ReadNumber(s, 1, 2, mo) &&
              (Skip(s, '-') || Skip(s, '/')) && ReadNumber(s, 1, 2, d);
    if (ok && !s.empty()) {
        ok = (Skip(s, ' ') || Skip(s, 'T')) && ReadNumber(s, 1, 2, h) && Skip(s, ':') &&
             ReadNumber(s, 1, 2, mi);
        if (ok && Skip(s, ':')) {
            ok = ReadNumber(s, 1, 2, se);
            if (ok && Skip(s, '.')) {  // fractions of a second are dropped
                int ignored;
                ok = ReadNumber(s, 1, 9, ignored);
            }
        }
        ok = ok && s.empty();
    }
    if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) {
        throw TConditionError("\"" + std::string(text) + "\" is not a time stamp");
    }
    // The year has four digits and the other parts at most two, so the 19-character result fits.
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, se);
    return out;
}

enum class TTok { End, Word, Text, Number, Stamp, Op, Open, Close };

// A bracketed word has Bracketed set, so IsWord never matches it; "[or]" can therefore name a
// field that is spelled like a keyword.
struct TToken {
    TTok Kind = TTok::End;
    std::string Text;  // the word, the unquoted text, the number or the operator
    bool Bracketed = false;
};

}  // namespace

// A friend of TCondition that fills out_ directly. Each grammar method expects tok_ to hold its
// first token on entry and leaves tok_ at the first token after what it consumed.
class TConditionParser {
  public:
    TConditionParser(std::string_view text, const TTableDef& table) : s_(text), table_(table) {}

    // Empty or blank text, or "where" alone, leaves sql_ empty, and IsAll then means every row.
    // Anything the grammar does not consume stops at the final check.
    TCondition Parse() {
        if (s_.size() > kMaxText) {
            throw TConditionError("the condition is too long");
        }
        Advance();
        if (IsWord("where")) {
            Advance();
        }
        if (tok_.Kind != TTok::End) {
            Or(0);
        }
        if (tok_.Kind != TTok::End) {
            throw TConditionError("unexpected \"" + tok_.Text + "\"");
        }
        return std::move(out_);
    }

  private:
    // The keyword is compared case-insensitively in ASCII, so "AND" and "And" both match; a
    // bracketed word never does.
    bool IsWord(const char* w) const {
        return tok_.Kind == TTok::Word && !tok_.Bracketed && SameTextAscii(tok_.Text, w);
    }

    void Expect(bool ok, const char* what) {
        if (!ok) {
            throw TConditionError(
                std::string("expected ") + what +
                (tok_.Kind == TTok::End ? " at the end" : " before \"" + tok_.Text + "\""));
        }
    }

    // OR binds loosest, then AND, then NOT, and the SQL keeps the same shape. "a = 1 or b = 2 and
    // c = 3" becomes "a = ? OR b = ? AND c = ?", which the database groups the same way.
    void Or(int depth) {
        And(depth);
        while (IsWord("or")) {
            Advance();
            out_.sql_ += " OR ";
            And(depth);
        }
    }

    void And(int depth) {
        Not(depth);
        while (IsWord("and")) {
            Advance();
            out_.sql_ += " AND ";
            Not(depth);
        }
    }

    // Depth is checked here because every nesting passes through Not.
    void Not(int depth) {
        if (depth > kMaxDepth) {
            throw TConditionError("the condition is nested too deeply");
        }
        if (IsWord("not")) {
            Advance();
            out_.sql_ += "NOT ";
            Not(depth + 1);
        } else if (tok_.Kind == TTok::Open) {
            Advance();
            out_.sql_ += "(";
            Or(depth + 1);
            Expect(tok_.Kind == TTok::Close, "\")\"");
            Advance();
            out_.sql_ += ")";
        } else {
            Comparison();
        }
    }

    void Comparison() {
        // An unbracketed keyword cannot stand as a field name, so "and = 1" throws here.
        Expect(tok_.Kind == TTok::Word && !IsKeyword(), "a field name");
        const TFieldDef* field = table_.Field(tok_.Text);
        if (field == nullptr) {
            throw TConditionError("no field \"" + tok_.Text + "\" in " + table_.Name);
        }
        // Blob columns are refused before any operator is read.
        if (field->Type == TFieldType::Blob) {
            throw TConditionError("the field " + field->Name + " cannot be compared");
        }
        Advance();
        if (IsWord("is")) {
            Advance();
            bool negated = IsWord("not");
            if (negated)
                Advance();
            Expect(IsWord("null"), "\"null\"");
            Advance();
            out_.sql_ += field->Name + (negated ? " IS NOT NULL" : " IS NULL");
            return;
        }
        // Outside "is not null", a "not" after the field must be followed by "like"; "f not = 1"
        // throws.
        bool negated = IsWord("not");
        if (negated) {
            Advance();
            Expect(IsWord("like"), "\"like\"");
        }
        if (IsWord("like")) {
            Advance();
            Expect(tok_.Kind == TTok::Text, "a quoted like pattern");
            // This check runs after the pattern token is confirmed, so a missing pattern is
            // reported before a wrong field type.
            if (field->Type != TFieldType::Text && field->Type != TFieldType::Memo) {
                throw TConditionError("like needs a text field, not " + field->Name);
            }
            out_.sql_ +=
                Column(*field) + (negated ? " NOT LIKE " : " LIKE ") + kSlot + " ESCAPE '!'";
            AddValue(LikeField(*field), LikePattern(tok_.Text));
            Advance();
            return;
        }
        Expect(tok_.Kind == TTok::Op, "a comparison");
        // The lexer yields only "=", "<", ">", "<=", ">=" or "<>" as an operator, so op is one of
        // these six.
        const std::string op = tok_.Text;
        Advance();
        out_.sql_ += Column(*field) + " " + op + " " + kSlot;
        // Literal reads the current token; the Advance after it moves past that literal.
        AddValue(*field, Literal(*field));
        Advance();
    }

    // The field's type decides how the literal is bound. Quoted text for a number field is parsed
    // as a number, and for a date-time field as a stamp. A bare number for a text field is bound
    // as its own text, so "code = 007" binds "007". A bare number never compares with a date-time
    // field.
    TValue Literal(const TFieldDef& field) {
        switch (tok_.Kind) {
            case TTok::Stamp:
                if (field.Type != TFieldType::DateTime) {
                    throw TConditionError(
                        "a time stamp compares only with a date-time field, not " + field.Name);
                }
                return TimeStamp(tok_.Text);
            case TTok::Text:
                switch (field.Type) {
                    case TFieldType::DateTime:
                        return TimeStamp(tok_.Text);
                    case TFieldType::Integer:
                    case TFieldType::Double:
                        return Number(tok_.Text, field);
                    default:
                        return tok_.Text;
                }
            case TTok::Number:
                if (field.Type == TFieldType::DateTime) {
                    throw TConditionError("a number does not compare with " + field.Name);
                }
                if (field.Type == TFieldType::Integer || field.Type == TFieldType::Double) {
                    return Number(tok_.Text, field);
                }
                return tok_.Text;
            default:
                // Expect(false, ...) always throws; the return only satisfies the compiler.
                Expect(false, "a quoted text, a number or a time stamp");
                return {};
        }
    }

    // strtod also accepts hex, exponents, "inf" and "nan", so any of those letters throws: "1e3"
    // is refused. An Integer field then needs a whole value. "3.0" gives 3, while "3.5" throws. A
    // field that isn't wide accepts -2147483648 to 2147483647, so "2147483648" throws. A wide
    // field accepts plus or minus 2^53.
    static TValue Number(const std::string& text, const TFieldDef& field) {
        std::string_view t = Trim(text);
        std::string s(t);
        char* end = nullptr;
        double d = s.empty() ? 0 : std::strtod(s.c_str(), &end);
        if (s.empty() || end != s.c_str() + s.size() || s.find_first_of("xXeEnNiI") != s.npos) {
            throw TConditionError("\"" + text + "\" is not a number for " + field.Name);
        }
        if (field.Type == TFieldType::Integer) {
            // A wide field's numbers within what a double holds exactly.
            const double bound = field.Wide ? 9007199254740992.0 : 2147483648.0;
            if (d != std::trunc(d) || d < -bound || d > bound - (field.Wide ? 0 : 1)) {
                throw TConditionError("\"" + text + "\" is not a whole number for " + field.Name);
            }
            return static_cast<long long>(d);
        }
        return d;
    }

    // The count is checked before the value is stored.
    void AddValue(const TFieldDef& field, TValue value) {
        if (out_.params_.size() >= kMaxValues) {
            throw TConditionError("the condition has too many values");
        }
        out_.params_.emplace_back(field, std::move(value));
    }

    // Used only in Comparison, so a keyword cannot be read as a field name unless it is bracketed.
    bool IsKeyword() const {
        for (const char* k : {"and", "or", "not", "like", "is", "null", "where"}) {
            if (IsWord(k))
                return true;
        }
        return false;
    }

    // Reads the next token into tok_.
    void Advance() {
        // Whitespace between tokens is skipped; a token at the end of the text leaves Kind End.
        while (!s_.empty() && (s_.front() == ' ' || s_.front() == '\t' || s_.front() == '\r' ||
                               s_.front() == '\n')) {
            s_.remove_prefix(1);
        }
        tok_ = TToken{};
        if (s_.empty()) {
            return;
        }
        const char c = s_.front();
        auto isIdent = [](char ch, bool first) {
            unsigned char u = static_cast<unsigned char>(ch);
            return std::isalpha(u) || ch == '_' || (!first && std::isdigit(u));
        };
        // The marker is checked first, since "$" is not allowed anywhere else.
        if (s_.substr(0, 3) == kMarker) {
            size_t end = s_.find(kMarker, 3);
            if (end == s_.npos) {
                throw TConditionError("a time stamp without its closing date marker");
            }
            tok_ = {TTok::Stamp, std::string(s_.substr(3, end - 3))};
            s_.remove_prefix(end + 3);
        } else if (c == '\'') {
            // A doubled quote inside quotes stands for one quote, so 'it''s' gives it's. Running
            // out of text before the closing quote throws.
            std::string text;
            size_t i = 1;
            for (;; ++i) {
                if (i >= s_.size()) {
                    throw TConditionError("a quoted text without its closing quote");
                }
                if (s_[i] == '\'') {
                    if (i + 1 < s_.size() && s_[i + 1] == '\'') {
                        text += '\'';
                        ++i;
                        continue;
                    }
                    break;
                }
                text += s_[i];
            }
            tok_ = {TTok::Text, std::move(text)};
            s_.remove_prefix(i + 1);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   ((c == '-' || c == '.') && s_.size() > 1 &&
                    std::isdigit(static_cast<unsigned char>(s_[1])))) {
            // A number may start with "-" or "." only when a digit follows. Any mix of digits and
            // dots is taken, and Number later rejects a text such as "1.2.3".
            size_t i = 1;
            while (i < s_.size() &&
                   (std::isdigit(static_cast<unsigned char>(s_[i])) || s_[i] == '.')) {
                ++i;
            }
            // A letter or "_" right after the digits throws, so "12abc" is not split into a number
            // and a word.
            if (i < s_.size() && isIdent(s_[i], false)) {
                throw TConditionError("\"" + std::string(s_.substr(0, i + 1)) +
                                      "\" is not a number");
            }
            tok_ = {TTok::Number, std::string(s_.substr(0, i))};
            s_.remove_prefix(i);
        } else if (isIdent(c, true)) {
            size_t i = 1;
            while (i < s_.size() && isIdent(s_[i], false)) {
                ++i;
            }
            tok_ = {TTok::Word, std::string(s_.substr(0, i))};
            s_.remove_prefix(i);
        } else if (c == '[') {
            // The name must be an identifier, so "[a b]" or "[]" throws. A missing "]" also
            // throws, before end is used.
            size_t end = s_.find(']');
            std::string_view name = end == s_.npos ? std::string_view() : s_.substr(1, end - 1);
            bool ok = !name.empty() && isIdent(name.front(), true);
            for (char ch : name)
                ok = ok && isIdent(ch, false);
            if (!ok) {
                throw TConditionError("a bracketed name must be a field name");
            }
            tok_ = {TTok::Word, std::string(name), true};
            s_.remove_prefix(end + 1);
        } else if (c == '(' || c == ')') {
            tok_ = {c == '(' ? TTok::Open : TTok::Close, std::string(1, c)};
            s_.remove_prefix(1);
        } else if (c == '=' || c == '<' || c == '>') {
            // "<>", "<=" and ">=" take two characters. Anything else takes one, so "==" becomes
            // two "=" tokens and the literal check then throws.
            size_t n = 1;
            if (s_.size() > 1 &&
                ((c == '<' && (s_[1] == '>' || s_[1] == '=')) || (c == '>' && s_[1] == '='))) {
                n = 2;
            }
            tok_ = {TTok::Op, std::string(s_.substr(0, n))};
            s_.remove_prefix(n);
        } else {
            // Everything else throws, including ";", "\"", ",", "*", "/" and a "-" that is not
            // followed by a digit, so "--" cannot open a comment.
            throw TConditionError("\"" + std::string(s_.substr(0, 1)) +
                                  "\" is not allowed in a condition");
        }
    }

    // A view of the text not yet read, which the caller's text must outlive; ParseCondition uses
    // the parser only within its own call.
    std::string_view s_;
    const TTableDef& table_;
    TToken tok_;
    TCondition out_;
};

// "1=0" is not empty, so IsAll is false and Where gives " WHERE 1=0".
TCondition TCondition::Nothing() {
    TCondition c;
    c.sql_ = "1=0";
    return c;
}

// Meant for the program's own field names, so an unknown field throws std::invalid_argument rather
// than TConditionError. The value is bound with the field's own definition, and no type check is
// made.
TCondition TCondition::Equals(const TTableDef& table, std::string_view field, const TValue& value) {
    const TFieldDef* f = table.Field(field);
    if (f == nullptr) {
        throw std::invalid_argument("no field " + std::string(field) + " in " + table.Name);
    }
    TCondition c;
    c.sql_ = Column(*f) + " = " + kSlot;
    c.params_.emplace_back(*f, value);
    return c;
}

// All of the text is matched literally anywhere in the field, with "%" added at both ends.
TCondition TCondition::Contains(const TTableDef& table, std::string_view field,
                                std::string_view text) {
    const TFieldDef* f = table.Field(field);
    if (f == nullptr) {
        throw std::invalid_argument("no field " + std::string(field) + " in " + table.Name);
    }
    TCondition c;
    c.sql_ = Column(*f) + " LIKE " + kSlot + " ESCAPE '!'";
    std::string pattern(1, '%');  // appended: "%" + text is a false -Wrestrict at -O3
    pattern += Escaped(text);
    pattern += '%';
    c.params_.emplace_back(LikeField(*f), std::move(pattern));
    return c;
}

// Each value is bound as text with the field's definition. {"a", "b"} gives "f IN (?, ?)" with two
// values in params_.
TCondition TCondition::AnyOf(const TTableDef& table, std::string_view field,
                             const std::vector<std::string>& values) {
    const TFieldDef* f = table.Field(field);
    if (f == nullptr) {
        throw std::invalid_argument("no field " + std::string(field) + " in " + table.Name);
    }
    // An empty list returns Nothing, since an empty "IN ()" list would be invalid SQL.
    if (values.empty()) {
        return Nothing();
    }
    TCondition c;
    c.sql_ = Column(*f) + " IN (";
    for (size_t i = 0; i < values.size(); ++i) {
        c.sql_ += (i ? ", " : "") + std::string(1, kSlot);
        c.params_.emplace_back(*f, values[i]);
    }
    c.sql_ += ")";
    return c;
}

// Values are added to binder in slot order, so the placeholders match params_. On MySQL a name
// field's text value is lower-cased by NameText, and its column, written between kNameColumn
// bytes, becomes NameColumn, so column and value are compared in the same folded form.
std::string TCondition::Render(TBinder& binder) const {
    std::string sql;
    // Reserves the raw length plus about four characters per placeholder.
    sql.reserve(sql_.size() + params_.size() * 4);
    size_t next = 0;
    std::string column;  // of a name, while its name is read
    // Flips at each kNameColumn byte. The characters between two of them are collected into
    // column, not copied, until the closing byte.
    bool inColumn = false;
    for (char c : sql_) {
        if (c == kSlot) {
            const auto& [field, value] = params_.at(next++);
            const auto* text = std::get_if<std::string>(&value);
            sql += text != nullptr ? binder.Add(field, NameText(binder.Kind(), field, *text))
                                   : binder.Add(field, value);
        } else if (c == kNameColumn) {
            if (inColumn) {
                TFieldDef name{column, TFieldType::Text};
                name.IsName = true;
                sql += NameColumn(binder.Kind(), column, name);
                column.clear();
            }
            inColumn = !inColumn;
        } else if (inColumn) {
            column += c;
        } else {
            sql += c;
        }
    }
    return sql;
}

// An all-rows condition gives an empty text, so the caller can append the result unconditionally.
std::string TCondition::Where(TBinder& binder) const {
    return IsAll() ? std::string() : " WHERE " + Render(binder);
}

// The parser refers to text only during this call.
TCondition ParseCondition(std::string_view text, const TTableDef& table) {
    return TConditionParser(text, table).Parse();
}

}  // namespace vl
