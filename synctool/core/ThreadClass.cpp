/*
 * Runs the wizard's long steps (group search, user search, saving) on one worker thread at a time,
 * along with the steps themselves. The worker reports back only through Post: its finish message,
 * or MSG_ERROR with RunError. Stopping is cooperative: Terminate sets terminated_, the steps call
 * CheckStop between items, and its EStopped is rethrown up to Execute, which then posts nothing.
 * The searches merge accounts loaded from the chosen source with the server's lists, matched by
 * FoldName, and split them between the In and NotIn containers.
 */
#include "synctool/core/ThreadClass.h"

#include <unordered_map>

#include "synctool/core/ClassDefine.h"

namespace vl::sync {

void TGlobalVar::StartWorker(bool (TGlobalVar::*work)(), int finishId) {
    // Any earlier worker is stopped and joined first, so two workers never touch the lists at
    // once; only then are the stop flag and the last error reset for the new run.
    ClearSearchThread();
    terminated_ = false;
    runError_.clear();
    SearchThd_.reset(new TSyncThread(*this, work, finishId));
}

void TGlobalVar::StartGroupSearch() {
    StartWorker(&TGlobalVar::SearchGroups, MSG_GROUP_SEARCH_FINISH);
}
void TGlobalVar::StartUserSearch() {
    StartWorker(&TGlobalVar::SearchUsers, MSG_USER_SEARCH_FINISH);
}
void TGlobalVar::StartUpdate() {
    StartWorker(&TGlobalVar::UpdateServer, MSG_UPDATE_FINISH);
}

void TGlobalVar::ClearSearchThread() {
    // Terminate comes before WaitFor: a bare join would wait for a routine that is never asked to
    // stop. With no worker, only terminated_ is cleared.
    if (SearchThd_ != nullptr) {
        SearchThd_->Terminate();
        SearchThd_->WaitFor();
        SearchThd_.reset();
    }
    terminated_ = false;
}

// Deleter for SearchThd_; the worker's destructor asks it to stop and joins it.
void TGlobalVar::TEndWorker::operator()(TSyncThread* worker) const {
    delete worker;
}

// thread_ is the last member, so gv_, work_ and finishId_ are set before the new thread runs
// Execute on this object.
TSyncThread::TSyncThread(TGlobalVar& gv, TWork work, int finishId)
    : gv_(gv), work_(work), finishId_(finishId), thread_([this] { Execute(); }) {}

TSyncThread::~TSyncThread() {
    Terminate();
    WaitFor();
}

void TSyncThread::Terminate() {
    gv_.terminated_ = true;
}

void TSyncThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TSyncThread::Execute() {
    bool ok = false;
    try {
        // The checks on both sides of the routine catch a stop asked before it began and one asked
        // while it ran, so a stopped run posts nothing even when the routine returned true.
        gv_.CheckStop();
        ok = (gv_.*work_)();
        gv_.CheckStop();
    } catch (const EStopped&) {
        return;
    } catch (const std::exception& e) {
        // A thrown error goes through Fail, and its result decides which message is posted.
        ok = gv_.Fail(EV_WORKER, e.what());
    }
    if (ok) {
        gv_.Post(finishId_);
    } else {
        gv_.Post(MSG_ERROR, gv_.RunError());
    }
}

bool TGlobalVar::LoadAccounts(bool groups) {
    // Any mode not listed here loads nothing and counts as success.
    switch (SearchMode) {
        case SCH_USERDOMAIN:
            return groups ? LoadDomainGroups() : LoadDomainUsers();
        case SCH_USERLOCAL:
        case SCH_USERFILE: {
            IAccountSource* source = (SearchMode == SCH_USERLOCAL ? LocalSource : FileSource).get();
            if (source == nullptr) {
                return Fail(EV_WORKER, "this source is not available");
            }
            return groups ? source->LoadGroups(*this) : source->LoadUsers(*this);
        }
        default:
            return true;
    }
}

bool TGlobalVar::SearchGroups() {
    if (!LoadAccounts(true)) {
        return false;
    }
    for (const auto& group : AllGroup.Items()) {
        // On a first sync every loaded group starts selected, on later ones unselected. The
        // exception list then unselects and the server merge reselects, so on later syncs the
        // server's groups win over DefaultGroup.
        group->SetSelected(!SyncHasDone);
    }
    Post(MSG_GROUP_SEARCH_OVER);
    if (!ApplyExceptGroups()) {
        return false;
    }
    Post(MSG_GROUP_MOVE_OVER);
    if (!MergeServerGroups()) {
        return false;
    }
    auto all = AllGroup.Items();
    // Walked from the back, each group goes to GroupIn when selected and to GroupNotIn otherwise;
    // both are sorted by name afterwards.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        ((*it)->Selected() ? GroupIn : GroupNotIn).AddGroup(*it);
    }
    GroupIn.SortDESCByName("GroupName");
    GroupNotIn.SortDESCByName("GroupName");
    return true;
}

bool TGlobalVar::ApplyExceptGroups() {
    try {
        // Every piece counts, the one after the last ";" too; pieces are not trimmed.
        for (const std::string& piece : SplitString(DefaultGroup, ";")) {
            CheckStop();
            int index = AllGroup.GetIndex(piece);
            // A piece that names no group is passed over; each hit posts MSG_GROUP_MOVE for the
            // status line.
            if (index >= 0) {
                AllGroup.GetGroup(index)->SetSelected(false);
                Post(MSG_GROUP_MOVE);
            }
        }
        return true;
    } catch (const EStopped&) {
        // EStopped passes through unchanged so Execute sees a stop, not a failure; any other error
        // becomes a logged false.
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_EXCEPT_GROUPS, e.what());
    }
}

namespace {

// The column of a provider's packet, by name.
size_t ColumnOf(const TDataPacket& packet, const char* name) {
    // A missing column throws, and the merge's catch turns that into a logged failure.
    int i = packet.FieldIndex(name);
    if (i < 0) {
        throw std::runtime_error(std::string("Field '") + name + "' not found");
    }
    return static_cast<size_t>(i);
}

std::string TextOf(const json& value) {
    // A null or non-text cell reads as an empty name.
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

// Runs the server method that fills the list, then reads the provider it feeds: DSP_sSelectUsers
// for users, else DSP_sSelectGroups. A server error text becomes a logged false, while a missing
// STC throws.
bool TGlobalVar::ServerList(bool users, int failId, TDataPacket& packet) {
    if (STC == nullptr) {
        throw std::runtime_error("not connected to the server");
    }
    std::string error;
    if (users) {
        STC->sSelectUsers_Table(error);
    } else {
        STC->sSelectGroups_Table(error);
    }
    if (!error.empty()) {
        return Fail(failId, error);
    }
    packet = FServerConn->OpenProvider(users ? "DSP_sSelectUsers" : "DSP_sSelectGroups");
    return true;
}

bool TGlobalVar::MergeServerGroups() {
    // On a first sync the server's list is not read, so the groups stay as loaded.
    if (!SyncHasDone) {
        return true;
    }
    try {
        TDataPacket packet;
        if (!ServerList(false, EV_MERGE_GROUPS, packet)) {
            return false;
        }
        size_t nameColumn = ColumnOf(packet, "GroupName");
        const auto count = static_cast<std::int64_t>(packet.Rows.size());
        std::int64_t n = 0;
        for (const auto& row : packet.Rows) {
            CheckStop();
            std::string name = TextOf(row[nameColumn]);
            int index = AllGroup.GetIndex(name);
            // A group also found locally becomes selected and TP_DBANDNEW; one only the server has
            // is added selected as TP_DB, so every server group ends up on the right.
            if (index >= 0) {
                auto group = AllGroup.GetGroup(index);
                group->SetSelected(true);
                group->SetSign(TP_DBANDNEW);
            } else {
                AllGroup.AddGroup(std::make_shared<TGroup>(0, name, "", GT_GROUP, true, TP_DB));
            }
            // Progress is posted per row as a percentage of the packet's row count.
            Post(MSG_GROUP_UNITE, PercentText(++n, count));
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_MERGE_GROUPS, e.what());
    }
}

bool TGlobalVar::SearchUsers() {
    if (!LoadAccounts(false)) {
        return false;
    }
    Post(MSG_USER_SEARCH_OVER);
    if (!MergeServerUsers()) {
        return false;
    }
    // Users keep their loaded selection up to here; UniteUsers then picks one per name.
    UniteUsers();
    UserIn.SortDESCByName("UserName");
    UserNotIn.SortDESCByName("UserName");
    return true;
}

bool TGlobalVar::MergeServerUsers() {
    if (!SyncHasDone) {
        return true;
    }
    try {
        TDataPacket packet;
        if (!ServerList(true, EV_MERGE_USERS, packet)) {
            return false;
        }
        size_t nameColumn = ColumnOf(packet, "UserName");
        size_t groupColumn = ColumnOf(packet, "GroupName");
        size_t fullColumn = ColumnOf(packet, "UserFullName");

        // Row by row, every user of the row's name becomes TP_DIFFERENT, then
        // the first of its name and group TP_DBANDNEW, else a TP_DB user is
        // appended. So a user's sign is decided by the last row of its name:
        // the rows are walked once for the appends and the group types, and
        // the signs are set after, from what the last row of each name did.
        struct TLastRow {
            TUser* matched = nullptr;   // its name-and-group match, or
            TUser* appended = nullptr;  // the user it appended
        };
        std::unordered_map<std::string, TLastRow> lastRow;
        std::unordered_map<std::string, TUser*> byPair;
        for (const auto& user : AllUser.Items()) {
            // The key is folded name, a NUL, then folded group, so no two different pairs can join
            // into the same key; try_emplace keeps the first user of a pair.
            std::string key = FoldName(user->UserName()) + '\0' + FoldName(user->GroupName());
            byPair.try_emplace(std::move(key), user.get());
        }
        const auto count = static_cast<std::int64_t>(packet.Rows.size());
        std::int64_t n = 0;
        for (const auto& row : packet.Rows) {
            CheckStop();
            std::string name = TextOf(row[nameColumn]);
            std::string group = TextOf(row[groupColumn]);
            std::string folded = FoldName(name);
            TLastRow& last = lastRow[folded];
            // Each row wipes what earlier rows of the same name recorded. Example: rows (ann, A)
            // then (ann, B), with a local ann in A. The first row matches it, the second appends a
            // TP_DB ann in B and clears matched, so the local ann ends TP_DIFFERENT.
            last = {};
            auto found = byPair.find(folded + '\0' + FoldName(group));
            if (found != byPair.end()) {
                if (UniteBy == UT_DATABASE) {
                    // Under UT_DATABASE a matched user takes the server's group type, which
                    // UniteUsers then compares.
                    found->second->SetGroupType(GT_SERVER);
                }
                last.matched = found->second;
            } else {
                auto user = std::make_shared<TUser>(name, TextOf(row[fullColumn]), "", group,
                                                    GT_SERVER, true, TP_DB);
                last.appended = user.get();
                // The appended user enters byPair, so a repeated row of the same pair matches it
                // instead of appending a second copy.
                byPair.emplace(folded + '\0' + FoldName(group), user.get());
                AllUser.AddUser(std::move(user));
            }
            Post(MSG_USER_UNITE, PercentText(++n, count));
        }
        // Users whose name the server never listed keep their sign, and the user appended by the
        // last row of a name stays TP_DB.
        for (const auto& user : AllUser.Items()) {
            auto it = lastRow.find(FoldName(user->UserName()));
            if (it == lastRow.end() || user.get() == it->second.appended) {
                continue;
            }
            user->SetSign(user.get() == it->second.matched ? TP_DBANDNEW : TP_DIFFERENT);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_MERGE_USERS, e.what());
    }
}

// AllUser is walked from the back, and a name not yet held is taken in. For a held name the
// newcomer wins only with a strictly larger GroupType under UT_DOMAIN, or a strictly larger
// absolute GroupType otherwise, so a tie keeps the holder. Example: holder -3, newcomer 2, under
// UT_DATABASE: 3 is not below 2, so the newcomer goes out.
void TGlobalVar::UniteUsers() {
    // UserIn holds one user per name. A replaced user leaves a hole that is
    // closed at the end, so the order is the one the list operations would
    // give, without their cost.
    std::vector<std::shared_ptr<TUser>> in;
    std::vector<std::shared_ptr<TUser>> out;
    std::unordered_map<std::string, size_t> holder;
    for (const auto& user : UserIn.Items()) {
        // try_emplace makes the first of any duplicate names already in UserIn the holder.
        holder.try_emplace(FoldName(user->UserName()), in.size());
        in.push_back(user);
    }
    auto all = AllUser.Items();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const auto& u = *it;
        std::string key = FoldName(u->UserName());
        auto found = holder.find(key);
        if (found == holder.end()) {
            u->SetSelected(true);
            holder.emplace(std::move(key), in.size());
            in.push_back(u);
            continue;
        }
        auto& w = in[found->second];
        bool wins = UniteBy == UT_DOMAIN ? w->GroupType() < u->GroupType()
                                         : std::abs(static_cast<long long>(w->GroupType())) <
                                               std::abs(static_cast<long long>(u->GroupType()));
        if (wins) {
            u->SetSelected(true);
            w->SetSelected(false);
            out.push_back(w);
            // The slot is nulled rather than erased so the indices stored in holder stay valid;
            // nulls are skipped when UserIn is rebuilt.
            w = nullptr;
            found->second = in.size();
            in.push_back(u);
        } else {
            u->SetSelected(false);
            out.push_back(u);
        }
    }
    UserIn.ClearUser();
    for (auto& user : in) {
        if (user != nullptr) {
            UserIn.AddUser(std::move(user));
        }
    }
    for (auto& user : out) {
        UserNotIn.AddUser(std::move(user));
    }
}

bool TGlobalVar::UpdateServer() {
    switch (SearchMode) {
        case SCH_USERDOMAIN:
        case SCH_USERLOCAL:
        case SCH_USERFILE:
            // The steps run in order and stop at the first false, so a save that fails after the
            // first mark leaves a first sync marked unfinished. Other modes save nothing and
            // report success.
            return CheckBeforeSave() && MarkSyncUnfinished(true) && SaveGroups() && SaveUsers() &&
                   MarkSyncUnfinished(false);
        default:
            return true;
    }
}

}  // namespace vl::sync
