/*
 * Checks the two colour readers against each other and against a list of the classic HTML colour
 * names. HtmlColorToColor takes hex, with or without '#', or a name in any letter case, while
 * HtmlColorByName takes only an exact lowercase name. The expected values show that a TColor keeps
 * red in its low byte and blue in its high byte: "0000FF" gives 16711680, which is 0xFF0000.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/chart/HTMLColorConversions.h"

namespace vl {
namespace {

// One text given to HtmlColorToColor and the TColor it must yield.
struct ColorCase {
    const char* Text;
    TColor Expected;
};

class HtmlColorToColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(HtmlColorToColorTest, ReadsHexOrName) {
    // A value that no case expects, so each case shows that the call wrote its result, 0 included.
    TColor color = 0xDEADBEEF;
    // Every case must return true, even empty or unreadable text; the reader then yields 0 instead
    // of failing.
    EXPECT_TRUE(HtmlColorToColor(GetParam().Text, color));
    EXPECT_EQ(color, GetParam().Expected) << "text: '" << GetParam().Text << "'";
}

// Worked cases: "12345" and "1A2B3" are read in pairs from the left, and the lone fifth digit
// becomes blue (0x053412 and 0x032B1A). Anything after six hex digits is ignored. A leading or
// inner space, "#FFF", a name after '#', and spellings absent from the table such as "grey" all
// give 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlColorToColorTest,
    ::testing::Values(ColorCase{"#FF0000", 255}, ColorCase{"FF0000", 255}, ColorCase{"ff0000", 255},
                      ColorCase{"0000FF", 16711680}, ColorCase{"569CE1", 14785622},
                      ColorCase{"Red", 255}, ColorCase{"red", 255}, ColorCase{"NAVY", 0x800000},
                      ColorCase{"darkgrey", 0}, ColorCase{"grey", 0}, ColorCase{"lightgray", 0},
                      ColorCase{"#FFF", 0}, ColorCase{"12345", 341010},
                      ColorCase{"#00FF00xyz", 65280}, ColorCase{"00FF00FF", 65280},
                      ColorCase{" FF0000", 0}, ColorCase{"", 0}, ColorCase{"#", 0},
                      ColorCase{"FF 000", 0}, ColorCase{"GG0000", 0}, ColorCase{"#1", 0},
                      ColorCase{"#red", 0}, ColorCase{"1A2B3", 0x032B1A}));

// The classic HTML colour names with their standard values, in table order.
const char* const kStandardNames =
    "aliceblue F0F8FF antiquewhite FAEBD7 aqua 00FFFF aquamarine 7FFFD4 azure F0FFFF "
    "beige F5F5DC bisque FFE4C4 black 000000 blanchedalmond FFEBCD blue 0000FF "
    "blueviolet 8A2BE2 brown A52A2A burlywood DEB887 cadetblue 5F9EA0 chartreuse 7FFF00 "
    "chocolate D2691E coral FF7F50 cornflowerblue 6495ED cornsilk FFF8DC crimson DC143C "
    "cyan 00FFFF darkblue 00008B darkcyan 008B8B darkgoldenrod B8860B darkgray A9A9A9 "
    "darkgreen 006400 darkkhaki BDB76B darkmagenta 8B008B darkolivegreen 556B2F "
    "darkorange FF8C00 darkorchid 9932CC darkred 8B0000 darksalmon E9967A "
    "darkseagreen 8FBC8F darkslateblue 483D8B darkslategray 2F4F4F darkturquoise 00CED1 "
    "darkviolet 9400D3 deeppink FF1493 deepskyblue 00BFFF dimgray 696969 dodgerblue 1E90FF "
    "firebrick B22222 floralwhite FFFAF0 forestgreen 228B22 fuchsia FF00FF gainsboro DCDCDC "
    "ghostwhite F8F8FF gold FFD700 goldenrod DAA520 gray 808080 green 008000 "
    "greenyellow ADFF2F honeydew F0FFF0 hotpink FF69B4 indianred CD5C5C indigo 4B0082 "
    "ivory FFFFF0 khaki F0E68C lavender E6E6FA lavenderblush FFF0F5 lawngreen 7CFC00 "
    "lemonchiffon FFFACD lightblue ADD8E6 lightcoral F08080 lightcyan E0FFFF "
    "lightgoldenrodyellow FAFAD2 lightgreen 90EE90 lightgrey D3D3D3 lightpink FFB6C1 "
    "lightsalmon FFA07A lightseagreen 20B2AA lightskyblue 87CEFA lightslategray 778899 "
    "lightsteelblue B0C4DE lightyellow FFFFE0 lime 00FF00 limegreen 32CD32 linen FAF0E6 "
    "magenta FF00FF maroon 800000 mediumaquamarine 66CDAA mediumblue 0000CD "
    "mediumorchid BA55D3 mediumpurple 9370DB mediumseagreen 3CB371 mediumslateblue 7B68EE "
    "mediumspringgreen 00FA9A mediumturquoise 48D1CC mediumvioletred C71585 "
    "midnightblue 191970 mintcream F5FFFA mistyrose FFE4E1 moccasin FFE4B5 "
    "navajowhite FFDEAD navy 000080 oldlace FDF5E6 olive 808000 olivedrab 6B8E23 "
    "orange FFA500 orangered FF4500 orchid DA70D6 palegoldenrod EEE8AA palegreen 98FB98 "
    "paleturquoise AFEEEE palevioletred DB7093 papayawhip FFEFD5 peachpuff FFDAB9 "
    "peru CD853F pink FFC0CB plum DDA0DD powderblue B0E0E6 purple 800080 red FF0000 "
    "rosybrown BC8F8F royalblue 4169E1 saddlebrown 8B4513 salmon FA8072 sandybrown F4A460 "
    "seagreen 2E8B57 seashell FFF5EE sienna A0522D silver C0C0C0 skyblue 87CEEB "
    "slateblue 6A5ACD slategray 708090 snow FFFAFA springgreen 00FF7F steelblue 4682B4 "
    "tan D2B48C teal 008080 thistle D8BFD8 tomato FF6347 turquoise 40E0D0 violet EE82EE "
    "wheat F5DEB3 white FFFFFF whitesmoke F5F5F5 yellow FFFF00 yellowgreen 9ACD32";

// Walks the list in name and hex pairs. Each name is checked by lookup, by upper-case text and by
// its hex, and then the table must hold exactly these names in this order.
TEST(HtmlColorNames, AllNamesInOrderWithStandardValues) {
    std::istringstream in(kStandardNames);
    std::string name, hex;
    std::vector<std::string> names;
    while (in >> name >> hex) {
        // Hex to one number; for example "F0F8FF" gives 0xF0F8FF, with red in its top byte.
        const unsigned rgb = std::stoul(hex, nullptr, 16);
        const TColor expected = RgbToColor(rgb >> 16, rgb >> 8, rgb);
        EXPECT_EQ(HtmlColorByName(name), expected) << name;
        // The same colour through the text reader, by name in any letter case and as hex.
        TColor byText = 0, byHex = 0;
        std::string upper = name;
        for (char& c : upper) {
            // A plain shift of each letter, which is right only because every listed name is
            // lowercase ASCII letters.
            c = static_cast<char>(c - 'a' + 'A');
        }
        HtmlColorToColor(upper, byText);
        HtmlColorToColor("#" + hex, byHex);
        EXPECT_EQ(byText, expected) << upper;
        EXPECT_EQ(byHex, expected) << hex;
        names.push_back(name);
    }
    // ASSERT stops the test when the counts differ, so the index loop below never reads past the
    // end of names.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kHtmlColorNameCount));
    for (int i = 0; i < kHtmlColorNameCount; ++i) {
        EXPECT_EQ(names[i], kHtmlColorNames[i].Name) << "position " << i;
    }
}

TEST(HtmlColorNames, ByNameIsExactAndLowerCaseOnly) {
    // The lookup neither folds case nor trims, and an unknown or empty name gives 0.
    EXPECT_EQ(HtmlColorByName("Red"), 0u);
    EXPECT_EQ(HtmlColorByName("red "), 0u);
    EXPECT_EQ(HtmlColorByName(""), 0u);
    // aqua and cyan, fuchsia and magenta share a value; the first match answers.
    EXPECT_EQ(HtmlColorByName("cyan"), HtmlColorByName("aqua"));
    EXPECT_EQ(HtmlColorByName("magenta"), HtmlColorByName("fuchsia"));
}

}  // namespace
}  // namespace vl
