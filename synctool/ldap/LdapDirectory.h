#pragma once

#include <memory>
#include <string>
#include <vector>

#include "synctool/core/Directory.h"
#include "synctool/ldap/DirectorySettings.h"

namespace vl::sync {

class TLdapConnection;

// The directory of the domain sources over libldap, for Active Directory.
//
// Connects and binds on the first call that needs the directory, so a failed
// connection or bind fails that call (EDirectoryError). A call that fails
// drops the connection; the next call connects anew. A call that finds the
// connection closed by the server connects anew and runs again, once.
class TLdapDirectory : public IDirectory {
  public:
    explicit TLdapDirectory(TDirectorySettings settings);
    ~TLdapDirectory() override;

    std::string DefaultNamingContext() override;
    std::string NetBIOSName() override;
    std::string DnsHostName() override;
    std::vector<std::string> DomainControllerNames() override;
    std::vector<TDirectoryUnit> ChildUnits(const std::string& dn) override;
    std::vector<TDirectoryUser> UnitUsers(const std::string& dn) override;
    std::vector<TDirectoryGroup> Groups() override;
    std::vector<std::string> GroupMembers(const std::string& dn) override;

  private:
    struct RootDse {
        std::string DefaultNamingContext;
        std::string ConfigurationNamingContext;
        std::string DnsHostName;
    };

    // Runs one call on a bound connection; a failure drops the connection.
    template <typename F>
    auto Run(F&& call) -> decltype(call(std::declval<TLdapConnection&>()));
    const RootDse& Root(TLdapConnection& c);

    TDirectorySettings settings_;
    std::unique_ptr<TLdapConnection> connection_;
    std::unique_ptr<RootDse> root_;
};

// The relative identifier of a binary SID: its last sub-authority. Throws
// EDirectoryError when the value is not a SID.
std::uint32_t SidRid(const std::string& sid);

}  // namespace vl::sync
