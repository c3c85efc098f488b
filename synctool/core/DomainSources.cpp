/*
 * Reads the domain's groups and organisational units into AllGroup. It then reads the users of the
 * groups in GroupIn into AllUser, posting a find message for each name. Security groups come
 * first, then the unit tree, walked depth first from the naming context, with each unit named by
 * its escaped path. Every loop calls CheckStop, and EStopped is rethrown unchanged; any other
 * std::exception becomes Fail with that step's event id.
 */
#include <algorithm>
#include <cstdio>

#include "common/EventLogs.h"
#include "synctool/core/ClassDefine.h"

namespace vl::sync {

namespace {

// Whether dn lies inside CN=Builtin of the domain: its built-in groups
// (Administrators, Users, ...) are not the domain's own.
bool IsBuiltin(const std::string& dn, const std::string& context) {
    // Folding both sides the same way lets dn "CN=Admins,CN=Builtin,DC=a,DC=b" match context
    // "DC=a,DC=b" by suffix.
    std::string suffix = FoldName(",CN=Builtin," + context);
    std::string folded = FoldName(dn);
    return folded.ends_with(suffix);
}

constexpr std::uint32_t kSecurityGroup = 0x80000000u;

// Throws EDirectoryError rather than dereferencing an unset directory.
IDirectory& Dir(const std::shared_ptr<IDirectory>& directory) {
    if (directory == nullptr) {
        throw EDirectoryError("no directory is set up");
    }
    return *directory;
}

}  // namespace

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "aé" is 3 bytes but counts as
// 2.
size_t CharCount(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A backslash goes before each '/' and '\', so a unit named "R/D" becomes "R\/D" and its slash is
// not read as the separator between levels.
std::string EscapeUnitName(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        if (c == '/' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// A path of at most kMaxUnitPath characters is returned unchanged. A longer one keeps its first
// kMaxUnitPath - 17 characters and gets "~" plus 16 hex digits of its FNV-1a hash, so the result
// is exactly kMaxUnitPath characters long.
std::string UnitGroupName(const std::string& path) {
    if (CharCount(path) <= kMaxUnitPath) {
        return path;
    }
    // The same path always gives the same name, so a later sync finds it.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char suffix[18];
    std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
    size_t keep = kMaxUnitPath - (sizeof suffix - 1), chars = 0, end = 0;
    // Each pass steps over one whole character, its lead byte plus any continuation bytes, so the
    // cut never splits a multi-byte sequence.
    while (end < path.size()) {
        size_t next = end + 1;
        while (next < path.size() && (static_cast<unsigned char>(path[next]) & 0xC0) == 0x80) {
            ++next;
        }
        if (++chars > keep) {
            break;
        }
        end = next;
    }
    return path.substr(0, end) + suffix;
}

// Domain groups come first and units second; if the groups fail, no unit is read.
bool TGlobalVar::LoadDomainGroups() {
    if (!LoadWinNTGroups()) {
        return false;
    }
    std::string context = GetDefaultNamingContext();
    if (context.empty()) {
        return Fail(EV_OU_GROUPS, "The domain's naming context cannot be read");
    }
    return LoadOUGroups(context, "");
}

bool TGlobalVar::LoadWinNTGroups() {
    try {
        IDirectory& directory = Dir(Directory);
        std::string context = directory.DefaultNamingContext();
        for (const TDirectoryGroup& g : directory.Groups()) {
            CheckStop();
            if ((g.GroupType & kSecurityGroup) == 0 || g.Name.empty() || IsBuiltin(g.DN, context)) {
                continue;
            }
            // The DN is kept as the group's path: its members are found by it.
            AllGroup.AddGroup(
                std::make_shared<TGroup>(0, g.Name, g.DN, GT_GROUP, !SyncHasDone, TP_NEW));
            Post(MSG_GROUP_FIND, g.Name);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_DOMAIN_GROUPS, e.what());
    }
}

// Each unit is added and posted before its children are read, under the path parent + "/" +
// escaped name, e.g. "Europe" then "Europe/Sales". A child's failure returns false at once, so no
// later sibling is read.
bool TGlobalVar::LoadOUGroups(const std::string& dn, const std::string& parent) {
    try {
        for (const TDirectoryUnit& unit : Dir(Directory).ChildUnits(dn)) {
            CheckStop();
            std::string lower = FoldName(unit.Name);
            if (lower == "localuser" || lower == "domain controllers") {
                continue;
            }
            std::string path = parent.empty() ? EscapeUnitName(unit.Name)
                                              : parent + "/" + EscapeUnitName(unit.Name);
            // The group name is the possibly shortened path, while AdsPath keeps the unit's DN,
            // which LoadOUUsers reads users from.
            std::string name = UnitGroupName(path);
            AllGroup.AddGroup(
                std::make_shared<TGroup>(0, name, unit.DN, GT_OU, !SyncHasDone, TP_NEW));
            Post(MSG_GROUP_FIND, name);
            if (!LoadOUGroups(unit.DN, path)) {
                return false;
            }
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_OU_GROUPS, e.what());
    }
}

// TP_DB groups have no directory path to read. A failing unit leaves result false while the loop
// goes on; a failing domain group ends the whole load.
bool TGlobalVar::LoadDomainUsers() {
    bool result = true;
    for (const auto& group : GroupIn.Items()) {
        CheckStop();
        if (group->Sign() == TP_DB) {
            continue;
        }
        if (group->GroupType() == GT_OU) {
            if (!LoadOUUsers(*group)) {
                result = false;  // the other units are still read
            }
        } else if (group->GroupType() == GT_GROUP) {
            if (!LoadWinNTGroupUsers(*group)) {
                return false;
            }
        }
    }
    return result;
}

bool TGlobalVar::LoadOUUsers(const TGroup& group) {
    try {
        for (const TDirectoryUser& u : Dir(Directory).UnitUsers(group.AdsPath())) {
            CheckStop();
            if (u.AccountName.empty()) {
                continue;  // an unreadable user object is skipped
            }
            const std::string& full = u.FullName.empty() ? u.AccountName : u.FullName;
            AllUser.AddUser(std::make_shared<TUser>(u.AccountName, full, u.DN, group.GroupName(),
                                                    GT_OU, !SyncHasDone, TP_NEW));
            Post(MSG_USER_FIND, u.AccountName);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_OU_USERS, e.what());
    }
}

bool TGlobalVar::LoadWinNTGroupUsers(const TGroup& group) {
    try {
        for (const std::string& name : Dir(Directory).GroupMembers(group.AdsPath())) {
            CheckStop();
            AllUser.AddUser(std::make_shared<TUser>(name, name, "", group.GroupName(), GT_MEMBER,
                                                    !SyncHasDone, TP_NEW));
            Post(MSG_USER_FIND, name);
        }
        return true;
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(EV_GROUP_MEMBERS, e.what());
    }
}

}  // namespace vl::sync
