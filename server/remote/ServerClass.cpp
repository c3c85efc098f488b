#include "server/remote/ServerClass.h"

#include <algorithm>

#include "common/TextRoutines.h"

namespace vl {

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
    std::string name = def.Name;
    classes_[name] = std::move(def);
}

const TServerClassDef* TServerClassRegistry::Find(const std::string& name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

void TServerClassRegistry::SessionEnded(TSessionContext& session) const {
    for (const auto& [name, def] : classes_) {
        if (def.SessionEnded)
            def.SessionEnded(session);
    }
}

}  // namespace vl
