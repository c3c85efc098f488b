#pragma once

#include <memory>

#include "common/IniFiles.h"
#include "synctool/core/Directory.h"

namespace vl::sync {

// The directory VLSync reads: LDAP as [Directory] of its Config.ini says.
std::shared_ptr<IDirectory> MakeDirectory(const TIniFile& config);

}  // namespace vl::sync
