#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vl {

// Reads an INI file by the rules of the Windows profile functions: section and
// key names compare without letter case, the first matching section and the
// first matching key in it win, a missing key gives the default, names and
// values are trimmed and one pair of matching quotes around a value is dropped.
// Lines starting with ";" are comments. A UTF-8 byte order mark is skipped.
class TIniFile {
  public:
    TIniFile() = default;
    // Reads the file; a missing or unreadable file reads as empty (every key
    // gives its default) and Error() tells why.
    explicit TIniFile(const std::string& fileName);

    static TIniFile FromText(std::string_view text);

    const std::string& FileName() const { return fileName_; }
    // Empty when the file was read; otherwise why it could not be.
    const std::string& Error() const { return error_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // A missing key, or a value that is not a whole 32-bit number (decimal, or
    // hexadecimal after "$" or "0x"), gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

  private:
    struct Entry {
        std::string Key;
        std::string Value;
    };
    struct Section {
        std::string Name;
        std::vector<Entry> Entries;
    };

    void Parse(std::string_view text);
    const Entry* Find(std::string_view section, std::string_view key) const;

    std::string fileName_;
    std::string error_;
    std::vector<Section> sections_;
};

// The INI text with key of section set to value: the first such key of the
// first such section (names without letter case, as the reader finds them) is
// rewritten in place, else the key is added at the end of that section, else
// the section is added at the end. Every other line stays as it was, line
// breaks included.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

// Converts a whole text to a 32-bit integer the way the profile reader does;
// false when it is not one.
bool TryStrToInt(std::string_view text, int& value);

}  // namespace vl
