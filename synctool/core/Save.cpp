#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/TextRoutines.h"
#include "synctool/core/ClassDefine.h"

namespace vl::sync {

namespace {

const std::string kUser = "USER";

}  // namespace

bool TGlobalVar::ServerGroupID(const std::string& name, std::string& id, int failId) {
    std::string key = FoldName(name);
    if (auto it = saveGroupIds_.find(key); it != saveGroupIds_.end()) {
        id = it->second;
        return true;
    }
    std::string error;
    id = STC->GetGroupID(name, kUser, error);
    if (!error.empty()) {
        // Saving on without the group's ID would move users out of their group.
        id.clear();
        WriteErrorLog(EV_GROUP_ID, error);
        return Fail(failId, error);
    }
    saveGroupIds_.emplace(std::move(key), id);
    return true;
}

bool TGlobalVar::SaveGroups() {
    saveGroupIds_.clear();
    try {
        if (STC == nullptr) {
            throw std::runtime_error("not connected to the server");
        }
        const std::string domain = GetLanGroupName();
        for (const auto& group : GroupIn.Items()) {
            CheckStop();
            const std::string& name = group->GroupName();
            std::string error;
            if (group->Sign() == TP_NEW) {
                // A name the server holds already (a unit and a group of one
                // name, or a second Finish) is updated, never inserted twice.
                std::string id;
                if (!ServerGroupID(name, id, EV_SAVE_GROUPS)) {
                    return false;
                }
                if (id.empty()) {
                    id = NewGuidString();
                    std::string added = NowText();
                    std::string updated = NowText();
                    STC->sInsertGroup_Table(id, name, kUser, "", domain, added, updated, 0, 0, 0,
                                            "N", NewGuidString(), error);
                    if (error.empty()) {
                        saveGroupIds_[FoldName(name)] = id;
                    }
                } else {
                    STC->sUpdateGroup_Table(kUser, "", NowText(), name, kUser, domain, error);
                }
            } else if (group->Sign() == TP_DBANDNEW) {
                STC->sUpdateGroup_Table(kUser, "", NowText(), name, kUser, domain, error);
            }
            if (!error.empty()) {
                return Fail(EV_SAVE_GROUPS, error);
            }
            Post(MSG_UPDATE_GROUP, name);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_SAVE_GROUPS, e.what());
    }
}

bool TGlobalVar::SaveUsers() {
    try {
        if (STC == nullptr) {
            throw std::runtime_error("not connected to the server");
        }
        for (const auto& user : UserIn.Items()) {
            CheckStop();
            const std::string& name = user->UserName();
            std::string error;
            if (user->Sign() == TP_NEW) {
                std::string groupID;
                if (!ServerGroupID(user->GroupName(), groupID, EV_SAVE_USERS)) {
                    return false;
                }
                std::string userID = NewGuidString();
                std::string added = NowText();
                std::string updated = NowText();
                std::string quotaDate = NowText();
                STC->sInsertUser_Table(userID, groupID, name, kUser, "", added, updated, 0, 0, 0,
                                       100, quotaDate, "N", NewGuidString(), user->FullName(), "Y",
                                       "Y", "N", Language, error);
                if (error.empty()) {
                    // A later Finish updates it instead of inserting it again.
                    user->SetSign(TP_DBANDNEW);
                }
            } else if (user->Sign() == TP_DBANDNEW || user->Sign() == TP_DIFFERENT) {
                std::string groupID;
                if (!ServerGroupID(user->GroupName(), groupID, EV_SAVE_USERS)) {
                    return false;
                }
                if (groupID.empty()) {
                    // The update would take the user out of every group.
                    WriteErrorLog(EV_USER_WITHOUT_GROUP, "User " + name + " not updated: group " +
                                                             user->GroupName() +
                                                             " is not on the server");
                } else {
                    std::string updated = NowText();
                    std::string quotaDate = NowText();
                    STC->sUpdateUser_Table(groupID, kUser, updated, quotaDate, user->FullName(),
                                           Language, name, kUser, error);
                }
            }
            if (!error.empty()) {
                return Fail(EV_SAVE_USERS, error);
            }
            Post(MSG_UPDATE_USER, name);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_SAVE_USERS, e.what());
    }
}

}  // namespace vl::sync
