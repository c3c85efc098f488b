#pragma once

#include <string>
#include <string_view>

namespace vl {

// The three ways text reaches a page. Every text of a page goes through the
// escaper of the place it lands in; nothing else is written raw.

// Element content: & < > " ' become references.
std::string HtmlText(std::string_view text);
// The same, written at the end of out.
void AppendHtmlText(std::string& out, std::string_view text);
// An attribute value written between double quotes (the same references, so a
// value can neither end the attribute nor the tag).
inline std::string HtmlAttr(std::string_view text) {
    return HtmlText(text);
}
// A quoted script string (JSON): besides the JSON escapes, < > & and the two
// line separators U+2028/U+2029 are written as \u escapes, so the text can
// never end a script element or a line; each byte that is no UTF-8 becomes
// U+FFFD.
std::string ScriptString(std::string_view text);

// Builds a fragment of HTML. Tags and attribute names are the code's own;
// every value and text passes its escaper.
class THtml {
  public:
    // "<tag" ... close with Open() / Close().
    THtml& Begin(std::string_view tag);
    THtml& Attr(std::string_view name, std::string_view value);
    THtml& Attr(std::string_view name, int value);
    THtml& Flag(std::string_view name);  // an attribute without a value
    THtml& Open();                       // ends the start tag: ">"
    THtml& End(std::string_view tag);    // "</tag>"
    THtml& Text(std::string_view text);
    // A start tag and its end with the text between.
    THtml& Element(std::string_view tag, std::string_view text);
    // A fragment built by another THtml.
    THtml& Append(const THtml& other);

    const std::string& Str() const { return out_; }

  private:
    std::string out_;
};

}  // namespace vl
