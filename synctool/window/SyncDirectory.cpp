#include "synctool/window/SyncDirectory.h"

#include "synctool/ldap/LdapDirectory.h"

namespace vl::sync {

std::shared_ptr<IDirectory> MakeDirectory(const TIniFile& config) {
    // Connects on the first call: a bad setting shows as "域控制器不存在" at
    // start, with the reason in Logs.txt (1001).
    return std::make_shared<TLdapDirectory>(ReadDirectorySettings(config));
}

}  // namespace vl::sync
