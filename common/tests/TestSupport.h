#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "common/Clock.h"

namespace vl::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Fixes the local clock for the life of the object.
class FixedClock {
  public:
    explicit FixedClock(LocalDateTime at);
    ~FixedClock();
};

// How long a test waits for an outcome that a program reaches on its own
// time before it calls the outcome lost. Every wait ends as soon as its
// outcome comes: this only bounds how long a broken build takes to fail, and
// it is long enough for a machine whose cores are all busy.
inline constexpr std::chrono::seconds kPatience{120};

// Waits until a condition that a server reaches on its own time holds; false
// when it still does not after the patience.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace vl::test
