/*
 * Writes a row of database values as JSON array text straight into an output string. AppendRowText
 * picks each value's form from its field type. AppendString escapes text and keeps valid UTF-8,
 * using Utf8Length to tell valid sequences apart. AppendDouble writes finite numbers so that they
 * read back as doubles.
 */
#include "server/remote/PacketText.h"

#include <charconv>
#include <cmath>

#include "common/Wire.h"

namespace vl {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // 0xF0–0xF4 start four bytes, other bytes from 0xE0 up start three, and 0xC2–0xDF start two;
    // 0x80–0xC1 give 0, so a stray continuation byte or the overlong leads 0xC0 and 0xC1 are
    // invalid.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // A sequence cut short by the end of the string is invalid too.
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    // n is at least 2 here and i + n lies within the string, so s[i + 1] exists.
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF are invalid.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F)) {
        return 0;
    }
    // Each byte after the lead must be a continuation byte, of the form 10xxxxxx.
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

// A JSON string as the frame encoder writes it: UTF-8 kept, control characters,
// quote and backslash escaped, an invalid byte replaced by U+FFFD.
void AppendString(std::string& out, const std::string& s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    // Bytes that need no change are not copied one at a time: run marks where the pending stretch
    // begins, and that stretch is appended in one piece before each escape and at the end.
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (size_t n = Utf8Length(s, i)) {
                i += n;
                continue;
            }
        }
        // For the text a"b, the "a" is appended here, then a backslash and quote are written, and
        // run moves past the quote.
        out.append(s, run, i - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += "\xEF\xBF\xBD";  // U+FFFD
                }
        }
        run = ++i;
    }
    out.append(s, run, std::string::npos);
    out += '"';
}

void AppendDouble(std::string& out, double d) {
    // JSON has no NaN or infinity, so those values become null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, d);
    std::string_view v(text, static_cast<size_t>(end - text));
    out += v;
    // to_chars gives the shortest text that reads back exactly, so 3.0 comes out as 3 and is
    // extended to 3.0, while 2.5 or 1e+20 stay as they are.
    if (v.find_first_of(".eE") == std::string_view::npos) {
        out += ".0";  // stays a double when read back
    }
}

}  // namespace

void AppendRowText(std::string& out, const std::vector<TFieldType>& types,
                   const std::vector<TValue>& row) {
    out += '[';
    // The loop is driven by the types, not the row: when the row is shorter than types, each
    // missing field takes a default TValue.
    for (size_t i = 0; i < types.size(); ++i) {
        if (i)
            out += ',';
        const TValue& v = i < row.size() ? row[i] : TValue();
        if (IsNull(v)) {
            out += "null";
            continue;
        }
        switch (types[i]) {
            case TFieldType::Integer: {
                // 24 characters hold any 64-bit value; the longest, -9223372036854775808, has 20.
                char text[24];
                auto [end, ec] = std::to_chars(text, text + sizeof text, AsInt64(v));
                out.append(text, end);
                break;
            }
            case TFieldType::Double:
                AppendDouble(out, AsDouble(v));
                break;
            case TFieldType::Blob:
                // Blob bytes are sent as Base64 text, because raw bytes need not be valid UTF-8.
                AppendString(out, Base64Encode(AsText(v)));
                break;
            default:
                // For text, memo and datetime fields, a held string is written as it is, and any
                // other held value goes through AsText.
                if (auto s = std::get_if<std::string>(&v)) {
                    AppendString(out, *s);
                } else {
                    AppendString(out, AsText(v));
                }
        }
    }
    out += ']';
}

}  // namespace vl
