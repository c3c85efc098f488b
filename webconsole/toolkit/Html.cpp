#include "webconsole/toolkit/Html.h"

#include <nlohmann/json.hpp>

namespace vl {

std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\0':
                out += "\xEF\xBF\xBD";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ScriptString(std::string_view text) {
    std::string json = nlohmann::json(std::string(text))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

THtml& THtml::Begin(std::string_view tag) {
    out_ += '<';
    out_ += tag;
    return *this;
}

THtml& THtml::Attr(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += HtmlAttr(value);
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
    out_ += HtmlText(text);
    return *this;
}

THtml& THtml::Element(std::string_view tag, std::string_view text) {
    return Begin(tag).Open().Text(text).End(tag);
}

THtml& THtml::Append(const THtml& other) {
    out_ += other.out_;
    return *this;
}

}  // namespace vl
