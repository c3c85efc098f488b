#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/TextRoutines.h"
#include "synctool/core/ClassDefine.h"

namespace vl::sync {

namespace {

const std::string kUser = "USER";

// Rows per list: a list is one round trip and one commit on the server.
constexpr size_t kListRows = 1000;

// The texts of a provider's column, in row order.
std::vector<std::string> ColumnTexts(const TDataPacket& packet, const char* field) {
    int column = packet.FieldIndex(field);
    if (column < 0) {
        throw std::runtime_error(std::string("Field '") + field + "' not found");
    }
    std::vector<std::string> texts;
    texts.reserve(packet.Rows.size());
    for (const auto& row : packet.Rows) {
        const json& value = row.at(static_cast<size_t>(column));
        texts.push_back(value.is_string() ? value.get<std::string>() : std::string());
    }
    return texts;
}

// The rows waiting to be sent, with the items they stand for, in order. Each
// item's message is posted once its list is answered, as long as every row
// up to it was written; the first refused row fails the save there.
template <class Row>
class TSaveList {
  public:
    using TSend = TRemoteMethod<bool(const std::vector<Row>&, int&, std::string&)>;

    TSaveList(TGlobalVar& gv, const TSend& send, int messageId, int failId)
        : gv_(gv), send_(send), messageId_(messageId), failId_(failId) {}

    // An item and the row it writes, if any. written runs once the item is
    // known to be written, just before its message. False after Fail.
    bool Add(std::string name, std::optional<Row> row, std::function<void()> written = {}) {
        if (!row && rows_.empty()) {
            Post(name, written);
            return true;
        }
        if (row) {
            size_t bytes = TextBytes(*row);
            if (!rows_.empty() && bytes_ + bytes > kMaxSyncListBytes && !Send()) {
                return false;
            }
            rows_.push_back(std::move(*row));
            bytes_ += bytes;
        }
        items_.push_back({std::move(name), rows_.size(), std::move(written)});
        return rows_.size() < kListRows || Send();
    }

    // Sends the rows and posts the items written. False after Fail.
    bool Send() {
        std::string error;
        size_t written = rows_.size();
        if (!rows_.empty()) {
            int applied = 0;
            send_(rows_, applied, error);
            if (!error.empty()) {
                written = std::min(static_cast<size_t>(std::max(applied, 0)), rows_.size());
            }
        }
        for (TItem& item : items_) {
            // A refused row stops its own item and every one after it.
            if (item.RowsThrough > written && !error.empty()) {
                break;
            }
            Post(item.Name, item.Written);
        }
        rows_.clear();
        items_.clear();
        bytes_ = 0;
        return error.empty() || gv_.Fail(failId_, error);
    }

  private:
    void Post(const std::string& name, const std::function<void()>& written) {
        if (written) {
            written();
        }
        gv_.Post(messageId_, name);
    }

    struct TItem {
        std::string Name;
        size_t RowsThrough;  // the rows up to and including its own
        std::function<void()> Written;
    };
    TGlobalVar& gv_;
    const TSend& send_;
    const int messageId_, failId_;
    std::vector<Row> rows_;
    std::vector<TItem> items_;
    size_t bytes_ = 0;
};

}  // namespace

bool TGlobalVar::ListServerGroups() {
    saveGroupIds_.clear();
    // Every undeleted group's ID and name, of any type; the names of the
    // undeleted USER groups, which the IDs are wanted for.
    std::string error;
    STC->sSelectGroupID_Table(error);
    std::vector<std::string> ids, names, userGroups;
    if (error.empty()) {
        TDataPacket packet = FServerConn->OpenProvider("DSP_sSelectGroupID");
        ids = ColumnTexts(packet, "GroupID");
        names = ColumnTexts(packet, "GroupName");
        STC->sSelectGroups_Table(error);
    }
    if (error.empty()) {
        userGroups = ColumnTexts(FServerConn->OpenProvider("DSP_sSelectGroups"), "GroupName");
    }
    std::unordered_map<std::string, size_t> count;
    std::unordered_map<std::string, std::string> firstID;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string key = FoldName(names[i]);
        if (++count[key] == 1) {
            firstID.emplace(std::move(key), ids[i]);
        }
    }
    for (const std::string& name : userGroups) {
        if (!error.empty()) {
            break;
        }
        std::string key = FoldName(name);
        if (count[key] == 1) {
            saveGroupIds_[key] = firstID[key];
        } else if (!saveGroupIds_.contains(key)) {
            // Several groups of the name, of other types too: the server picks.
            saveGroupIds_[key] = STC->GetGroupID(name, kUser, error);
        }
    }
    if (!error.empty()) {
        // Saving on without the groups' IDs would move users out of their group.
        WriteErrorLog(EV_GROUP_ID, error);
        return Fail(EV_SAVE_GROUPS, error);
    }
    return true;
}

std::string TGlobalVar::ServerGroupID(const std::string& name) const {
    auto it = saveGroupIds_.find(FoldName(name));
    return it == saveGroupIds_.end() ? std::string() : it->second;
}

bool TGlobalVar::SaveGroups() {
    try {
        if (STC == nullptr) {
            throw std::runtime_error("not connected to the server");
        }
        if (!ListServerGroups()) {
            return false;
        }
        const std::string domain = GetLanGroupName();
        TSaveList<TSyncGroupRow> list(*this, STC->sApplyGroups, MSG_UPDATE_GROUP, EV_SAVE_GROUPS);
        for (const auto& group : GroupIn.Items()) {
            CheckStop();
            const std::string& name = group->GroupName();
            std::optional<TSyncGroupRow> row;
            // A name the server holds already (a unit and a group of one name,
            // or a second Finish) is updated, never inserted twice.
            std::string id = group->Sign() == TP_NEW ? ServerGroupID(name) : std::string();
            if (group->Sign() == TP_NEW && id.empty()) {
                id = NewGuidString();
                std::string added = NowText();
                std::string updated = NowText();
                row = TGroupInsertRow{id,      name, kUser, "", domain, added,
                                      updated, 0,    0,     0,  "N",    NewGuidString()};
                // Its list stops the save if it is refused, so the users never see it.
                saveGroupIds_[FoldName(name)] = id;
            } else if (group->Sign() == TP_NEW || group->Sign() == TP_DBANDNEW) {
                row = TGroupUpdateRow{kUser, "", NowText(), name, kUser, domain};
            }
            if (!list.Add(name, std::move(row))) {
                return false;
            }
        }
        return list.Send();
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
        TSaveList<TSyncUserRow> list(*this, STC->sApplyUsers, MSG_UPDATE_USER, EV_SAVE_USERS);
        for (const auto& user : UserIn.Items()) {
            CheckStop();
            const std::string& name = user->UserName();
            std::optional<TSyncUserRow> row;
            std::function<void()> written;
            if (user->Sign() == TP_NEW) {
                std::string groupID = ServerGroupID(user->GroupName());
                std::string userID = NewGuidString();
                std::string added = NowText();
                std::string updated = NowText();
                std::string quotaDate = NowText();
                row = TUserInsertRow{userID,
                                     groupID,
                                     name,
                                     kUser,
                                     "",
                                     added,
                                     updated,
                                     0,
                                     0,
                                     0,
                                     100,
                                     quotaDate,
                                     "N",
                                     NewGuidString(),
                                     user->FullName(),
                                     "Y",
                                     "Y",
                                     "N",
                                     Language};
                // A later Finish updates it instead of inserting it again.
                written = [user] { user->SetSign(TP_DBANDNEW); };
            } else if (user->Sign() == TP_DBANDNEW || user->Sign() == TP_DIFFERENT) {
                std::string groupID = ServerGroupID(user->GroupName());
                if (groupID.empty()) {
                    // The update would take the user out of every group.
                    written = [name, group = user->GroupName()] {
                        WriteErrorLog(EV_USER_WITHOUT_GROUP, "User " + name +
                                                                 " not updated: group " + group +
                                                                 " is not on the server");
                    };
                } else {
                    std::string updated = NowText();
                    std::string quotaDate = NowText();
                    row = TUserUpdateRow{groupID,          kUser,    updated, quotaDate,
                                         user->FullName(), Language, name,    kUser};
                }
            }
            if (!list.Add(name, std::move(row), std::move(written))) {
                return false;
            }
        }
        return list.Send();
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_SAVE_USERS, e.what());
    }
}

}  // namespace vl::sync
