/*
 * Tests TRowStore: values of mixed types read back with their JSON type unchanged, also after
 * Append; rows are cut, set and refused past the columns; and ReadRowsAnswer reads rows exactly as
 * json::parse does and leaves the store unchanged on malformed input.
 */
#include <gtest/gtest.h>

#include "client/RemoteConnection.h"
#include "client/RowStore.h"

namespace vl {
namespace {

// Every value reads back as it was given, whatever the other values of its
// column; a column of one type stays typed.
TEST(ClientRowStoreTest, ValuesReadBackAsGiven) {
    // Each case fills column 0 with the listed values; column 1 always holds "row" to check the
    // other column is unaffected.
    struct {
        const char* what;
        std::vector<json> column;
    } cases[] = {
        {"integers and nulls", {json(), 5u, -7, json(), 0u}},
        {"beyond a signed integer", {1u, json(18446744073709551615u), 2u}},
        {"doubles", {1.5, json(), -0.25}},
        {"an integer among doubles", {1.5, 2u}},
        {"booleans", {true, false, json()}},
        {"texts, repeated and long", {"A4", "A4", "", json(), std::string(300, 'x'), "A4"}},
        {"text among numbers", {3u, "3", 3.0}},
        {"arrays and objects", {json::array({1, "a"}), json{{"k", json::array()}}, "t"}},
        {"all null", {json(), json()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRowStore store(2);
        for (const json& v : c.column) {
            store.AddRow({v, "row"});
        }
        ASSERT_EQ(store.Size(), c.column.size());
        for (size_t r = 0; r < c.column.size(); ++r) {
            EXPECT_EQ(store.Value(r, 0), c.column[r]) << r;
            // The type is compared too, because a JSON integer and an equal double compare equal,
            // and would hide a column that turned 2u into 2.0.
            EXPECT_EQ(store.Value(r, 0).type(), json(c.column[r]).type()) << r;
            EXPECT_EQ(store.Value(r, 1), "row");
        }
        // Appended to rows of another type, and as the rows appended.
        TRowStore other(2);
        // other starts with a text in column 0, so the appended values meet a column of another
        // kind; after takes store's kinds and then adds a bool row.
        other.AddRow({"first", json()});
        other.Append(store);
        TRowStore after(2);
        after.Append(store);
        after.AddRow({false, 1u});
        for (size_t r = 0; r < c.column.size(); ++r) {
            EXPECT_EQ(other.Value(r + 1, 0), c.column[r]) << r;
            EXPECT_EQ(after.Value(r, 0), c.column[r]) << r;
        }
        EXPECT_EQ(other.Value(0, 0), "first");
        EXPECT_EQ(after.Value(c.column.size(), 0), false);
        EXPECT_EQ(after.Value(c.column.size(), 1), 1u);
    }
}

TEST(ClientRowStoreTest, RowsAreCutSetAndRefusedPastTheColumns) {
    TRowStore store(3);
    store.AddRow({"a", 1u, 0.5});
    store.AddRow({"b"});  // the missing cells are null
    EXPECT_EQ(store.Values(1), (std::vector<json>{"b", json(), json()}));
    // The fourth cell throws and leaves a third row begun, which Truncate(2) then drops.
    EXPECT_THROW(store.AddRow({"c", 2u, 1.0, "one too many"}), std::invalid_argument);
    store.Truncate(2);  // the row begun is dropped
    store.AddRow({"c", 3u, 1.5});
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_EQ(store.Values(2), (std::vector<json>{"c", 3u, 1.5}));

    store.Set(0, 0, "changed");
    // A text into the integer column turns it into a JSON column while its other values still read
    // back unchanged.
    store.Set(0, 1, "not a number");
    store.Set(1, 2, 2.5);
    store.Set(2, 0, json());
    EXPECT_EQ(store.Values(0), (std::vector<json>{"changed", "not a number", 0.5}));
    EXPECT_EQ(store.Values(1), (std::vector<json>{"b", json(), 2.5}));
    EXPECT_EQ(store.Values(2), (std::vector<json>{json(), 3u, 1.5}));
    EXPECT_THROW(store.Value(3, 0), std::out_of_range);

    store.Truncate(1);
    EXPECT_EQ(store.Size(), 1u);
    store.Shrink();
    EXPECT_EQ(store.Values(0), (std::vector<json>{"changed", "not a number", 0.5}));
}

// Rows read into typed columns as they stand in the text are what the JSON
// parser makes of the same text, whatever the values' escapes and numbers.
TEST(ClientRowStoreTest, AnswersAreReadAsTheParserReadsThem) {
    const char* fields = R"("fields":[{"name":"A","key":true},{"name":"B"},{"name":"C"}])";
    const std::vector<std::string> rows = {
        R"(["plain",1,-2])",
        R"(["esc\"aped\\ \/ \b\f\n\r\t",0,-3])",
        R"(["\u00e9\u4e2d\ud83d\ude00 é中😀",18446744073709551615,-9223372036854775808])",
        R"(["big",18446744073709551616,-9223372036854775809])",
        R"(["reals",1.5e3,-0.25E-2])",
        R"([null,true,false])",
        R"(["short"])",
        R"(["nested",[1,{"a":null}],{"k":"v"}])",
        R"( [ "spaced" , 1 , 2.0 ] )",
    };
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        // Each row is followed by ["next",2,3] and "more":true, so two rows are read and the head
        // keeps "more" without "rows".
        const std::string text = std::string(R"({"ok":true,)") + fields + R"(,"rows":[)" + row +
                                 R"(,["next",2,3]],"more":true})";
        const json parsed = json::parse(text);
        TRowStore store;
        std::vector<TDataPacket::Field> read;
        const json head = ReadRowsAnswer(text, store, &read);
        EXPECT_EQ(head.value("more", false), true);
        EXPECT_FALSE(head.contains("rows"));
        ASSERT_EQ(read.size(), 3u);
        EXPECT_TRUE(read[0].Key);
        ASSERT_EQ(store.Size(), 2u);
        for (size_t r = 0; r < 2; ++r) {
            const json& expected = parsed["rows"][r];
            for (size_t c = 0; c < 3; ++c) {
                // The short row has fewer cells than fields, so its missing columns read back as
                // null.
                const json want = c < expected.size() ? expected[c] : json();
                EXPECT_EQ(store.Value(r, c), want) << r << "," << c;
                EXPECT_EQ(store.Value(r, c).type(), want.type()) << r << "," << c;
            }
        }
    }

    // What the parser refuses is refused, and the rows held stay as they were.
    const std::string head = std::string(R"({"ok":true,)") + fields + R"(,"rows":[)";
    struct {
        std::string text;
        // true expects TWireError for text that is not valid JSON; false expects TConnectionError
        // for valid JSON whose rows do not fit the three fields.
        bool wire;  // not JSON, as against rows that are not rows
    } bad[] = {
        {head + R"(["\ud83d"]]})", true}, {head + "[\"\xff\"]]}", true},
        {head + R"(["a",01]]})", true},   {head + R"(["a"]],})", true},
        {head + R"(["a"]]} x)", true},    {"[1]", true},
        {head + R"("a"]})", false},       {head + R"(["a",1,2,3]]})", false},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        TRowStore store(3);
        store.AddRow({"held", 1u, 2u});
        if (b.wire) {
            EXPECT_THROW(ReadRowsAnswer(b.text, store, nullptr), TWireError);
        } else {
            EXPECT_THROW(ReadRowsAnswer(b.text, store, nullptr), TConnectionError);
        }
        // The one row added before the failed read is still the only row, unchanged.
        ASSERT_EQ(store.Size(), 1u);
        EXPECT_EQ(store.Values(0), (std::vector<json>{"held", 1u, 2u}));
    }
}

}  // namespace
}  // namespace vl
