/*
 * Parses INI text into ordered sections of key/value entries and answers lookups from the first
 * matching section and key, ignoring letter case. The constructor reads the whole file into Parse,
 * the same parser FromText uses. ReadInteger converts values through TryStrToInt. SetIniValue
 * edits INI text line by line, finding sections and keys by the same rules the reader uses.
 */
#include "common/IniFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/TextRoutines.h"

namespace vl {

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {
    // A folder opens, and then reads as nothing.
    std::error_code ec;
    // ec makes a failed check answer false rather than throw; the file is then opened as usual.
    if (std::filesystem::is_directory(fileName, ec)) {
        error_ = fileName + ": " + std::strerror(EISDIR);
        return;
    }
    std::ifstream in(fileName, std::ios::binary);
    // The ini stays empty, so every read gives its default.
    if (!in) {
        error_ = fileName + ": " + std::strerror(errno);
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only a hard stream failure counts as an error; reaching end of file is the normal end.
    if (in.bad()) {
        error_ = fileName + ": read error";
        return;
    }
    Parse(text.str());
}

TIniFile TIniFile::FromText(std::string_view text) {
    TIniFile ini;
    ini.Parse(text);
    return ini;
}

void TIniFile::Parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    Section* current = nullptr;
    while (!text.empty()) {
        // Lines end at CR or LF. A CRLF pair leaves an empty line between them, which is skipped.
        size_t end = text.find_first_of("\r\n");
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            size_t close = line.find(']');
            // Without a closing bracket, the rest of the line is the name. Any text after "]" is
            // ignored.
            std::string_view name =
                line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
            sections_.push_back({std::string(Trim(name)), {}});
            current = &sections_.back();
            continue;
        }
        size_t eq = line.find('=');
        // Entries before the first section, and lines without "=", are dropped.
        if (current == nullptr || eq == std::string_view::npos) {
            continue;
        }
        std::string_view value = Trim(line.substr(eq + 1));
        // The quotes are stripped only when the same quote opens and closes: 'a' gives a, while
        // "a' keeps both characters.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        current->Entries.push_back({std::string(Trim(line.substr(0, eq))), std::string(value)});
    }
}

const TIniFile::Entry* TIniFile::Find(std::string_view section, std::string_view key) const {
    for (const Section& s : sections_) {
        if (!SameTextAscii(s.Name, section)) {
            continue;
        }
        for (const Entry& e : s.Entries) {
            if (SameTextAscii(e.Key, key)) {
                return &e;
            }
        }
        return nullptr;  // only the first section of a name is searched
    }
    return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
    const Entry* e = Find(section, key);
    return e ? e->Value : defaultValue;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const Entry* e = Find(section, key);
    int value = 0;
    // A value that is present but malformed or out of range also gives the default.
    return e && TryStrToInt(e->Value, value) ? value : defaultValue;
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
    // Added lines use CRLF if the text contains any CRLF, otherwise LF.
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string line = std::string(key) + "=" + std::string(value);
    // Where a line ends (after its line break) and the section is found by
    // the reader's rules.
    bool inSection = false, seenSection = false;
    size_t sectionEnd = std::string_view::npos;  // after the section's last entry line
    size_t at = 0;
    while (at < text.size()) {
        // Lines are split at LF only, and end is the offset after the break. A CR stays part of
        // its line and is trimmed away for matching.
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view trimmed = Trim(text.substr(at, end - at));
        if (!trimmed.empty() && trimmed.front() == '[') {
            if (inSection) {
                break;  // only the first section of a name counts
            }
            size_t close = trimmed.find(']');
            std::string_view name =
                trimmed.substr(1, close == std::string_view::npos ? trimmed.npos : close - 1);
            // seenSection keeps a later section of the same name from matching, just as Find
            // ignores such a section.
            inSection = !seenSection && SameTextAscii(Trim(name), section);
            seenSection = seenSection || inSection;
            if (inSection) {
                // Starts right after the header, so a key added to a section with no entries
                // follows the header directly.
                sectionEnd = end;
            }
        } else if (inSection && !trimmed.empty() && trimmed.front() != ';') {
            size_t eq = trimmed.find('=');
            if (eq != std::string_view::npos && SameTextAscii(Trim(trimmed.substr(0, eq)), key)) {
                // The rewritten line keeps a line break only if the old line had one, so a last
                // line without a break stays without.
                const bool hadBreak = text.substr(at, end - at).ends_with('\n');
                return std::string(text.substr(0, at)) + line + (hadBreak ? eol : "") +
                       std::string(text.substr(end));
            }
            // Advances past entries but not past blank or comment lines, so a new key lands after
            // the last entry: setting y=2 in section A of "[A]\nx=1\n\n[B]\n" gives
            // "[A]\nx=1\ny=2\n\n[B]\n".
            sectionEnd = end;
        }
        at = end;
    }
    std::string out(text);
    if (sectionEnd != std::string_view::npos) {
        std::string before = out.substr(0, sectionEnd);
        // A last entry without a line break gets one before the new line.
        if (!before.empty() && before.back() != '\n') {
            before += eol;
        }
        return before + line + eol + out.substr(sectionEnd);
    }
    if (!out.empty() && out.back() != '\n') {
        out += eol;
    }
    // A missing section is appended after a blank line, unless the text is empty.
    return out + (out.empty() ? "" : eol) + "[" + std::string(section) + "]" + eol + line + eol;
}

bool TryStrToInt(std::string_view text, int& value) {
    bool negative = false;
    // The sign comes before any hex prefix, so "-$10" gives -16.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // A sign or prefix with no digits after it is not a number.
    if (text.empty()) {
        return false;
    }
    long long magnitude = 0;
    // The negative limit is one larger, so "-2147483648" fits while "2147483648" fails. Checking
    // after each digit keeps magnitude far from long long overflow.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        magnitude = magnitude * base + digit;
        if (magnitude > limit) {
            return false;
        }
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace vl
