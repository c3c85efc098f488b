/*
 * Serves every directory query through Run, which makes a TLdapConnection when none exists, runs
 * the query's lambda on it, and drops both the connection and the cached root entry on any
 * failure. Root reads the root entry once per connection, and its naming contexts become the bases
 * of the controller, group and member searches. Search callbacks gather entries into vectors, and
 * only NetBIOSName stops a search early. DNs placed inside filters go through EscapeFilterValue.
 */
#include "synctool/ldap/LdapDirectory.h"

#include <ldap.h>

#include <charconv>

#include "synctool/ldap/LdapConnection.h"
#include "synctool/ldap/LdapEscape.h"

namespace vl::sync {
namespace {

// Requires the person category, so computer accounts, whose objectClass also includes user, are
// not listed.
const char* const kUserFilter = "(&(objectCategory=person)(objectClass=user))";

// The value of a DN's first RDN ("Sales" of "OU=Sales,DC=corp"), for a unit
// that lacks its "ou" attribute.
std::string FirstRdnValue(const std::string& dn) {
    // A parse failure, or a DN without an RDN, leaves the value empty; only the first
    // attribute-value pair of the first RDN is taken.
    LDAPDN parsed = nullptr;
    std::string value;
    if (ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS && parsed &&
        parsed[0] && parsed[0][0]) {
        value.assign(parsed[0][0]->la_value.bv_val, parsed[0][0]->la_value.bv_len);
    }
    ldap_dnfree(parsed);
    return value;
}

// "groupType" is a signed 32-bit number in the directory ("-2147483646").
std::uint32_t ParseGroupType(const std::string& text) {
    // Accepts the whole signed and unsigned 32-bit span, then casts, so "-2147483646" becomes
    // 0x80000002; text that is not wholly a number, or is out of range, gives 0.
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < INT32_MIN ||
        value > UINT32_MAX) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t SidRid(const std::string& sid) {
    // Revision, sub-authority count, 6-byte authority, then the count's
    // 32-bit little-endian sub-authorities; the RID is the last of them.
    const auto* b = reinterpret_cast<const unsigned char*>(sid.data());
    // A SID with n sub-authorities is 8 + 4n bytes: 12 with one, 28 with five. It is refused when
    // the revision is not 1, when there are no sub-authorities, or when the length disagrees with
    // the count.
    if (sid.size() < 12 || b[0] != 1 || b[1] == 0 || sid.size() != 8 + 4 * size_t(b[1])) {
        throw TLdapError("objectSid is not a security identifier");
    }
    // Reads the last four bytes little-endian: 0x01 0x02 0x00 0x00 give 0x0201 = 513.
    const unsigned char* r = b + sid.size() - 4;
    return std::uint32_t(r[0]) | std::uint32_t(r[1]) << 8 | std::uint32_t(r[2]) << 16 |
           std::uint32_t(r[3]) << 24;
}

TLdapDirectory::TLdapDirectory(TDirectorySettings settings) : settings_(std::move(settings)) {}

TLdapDirectory::~TLdapDirectory() = default;

template <typename F>
auto TLdapDirectory::Run(F&& call) -> decltype(call(std::declval<TLdapConnection&>())) {
    // The loop makes at most two passes, and the second happens only after a lost connection that
    // had been reused from an earlier call.
    for (bool retried = false;; retried = true) {
        // Taken before connecting: only a connection that already served an earlier call can have
        // been closed by the server, so a fresh one that fails is not retried.
        const bool reused = connection_ != nullptr;
        try {
            if (!connection_) {
                connection_ = std::make_unique<TLdapConnection>(settings_);
            }
            return call(*connection_);
        } catch (const TLdapError& e) {
            // The cached root entry goes with the connection, so the next connection reads it
            // again.
            root_.reset();
            connection_.reset();
            // A controller closes connections left idle (the operator may
            // wait long on a page of the wizard): connect anew, once. Every
            // call only reads, so running it again is harmless.
            if (!reused || retried || !e.ConnectionLost()) {
                // Rethrows a failure on a new connection, a second failure, and any error other
                // than a lost connection.
                throw;
            }
        } catch (...) {
            root_.reset();
            connection_.reset();
            throw;
        }
    }
}

// Does a base search on the empty DN once per connection and returns the cache until Run drops it.
// A missing defaultNamingContext throws; a missing configuration context is derived, so "DC=corp"
// gives "CN=Configuration,DC=corp".
const TLdapDirectory::RootDse& TLdapDirectory::Root(TLdapConnection& c) {
    if (!root_) {
        auto entry =
            c.Read("", {"defaultNamingContext", "configurationNamingContext", "dnsHostName"});
        RootDse root;
        if (entry) {
            root.DefaultNamingContext = entry->First("defaultNamingContext");
            root.ConfigurationNamingContext = entry->First("configurationNamingContext");
            root.DnsHostName = entry->First("dnsHostName");
        }
        if (root.DefaultNamingContext.empty()) {
            throw TLdapError("the directory's root entry names no defaultNamingContext");
        }
        if (root.ConfigurationNamingContext.empty()) {
            root.ConfigurationNamingContext = "CN=Configuration," + root.DefaultNamingContext;
        }
        root_ = std::make_unique<RootDse>(std::move(root));
    }
    return *root_;
}

std::string TLdapDirectory::DefaultNamingContext() {
    return Run([&](TLdapConnection& c) { return Root(c).DefaultNamingContext; });
}

std::string TLdapDirectory::NetBIOSName() {
    return Run([&](TLdapConnection& c) {
        const RootDse& root = Root(c);
        std::string name;
        // Looks for the crossRef whose nCName is the domain's naming context. The callback returns
        // false at the first non-empty name, which stops the search; an empty string comes back
        // when none matches.
        c.Search("CN=Partitions," + root.ConfigurationNamingContext, TLdapScope::OneLevel,
                 "(&(objectClass=crossRef)(nCName=" + EscapeFilterValue(root.DefaultNamingContext) +
                     "))",
                 {"nETBIOSName"}, [&](const TLdapEntry& e) {
                     name = e.First("nETBIOSName");
                     return name.empty();
                 });
        return name;
    });
}

std::string TLdapDirectory::DnsHostName() {
    return Run([&](TLdapConnection& c) { return Root(c).DnsHostName; });
}

std::vector<std::string> TLdapDirectory::DomainControllerNames() {
    return Run([&](TLdapConnection& c) {
        std::vector<std::string> names;
        // Lists every direct child of OU=Domain Controllers by its cn; an entry without cn adds an
        // empty name.
        c.Search("OU=Domain Controllers," + Root(c).DefaultNamingContext, TLdapScope::OneLevel,
                 "(objectClass=*)", {"cn"}, [&](const TLdapEntry& e) {
                     names.push_back(e.First("cn"));
                     return true;
                 });
        return names;
    });
}

std::vector<TDirectoryUnit> TLdapDirectory::ChildUnits(const std::string& dn) {
    return Run([&](TLdapConnection& c) {
        std::vector<TDirectoryUnit> units;
        c.Search(dn, TLdapScope::OneLevel, "(objectClass=organizationalUnit)", {"ou"},
                 [&](const TLdapEntry& e) {
                     std::string name = e.First("ou");
                     units.push_back({name.empty() ? FirstRdnValue(e.Dn) : name, e.Dn});
                     return true;
                 });
        return units;
    });
}

std::vector<TDirectoryUser> TLdapDirectory::UnitUsers(const std::string& dn) {
    return Run([&](TLdapConnection& c) {
        std::vector<TDirectoryUser> users;
        // Searches one level only: users in deeper units need calls on those units.
        c.Search(dn, TLdapScope::OneLevel, kUserFilter, {"sAMAccountName", "displayName"},
                 [&](const TLdapEntry& e) {
                     users.push_back({e.First("sAMAccountName"), e.First("displayName"), e.Dn});
                     return true;
                 });
        return users;
    });
}

std::vector<TDirectoryGroup> TLdapDirectory::Groups() {
    return Run([&](TLdapConnection& c) {
        std::vector<TDirectoryGroup> groups;
        c.Search(Root(c).DefaultNamingContext, TLdapScope::Subtree, "(objectClass=group)",
                 {"sAMAccountName", "groupType"}, [&](const TLdapEntry& e) {
                     groups.push_back(
                         {e.First("sAMAccountName"), e.Dn, ParseGroupType(e.First("groupType"))});
                     return true;
                 });
        return groups;
    });
}

std::vector<std::string> TLdapDirectory::GroupMembers(const std::string& dn) {
    return Run([&](TLdapConnection& c) {
        auto group = c.Read(dn, {"objectSid"});
        if (!group) {
            throw TLdapError("group \"" + dn + "\" does not exist");
        }
        const std::uint32_t rid = SidRid(group->First("objectSid"));
        // Active Directory does not list a user's primary group in memberOf, so users whose
        // primaryGroupID equals the group's RID are added. The DN is escaped because a name like
        // "Odd )(*" would otherwise break the filter.
        const std::string filter =
            "(&(objectCategory=person)(objectClass=user)(|(memberOf=" + EscapeFilterValue(dn) +
            ")(primaryGroupID=" + std::to_string(rid) + ")))";
        std::vector<std::string> members;
        c.Search(Root(c).DefaultNamingContext, TLdapScope::Subtree, filter, {"sAMAccountName"},
                 [&](const TLdapEntry& e) {
                     std::string name = e.First("sAMAccountName");
                     if (!name.empty()) {
                         members.push_back(std::move(name));
                     }
                     return true;
                 });
        return members;
    });
}

}  // namespace vl::sync
