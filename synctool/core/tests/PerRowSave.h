#pragma once

// The save as it was before lists: one remote call per item through the
// per-row methods, with the same values, between the tool's own check before
// the save and its first sync's mark. The reference the lists are compared
// with (tests) and measured beside (bench/sync).

#include <map>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/TextRoutines.h"
#include "synctool/core/ClassDefine.h"

namespace vl::sync {

// The items the save would post 2043 and 2044 for, and the error that stopped it.
struct TPerRowSave {
    std::vector<std::string> Groups, Users;
    std::string Error;
};

inline TPerRowSave PerRowSave(TGlobalVar& gv) {
    TPerRowSave done;
    if (!gv.CheckBeforeSave() || !gv.MarkSyncUnfinished(true)) {
        done.Error = gv.RunError();
        return done;
    }
    std::map<std::string, std::string> ids;  // by folded name, looked up once
    auto groupID = [&](const std::string& name) {
        std::string key = FoldName(name);
        if (!ids.contains(key)) {
            ids[key] = gv.STC->GetGroupID(name, "USER", done.Error);
        }
        return ids[key];
    };
    const std::string domain = gv.GetLanGroupName();
    for (const auto& group : gv.GroupIn.Items()) {
        const std::string& name = group->GroupName();
        std::string id = group->Sign() == TP_NEW ? groupID(name) : "";
        if (!done.Error.empty()) {
            return done;
        }
        if (group->Sign() == TP_NEW && id.empty()) {
            id = NewGuidString();
            gv.STC->sInsertGroup_Table(id, name, "USER", "", domain, NowText(), NowText(), 0, 0, 0,
                                       "N", NewGuidString(), done.Error);
            ids[FoldName(name)] = id;
        } else if (group->Sign() == TP_NEW || group->Sign() == TP_DBANDNEW) {
            gv.STC->sUpdateGroup_Table("USER", "", NowText(), name, "USER", domain, done.Error);
        }
        if (!done.Error.empty()) {
            return done;
        }
        done.Groups.push_back(name);
    }
    for (const auto& user : gv.UserIn.Items()) {
        const std::string& name = user->UserName();
        std::string group = user->Sign() == TP_DB ? "" : groupID(user->GroupName());
        if (!done.Error.empty()) {
            return done;
        }
        if (user->Sign() == TP_NEW) {
            gv.STC->sInsertUser_Table(NewGuidString(), group, name, "USER", "", NowText(),
                                      NowText(), 0, 0, 0, 100, NowText(), "N", NewGuidString(),
                                      user->FullName(), "Y", "Y", "N", gv.Language, done.Error);
        } else if (user->Sign() != TP_DB && !group.empty()) {
            gv.STC->sUpdateUser_Table(group, "USER", NowText(), NowText(), user->FullName(),
                                      gv.Language, name, "USER", done.Error);
        }
        if (!done.Error.empty()) {
            return done;
        }
        done.Users.push_back(name);
    }
    if (!gv.MarkSyncUnfinished(false)) {
        done.Error = gv.RunError();
    }
    return done;
}

}  // namespace vl::sync
