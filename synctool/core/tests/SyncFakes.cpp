/*
 * Implements the queries of RecordingSink and the answers of FakeServer. RecordingSink keeps
 * posted events under one mutex, and WaitFor sleeps on the condition variable that Post notifies
 * until a matching event is present. FakeServer serves three providers from its own tables and
 * sends every method call through CallOne. CallOne records "Method(key)" unless the name is in
 * Unrecorded, looks up an injected error first by the exact call and then by the part of the key
 * before a comma, and updates Unfinished and GroupIds only on success. sApplyGroups and
 * sApplyUsers split their list into per-row CallOne calls and stop at the first error.
 */
#include "synctool/core/tests/SyncFakes.h"

#include <algorithm>
#include <set>

namespace vl::sync::fake {

// One id per event in posting order; repeated ids are kept, and events removed by Clear are gone.
std::vector<int> RecordingSink::Ids() const {
    std::lock_guard lock(m_);
    std::vector<int> ids;
    for (const auto& e : events_) {
        ids.push_back(e.Id);
    }
    return ids;
}

// Texts come in posting order; an id with no events gives an empty vector.
std::vector<std::string> RecordingSink::Texts(int id) const {
    std::lock_guard lock(m_);
    std::vector<std::string> texts;
    for (const auto& e : events_) {
        if (e.Id == id) {
            texts.push_back(e.Text);
        }
    }
    return texts;
}

// wait_for checks the predicate before sleeping, so an event posted before the call already
// counts. It answers false only on timeout, and an empty ids list can never match, so the call
// waits the whole time.
bool RecordingSink::WaitFor(std::initializer_list<int> ids, std::chrono::milliseconds wait) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, wait, [&] {
        return std::any_of(events_.begin(), events_.end(), [&](const TSyncEvent& e) {
            return std::find(ids.begin(), ids.end(), e.Id) != ids.end();
        });
    });
}

// The recorded entry gets an empty argument array so calls_ and args_ stay the same length. An
// unknown provider is still recorded before it throws.
TDataPacket FakeServer::OpenProvider(const std::string& provider) {
    std::lock_guard lock(m_);
    if (Unrecorded.count("open " + provider) == 0) {
        calls_.push_back("open " + provider);
        args_.push_back(json::array());
    }
    TDataPacket packet;
    if (provider == "DSP_sSelectGroups") {
        packet.Fields = {{"GroupName", "Text", 50, false}};
        // ServerGroups come first in their own order. A GroupIds entry is added only if its key is
        // not the folded form of a listed name, so a group is not listed twice. The added rows
        // carry the key as it is stored in GroupIds.
        std::set<std::string> listed;
        for (const auto& name : ServerGroups) {
            packet.Rows.push_back({name});
            listed.insert(FoldName(name));
        }
        for (const auto& [name, id] : GroupIds) {
            if (!listed.contains(name)) {
                packet.Rows.push_back({name});
            }
        }
    } else if (provider == "DSP_sSelectUsers") {
        // The column sizes come from the public size fields so a test can change what the client
        // reads.
        packet.Fields = {{"UserName", "Text", UserNameSize, false},
                         {"UserFullName", "Text", FullNameSize, false},
                         {"GroupName", "Text", GroupNameSize, false}};
        for (const auto& u : ServerUsers) {
            packet.Rows.push_back({u.UserName, u.FullName, u.GroupName});
        }
    } else if (provider == "DSP_sSelectGroupID") {
        packet.Fields = {{"GroupID", "Text", 50, true}, {"GroupName", "Text", 50, false}};
        // GroupIds rows come before OtherGroups rows, each map in key order, and each row is id
        // then name. A name present in both maps gives two rows.
        for (const auto* groups : {&GroupIds, &OtherGroups}) {
            for (const auto& [name, id] : *groups) {
                packet.Rows.push_back({id, name});
            }
        }
    } else {
        throw std::runtime_error("no provider " + provider);
    }
    return packet;
}

// The part up to and including the first dot is dropped. With no dot, find gives npos, npos + 1
// wraps to 0, and the whole method name is kept.
json FakeServer::Call(const std::string& method, const json& args, json& vars) {
    std::lock_guard lock(m_);
    std::string name = method.substr(method.find('.') + 1);
    if (name == "sApplyGroups" || name == "sApplyUsers") {
        // Each row is recorded as the call of its per-row method; the first
        // that answers an error stops the list.
        const char* table = name == "sApplyGroups" ? "Group_Table" : "User_Table";
        // The row count is recorded even for an empty list, which then applies nothing and
        // succeeds.
        lists_.push_back(args[0].size());
        int applied = 0;
        std::string error;
        for (const json& row : args[0]) {
            // The first cell picks insert or update, and any value other than "insert" means
            // update. The remaining cells become the arguments, with an empty string appended. For
            // example, with three rows where the second errors, the third is never called, vars
            // becomes [1, error] and the result is false.
            json rowArgs(row.begin() + 1, row.end());
            rowArgs.push_back("");
            std::string perRow = (row[0] == "insert" ? "sInsert" : "sUpdate") + std::string(table);
            CallOne(perRow, rowArgs, error);
            if (!error.empty()) {
                break;
            }
            ++applied;
        }
        vars = json::array({applied, error});
        return error.empty();
    }
    std::string error;
    // For single calls vars holds only the error text, which is empty on success.
    json result = CallOne(name, args, error);
    vars = json::array({error});
    return result;
}

// Called only from Call, which already holds the non-recursive m_, so this method must not lock
// it. Methods other than the five named here get an empty key and are recorded as, for example,
// "sSelectGroups_Table()".
json FakeServer::CallOne(const std::string& name, const json& args, std::string& error) {
    std::string key;
    if (name == "GetGroupID") {
        key = args[0];
    } else if (name == "sInsertGroup_Table") {
        key = args[1];
    } else if (name == "sUpdateGroup_Table") {
        key = args[3];
    } else if (name == "sInsertUser_Table") {
        key = args[2].get<std::string>() + "," + args[1].get<std::string>();
    } else if (name == "sUpdateUser_Table") {
        key = args[6].get<std::string>() + "," + args[0].get<std::string>();
    }
    std::string call = name + "(" + key + ")";
    // Unrecorded is checked against the bare name, so one entry hides every call of that method
    // whatever its key.
    if (Unrecorded.count(name) == 0) {
        calls_.push_back(call);
        args_.push_back(args);
    }
    // When the key has no comma, find gives npos and substr keeps the whole key, so byName equals
    // call. The exact call is always tried first.
    std::string byName = name + "(" + key.substr(0, key.find(',')) + ")";
    if (auto it = Errors.find(call); it != Errors.end()) {
        error = it->second;
    } else if (auto named = Errors.find(byName); named != Errors.end()) {
        error = named->second;
    }
    // A failing GetGroupCount answers 0 rather than GroupCount.
    if (name == "GetGroupCount") {
        return error.empty() ? GroupCount : 0;
    }
    if (name == "sSyncUnfinished") {
        return error.empty() && Unfinished;
    }
    if (name == "sSetSyncUnfinished" && error.empty()) {
        // The mark changes only when the call succeeds.
        Unfinished = args[0].get<bool>();
    }
    if (name == "GetGroupID") {
        auto it = GroupIds.find(FoldName(args[0].get<std::string>()));
        // An error or an unknown name both answer an empty ID.
        return error.empty() && it != GroupIds.end() ? it->second : "";
    }
    if (name == "sInsertGroup_Table" && error.empty()) {
        // A successful insert registers the new ID under the folded name. Later GetGroupID calls
        // and the two group providers then see the group.
        GroupIds[FoldName(args[1].get<std::string>())] = args[0].get<std::string>();
    }
    // Every other method answers true on success and false when an error was injected.
    return error.empty();
}

}  // namespace vl::sync::fake
