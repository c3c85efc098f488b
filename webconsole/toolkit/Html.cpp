/*
 * Implements the escapers and the fragment builder. Element and attribute text pass a byte table
 * of HTML references, script strings a JSON-style table plus a UTF-8 check, and THtml appends tags
 * and escaped values to one growing string. THtml checks no tag order, so callers pair Begin with
 * Open and End themselves.
 */
#include "webconsole/toolkit/Html.h"

#include <array>

namespace vl {

namespace {

// The reference of each byte HTML text escapes; null for the rest.
constexpr std::array<const char*, 256> HtmlReferences() {
    std::array<const char*, 256> table{};
    table['&'] = "&amp;";
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['"'] = "&quot;";
    table['\''] = "&#39;";
    // A NUL byte becomes the same replacement character that ScriptString writes for bytes that
    // are no UTF-8.
    table[0] = "\xEF\xBF\xBD";
    return table;
}
constexpr auto kHtmlReferences = HtmlReferences();

// The escape of each ASCII byte in a script string; null where it stands as it
// is. JSON's own escapes, the rest of the control bytes as \u00XX, and < > &.
constexpr std::array<const char*, 128> ScriptEscapes() {
    constexpr const char* controls[32] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    std::array<const char*, 128> table{};
    // Control bytes 0x00 to 0x1F take the escapes listed above; every other ASCII byte stays null
    // except the five set after.
    for (int c = 0; c < 32; ++c) {
        table[c] = controls[c];
    }
    table['"'] = "\\\"";
    table['\\'] = "\\\\";
    table['<'] = "\\u003c";
    table['>'] = "\\u003e";
    table['&'] = "\\u0026";
    return table;
}
constexpr auto kScriptEscapes = ScriptEscapes();

// The length of the well-formed UTF-8 sequence at text[i]; 0 when there is none
// (a stray byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t Utf8SequenceAt(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    auto follows = [&](size_t n) {
        for (size_t k = i + 1; k < i + n; ++k) {
            if (k >= text.size() || (byte(k) & 0xC0) != 0x80)
                return false;
        }
        return true;
    };
    const unsigned char lead = byte(i);
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(2) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // Refuses the overlong three-byte forms (E0 followed by less than A0) and the surrogates
        // (ED followed by A0 or more).
        if (!follows(3) || (lead == 0xE0 && byte(i + 1) < 0xA0) ||
            (lead == 0xED && byte(i + 1) >= 0xA0))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // Refuses the overlong four-byte forms (F0 followed by less than 90) and values past
        // U+10FFFF (F4 followed by 90 or more); leads C0, C1 and F5 to FF fall through to 0.
        if (!follows(4) || (lead == 0xF0 && byte(i + 1) < 0x90) ||
            (lead == 0xF4 && byte(i + 1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
    size_t run = 0;  // the first byte not yet written
    // Each unescaped stretch is written in one append, so "a<b" takes three appends: "a", "&lt;",
    // "b".
    for (size_t i = 0; i < text.size(); ++i) {
        const char* reference = kHtmlReferences[static_cast<unsigned char>(text[i])];
        if (reference != nullptr) {
            out.append(text, run, i - run);
            out += reference;
            run = i + 1;
        }
    }
    out.append(text, run);
}

std::string HtmlText(std::string_view text) {
    std::string out;
    // Reserves an eighth more for references; a longer output just grows.
    out.reserve(text.size() + text.size() / 8);
    AppendHtmlText(out, text);
    return out;
}

std::string ScriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    out += '"';
    size_t run = 0;  // the first byte not yet written
    auto replace = [&](size_t i, size_t length, const char* with) {
        out.append(text, run, i - run);
        out += with;
        run = i + length;
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (kScriptEscapes[byte] != nullptr)
                replace(i, 1, kScriptEscapes[byte]);
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceAt(text, i);
        // A byte that starts no valid sequence is replaced alone and the scan resumes at the next
        // byte, so a lead byte followed by "(" gives U+FFFD and then "(".
        if (length == 0) {
            replace(i, 1, "\xEF\xBF\xBD");  // U+FFFD
            ++i;
        } else if (length == 3 && byte == 0xE2 && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // E2 80 A8 and E2 80 A9 encode U+2028 and U+2029, which a script takes as line ends;
            // every other valid sequence is copied unchanged.
            replace(i, 3, text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            i += 3;
        } else {
            i += length;
        }
    }
    out.append(text, run);
    out += '"';
    return out;
}

// Leaves the start tag open for Attr and Flag; Open closes it.
THtml& THtml::Begin(std::string_view tag) {
    out_ += '<';
    out_ += tag;
    return *this;
}

THtml& THtml::Attr(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    AppendHtmlText(out_, value);
    out_ += '"';
    return *this;
}

THtml& THtml::Attr(std::string_view name, int value) {
    return Attr(name, std::to_string(value));
}

THtml& THtml::Flag(std::string_view name) {
    out_ += ' ';
    out_ += name;
    return *this;
}

THtml& THtml::Open() {
    out_ += '>';
    return *this;
}

THtml& THtml::End(std::string_view tag) {
    out_ += "</";
    out_ += tag;
    out_ += '>';
    return *this;
}

THtml& THtml::Text(std::string_view text) {
    AppendHtmlText(out_, text);
    return *this;
}

THtml& THtml::Element(std::string_view tag, std::string_view text) {
    return Begin(tag).Open().Text(text).End(tag);
}

// Copies the other fragment as it is, since its text was escaped when it was built.
THtml& THtml::Append(const THtml& other) {
    out_ += other.out_;
    return *this;
}

}  // namespace vl
