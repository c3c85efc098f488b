/*
 * Offers two escapers. EscapeFilterValue leaves the work to libldap and copies its buffer into a
 * string before freeing it. EscapeDnValue walks the bytes itself, escaping DN specials with a
 * backslash and control bytes as hex.
 */
#include "synctool/ldap/LdapEscape.h"

#include <ldap.h>

#include <new>

namespace vl::sync {

std::string EscapeFilterValue(std::string_view value) {
    berval in{value.size(), const_cast<char*>(value.data())};
    berval out{0, nullptr};
    // A nonzero result is reported as an allocation failure.
    if (ldap_bv2escaped_filter_value(&in, &out) != 0) {
        throw std::bad_alloc();
    }
    std::string result(out.bv_val, out.bv_len);
    ber_memfree(out.bv_val);
    return result;
}

std::string EscapeDnValue(std::string_view value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                       c == ';' || c == '=';
        bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
        if (c == 0) {
            out += "\\00";
        } else if (special || edge) {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += '\\';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace vl::sync
