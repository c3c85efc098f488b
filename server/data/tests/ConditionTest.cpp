/*
 * Tests that ParseCondition turns console filter text into parameterized SQL or refuses it with
 * TConditionError. It also checks the TCondition helpers' rendering and that AppendRowText writes
 * rows as the JSON frame encoder would. Sql renders against a SQLite binder.
 */
#include <gtest/gtest.h>

#include "common/Wire.h"
#include "server/data/Condition.h"
#include "server/remote/PacketText.h"

namespace vl {
namespace {

std::string Sql(const std::string& text, const char* table) {
    // A fresh binder for each call, so placeholders restart at :p1.
    TBinder binder(TDBKind::SQLite);
    return ParseCondition(text, Table(table)).Render(binder);
}

TEST(ConditionTest, AcceptedFormsOfTheConsole) {
    // Each case gives a table, the console text and the expected SQL. Empty, blank or bare "Where"
    // text renders as nothing. Every literal becomes a numbered placeholder, columns take the
    // table's own letter case ("submittime" → SubmitTime, "[UserName]" → UserName), and each LIKE
    // gains ESCAPE '!'.
    struct {
        const char* table;
        const char* text;
        const char* sql;
    } cases[] = {
        {"Users", "", ""},
        {"Users", "   ", ""},
        {"Users", "Where", ""},
        {"Users", "UserID<>'u1'", "UserID <> :p1"},
        {"Users", "UserID<>'u1' and UserID<>'u2'", "UserID <> :p1 AND UserID <> :p2"},
        {"Printers", "PrinterID<>'p1' and PrinterID<>'p2' and PrinterID<>'p3'",
         "PrinterID <> :p1 AND PrinterID <> :p2 AND PrinterID <> :p3"},
        {"FileTypes", "FileTypeID<>'DOC'", "FileTypeID <> :p1"},
        {"PrintLogs",
         "Where UserName like '%abc%' and SubmitTime >= $#$2026-12-11 00:00:00$#$ and "
         "SubmitTime <= $#$2026-12-11 23:59:59$#$",
         "UserName LIKE :p1 ESCAPE '!' AND SubmitTime >= :p2 AND SubmitTime <= :p3"},
        {"PrintLogs",
         "Where SubmitTime >= $#$2026-12-11 00:00:00$#$ and SubmitTime <= $#$2026-12-11 "
         "23:59:59$#$",
         "SubmitTime >= :p1 AND SubmitTime <= :p2"},
        {"PrintLogs", "WHERE submittime >= '2026-1-5' AND document LIKE '*report*'",
         "SubmitTime >= :p1 AND Document LIKE :p2 ESCAPE '!'"},
        {"Users", "username = 'O''Brien'", "UserName = :p1"},
        {"Users", "[UserName] = 'x' or not (TotalPages > 5 and TotalCost <= 1.5)",
         "UserName = :p1 OR NOT (TotalPages > :p2 AND TotalCost <= :p3)"},
        {"Printers", "PrinterDesc is null or PrinterDesc is not null",
         "PrinterDesc IS NULL OR PrinterDesc IS NOT NULL"},
        {"Printers", "PrinterName not like '%HP%'", "PrinterName NOT LIKE :p1 ESCAPE '!'"},
        {"Users", "TotalJobs >= -1 and TotalCost < .5", "TotalJobs >= :p1 AND TotalCost < :p2"},
        // A lifetime total past 32 bits.
        {"Groups", "TotalPages > 6000000000", "TotalPages > :p1"},
        {"Users", "((UserName = 'a'))", "((UserName = :p1))"},
    };
    for (const auto& c : cases) {
        std::string sql;
        // If parsing throws, sql stays empty and the comparison below fails too, both reporting
        // the input text.
        EXPECT_NO_THROW(sql = Sql(c.text, c.table)) << c.text;
        EXPECT_EQ(sql, c.sql) << c.text;
    }
}

TEST(ConditionTest, RefusedForms) {
    // The refusals cover second statements, comments, subqueries, unknown or bracketed-with-space
    // columns and literals on the left. They also cover comparisons between two literals ("1=1"),
    // functions, "==" and "!=", double or back quotes, unbalanced quotes or parentheses, and text,
    // decimal, hex or exponent values for an Integer column. Malformed dates, placeholders,
    // concatenation, ORDER BY, LIMIT and non-ASCII names are refused as well.
    const char* refused[] = {
        "UserID='a'; DROP TABLE Users",
        "UserID='a';",
        "Nope = 1",
        "UserName = 'abc",
        "UserName = 'abc''",
        "UserName = 'a' -- comment",
        "UserName = 'a' /* comment */",
        "UserName = 'a' #",
        "UserID in (select UserID from Users)",
        "UserName = (SELECT UserName FROM Admins)",
        "UserName = 'a' union select * from Admins",
        "UserName = 'a' UNION ALL SELECT AdminPWD FROM Admins",
        "UserName = 'a' or 1=1",
        "1 = 1",
        "'a' = UserName",
        "lower(UserName) = 'a'",
        "UserName == 'a'",
        "UserName != 'a'",
        "UserName = \"a\"",
        "UserName = a",
        "UserName = 'a' and",
        "and UserName = 'a'",
        "(UserName = 'a'",
        "UserName = 'a')",
        "UserName like 5",
        "UserName like UserID",
        "TotalJobs like '%1%'",
        "TotalJobs = 'abc'",
        "TotalJobs = 1.5",
        "TotalJobs = 0x10",
        "TotalJobs = 1e3",
        "UserName = $#$2026-01-01$#$",
        "AddDate >= $#$yesterday$#$",
        "AddDate >= $#$2026-13-01$#$",
        "AddDate >= $#$2026-01-01",
        "AddDate >= 5",
        "UserName = null",
        "UserName is 'a'",
        "UserName = 'a' Where UserName = 'b'",
        "Where Where UserName = 'a'",
        "[User Name] = 'a'",
        "[UserName = 'a'",
        "UserName = 'a' and UserName = 'b' , UserID = 'c'",
        "UserName = 'a'\\",
        "UserName = N'a'",
        "UserName = 'a' || 'b'",
        "UserName = 'a' + 'b'",
        "UserName = @p",
        "UserName = :p1",
        "UserName = ?",
        "UserName = 'a' ORDER BY UserName",
        "UserName = 'a' LIMIT 1",
        "exists (select 1)",
        "UserName = `a`",
        "用户 = 'a'",
    };
    for (const char* text : refused) {
        EXPECT_THROW(Sql(text, "Users"), TConditionError) << text;
    }
    // A blob is never compared; deep nesting is refused, not a crash.
    EXPECT_THROW(Sql("BmpFile = 'x'", "WaterMark"), TConditionError);
    // 5000 nested parentheses must end in TConditionError, the same as any other refused text.
    EXPECT_THROW(Sql(std::string(5000, '(') + "UserName = 'a'" + std::string(5000, ')'), "Users"),
                 TConditionError);
}

TEST(ConditionTest, HelpersBindTheirValues) {
    // One MySQL binder serves every call, so the numbering carries on: Contains takes :p1, Equals
    // :p2, AnyOf :p3 and :p4.
    TBinder binder(TDBKind::MySQL);
    EXPECT_EQ(TCondition::Contains(Table("Users"), "useremail", "O'Brien").Render(binder),
              "UserEmail LIKE :p1 ESCAPE '!'");
    EXPECT_EQ(TCondition::Equals(Table("MonitorPort"), "PrinterID", "x").Where(binder),
              " WHERE PrinterID = :p2");
    EXPECT_EQ(TCondition::AnyOf(Table("Users"), "UserID", {"a", "b"}).Render(binder),
              "UserID IN (:p3, :p4)");
    // An empty list renders as "1=0", which matches no row and binds nothing.
    EXPECT_EQ(TCondition::AnyOf(Table("Users"), "UserID", {}).Render(binder), "1=0");
    EXPECT_TRUE(TCondition::All().IsAll());
    EXPECT_EQ(TCondition::All().Where(binder), "");
}

// Packet rows written as text read back as the values the frame encoder sends.
TEST(PacketTextTest, RowsReadBackAsTheFrameEncoderWritesThem) {
    // The ten types line up with the ten values of each row.
    std::vector<TFieldType> types = {TFieldType::Text,   TFieldType::Text,     TFieldType::Text,
                                     TFieldType::Memo,   TFieldType::Integer,  TFieldType::Double,
                                     TFieldType::Double, TFieldType::DateTime, TFieldType::Blob,
                                     TFieldType::Text};
    // The second row holds invalid UTF-8, the largest 32-bit integer, extreme doubles and an empty
    // blob.
    std::vector<std::vector<TValue>> rows = {
        {std::string("plain"), std::string("季度报告 \"q\" \\\\srv\\p"),
         std::string("tab\tnl\n\x01"), std::string("€ 𝄞"), -42, 0.1, 2.0,
         std::string("2026-12-11 00:00:00"), std::string("\0\xff\x10", 3), TValue()},
        {std::string("bad \xff\xc3 utf8 \xed\xa0\x80"), std::string(""), TValue(), TValue(),
         2147483647, 1e300, -0.000125, TValue(), std::string(), std::string("O'Brien")},
    };
    for (const auto& row : rows) {
        std::string text;
        AppendRowText(text, types, row);
        json parsed = json::parse(text);
        // The expected JSON has null for a null value, numbers for Integer and Double, Base64 for
        // Blob and text otherwise.
        json expected = json::array();
        for (size_t i = 0; i < types.size(); ++i) {
            const TValue& v = row[i];
            if (IsNull(v))
                expected.push_back(nullptr);
            else if (types[i] == TFieldType::Integer)
                expected.push_back(AsInteger(v));
            else if (types[i] == TFieldType::Double)
                expected.push_back(AsDouble(v));
            else if (types[i] == TFieldType::Blob)
                expected.push_back(Base64Encode(AsText(v)));
            else
                expected.push_back(AsText(v));
        }
        // The frame encoder's own text of the same values, read back.
        json viaEncoder =
            json::parse(expected.dump(-1, ' ', false, json::error_handler_t::replace));
        EXPECT_EQ(parsed, viaEncoder) << text;
        EXPECT_EQ(text, expected.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace vl
