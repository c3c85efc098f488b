#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vl {

// A Windows colour value: red in the lowest byte, then green, then blue
// (red + green * 256 + blue * 65536).
using TColor = std::uint32_t;

inline constexpr TColor RgbToColor(unsigned red, unsigned green, unsigned blue) {
    return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
}
inline constexpr unsigned ColorRed(TColor c) {
    return c & 0xFF;
}
inline constexpr unsigned ColorGreen(TColor c) {
    return (c >> 8) & 0xFF;
}
inline constexpr unsigned ColorBlue(TColor c) {
    return (c >> 16) & 0xFF;
}

// One entry of the built-in table of 140 HTML colour names.
struct THtmlColorName {
    const char* Name;   // lower case
    std::uint32_t Rgb;  // 0xRRGGBB
};
inline constexpr int kHtmlColorNameCount = 140;
extern const THtmlColorName kHtmlColorNames[kHtmlColorNameCount];

// The colour of a lower-case name, compared exactly; 0 (black) when the table
// does not hold it.
TColor HtmlColorByName(std::string_view name);

// Reads "RRGGBB" (optionally after "#"); characters after the third pair are
// ignored and a pair cut short by the end is read as far as it goes. When a
// pair is empty or not hexadecimal the lower-cased text is looked up as a name
// instead. Answers true in every case: an unknown text gives black.
bool HtmlColorToColor(std::string_view text, TColor& color);

}  // namespace vl
