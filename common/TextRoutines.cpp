/*
 * Byte-level text helpers: splitting, joining and replacing text, ASCII-only case folding and
 * comparison, trimming, a file-name check, UTF-8 encoding of one code point, and a random GUID key
 * from libuuid. ReplaceAllText is built from SplitString followed by JoinStrings. The case
 * routines touch only A-Z and a-z, so the bytes of multibyte UTF-8 text pass through unchanged.
 */
#include "common/TextRoutines.h"

#include <uuid/uuid.h>

#include <algorithm>

namespace vl {

namespace {

// Bytes outside a-z, including every byte of 0x80 and above, are returned unchanged.
char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

TStringList SplitString(std::string_view s, std::string_view separator) {
    TStringList items;
    if (!separator.empty()) {
        // Each separator found ends an item and is dropped, and the search resumes after it, so
        // occurrences never overlap. For example, "a,,b" split at "," gives "a", "", "b".
        for (size_t at; (at = s.find(separator)) != std::string_view::npos;) {
            items.emplace_back(s.substr(0, at));
            s.remove_prefix(at + separator.size());
        }
    }
    // The rest is always pushed, so "a," gives "a" and "", and an empty text gives one empty item.
    items.emplace_back(s);
    return items;
}

std::string JoinStrings(const TStringList& items, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
    return text;
}

void ReplaceAllText(std::string& s, std::string_view oldText, std::string_view newText) {
    if (oldText.empty()) {
        return;  // splitting at an empty text leaves S whole
    }
    // For example, "aXXb" with "XX" replaced by "-" splits into "a" and "b" and joins as "a-b".
    s = JoinStrings(SplitString(s, oldText), newText);
}

void SplitByChar(std::string_view s, char ch, TStringList& list) {
    list.clear();
    std::string item;
    for (char c : s) {
        if (c == ch) {
            list.push_back(std::move(item));
            // clear puts the moved-from string back into a known empty state before it is reused.
            item.clear();
        } else {
            item += c;
        }
    }
    // Only a non-empty tail is pushed, so an empty s leaves the list empty.
    if (!item.empty()) {
        list.push_back(std::move(item));
    }
}

std::string NewGuidString() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters of text plus the terminating NUL.
    char text[37];
    uuid_unparse_upper(id, text);
    std::string key(text);
    // Removing the four dashes leaves 32 hexadecimal digits.
    key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
    return key;
}

std::string_view CaptureFileName(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    // With no slash the whole name is kept; a trailing slash gives an empty view.
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool IsSafeFileName(std::string_view name) {
    // A leading dot rules out hidden names as well as "." and "..".
    if (name.empty() || name.size() > 255 || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // For example, "  ab \n" has its first kept byte at 2 and its last at 3, which gives "ab".
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    // The size check runs first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return UpperAscii(x) == UpperAscii(y);
           });
}

std::string UpperCaseAscii(std::string_view s) {
    std::string upper(s);
    std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
    return upper;
}

void AppendUtf8(std::string& out, char32_t c) {
    // For example, U+00E9 takes the two-byte branch: 0xC0 | 3 is C3, then 0x80 | 0x29 is A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string LowerCaseAscii(std::string_view s) {
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

}  // namespace vl
