/*
 * Converts TValue variants to text and numbers, checks values against field limits, and runs SQL
 * through SOCI with bound values. TBinder collects values as slots and hands out ":pN"
 * placeholders. Execute and QueryEach get the slot order from Order, then Prepared reuses or
 * builds a soci::statement cached per session and SQL text, copies the values into its bound
 * variables, and the statement runs. On failure the cached statement is dropped, a lost connection
 * is marked for the pool through hooks registered when this file is initialized, and
 * RethrowStatementError throws a TDBError carrying the SQL and a loggable rendering of the values.
 * ReadValue converts each fetched column to the field type asked for.
 */
#include "server/data/DBValues.h"
#include "server/data/TableChanges.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "common/Amounts.h"
#include "common/IniFiles.h"
#include "common/TextRoutines.h"

namespace vl {

// A monostate stands for null.
bool IsNull(const TValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

// A double keeps 15 significant digits, so 0.1 gives "0.1" and 1e20 gives "1e+20". Null gives
// empty text.
std::string AsText(const TValue& v) {
    if (auto s = std::get_if<std::string>(&v))
        return *s;
    if (auto i = std::get_if<long long>(&v))
        return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", *d);
        return text;
    }
    return {};
}

// A double is truncated toward zero. Text must be a whole number after trimming, so " 42 " gives
// 42 while "12x" gives 0, as null does.
long long AsInt64(const TValue& v) {
    if (auto i = std::get_if<long long>(&v))
        return *i;
    if (auto d = std::get_if<double>(&v)) {
        // Beyond the range (and NaN) the nearest end, never undefined.
        if (!(*d > -9.2e18))
            return std::numeric_limits<long long>::min();
        if (*d >= 9.2e18)
            return std::numeric_limits<long long>::max();
        return static_cast<long long>(*d);
    }
    long long value = 0;
    if (auto s = std::get_if<std::string>(&v)) {
        auto text = Trim(*s);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size())
            value = 0;
    }
    return value;
}

// Text goes through TryStrToInt. Other values are clamped to the int range, so 5e9 gives
// 2147483647.
int AsInteger(const TValue& v) {
    if (std::holds_alternative<std::string>(v)) {
        int value = 0;
        TryStrToInt(std::get<std::string>(v), value);
        return value;
    }
    return static_cast<int>(std::clamp<long long>(AsInt64(v), std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// stod reads a leading number and ignores the rest, so "3.5kg" gives 3.5. Text with no number
// makes stod throw, which gives 0, as null does.
double AsDouble(const TValue& v) {
    if (auto d = std::get_if<double>(&v))
        return *d;
    if (auto i = std::get_if<long long>(&v))
        return static_cast<double>(*i);
    if (auto s = std::get_if<std::string>(&v)) {
        try {
            return std::stod(*s);
        } catch (...) {
        }
    }
    return 0;
}

// An amount field's non-null value must be finite and from 0 to kMaxAmount. The value shown in the
// message is cut to 24 characters followed by "...".
void CheckFits(const TTableDef& table, const TFieldDef& field, const TValue& value) {
    if (auto text = std::get_if<std::string>(&value))
        CheckFieldFits(table, field, *text);
    if (field.IsAmount && !IsNull(value)) {
        const double amount = AsDouble(value);
        if (!std::isfinite(amount) || amount < 0 || amount > kMaxAmount) {
            const std::string shown = AsText(value);
            throw TFieldTooLong("The field " + table.Name + "." + field.Name +
                                " holds an amount from 0 to " + kMaxAmountText + ", not " +
                                (shown.size() > 24 ? shown.substr(0, 24) + "..." : shown));
        }
    }
}

// Beyond CheckFits, a Double field's non-null value is checked too. A balance field accepts plus
// or minus kMaxAmount, and any other Double field accepts any finite number. fabs of NaN fails the
// comparison, so NaN is refused as a balance too.
void CheckAdministratorValue(const TTableDef& table, const TFieldDef& field, const TValue& value) {
    CheckFits(table, field, value);
    if (field.Type != TFieldType::Double || IsNull(value))
        return;
    const double number = AsDouble(value);
    const bool inBound = field.IsBalance ? std::fabs(number) <= kMaxAmount : std::isfinite(number);
    if (!inBound) {
        const std::string shown = AsText(value);
        throw TFieldTooLong("The field " + table.Name + "." + field.Name + " holds " +
                            (field.IsBalance ? std::string("an amount from -") + kMaxAmountText +
                                                   " to " + kMaxAmountText
                                             : std::string("a finite number")) +
                            ", not " + (shown.size() > 24 ? shown.substr(0, 24) + "..." : shown));
    }
}

namespace {

// Two uppercase hex digits per byte, so bytes 0x0A 0xFF give "0AFF". Used for MySQL blobs, which
// Add wraps in UNHEX.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, hence the offsets.
std::string TimeText(const std::tm& t) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The number is the slot count after the push, so the first value gets ":p1". A null blob keeps
// the plain placeholder.
std::string TBinder::Add(const TFieldDef& field, const TValue& value) {
    slots_.push_back({field.Type, value, field.Secret});
    std::string name = ":p" + std::to_string(slots_.size());
    // MySQL's client escapes bound text as a C string, so bytes travel as hex.
    if (field.Type == TFieldType::Blob && kind_ == TDBKind::MySQL && !IsNull(value)) {
        return "UNHEX(" + name + ")";
    }
    return name;
}

// The field type comes from the held alternative; text and null are bound as Text under an empty
// field name.
std::string TBinder::Add(const TValue& value) {
    TFieldType type = std::holds_alternative<long long>(value) ? TFieldType::Integer
                      : std::holds_alternative<double>(value)  ? TFieldType::Double
                                                               : TFieldType::Text;
    return Add(TFieldDef{"", type}, value);
}

// A std::set yields its values sorted and distinct. An empty set gives empty text.
std::string TBinder::AddList(const std::set<std::string>& values) {
    std::string list;
    for (const std::string& v : values) {
        list += (list.empty() ? "" : ", ") + Add(TValue(v));
    }
    return list;
}

// Each ":p" followed by digits gives the slot index n-1, in the order the placeholders appear.
// With two slots, a text using ":p2 ... :p1" gives {1, 0}. A ":p" without digits is skipped, and a
// number outside 1 to the slot count throws.
std::vector<size_t> TBinder::Order(const std::string& sql) const {
    std::vector<size_t> order;
    for (size_t at = sql.find(":p"); at != std::string::npos; at = sql.find(":p", at + 2)) {
        size_t end = at + 2;
        while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9')
            ++end;
        if (end == at + 2)
            continue;
        size_t n = std::stoul(sql.substr(at + 2, end - at - 2));
        if (n == 0 || n > slots_.size()) {
            throw std::logic_error("a placeholder without a value: " + sql.substr(at, end - at));
        }
        order.push_back(n - 1);
    }
    if (order.empty()) {
        // A text with placeholders of its own names binds in the order added.
        for (size_t i = 0; i < slots_.size(); ++i)
            order.push_back(i);
        return order;
    }
    // The placeholders found must equal the slots in number.
    if (order.size() != slots_.size()) {
        throw std::logic_error("values and placeholders differ in number");
    }
    return order;
}

namespace {

// The three C++ kinds bound to SOCI. Blob, DateTime and text fields are all bound as text.
enum class TStorage { Text, Integer, Double };

TStorage StorageOf(TFieldType type) {
    return type == TFieldType::Integer  ? TStorage::Integer
           : type == TFieldType::Double ? TStorage::Double
                                        : TStorage::Text;
}

// A statement prepared once per connection and SQL text, run again with new
// values: preparing is a large part of a short statement's cost.
struct TPrepared {
    // The signature a cached entry must match: the same SQL with different kinds is prepared anew.
    std::vector<TStorage> kinds;  // per bind position
    // Deques, because SOCI keeps references to these bound variables, and push_back on a deque
    // does not move the elements already there.
    std::deque<std::string> texts;
    std::deque<long long> ints;
    std::deque<double> doubles;
    std::deque<soci::indicator> indicators;
    // Receives each fetched row of a query.
    soci::row row;
    std::unique_ptr<soci::statement> st;
};

using TPreparedMap = std::unordered_map<std::string, std::unique_ptr<TPrepared>>;
// Reaching this count clears the whole map rather than evicting one entry.
constexpr size_t kMaxPrepared = 256;  // per connection; texts made from conditions vary

// Held only while the outer maps below are looked up or changed.
std::mutex g_preparedMutex;
std::unordered_map<const soci::session*, TPreparedMap> g_prepared;
// Connections a statement lost; true when it lost it after a long wait.
std::unordered_map<const soci::session*, bool> g_lost;

void MarkLost(const soci::session& session, const std::exception& failure,
              std::chrono::steady_clock::time_point started) {
    const bool timedOut = IsTimeOut(failure, started);
    std::lock_guard lock(g_preparedMutex);
    // The first mark inserts false and ORs in this loss, so one timed-out loss keeps the mark true
    // until it is taken.
    g_lost[&session] |= timedOut;
}

TPreparedMap& PreparedOf(const soci::session& session) {
    std::lock_guard lock(g_preparedMutex);
    // Creates an empty map on first use. References to unordered_map elements survive other
    // sessions' inserts, so the reference stays valid until ForgetPrepared erases it.
    return g_prepared[&session];
}

}  // namespace

// Both maps are keyed by the session's address, so a later session at the same address would
// otherwise find these entries.
void ForgetPrepared(const soci::session& session) {
    std::lock_guard lock(g_preparedMutex);
    g_prepared.erase(&session);
    g_lost.erase(&session);
}

// Reads and clears the mark, so a second call reports No.
TLostConnection TakeLostConnection(const soci::session& session) {
    std::lock_guard lock(g_preparedMutex);
    auto found = g_lost.find(&session);
    if (found == g_lost.end()) {
        return TLostConnection::No;
    }
    const bool timedOut = found->second;
    g_lost.erase(found);
    return timedOut ? TLostConnection::TimedOut : TLostConnection::Lost;
}

namespace {
// The pool below knows nothing of statements: it is told, before any
// connection is made, how to ask for a connection's mark and forget it.
[[maybe_unused]] const bool g_poolHooked =
    (SetConnectionHooks({&TakeLostConnection, &ForgetPrepared}), true);
}  // namespace

// Any exception is rethrown unchanged after a lost connection is marked; started lets IsTimeOut
// judge how long the statements waited.
void RunMarked(soci::session& session, const std::function<void()>& statements) {
    const auto started = std::chrono::steady_clock::now();
    try {
        statements();
    } catch (const std::exception& e) {
        if (LostConnection(e)) {
            MarkLost(session, e, started);
        }
        throw;
    }
}

namespace {

// A text as the log shows it: in quotes, control bytes escaped (the log has
// one line per event), cut to its first characters with its full length.
void AppendLoggedText(std::string& out, const std::string& text) {
    // Characters are counted by UTF-8 lead bytes, which skip the continuation bytes of the form
    // 10xxxxxx. The cut therefore falls before the lead byte of character kLoggedTextChars + 1 and
    // never splits a character. Quotes and backslashes are escaped with a backslash, and control
    // bytes become "\xHH", so a newline becomes "\x0A".
    static const char* digits = "0123456789ABCDEF";
    out += '"';
    size_t characters = 0, i = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80 && characters++ == kLoggedTextChars)
            break;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    // Only a cut text gets the ellipsis and its full length in characters.
    if (i < text.size()) {
        out += "… (" + std::to_string(Utf8Length(text)) + " characters)";
    }
}

}  // namespace

namespace {

// Only MySQL name fields are compared in a folded form; other kinds and fields use the column and
// text as they are.
bool FoldedByServer(TDBKind kind, const TFieldDef& field) {
    return kind == TDBKind::MySQL && field.IsName;
}

}  // namespace

std::string NameColumn(TDBKind kind, const std::string& column, const TFieldDef& field) {
    return FoldedByServer(kind, field) ? column + kFoldedSuffix : column;
}

std::string NameText(TDBKind kind, const TFieldDef& field, const std::string& text) {
    return FoldedByServer(kind, field) ? LowerCaseAscii(text) : text;
}

// A null value, or a field that isn't folded, is compared as it is against the plain column.
// Otherwise the text is lower-cased to match the folded column.
std::string NameEquals(TBinder& binder, const std::string& column, const TFieldDef& field,
                       const TValue& value) {
    if (!FoldedByServer(binder.Kind(), field) || IsNull(value)) {
        return column + " = " + binder.Add(field, value);
    }
    return NameColumn(binder.Kind(), column, field) + " = " +
           binder.Add(field, LowerCaseAscii(AsText(value)));
}

std::string BoundValuesText(const TBinder& binder, const std::string& sql) {
    // Statements of this layer name their values :p1, :p2, ... by slot; texts
    // with names of their own bind them in the order added.
    const bool numbered = sql.find(":p1") != std::string::npos;
    std::string out;
    for (size_t i = 0; i < binder.slots_.size(); ++i) {
        const TBinder::Slot& slot = binder.slots_[i];
        out += (i ? ", " : "") + std::string(numbered ? ":p" : "#") + std::to_string(i + 1) + "=";
        // Null is checked before Secret, so a null secret still shows as null, and Secret before
        // Blob, so a secret blob does not show its size.
        if (IsNull(slot.Value)) {
            out += "null";
        } else if (slot.Secret) {
            out += "<hidden>";
        } else if (slot.Type == TFieldType::Blob) {
            // Appended: "<" + std::string is a false -Wrestrict at -O3 (GCC 12).
            out.append("<").append(std::to_string(AsText(slot.Value).size())).append(" bytes>");
        } else if (auto text = std::get_if<std::string>(&slot.Value)) {
            AppendLoggedText(out, *text);
        } else {
            out += AsText(slot.Value);
        }
    }
    return out;
}

// Must be called inside a catch block, since the bare throw rethrows the exception being handled.
// Only soci_error is replaced, by a TDBError; any other exception leaves unchanged.
void RethrowStatementError(const soci::session& session, const std::string& sql,
                           const TBinder& binder, std::chrono::steady_clock::time_point started) {
    try {
        throw;
    } catch (const soci::soci_error& e) {
        if (LostConnection(e)) {
            MarkLost(session, e, started);
        }
        // The database's own text without the library's context, which holds
        // every bound value whole.
        std::string text = e.get_error_message();
        // The database's message is cut to 1024 bytes before the SQL and values are appended.
        if (text.size() > 1024) {
            text.resize(1024);
        }
        text += " while running \"" + sql + "\"";
        if (!binder.Slots().empty()) {
            text += " with " + BoundValuesText(binder, sql);
        }
        throw TDBError(text);
    }
}

namespace {

// The statement of this text on this connection, with the binder's values in
// its bound variables.
TPrepared& Prepared(soci::session& session, const std::string& sql, const TBinder& binder,
                    const std::vector<size_t>& order,
                    const std::vector<std::pair<TFieldType, const TValue*>>& slots, TDBKind kind,
                    bool query) {
    // The storage kinds in placeholder order, so bound variable i matches the i-th placeholder.
    std::vector<TStorage> kinds;
    for (size_t index : order)
        kinds.push_back(StorageOf(slots[index].first));
    TPreparedMap& map = PreparedOf(session);
    auto found = map.find(sql);
    // A missing entry or a different kind signature builds a new statement. It binds one indicator
    // and one variable per position in that order, binds the row for a query, then runs alloc,
    // prepare and define_and_bind.
    if (found == map.end() || !found->second || found->second->kinds != kinds) {
        if (map.size() >= kMaxPrepared) {
            map.clear();
        }
        auto fresh = std::make_unique<TPrepared>();
        fresh->kinds = kinds;
        fresh->st = std::make_unique<soci::statement>(session);
        for (TStorage k : kinds) {
            fresh->indicators.push_back(soci::i_ok);
            soci::indicator& ind = fresh->indicators.back();
            switch (k) {
                case TStorage::Integer:
                    fresh->ints.push_back(0);
                    fresh->st->exchange(soci::use(fresh->ints.back(), ind));
                    break;
                case TStorage::Double:
                    fresh->doubles.push_back(0);
                    fresh->st->exchange(soci::use(fresh->doubles.back(), ind));
                    break;
                case TStorage::Text:
                    fresh->texts.emplace_back();
                    fresh->st->exchange(soci::use(fresh->texts.back(), ind));
                    break;
            }
        }
        if (query)
            fresh->st->exchange(soci::into(fresh->row));
        fresh->st->alloc();
        fresh->st->prepare(sql);
        fresh->st->define_and_bind();
        map[sql] = std::move(fresh);
    }
    TPrepared& prepared = *map[sql];
    // Each deque holds only its own kind, in position order, so the three iterators advance in
    // step with kinds.
    auto text = prepared.texts.begin();
    auto integer = prepared.ints.begin();
    auto real = prepared.doubles.begin();
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& [type, value] = slots[order[i]];
        // A null value gets the i_null indicator; its variable still receives the converted value,
        // 0 or empty text.
        prepared.indicators[i] = IsNull(*value) ? soci::i_null : soci::i_ok;
        switch (prepared.kinds[i]) {
            case TStorage::Integer:
                *integer++ = AsInt64(*value);
                break;
            case TStorage::Double:
                *real++ = AsDouble(*value);
                break;
            case TStorage::Text:
                *text++ = type == TFieldType::Blob && kind == TDBKind::MySQL ? Hex(AsText(*value))
                                                                             : AsText(*value);
                break;
        }
    }
    (void)binder;
    return prepared;
}

// The next run of this text after a failure prepares the statement anew.
void DropPrepared(const soci::session& session, const std::string& sql) {
    PreparedOf(session).erase(sql);
}

}  // namespace

// A null column gives a monostate. Otherwise the value is converted to the field type asked for,
// whatever type SOCI reports.
TValue ReadValue(const soci::row& row, size_t i, TFieldType type,
                 soci::statement* sqliteStatement) {
    if (row.get_indicator(i) == soci::i_null) {
        return {};
    }
    const soci::data_type dt = row.get_properties(i).get_data_type();
    // SOCI holds a column SQLite declares INTEGER as an int: the low 32 bits
    // of what SQLite stores. The statement still stands on the row it fetched.
    auto asInt = [&]() -> long long {
        if (sqliteStatement != nullptr) {
            auto* backend =
                static_cast<soci::sqlite3_statement_backend*>(sqliteStatement->get_backend());
            if (backend->stmt_ != nullptr) {
                return sqlite_api::sqlite3_column_int64(backend->stmt_, static_cast<int>(i));
            }
        }
        return row.get<int>(i);
    };
    auto asDouble = [&]() -> double {
        switch (dt) {
            case soci::dt_double:
                return row.get<double>(i);
            case soci::dt_integer:
                return static_cast<double>(asInt());
            case soci::dt_long_long:
                return static_cast<double>(row.get<long long>(i));
            case soci::dt_unsigned_long_long:
                return static_cast<double>(row.get<unsigned long long>(i));
            default:
                return AsDouble(row.get<std::string>(i));
        }
    };
    // Whole numbers as they are: a sum of a 32-bit column exceeds 32 bits, and
    // a double holds 64-bit numbers only up to 2^53.
    auto asInteger = [&]() -> long long {
        switch (dt) {
            case soci::dt_integer:
                return asInt();
            case soci::dt_long_long:
                return row.get<long long>(i);
            case soci::dt_unsigned_long_long:
                // An unsigned value above the long long range is clamped to its maximum.
                return static_cast<long long>(std::min<unsigned long long>(
                    row.get<unsigned long long>(i), std::numeric_limits<long long>::max()));
            case soci::dt_string: {
                // MySQL's DECIMAL sums come as text.
                const std::string text = row.get<std::string>(i);
                long long whole = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
                if (ec == std::errc() && end == text.data() + text.size())
                    return whole;
                // Text that isn't a whole number, such as "12.00", is read as a double and
                // truncated by AsInt64.
                return AsInt64(TValue(AsDouble(TValue(text))));
            }
            default:
                return AsInt64(TValue(asDouble()));
        }
    };
    // A date-time that SOCI reports as a date is formatted by TimeText; any other is taken as the
    // database's text. A text field reads strings, blobs and XML as they are and numbers through
    // AsText, so an integer 7 gives "7".
    switch (type) {
        case TFieldType::Integer:
            return asInteger();
        case TFieldType::Double:
            return asDouble();
        case TFieldType::DateTime:
            if (dt == soci::dt_date) {
                return TimeText(row.get<std::tm>(i));
            }
            return row.get<std::string>(i);
        default:
            switch (dt) {
                case soci::dt_string:
                case soci::dt_blob:
                case soci::dt_xml:
                    return row.get<std::string>(i);
                case soci::dt_date:
                    return TimeText(row.get<std::tm>(i));
                default:
                    return AsText(TValue(asDouble()));
            }
    }
}

// Order runs before the try, so a placeholder mismatch throws its logic_error without dropping a
// cached statement. The result is the affected row count.
long long Execute(soci::session& session, const std::string& sql, TBinder& binder) {
    NoteWrite(session, sql);
    const auto order = binder.Order(sql);
    const auto started = std::chrono::steady_clock::now();
    try {
        TPrepared& p = Prepared(session, sql, binder, order, binder.Slots(), binder.Kind(), false);
        p.st->execute(true);
        return p.st->get_affected_rows();
    } catch (...) {
        DropPrepared(session, sql);
        RethrowStatementError(session, sql, binder, started);
    }
}

// execute(true) fetches the first row and reports whether one came. The values vector is reused
// for each row, so each may move from it. Only the first types.size() columns are read. An
// exception from each is also caught, drops the statement and is rethrown unchanged.
void QueryEach(soci::session& session, const std::string& sql, TBinder& binder,
               const std::vector<TFieldType>& types,
               const std::function<void(std::vector<TValue>&)>& each) {
    const auto order = binder.Order(sql);
    const auto started = std::chrono::steady_clock::now();
    try {
        TPrepared& p = Prepared(session, sql, binder, order, binder.Slots(), binder.Kind(), true);
        if (p.st->execute(true)) {
            soci::statement* sqlite = binder.Kind() == TDBKind::SQLite ? p.st.get() : nullptr;
            std::vector<TValue> values;
            do {
                values.clear();
                for (size_t i = 0; i < types.size() && i < p.row.size(); ++i) {
                    values.push_back(ReadValue(p.row, i, types[i], sqlite));
                }
                each(values);
            } while (p.st->fetch());
        }
    } catch (...) {
        DropPrepared(session, sql);
        RethrowStatementError(session, sql, binder, started);
    }
}

// Keeps every row in memory; QueryEach serves rows read one at a time.
std::vector<std::vector<TValue>> Query(soci::session& session, const std::string& sql,
                                       TBinder& binder, const std::vector<TFieldType>& types) {
    std::vector<std::vector<TValue>> rows;
    QueryEach(session, sql, binder, types,
              [&](std::vector<TValue>& values) { rows.push_back(std::move(values)); });
    return rows;
}

}  // namespace vl
