#pragma once

// What the domain sources ask of the directory. The core holds no directory
// library: the LDAP adapter implements this against Active Directory, the
// tests implement it with a fake.
//
// Names and texts are UTF-8. Distinguished names are given as the directory
// spells them. Lists come in the directory's order; the core keeps that order.
//
// Every call may throw EDirectoryError (a failed connection or bind, a failed
// or timed-out search): the call that needed the directory fails, and the core
// logs it under the event id of the routine that called. No call blocks for
// ever: an implementation bounds its waits.
//
// The core calls one object from one thread at a time (the window's thread at
// start, then one worker at a time), never from two at once.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vl::sync {

// What kind of failure a directory call met, for a message that names it.
enum class TDirectoryFailure {
    Other,
    Unreachable,             // no connection, or no answer in time
    LogonRefused,            // the bind was refused
    PasswordFileUnsafe,      // the password file may be read or changed by others
    PasswordFileUnreadable,  // missing, unreadable, empty or too long
};

// A directory call that failed; what() says why, without any password.
class EDirectoryError : public std::runtime_error {
  public:
    explicit EDirectoryError(const std::string& what,
                             TDirectoryFailure kind = TDirectoryFailure::Other,
                             std::string subject = {})
        : std::runtime_error(what), kind_(kind), subject_(std::move(subject)) {}
    TDirectoryFailure Kind() const { return kind_; }
    // The directory's URI, or the password file, that the failure is about.
    const std::string& Subject() const { return subject_; }

  private:
    TDirectoryFailure kind_;
    std::string subject_;
};

// An organisational unit one level below a container.
struct TDirectoryUnit {
    std::string Name;  // its "ou" value, e.g. "Sales"
    std::string DN;    // e.g. "OU=Sales,DC=corp,DC=example"
};

// A user object inside an organisational unit.
struct TDirectoryUser {
    std::string AccountName;  // "sAMAccountName"; empty when the object has none
    std::string FullName;     // "displayName"; empty when the object has none
    std::string DN;
};

// A group object of the domain.
struct TDirectoryGroup {
    std::string Name;  // "sAMAccountName"
    std::string DN;
    std::uint32_t GroupType = 0;  // "groupType" as an unsigned 32-bit value
};

class IDirectory {
  public:
    virtual ~IDirectory() = default;

    // The domain's naming context: "defaultNamingContext" of the root DSE,
    // e.g. "DC=corp,DC=example". Never empty when it returns.
    virtual std::string DefaultNamingContext() = 0;

    // The domain's NetBIOS name: "nETBIOSName" of the crossRef object (in the
    // configuration partition) whose "nCName" is the naming context, e.g.
    // "CORP". Empty when no such crossRef exists.
    virtual std::string NetBIOSName() = 0;

    // "dnsHostName" of the root DSE as it is, e.g. "dc1.corp.example": the
    // controller this connection talks to.
    virtual std::string DnsHostName() = 0;

    // The "cn" of each object one level below
    // "OU=Domain Controllers,<naming context>", e.g. {"DC1", "DC2"}.
    virtual std::vector<std::string> DomainControllerNames() = 0;

    // The organisational units one level below the container `dn` (a
    // one-level search for objectClass=organizationalUnit). The core walks
    // the tree itself and decides which units to skip.
    virtual std::vector<TDirectoryUnit> ChildUnits(const std::string& dn) = 0;

    // The users one level below the unit `dn`:
    // (&(objectCategory=person)(objectClass=user)), one level.
    virtual std::vector<TDirectoryUser> UnitUsers(const std::string& dn) = 0;

    // Every group object of the domain (objectClass=group, whole subtree of
    // the naming context), with its "groupType". The core keeps the security
    // groups (bit 0x80000000) outside CN=Builtin.
    virtual std::vector<TDirectoryGroup> Groups() = 0;

    // The "sAMAccountName" of each user that belongs to the group `dn`:
    // (&(objectCategory=person)(objectClass=user)(|(memberOf=<dn>)
    // (primaryGroupID=<RID>))), whole subtree of the naming context, where the
    // RID is the last part of the group's "objectSid". So "Domain Users"
    // answers with the users whose primary group it is. Users without a
    // "sAMAccountName" are left out.
    virtual std::vector<std::string> GroupMembers(const std::string& dn) = 0;
};

}  // namespace vl::sync
