/*
 * Resolves the program folder: VL_HOME when it is set and not empty, otherwise the running
 * executable's folder, found once and cached; every folder returned ends in "/".
 */
#include "common/AppPath.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vl {

namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// Read from the /proc/self/exe link on the first call only; if that fails, the current directory
// is used, and if that fails too its empty path becomes "/".
const std::string& ExecutableFolder() {
    static const std::string folder = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            return WithSlash(std::filesystem::current_path(ec).string());
        }
        return WithSlash(exe.parent_path().string());
    }();
    return folder;
}

}  // namespace

std::string GetAppPath() {
    const char* home = std::getenv("VL_HOME");
    if (home != nullptr && *home != '\0') {
        return WithSlash(home);
    }
    return ExecutableFolder();
}

std::string GetProgramFolder() {
    return ExecutableFolder();
}

// An empty folder gives the name alone rather than "/name".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return WithSlash(folder) + name;
}

}  // namespace vl
