#include <gtest/gtest.h>

#include <stdexcept>

#include "common/PolicyLists.h"

namespace vl {
namespace {

// What the console writes is what the server reads back, byte for byte.
TEST(PolicyListsTest, RoundTrips) {
    struct TimeCase {
        std::vector<TTimeItem> Items;
        const char* Wire;
    };
    const TimeCase times[] = {
        {{}, ""},
        {{{1, 8}, {1, 9}, {7, 23}}, "1-8;1-9;7-23;"},
        {{{3, 0}}, "3-0;"},
    };
    for (const TimeCase& c : times) {
        EXPECT_EQ(EncodeTimeItems(c.Items), c.Wire);
        EXPECT_EQ(DecodeTimeItems(c.Wire), c.Items) << c.Wire;
    }

    struct FeeCase {
        std::vector<TFeeItem> Items;
        const char* Wire;
    };
    const FeeCase fees[] = {
        {{}, ""},
        {{{"A4", 0.2, 0.5}, {"{k-2}", 0.15, 1000000}, {"B5", 0, 12.34567}},
         "A4&0.2&0.5;{k-2}&0.15&1000000;B5&0&12.34567;"},
        {{{"中文", 0.0000001, 3}}, "中文&0.0000001&3;"},
    };
    for (const FeeCase& c : fees) {
        EXPECT_EQ(EncodeFeeItems(c.Items), c.Wire);
        EXPECT_EQ(DecodeFeeItems(c.Wire), c.Items) << c.Wire;
    }

    struct IdCase {
        std::vector<std::string> Keys;
        const char* Wire;
    };
    const IdCase ids[] = {
        {{}, ""},
        {{"u1", "{U-2}"}, "u1;{U-2};"},
        {{"a&b", "o'k"}, "a&b;o'k;"},
    };
    for (const IdCase& c : ids) {
        EXPECT_EQ(EncodeIdList(c.Keys), c.Wire);
        EXPECT_EQ(DecodeIdList(c.Wire), c.Keys) << c.Wire;
    }
}

// A price the console would show with an exponent is still plain on the wire.
TEST(PolicyListsTest, PricesArePlainDecimals) {
    EXPECT_EQ(EncodeFeeItems({{"A4", 0.2, 0.5}, {"{k-2}", 0.15, 1e20}, {"B5", 0, 12.34567}}),
              "A4&0.2&0.5;{k-2}&0.15&100000000000000000000;B5&0&12.34567;");
    EXPECT_EQ(PlainNumber(-0.0), "0");
    EXPECT_EQ(PlainNumber(50.5), "50.5");
}

// What the decoders take besides the exact encoding: leniencies the server
// has always had, kept so a list written by an older console still reads.
TEST(PolicyListsTest, DecodersNormalise) {
    EXPECT_EQ(DecodeTimeItems("1-8;1-8;2-0"), (std::vector<TTimeItem>{{1, 8}, {2, 0}}));
    EXPECT_EQ(DecodeTimeItems("01-08;"), (std::vector<TTimeItem>{{1, 8}}));
    EXPECT_EQ(DecodeIdList(";u1;;U1;u2"), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(DecodeFeeItems("A4&5.&.5;"), (std::vector<TFeeItem>{{"A4", 5, 0.5}}));
}

TEST(PolicyListsTest, MalformedListsAreRefused) {
    const char* badTimes[] = {"0-5;", "8-5;", "1-24;", "1--1;",    "1-;",   "-1;",   "1-2-3",
                              "1;",   "a-1;", "1-b;",  "1-00001;", "1- 2;", ";1-2;", "1-2;;"};
    for (const char* list : badTimes) {
        EXPECT_THROW(DecodeTimeItems(list), std::invalid_argument) << list;
    }
    const char* badFees[] = {"A4&0.2;",          "&0.2&0.5;",      "A4&0.2&0.5&1;", "A4&-1&0;",
                             "A4&1e3&0;",        "A4&0.2&;",       "A4&.&0;",       "A4&1.2.3&0;",
                             "A4&1000000.01&0;", "A4&1&1;a4&2&2;", "A4&1&1;;"};
    for (const char* list : badFees) {
        EXPECT_THROW(DecodeFeeItems(list), std::invalid_argument) << list;
    }

    // The encoders refuse a key that would break its list.
    EXPECT_THROW(EncodeFeeItems({{"a&b", 1, 1}}), std::invalid_argument);
    EXPECT_THROW(EncodeFeeItems({{"a;b", 1, 1}}), std::invalid_argument);
    EXPECT_THROW(EncodeIdList({"u1", "x;y"}), std::invalid_argument);
}

}  // namespace
}  // namespace vl
