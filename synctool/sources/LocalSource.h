#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "synctool/core/ClassDefine.h"

namespace vl::sync {

// The local groups and users of this computer, read from the files
// themselves (not through the name service).
struct TLocalAccounts {
    struct Group {
        std::string Name;
        long Gid = 0;
        std::vector<std::string> Members;
    };
    struct User {
        std::string Name;
        long Gid = 0;  // primary group
    };
    std::vector<Group> Groups;
    std::vector<User> Users;

    // Throws std::runtime_error when a file cannot be read. Lines that are
    // not entries (too few fields, a gid that is no number, "+"/"-" lines)
    // are skipped.
    static TLocalAccounts Read(const std::string& groupFile, const std::string& passwdFile);
    // The group's member list, then the users whose primary group it is, each
    // name once; empty for a group that does not exist.
    std::vector<std::string> MembersOf(const std::string& group) const;

  private:
    void Index();

    std::unordered_map<std::string, size_t> groupByName_;  // the first of each name
    std::unordered_map<long, std::vector<size_t>> usersByGid_;
};

// The source "this computer": each local group with its members.
class TLocalSource : public IAccountSource {
  public:
    explicit TLocalSource(std::string groupFile = "/etc/group",
                          std::string passwdFile = "/etc/passwd")
        : groupFile_(std::move(groupFile)), passwdFile_(std::move(passwdFile)) {}

    // Every group but "none" (any letter case) and empty names, as type 0.
    bool LoadGroups(TGlobalVar& gv) override;
    // The members of each group of GroupIn the server does not hold alone.
    bool LoadUsers(TGlobalVar& gv) override;

  private:
    std::string groupFile_, passwdFile_;
};

}  // namespace vl::sync
