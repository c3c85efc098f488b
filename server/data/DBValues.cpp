#include "server/data/DBValues.h"
#include "server/data/TableChanges.h"

#include <soci/soci.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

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
        std::snprintf(text, sizeof text, "%.15g", *d);
        return text;
    }
    return {};
}

int AsInteger(const TValue& v) {
    if (auto i = std::get_if<int>(&v))
        return *i;
    if (auto d = std::get_if<double>(&v))
        return static_cast<int>(*d);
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
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string TimeText(const std::tm& t) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

std::string TBinder::Add(const TFieldDef& field, const TValue& value) {
    slots_.push_back({field.Type, value});
    std::string name = ":p" + std::to_string(slots_.size());
    // MySQL's client escapes bound text as a C string, so bytes travel as hex.
    if (field.Type == TFieldType::Blob && kind_ == TDBKind::MySQL && !IsNull(value)) {
        return "UNHEX(" + name + ")";
    }
    return name;
}

std::string TBinder::Add(const TValue& value) {
    TFieldType type = std::holds_alternative<int>(value)      ? TFieldType::Integer
                      : std::holds_alternative<double>(value) ? TFieldType::Double
                                                              : TFieldType::Text;
    return Add(TFieldDef{"", type}, value);
}

std::string TBinder::AddList(const std::set<std::string>& values) {
    std::string list;
    for (const std::string& v : values) {
        list += (list.empty() ? "" : ", ") + Add(TValue(v));
    }
    return list;
}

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
    if (order.size() != slots_.size()) {
        throw std::logic_error("values and placeholders differ in number");
    }
    return order;
}

namespace {

enum class TStorage { Text, Integer, Double };

TStorage StorageOf(TFieldType type) {
    return type == TFieldType::Integer  ? TStorage::Integer
           : type == TFieldType::Double ? TStorage::Double
                                        : TStorage::Text;
}

// A statement prepared once per connection and SQL text, run again with new
// values: preparing is a large part of a short statement's cost.
struct TPrepared {
    std::vector<TStorage> kinds;  // per bind position
    std::deque<std::string> texts;
    std::deque<int> ints;
    std::deque<double> doubles;
    std::deque<soci::indicator> indicators;
    soci::row row;
    std::unique_ptr<soci::statement> st;
};

using TPreparedMap = std::unordered_map<std::string, std::unique_ptr<TPrepared>>;
constexpr size_t kMaxPrepared = 256;  // per connection; texts made from conditions vary

std::mutex g_preparedMutex;
std::unordered_map<const soci::session*, TPreparedMap> g_prepared;

TPreparedMap& PreparedOf(const soci::session& session) {
    std::lock_guard lock(g_preparedMutex);
    return g_prepared[&session];
}

}  // namespace

void ForgetPrepared(const soci::session& session) {
    std::lock_guard lock(g_preparedMutex);
    g_prepared.erase(&session);
}

namespace {

// The statement of this text on this connection, with the binder's values in
// its bound variables.
TPrepared& Prepared(soci::session& session, const std::string& sql, const TBinder& binder,
                    const std::vector<size_t>& order,
                    const std::vector<std::pair<TFieldType, const TValue*>>& slots, TDBKind kind,
                    bool query) {
    std::vector<TStorage> kinds;
    for (size_t index : order)
        kinds.push_back(StorageOf(slots[index].first));
    TPreparedMap& map = PreparedOf(session);
    auto found = map.find(sql);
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
    auto text = prepared.texts.begin();
    auto integer = prepared.ints.begin();
    auto real = prepared.doubles.begin();
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& [type, value] = slots[order[i]];
        prepared.indicators[i] = IsNull(*value) ? soci::i_null : soci::i_ok;
        switch (prepared.kinds[i]) {
            case TStorage::Integer:
                *integer++ = AsInteger(*value);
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

void DropPrepared(const soci::session& session, const std::string& sql) {
    PreparedOf(session).erase(sql);
}

}  // namespace

TValue ReadValue(const soci::row& row, size_t i, TFieldType type) {
    if (row.get_indicator(i) == soci::i_null) {
        return {};
    }
    const soci::data_type dt = row.get_properties(i).get_data_type();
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
            return static_cast<int>(asDouble());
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

long long Execute(soci::session& session, const std::string& sql, TBinder& binder) {
    NoteWrite(session, sql);
    TPrepared& p =
        Prepared(session, sql, binder, binder.Order(sql), binder.Slots(), binder.Kind(), false);
    try {
        p.st->execute(true);
        return p.st->get_affected_rows();
    } catch (...) {
        DropPrepared(session, sql);
        throw;
    }
}

std::vector<std::vector<TValue>> Query(soci::session& session, const std::string& sql,
                                       TBinder& binder, const std::vector<TFieldType>& types) {
    TPrepared& p =
        Prepared(session, sql, binder, binder.Order(sql), binder.Slots(), binder.Kind(), true);
    std::vector<std::vector<TValue>> rows;
    try {
        if (p.st->execute(true)) {
            do {
                std::vector<TValue> values;
                values.reserve(types.size());
                for (size_t i = 0; i < types.size() && i < p.row.size(); ++i) {
                    values.push_back(ReadValue(p.row, i, types[i]));
                }
                rows.push_back(std::move(values));
            } while (p.st->fetch());
        }
    } catch (...) {
        DropPrepared(session, sql);
        throw;
    }
    return rows;
}

}  // namespace vl
