#include "synctool/window/SyncDirectory.h"

namespace vl::sync {

std::shared_ptr<IDirectory> MakeDirectory(const TIniFile&) {
    return nullptr;
}

}  // namespace vl::sync
