#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vl {

using TStringList = std::vector<std::string>;

// Splits at every occurrence of the separator (letter case counts); the rest
// after the last one is always an item, even when empty. An empty separator
// gives the whole text as one item.
TStringList SplitString(std::string_view s, std::string_view separator);

// The items with the separator between them and none at the end.
std::string JoinStrings(const TStringList& items, std::string_view separator);

// Replaces every non-overlapping occurrence of oldText, searched from the left
// with letter case counting.
void ReplaceAllText(std::string& s, std::string_view oldText, std::string_view newText);

// Fills list with the items of s between occurrences of ch: two in a row give an
// empty item, but a trailing ch gives no empty last item ("a;b;" is a, b).
void SplitByChar(std::string_view s, char ch, TStringList& list);

// A new GUID key text: 32 upper-case hexadecimal digits.
std::string NewGuidString();

// A file name a client may name: 1 to 255 letters, digits, ".", "_" and "-",
// not starting with "." (so never "." or "..").
bool IsSafeFileName(std::string_view name);

// The file a print-log row's capture name stands for: its last part, as the
// FTP service stores an upload ("sub/SW0001.jpg" is SW0001.jpg).
std::string_view CaptureFileName(std::string_view name);

std::string_view Trim(std::string_view s);
// Letter case of A-Z ignored; other bytes compare exactly.
bool SameTextAscii(std::string_view a, std::string_view b);
std::string UpperCaseAscii(std::string_view s);
// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, char32_t c);
std::string LowerCaseAscii(std::string_view s);

}  // namespace vl
