/*
 * Implements the test fixtures: a temporary folder, an environment variable and the clock source,
 * each set by a constructor and put back by the destructor. It also reads and writes whole files
 * in binary mode.
 */
#include "common/tests/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vl::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vltest-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the pattern's own buffer becomes the final path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights on the top folder are added back first, so a test that made it read-only still
    // has it removed. The error code keeps the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is kept so the destructor can restore it, or unset the variable when there was
    // none.
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

FixedClock::FixedClock(LocalDateTime at) {
    SetClockSource([at] { return at; });
}

FixedClock::~FixedClock() {
    SetClockSource(nullptr);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    // Parent folders are made first, so a test can write a nested path in one call.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vl::test
