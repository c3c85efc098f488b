/*
 * Reads the group and passwd files as raw text, splits each entry line on ":", and turns the
 * groups and their members into the groups and users of the sync. Read fills both lists and then
 * calls Index, whose lookups MembersOf relies on, so Index must run after both lists are complete.
 * LoadGroups and LoadUsers each read the files anew. A stop request passes through them, and any
 * other failure goes to gv.Fail.
 */
#include "synctool/sources/LocalSource.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace vl::sync {

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path);
    }
    return text.str();
}

// The ":"-separated fields of each entry line.
std::vector<TStringList> Entries(const std::string& text, size_t minFields) {
    std::vector<TStringList> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // After getline a CRLF line still ends in CR, and dropping it keeps the last field exact:
        // a members field "a,b\r" becomes "a,b".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '+' || line[0] == '-' || line[0] == '#') {
            continue;
        }
        TStringList fields = SplitString(line, ":");
        // Short entries and those with an empty name are dropped, so callers may index fields 0 to
        // minFields-1 without checking.
        if (fields.size() >= minFields && !fields[0].empty()) {
            entries.push_back(std::move(fields));
        }
    }
    return entries;
}

bool ToGid(const std::string& text, long& gid) {
    // This succeeds only when the whole text is a number. "100x" and "" both fail, and so does a
    // value out of range for long.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), gid);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

TLocalAccounts TLocalAccounts::Read(const std::string& groupFile, const std::string& passwdFile) {
    TLocalAccounts accounts;
    // Group lines are name:password:gid:members, so f[2] is the gid and f[3] the comma list. A
    // line with a bad gid is skipped whole.
    for (auto& f : Entries(ReadWhole(groupFile), 4)) {
        Group g{f[0], 0, {}};
        if (!ToGid(f[2], g.Gid)) {
            continue;
        }
        for (auto& m : SplitString(f[3], ",")) {
            if (!m.empty()) {
                g.Members.push_back(std::move(m));
            }
        }
        accounts.Groups.push_back(std::move(g));
    }
    // Passwd lines hold the primary gid in f[3]. A user with a bad gid is left out, so it never
    // counts as a primary member.
    for (auto& f : Entries(ReadWhole(passwdFile), 4)) {
        User u{f[0], 0};
        if (ToGid(f[3], u.Gid)) {
            accounts.Users.push_back(std::move(u));
        }
    }
    accounts.Index();
    return accounts;
}

void TLocalAccounts::Index() {
    for (size_t i = 0; i < Groups.size(); ++i) {
        // try_emplace keeps the first group of each name, so MembersOf never finds a later
        // duplicate line.
        groupByName_.try_emplace(Groups[i].Name, i);
    }
    for (size_t i = 0; i < Users.size(); ++i) {
        usersByGid_[Users[i].Gid].push_back(i);
    }
}

std::vector<std::string> TLocalAccounts::MembersOf(const std::string& group) const {
    auto found = groupByName_.find(group);
    if (found == groupByName_.end()) {
        return {};
    }
    const Group& g = Groups[found->second];
    std::vector<std::string> members;
    std::unordered_set<std::string> seen;
    for (const auto& m : g.Members) {
        if (seen.insert(m).second) {
            members.push_back(m);
        }
    }
    // Listed members come first in their written order, then primary-group users in passwd order,
    // and seen drops repeats. For example, the list "a,b,a" with primary users b and c gives a, b,
    // c.
    if (auto primary = usersByGid_.find(g.Gid); primary != usersByGid_.end()) {
        for (size_t i : primary->second) {
            if (seen.insert(Users[i].Name).second) {
                members.push_back(Users[i].Name);
            }
        }
    }
    return members;
}

bool TLocalSource::LoadGroups(TGlobalVar& gv) {
    try {
        TLocalAccounts accounts = TLocalAccounts::Read(groupFile_, passwdFile_);
        for (const auto& g : accounts.Groups) {
            gv.CheckStop();
            if (FoldName(g.Name) == "none") {
                continue;
            }
            gv.AllGroup.AddGroup(
                std::make_shared<TGroup>(0, g.Name, "", GT_LOCAL, !gv.SyncHasDone, TP_NEW));
            gv.Post(MSG_GROUP_FIND, g.Name);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return gv.Fail(EV_LOCAL_GROUPS, e.what());
    }
}

bool TLocalSource::LoadUsers(TGlobalVar& gv) {
    try {
        TLocalAccounts accounts = TLocalAccounts::Read(groupFile_, passwdFile_);
        for (const auto& group : gv.GroupIn.Items()) {
            if (group->Sign() == TP_DB) {
                continue;
            }
            for (const auto& name : accounts.MembersOf(group->GroupName())) {
                // The check runs per member, so a stop can end the load between users. The
                // EStopped it throws is rethrown below rather than turned into a failure.
                gv.CheckStop();
                gv.AllUser.AddUser(std::make_shared<TUser>(name, name, "", group->GroupName(),
                                                           GT_LOCAL, !gv.SyncHasDone, TP_NEW));
                gv.Post(MSG_USER_FIND, name);
            }
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return gv.Fail(EV_LOCAL_GROUP_USERS, e.what());
    }
}

}  // namespace vl::sync
