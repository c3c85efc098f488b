#pragma once

#include <memory>

#include "common/IniFiles.h"
#include "synctool/core/Directory.h"

namespace vl::sync {

// The directory VLSync reads, as [Directory] of its Config.ini names it;
// null when this build has no directory adapter (the start then shows
// "域控制器不存在" and ends).
std::shared_ptr<IDirectory> MakeDirectory(const TIniFile& config);

}  // namespace vl::sync
