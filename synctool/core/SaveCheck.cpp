// What runs around the save: the check of every name before anything is
// written, and the server's mark of a first sync that has not finished.

#include <algorithm>
#include <unordered_map>

#include "common/EventLogs.h"
#include "synctool/core/ClassDefine.h"

namespace vl::sync {

namespace {

// The size the server gives a column of a list it serves; 0 when unknown.
size_t ColumnSize(const TDataPacket& packet, const char* name) {
    int i = packet.FieldIndex(name);
    return i < 0 ? 0 : static_cast<size_t>(std::max(0, packet.Fields[static_cast<size_t>(i)].Size));
}

}  // namespace

bool TGlobalVar::CheckBeforeSave() {
    try {
        TDataPacket users;
        if (!ServerList(true, EV_SAVE_CHECK, users)) {
            return false;
        }
        const size_t groupSize = ColumnSize(users, "GroupName");
        const size_t userSize = ColumnSize(users, "UserName");
        const size_t fullSize = ColumnSize(users, "UserFullName");

        std::vector<std::string> refused;
        auto check = [&](const char* what, const std::string& name, const std::string& text,
                         size_t size) {
            size_t chars = CharCount(text);
            if (size > 0 && chars > size) {
                refused.push_back(std::string(what) + " \"" + name +
                                  "\": " + std::to_string(chars) +
                                  " characters, the server holds at most " + std::to_string(size));
            }
        };
        for (const auto& group : GroupIn.Items()) {
            if (group->Sign() != TP_DB) {
                check("group", group->GroupName(), group->GroupName(), groupSize);
            }
        }
        for (const auto& user : UserIn.Items()) {
            if (user->Sign() != TP_DB) {
                check("user", user->UserName(), user->UserName(), userSize);
                check("full name of user", user->UserName(), user->FullName(), fullSize);
            }
        }
        if (!refused.empty()) {
            std::string text = std::to_string(refused.size()) +
                               " names would be refused by the server; nothing was saved:";
            for (const std::string& line : refused) {
                text += "\n" + line;
            }
            return Fail(EV_SAVE_CHECK, text);
        }

        // A user the server holds (in any group, or in none) is updated, never
        // inserted again: a first sync reads no user list, and the list of a
        // later one may be older than the last save.
        int nameColumn = users.FieldIndex("UserName");
        int groupColumn = users.FieldIndex("GroupName");
        std::unordered_map<std::string, std::string> held;
        for (const auto& row : users.Rows) {
            auto text = [&](int column) {
                const json& v = row[static_cast<size_t>(column)];
                return v.is_string() ? v.get<std::string>() : std::string();
            };
            if (nameColumn >= 0 && groupColumn >= 0) {
                held.try_emplace(FoldName(text(nameColumn)), FoldName(text(groupColumn)));
            }
        }
        for (const auto& user : UserIn.Items()) {
            auto it = user->Sign() == TP_NEW ? held.find(FoldName(user->UserName())) : held.end();
            if (it != held.end()) {
                user->SetSign(it->second == FoldName(user->GroupName()) ? TP_DBANDNEW
                                                                        : TP_DIFFERENT);
            }
        }
        return true;
    } catch (const std::exception& e) {
        return Fail(EV_SAVE_CHECK, e.what());
    }
}

bool TGlobalVar::MarkSyncUnfinished(bool unfinished) {
    // Only a first sync is marked: a later one finds the server's lists anyway.
    if (SyncHasDone) {
        return true;
    }
    try {
        if (STC == nullptr) {
            throw std::runtime_error("not connected to the server");
        }
        std::string error;
        STC->sSetSyncUnfinished(unfinished, error);
        return error.empty() || Fail(unfinished ? EV_SAVE_GROUPS : EV_SAVE_USERS, error);
    } catch (const std::exception& e) {
        return Fail(unfinished ? EV_SAVE_GROUPS : EV_SAVE_USERS, e.what());
    }
}

}  // namespace vl::sync
