#pragma once

#include <string>
#include <string_view>

namespace vl::sync {

// A value made safe to stand in a search filter (RFC 4515): "*", "(", ")", "\",
// NUL and every byte outside printable ASCII become "\" and two hex digits.
std::string EscapeFilterValue(std::string_view value);

// An attribute value made safe to stand in a DN string (RFC 4514): "," "+" """
// "\" "<" ">" ";" "=", a leading "#" or space, a trailing space and NUL are
// escaped.
std::string EscapeDnValue(std::string_view value);

}  // namespace vl::sync
