#pragma once

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace vl::bench {

// A benchmark's command line: "--name value" options and "--switch" words,
// walked once in order. A value that is missing or does not read whole as a
// number ends the program with exit code 2, as an unknown option does.
class TBenchOptions {
  public:
    TBenchOptions(std::string_view program, int argc, char** argv)
        : program_(program), argc_(argc), argv_(argv) {}

    // Moves to the next word; false when none is left.
    bool Next() { return ++i_ < argc_; }

    bool Switch(std::string_view name) const { return argv_[i_] == name; }

    // True when the word is `name`; takes the word after it into `out`.
    bool Value(std::string_view name, std::string& out) {
        if (!Switch(name)) {
            return false;
        }
        out = Take();
        return true;
    }
    bool Value(std::string_view name, int& out) { return Number(name, out); }
    bool Value(std::string_view name, double& out) { return Number(name, out); }

    // For main to return after an unrecognised word.
    int Unknown() const {
        std::cerr << program_ << ": unknown option " << argv_[i_] << "\n";
        return 2;
    }

  private:
    const char* Take() {
        if (i_ + 1 >= argc_) {
            Fail(std::string(argv_[i_]) + " wants a value");
        }
        return argv_[++i_];
    }

    template <typename T>
    bool Number(std::string_view name, T& out) {
        if (!Switch(name)) {
            return false;
        }
        const std::string_view text = Take();
        T value{};
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
            Fail(std::string(name) + " wants a number, not \"" + std::string(text) + "\"");
        }
        out = value;
        return true;
    }

    [[noreturn]] void Fail(const std::string& why) const {
        std::cerr << program_ << ": " << why << "\n";
        std::exit(2);
    }

    std::string_view program_;
    int argc_;
    char** argv_;
    int i_ = 0;
};

}  // namespace vl::bench
