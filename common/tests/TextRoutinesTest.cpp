/*
 * Table-driven tests of the text helpers. SplitString and JoinStrings must undo each other, and
 * ReplaceAllText must replace without overlap from the left. SplitByChar drops only one trailing
 * empty item, and NewGuidString gives distinct 32-character upper-case hex keys.
 */
#include "common/TextRoutines.h"

#include <gtest/gtest.h>

#include <set>

namespace vl {
namespace {

struct SplitCase {
    const char* text;
    const char* separator;
    TStringList expected;
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, SplitsAndJoinsBack) {
    const SplitCase& c = GetParam();
    TStringList items = SplitString(c.text, c.separator);
    EXPECT_EQ(items, c.expected);
    // The join back is checked only for a non-empty separator. For those cases it must restore the
    // input exactly, empty items included.
    if (*c.separator != '\0') {
        EXPECT_EQ(JoinStrings(items, c.separator), c.text);
    }
}

// A separator of several characters is matched as a whole, so in 1&2&&3 the single & stays inside
// the first item. An empty input gives one empty item, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitStringTest,
    ::testing::Values(SplitCase{"a;b;c", ";", {"a", "b", "c"}},
                      SplitCase{"a;b;", ";", {"a", "b", ""}}, SplitCase{"abc", ";", {"abc"}},
                      SplitCase{"", ";", {""}}, SplitCase{"a;;b", ";", {"a", "", "b"}},
                      SplitCase{"1&2&&3", "&&", {"1&2", "3"}},
                      SplitCase{"aXbxc", "X", {"a", "bxc"}},  // letter case counts
                      SplitCase{"a;b", "", {"a;b"}}));

TEST(JoinStringsTest, EmptyAndSingleLists) {
    EXPECT_EQ(JoinStrings({}, ";"), "");
    EXPECT_EQ(JoinStrings({"only"}, ";"), "only");
    EXPECT_EQ(JoinStrings({"a", "b"}, "-"), "a-b");
}

struct ReplaceCase {
    const char* text;
    const char* oldText;
    const char* newText;
    const char* expected;
};

class ReplaceAllTextTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTextTest, ReplacesEveryOccurrenceFromTheLeft) {
    const ReplaceCase& c = GetParam();
    std::string s = c.text;
    ReplaceAllText(s, c.oldText, c.newText);
    EXPECT_EQ(s, c.expected);
}

// aaa with aa gives ba: the scan resumes after each replacement, so matches never overlap. An
// empty old text leaves the string unchanged, and matching is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTextTest,
    ::testing::Values(ReplaceCase{"Time>=$#$2026-01-01$#$", "$#$", "'", "Time>='2026-01-01'"},
                      ReplaceCase{"aaa", "aa", "b", "ba"}, ReplaceCase{"AbA", "a", "x", "AbA"},
                      ReplaceCase{"abc", "", "x", "abc"}, ReplaceCase{"", "a", "b", ""},
                      ReplaceCase{"a.b", ".", "", "ab"},
                      ReplaceCase{"[User] 打印", "[User]", "张三", "张三 打印"}));

struct SplitByCharCase {
    const char* text;
    char ch;
    TStringList expected;
};

class SplitByCharTest : public ::testing::TestWithParam<SplitByCharCase> {};

TEST_P(SplitByCharTest, DropsOnlyTheTrailingEmptyItem) {
    // The list starts non-empty to show that SplitByChar clears it before filling.
    TStringList list = {"stale"};
    SplitByChar(GetParam().text, GetParam().ch, list);
    EXPECT_EQ(list, GetParam().expected);
}

// A;B; gives two items, ; alone gives one empty item, and an empty text gives none, so only a
// single trailing empty item is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, SplitByCharTest,
                         ::testing::Values(SplitByCharCase{"A1;B2;", ';', {"A1", "B2"}},
                                           SplitByCharCase{"A1;;B2", ';', {"A1", "", "B2"}},
                                           SplitByCharCase{";A1", ';', {"", "A1"}},
                                           SplitByCharCase{"", ';', {}},
                                           SplitByCharCase{";", ';', {""}},
                                           SplitByCharCase{"192.168.1.5&IP_192.168.1.5",
                                                           '&',
                                                           {"192.168.1.5", "IP_192.168.1.5"}}));

TEST(NewGuidStringTest, IsThirtyTwoUpperHexDigitsAndNew) {
    std::set<std::string> seen;
    // All thousand keys must differ, so the set ends with 1000 entries.
    for (int i = 0; i < 1000; ++i) {
        std::string key = NewGuidString();
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vl
