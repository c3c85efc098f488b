/*
 * Converts between the loosely typed TValue variant and SOCI statements. TBinder hands out
 * numbered :pN placeholders while the SQL is built, then BindTo binds the values in the order the
 * placeholders appear, keeping each bound variable in its own vector. Execute and Query both bind
 * first, then allocate, prepare and execute. Query reads each row through ReadValue, which picks a
 * variant alternative from the expected field type and the column's reported data type; NULL maps
 * to monostate both ways.
 */
#include "server/DBValues.h"

#include <soci/soci.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "common/IniFiles.h"

namespace vl {

bool IsNull(const TValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

std::string AsText(const TValue& v) {
    if (auto s = std::get_if<std::string>(&v))
        return *s;
    if (auto i = std::get_if<int>(&v))
        return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) {
        char text[64];
        // %.15g keeps 15 significant digits without trailing zeros, so 0.5 prints as 0.5 and 1e20
        // as 1e+20.
        std::snprintf(text, sizeof text, "%.15g", *d);
        return text;
    }
    return {};
}

int AsInteger(const TValue& v) {
    if (auto i = std::get_if<int>(&v))
        return *i;
    // A double is truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto d = std::get_if<double>(&v))
        return static_cast<int>(*d);
    // Null, and text that does not parse as an integer, give 0.
    int value = 0;
    if (auto s = std::get_if<std::string>(&v))
        TryStrToInt(*s, value);
    return value;
}

double AsDouble(const TValue& v) {
    if (auto d = std::get_if<double>(&v))
        return *d;
    if (auto i = std::get_if<int>(&v))
        return *i;
    if (auto s = std::get_if<std::string>(&v)) {
        try {
            // stod reads a leading number and ignores what follows, so 12abc gives 12. Text with
            // no number falls through to 0.
            return std::stod(*s);
        } catch (...) {
        }
    }
    return 0;
}

namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Each byte becomes two upper-case digits, high nibble first: byte 0x3A gives 3A.
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string TimeText(const std::tm& t) {
    char text[96];
    // tm counts years from 1900 and months from 0, hence the two corrections.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

std::string TBinder::Add(const TFieldDef& field, const TValue& value) {
    // The placeholder number is the slot's 1-based position, so the third value added is :p3.
    slots_.push_back({field.Type, value});
    std::string name = ":p" + std::to_string(slots_.size());
    // MySQL's client escapes bound text as a C string, so bytes travel as hex.
    if (field.Type == TFieldType::Blob && kind_ == TDBKind::MySQL && !IsNull(value)) {
        // Only non-null MySQL blobs are wrapped in UNHEX. BindTo hex-encodes the text of every
        // MySQL blob slot to match.
        return "UNHEX(" + name + ")";
    }
    return name;
}

std::string TBinder::Add(const TValue& value) {
    // int and double map to their own field types, while text and null both bind as text.
    TFieldType type = std::holds_alternative<int>(value)      ? TFieldType::Integer
                      : std::holds_alternative<double>(value) ? TFieldType::Double
                                                              : TFieldType::Text;
    return Add(TFieldDef{"", type}, value);
}

void TBinder::BindTo(soci::statement& st, const std::string& sql) {
    std::vector<size_t> order;
    // Walks every :p in the SQL text and skips one not followed by digits, so :p12 is read as slot
    // 12. A placeholder inside a string literal counts too, and the check below requires as many
    // placeholders as values.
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
    if (order.size() != slots_.size()) {
        throw std::logic_error("values and placeholders differ in number");
    }
    // Values are exchanged in SQL order, not in the order they were added: for :p2 ... :p1, slot 2
    // is bound first.
    for (size_t index : order) {
        Slot& slot = slots_[index];
        // A null value still binds a variable of its type, with i_null telling SOCI to send NULL.
        indicators_.push_back(IsNull(slot.Value) ? soci::i_null : soci::i_ok);
        soci::indicator& ind = indicators_.back();
        switch (slot.Type) {
            case TFieldType::Integer:
                ints_.push_back(AsInteger(slot.Value));
                st.exchange(soci::use(ints_.back(), ind));
                break;
            case TFieldType::Double:
                doubles_.push_back(AsDouble(slot.Value));
                st.exchange(soci::use(doubles_.back(), ind));
                break;
            case TFieldType::Blob:
                texts_.push_back(kind_ == TDBKind::MySQL ? Hex(AsText(slot.Value))
                                                         : AsText(slot.Value));
                st.exchange(soci::use(texts_.back(), ind));
                break;
            default:
                texts_.push_back(AsText(slot.Value));
                st.exchange(soci::use(texts_.back(), ind));
                break;
        }
    }
}

TValue ReadValue(const soci::row& row, size_t i, TFieldType type) {
    if (row.get_indicator(i) == soci::i_null) {
        return {};
    }
    const soci::data_type dt = row.get_properties(i).get_data_type();
    // Numeric columns are read through their own C++ type. Anything else is parsed from text and
    // gives 0 when it is not a number.
    auto asDouble = [&]() -> double {
        switch (dt) {
            case soci::dt_double:
                return row.get<double>(i);
            case soci::dt_integer:
                return row.get<int>(i);
            case soci::dt_long_long:
                return static_cast<double>(row.get<long long>(i));
            case soci::dt_unsigned_long_long:
                return static_cast<double>(row.get<unsigned long long>(i));
            default:
                return AsDouble(row.get<std::string>(i));
        }
    };
    switch (type) {
        case TFieldType::Integer:
            // Integer fields pass through double and are truncated, so 3.7 stored in a numeric
            // column comes back as 3.
            return static_cast<int>(asDouble());
        case TFieldType::Double:
            return asDouble();
        case TFieldType::DateTime:
            // A native date column is formatted as YYYY-MM-DD hh:mm:ss, while a date held as text
            // is returned as stored.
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
                // A numeric column read as text shows through %.15g, so an integer column holding
                // 42 gives 42.
                default:
                    return AsText(TValue(asDouble()));
            }
    }
}

long long Execute(soci::session& session, const std::string& sql, TBinder& binder) {
    soci::statement st(session);
    binder.BindTo(st, sql);
    st.alloc();
    st.prepare(sql);
    st.define_and_bind();
    // execute(true) runs the statement at once. For a query it also fetches the first row into
    // row, and it returns false when there is none.
    st.execute(true);
    return st.get_affected_rows();
}

std::vector<std::vector<TValue>> Query(soci::session& session, const std::string& sql,
                                       TBinder& binder, const std::vector<TFieldType>& types) {
    soci::row row;
    soci::statement st(session);
    binder.BindTo(st, sql);
    st.exchange(soci::into(row));
    st.alloc();
    st.prepare(sql);
    st.define_and_bind();
    std::vector<std::vector<TValue>> rows;
    if (st.execute(true)) {
        do {
            std::vector<TValue> values;
            values.reserve(types.size());
            // Columns beyond the given types are ignored, and a row with fewer columns than types
            // gives a shorter value vector.
            for (size_t i = 0; i < types.size() && i < row.size(); ++i) {
                values.push_back(ReadValue(row, i, types[i]));
            }
            rows.push_back(std::move(values));
        } while (st.fetch());
    }
    return rows;
}

}  // namespace vl
