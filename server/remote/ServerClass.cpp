/*
 * Builds dataset packet columns from table definitions, looks up providers and registered server
 * classes, and writes a client's apply request through a provider into its table. ApplyProvider
 * drives one transaction: mayWrite, then BeforeApply, then each change under its own savepoint so
 * a refused row is undone alone, then AfterApply, commit and AfterCommit only while refusals stay
 * within maxErrors. Class lookup matches names exactly; provider lookup ignores ASCII letter case.
 */
#include "server/remote/ServerClass.h"

#include <soci/soci.h>

#include <algorithm>

#include "common/TextRoutines.h"
#include "server/data/DataModule.h"

namespace vl {

// Keeps the table's field order; a field is marked Key only when its name equals KeyField exactly.
std::vector<TPacketField> PacketFields(const TTableDef& table,
                                       const std::vector<std::string>& without) {
    std::vector<TPacketField> fields;
    for (const TFieldDef& f : table.Fields) {
        if (std::find(without.begin(), without.end(), f.Name) == without.end()) {
            fields.push_back({f.Name, f.Type, f.Size, f.Name == table.KeyField});
        }
    }
    return fields;
}

const TProviderDef* TServerClassDef::FindProvider(const std::string& name) const {
    for (const TProviderDef& p : Providers) {
        if (SameTextAscii(p.Name, name)) {
            return &p;
        }
    }
    return nullptr;
}

void TServerClassRegistry::Add(TServerClassDef def) {
    // The name is copied before def is moved into the map; adding a second class of the same name
    // replaces the first.
    std::string name = def.Name;
    classes_[name] = std::move(def);
}

const TServerClassDef* TServerClassRegistry::Find(const std::string& name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

void TServerClassRegistry::SessionEnded(TSessionContext& session) const {
    // Classes run in the map's name order, and those without SessionEnded are skipped.
    for (const auto& [name, def] : classes_) {
        if (def.SessionEnded)
            def.SessionEnded(session);
    }
}

namespace {

TValue JsonToValue(TFieldType type, const json& j) {
    // Null becomes an empty TValue; every type other than Integer, Double and Blob is read as a
    // string.
    if (j.is_null())
        return {};
    switch (type) {
        case TFieldType::Integer:
            return TWireType<int>::From(j);
        case TFieldType::Double:
            return TWireType<double>::From(j);
        case TFieldType::Blob:
            return TWireType<TBlob>::From(j).Bytes;
        default:
            return TWireType<std::string>::From(j);
    }
}

}  // namespace

json ApplyProvider(const TProviderDef& provider, TServerObject& object, TDM& dm,
                   const json& message, const std::function<void()>& mayWrite) {
    if (provider.Table.empty()) {
        throw std::runtime_error("Remote error: " + provider.Name + " cannot be changed");
    }
    const TTableDef& table = Table(provider.Table);
    // Names match the provider's fields ignoring case, but values are stored under the provider's
    // spelling; an unknown name throws, which inside the row loop becomes that row's error.
    auto field = [&](const std::string& name) -> const TPacketField& {
        for (const TPacketField& f : provider.Fields) {
            if (SameTextAscii(f.Name, name))
                return f;
        }
        throw std::runtime_error("no field " + name + " in " + provider.Name);
    };
    auto valuesOf = [&](const json& values) {
        TFieldValues out;
        // A missing or non-object "values" yields no values.
        if (values.is_object()) {
            for (const auto& [name, value] : values.items()) {
                const TPacketField& f = field(name);
                TValue v = JsonToValue(f.Type, value);
                if (const TFieldDef* def = table.Field(f.Name))
                    CheckAdministratorValue(table, *def, v);
                out.emplace_back(f.Name, std::move(v));
            }
        }
        return out;
    };
    const json delta = message.value("delta", json::array());
    // Defaults to 0, so a single refused row stores nothing; a negative value allows any number of
    // refusals.
    const int maxErrors = message.value("maxErrors", 0);
    json errors = json::array();
    TTransaction tx(dm);
    if (mayWrite)
        mayWrite();
    if (provider.BeforeApply)
        provider.BeforeApply(object, tx);
    for (size_t i = 0; i < delta.size(); ++i) {
        const json& change = delta[i];
        // One savepoint per index, such as "vl_row3" for the fourth change.
        const std::string savepoint = "vl_row" + std::to_string(i);
        tx.Session() << "SAVEPOINT " + savepoint;
        try {
            std::string op = change.value("op", "");
            TValue key;
            // Only inserts may omit the key; modify and delete must carry the table's key field,
            // converted by the key column's type.
            if (op != "insert") {
                const json keys = change.value("key", json::object());
                auto k = keys.find(table.KeyField);
                if (k == keys.end())
                    throw std::runtime_error("the row's key is missing");
                key = JsonToValue(table.Key().Type, *k);
            }
            TFieldValues values = valuesOf(change.value("values", json::object()));
            if (provider.BeforeChange && (op == "insert" || op == "modify" || op == "delete"))
                provider.BeforeChange(tx, op, key, values);
            if (op == "insert") {
                tx.Insert(table.Name, values);
            } else if (op == "modify") {
                // Zero affected rows is taken as a conflict with another user and refuses this
                // row.
                if (tx.Modify(table.Name, key, values) == 0)
                    throw std::runtime_error("the row was changed or deleted by another user");
            } else if (op == "delete") {
                if (tx.Delete(table.Name, key) == 0)
                    throw std::runtime_error("the row was changed or deleted by another user");
            } else {
                throw std::runtime_error("unknown change \"" + op + "\"");
            }
            tx.Session() << "RELEASE SAVEPOINT " + savepoint;
        } catch (const std::exception& e) {
            // Undoes only this row's writes; the transaction stays open for the next change.
            tx.Session() << "ROLLBACK TO SAVEPOINT " + savepoint;
            errors.push_back({{"index", i}, {"message", e.what()}});
        }
    }
    // With maxErrors 1 and two refusals, tooMany holds: nothing is committed, yet the answer still
    // says ok with both errors.
    const bool tooMany = maxErrors >= 0 && errors.size() > static_cast<size_t>(maxErrors);
    if (!tooMany) {
        try {
            if (provider.AfterApply)
                provider.AfterApply(object, tx);
        } catch (const std::exception& e) {
            // Refused as a whole: every change is rolled back with the transaction.
            errors.push_back({{"index", delta.size()}, {"message", e.what()}});
            return {{"ok", true}, {"errorCount", errors.size()}, {"errors", errors}};
        }
        tx.Commit();
        if (provider.AfterCommit)
            provider.AfterCommit(object);
    }
    return {{"ok", true}, {"errorCount", errors.size()}, {"errors", errors}};
}

}  // namespace vl
