/*
 * Writes one database row as JSON array text by hand, in the same form the frame encoder gives for
 * the same values. Each field's declared type picks the form: null, an integer, a double that
 * reads back as a double, Base64 text for a blob, or a string.
 */
#include "server/PacketText.h"

#include <charconv>
#include <cmath>

#include "common/Wire.h"

namespace vl {

namespace {

void AppendString(std::string& out, const std::string& s) {
    for (unsigned char c : s) {
        // Printable ASCII with no quote or backslash is copied between quotes directly. Any other
        // byte hands the whole string to json's dump, which escapes it and replaces invalid UTF-8.
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
            // Escapes and UTF-8 checks: exactly as the frame encoder does them.
            out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

void AppendDouble(std::string& out, double d) {
    // Infinities and NaN become null, since JSON has no form for them.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, d);
    std::string_view v(text, static_cast<size_t>(end - text));
    out += v;
    // to_chars gives the shortest form that reads back to the same value, so 3.0 prints as 3 and
    // the suffix turns it into 3.0.
    if (v.find_first_of(".eE") == std::string_view::npos) {
        out += ".0";  // stays a double when read back
    }
}

}  // namespace

void AppendRowText(std::string& out, const std::vector<TFieldType>& types,
                   const std::vector<TValue>& row) {
    out += '[';
    for (size_t i = 0; i < types.size(); ++i) {
        if (i)
            out += ',';
        // A row shorter than its types is padded with nulls, so the array always holds one entry
        // per type.
        const TValue& v = i < row.size() ? row[i] : TValue();
        if (IsNull(v)) {
            out += "null";
            continue;
        }
        switch (types[i]) {
            case TFieldType::Integer: {
                char text[16];
                auto [end, ec] = std::to_chars(text, text + sizeof text, AsInteger(v));
                out.append(text, end);
                break;
            }
            case TFieldType::Double:
                AppendDouble(out, AsDouble(v));
                break;
            case TFieldType::Blob:
                // Blob bytes are Base64-encoded so that any byte survives as JSON text.
                AppendString(out, Base64Encode(AsText(v)));
                break;
            default:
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
