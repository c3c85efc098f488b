/*
 * Table-driven tests of the policy pages' value handling: reading typed numbers and amounts,
 * writing numbers back as text, turning the weekly hour grid into a stored list, choosing whose
 * policy a page edits, and checking each page's tab table against the tab registry. Parsing and
 * formatting are tested together, so what a page shows must read back as the same value. Amount
 * refusals arrive as exceptions whose text is the alert shown to the user.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>

#include "webconsole/pages/policy/PolicyDefs.h"
#include "webconsole/pages/policy/PolicyPages.h"
#include "webconsole/pages/policy/PolicyValues.h"
#include "webconsole/toolkit/IWInputs.h"

namespace vl {
namespace {

// One table drives both readers: digits with at most one point, trimmed of ASCII blanks, or
// nothing. The whole-number reader also needs no fraction and an int32 value, so "3.0" gives 3
// while "2147483648" and ".5" give nullopt.
TEST(PolicyNumberTest, OneGrammarForEveryInput) {
    struct Case {
        const char* Text;
        std::optional<double> Number;
        std::optional<int32_t> Whole;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"5", 5, 5},
        {"  12  ", 12, 12},
        {"\t7\r\n", 7, 7},
        {"5.", 5, 5},
        {".5", 0.5, std::nullopt},
        {"0.150", 0.15, std::nullopt},
        {"12.5", 12.5, std::nullopt},
        {"007", 7, 7},
        {"2147483647", 2147483647.0, 2147483647},
        {"2147483648", 2147483648.0, std::nullopt},
        {"2147483647.5", 2147483647.5, std::nullopt},
        {"3.0", 3, 3},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
        {"1.2.3", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {"1 000", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"５", std::nullopt, std::nullopt},  // full-width digit
        {"1\xC2\xA0", std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePolicyNumber(c.Text), c.Number) << '"' << c.Text << '"';
        EXPECT_EQ(ParsePolicyWholeNumber(c.Text), c.Whole) << '"' << c.Text << '"';
    }
    // Beyond a double: refused, never infinite.
    EXPECT_EQ(ParsePolicyNumber(std::string(400, '9')), std::nullopt);
    // The alert is the field's name, a full-width colon, then the fixed text asking for a valid
    // number.
    EXPECT_EQ(NumberAlert("页数不得超过"), "页数不得超过：请输入有效的数字");
}

// An amount is a number of the grammar up to the bound; the alert of each
// refusal names the field.
TEST(PolicyNumberTest, AmountsStopAtTheBound) {
    struct Case {
        std::string Text;
        std::optional<double> Amount;
        const char* Alert;  // after the field's name
    };
    // Values from 0 to 1000000 inclusive come back as numbers. "1" with 308 zeros is 1e308, still
    // a finite double, so it gets the range alert. 400 nines overflow a double and get the
    // invalid-number alert.
    const Case cases[] = {
        {"0", 0, nullptr},
        {"999999.999", 999999.999, nullptr},
        {"1000000", 1000000, nullptr},
        {" 1000000.000 ", 1000000, nullptr},
        {"1000000.001", std::nullopt, "：请输入 0 到 1000000 之间的数字"},
        {"1000001", std::nullopt, "：请输入 0 到 1000000 之间的数字"},
        {"1" + std::string(308, '0'), std::nullopt, "：请输入 0 到 1000000 之间的数字"},
        {std::string(400, '9'), std::nullopt, "：请输入有效的数字"},
        {"-1", std::nullopt, "：请输入有效的数字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text.substr(0, 20));
        // A refusal is a std::invalid_argument whose what() is the field name followed by the
        // alert. The ASSERT_NE fails any case that expects a value but lands here.
        try {
            const double v = PolicyAmount(c.Text, "用户配额");
            EXPECT_EQ(std::optional<double>(v), c.Amount);
        } catch (const std::invalid_argument& e) {
            ASSERT_NE(c.Alert, nullptr) << e.what();
            EXPECT_EQ(e.what(), std::string("用户配额") + c.Alert);
        }
    }
}

TEST(PolicyNumberTest, ShownAndSentAsPlainShortestDecimals) {
    struct Case {
        double Value;
        const char* Plain;
        const char* Price;
    };
    // PlainNumber never uses exponent notation (1e-7 gives "0.0000001") and drops the sign of -0.
    // PriceText pads to at least three decimals but keeps more when the value needs them: 0.12345
    // stays at five places.
    const Case cases[] = {
        {0, "0", "0.000"},
        {-0.0, "0", "0.000"},
        {100, "100", "100.000"},
        {50.5, "50.5", "50.500"},
        {0.15, "0.15", "0.150"},
        {0.6, "0.6", "0.600"},
        {0.12345, "0.12345", "0.12345"},
        {1e20, "100000000000000000000", "100000000000000000000.000"},
        {1e-7, "0.0000001", "0.0000001"},
        {2147483647, "2147483647", "2147483647.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlainNumber(c.Value), c.Plain);
        EXPECT_EQ(PriceText(c.Value), c.Price);
        // What is shown reads back as the same value: an unchanged save keeps it.
        EXPECT_EQ(ParsePolicyNumber(PriceText(c.Value)), c.Value == 0 ? 0 : c.Value);
    }
}

// TimeItemList writes each blocked hour as "day-hour;", ordered by weekday and then by hour. An
// empty grid gives "".
TEST(PolicyListsTest, TimeItemsKeepOnlyTheGridsHours) {
    TIWWeekGrid hours("IWGridTime");
    EXPECT_EQ(TimeItemList(hours), "");
    hours.SetHours(1, 8, 9, true);
    hours.SetHours(7, 23, 23, true);
    EXPECT_EQ(TimeItemList(hours), "1-8;1-9;7-23;");

    // Stored items outside weekday 1..7 or hour 0..23 are neither held nor saved.
    for (auto [day, hour] : {std::pair{0, 5}, {8, 5}, {3, -1}, {3, 24}, {-7, 100}}) {
        hours.SetHours(day, hour, hour, true);
        EXPECT_FALSE(hours.Blocked(day, hour));
    }
    EXPECT_EQ(TimeItemList(hours), "1-8;1-9;7-23;");

    hours.SetHours(2, 20, 5, true);  // stop before start: nothing
    EXPECT_EQ(TimeItemList(hours), "1-8;1-9;7-23;");
    // After weekday 1 is cleared and 3-0 is set, "3-0;" comes before "7-23;": the order follows
    // the day, not the order of the calls.
    hours.SetHours(1, 0, 23, false);
    hours.SetHours(3, 0, 0, true);
    EXPECT_EQ(TimeItemList(hours), "3-0;7-23;");
}

// On the printer page a nonempty group ID beats the printer ID and gives ForWho "PG". Only the
// printer temporary-group name is shown in Chinese there; the user one is kept as it stands.
TEST(PolicySubjectTest, GroupWinsAndTemporaryGroupsByName) {
    struct Case {
        const char *PrinterID, *GroupID, *GroupName;
        const char *ForWho, *ID, *Shown;
    };
    const Case cases[] = {
        {"p1", "", "", "P", "p1", "HP 1000"},
        {"", "g1", "Floor 2", "PG", "g1", "Floor 2"},
        {"p1", "g1", "Floor 2", "PG", "g1", "Floor 2"},
        {"", "g0", "[PrinterTempGroupName]", "PG", "g0", "打印机临时组"},
        {"", "g2", "[UserTempGroupName]", "PG", "g2", "[UserTempGroupName]"},
    };
    for (const Case& c : cases) {
        auto subject = PrinterPageSubject(c.PrinterID, "HP 1000", c.GroupID, c.GroupName);
        ASSERT_TRUE(subject);
        EXPECT_EQ(subject->ForWho, c.ForWho);
        EXPECT_EQ(subject->ID, c.ID);
        EXPECT_EQ(subject->Name, c.Shown);
    }
    // With neither an ID nor a group ID set, both pages give no subject.
    EXPECT_FALSE(PrinterPageSubject("", "name", "", "name"));
    EXPECT_FALSE(UserPageSubject("", "name", "", "name"));
    // The user page maps its own temporary-group name. A group gives "G", and a user alone gives
    // "U".
    EXPECT_EQ(UserPageSubject("u1", "张三", "g1", "[UserTempGroupName]")->Name, "用户临时组");
    EXPECT_EQ(UserPageSubject("u1", "张三", "g1", "x")->ForWho, "G");
    EXPECT_EQ(UserPageSubject("u1", "张三", "", "")->ForWho, "U");
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// Every tab registered for a page is on it and loads, once; a load order
// that leaves one out or names a page no tab has is refused.
TEST(PolicyTabRegistryTest, EveryRegisteredTabLoads) {
    // For each page: the load order has no faults, and tab names and page names are unique. Each
    // tab also has a body or both hooks. The registry must hold exactly as many entries with this
    // page's Form as the page has tabs.
    for (const TPolicyPageDef* page : {&PrinterSetupPage(), &UserSetupPage()}) {
        SCOPED_TRACE(page->Name);
        EXPECT_EQ(LoadOrderFaults(*page), std::vector<std::string>{});
        std::set<std::string> names, pages;
        for (const TPolicyTabDef& tab : page->Tabs) {
            EXPECT_TRUE(names.insert(tab.Name).second) << tab.Name;
            EXPECT_TRUE(pages.insert(tab.Page).second) << tab.Page;
            // A tab of fields alone loads and saves by its hooks.
            EXPECT_TRUE(tab.Body != nullptr || (tab.Load && tab.Save)) << tab.Name;
        }
        size_t registered = 0;
        for (const TPolicyTabEntry& entry : PolicyTabRegistry()) {
            registered += page->Name == entry.Form;
        }
        EXPECT_EQ(page->Tabs.size(), registered);
    }

    // A copy with a broken order: an unknown page, a repeated page and a missing Page4 each give
    // one message, in that order.
    TPolicyPageDef page = UserSetupPage();
    page.LoadOrder = {"IWTabControl1Page0", "IWTabControl1Page1", "IWTabControl1Page3",
                      "IWTabControl1Page2", "IWTabControl1Page9", "IWTabControl1Page0"};
    EXPECT_EQ(LoadOrderFaults(page),
              (std::vector<std::string>{
                  "UserSetupForm: the load order names IWTabControl1Page9, no tab of the page",
                  "UserSetupForm: the load order names IWTabControl1Page0 twice",
                  "UserSetupForm: IWTabControl1Page4 (配额) is not in the load order and would "
                  "never load"}));
}

}  // namespace
}  // namespace vl
