// A listing reads its rows from SQLite itself, or from MySQL's client result;
// the values must be those SOCI's reading gives (Query), which every other read
// of the data uses.
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <filesystem>

#include "server/classes/Listing.h"
#include "server/data/DBValues.h"
#include "server/testsupport/DatabaseFixture.h"

namespace vl {
namespace {

std::vector<std::vector<TValue>> ListingRows(soci::session& session, const std::string& sql,
                                             TBinder& binder,
                                             const std::vector<TFieldType>& types) {
    auto copy = std::make_unique<TBinder>(binder);
    TQueryCursor cursor(session, sql, std::move(copy), types);
    std::vector<std::vector<TValue>> rows;
    std::vector<TValue> row;  // one vector for every row, as a packet reads them
    while (cursor.Next(row))
        rows.push_back(row);
    EXPECT_FALSE(cursor.Next(row));  // stays ended
    return rows;
}

TEST(ListingRowsTest, SQLiteRowsAreTheValuesSociGives) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("vl-listing-rows-" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(file);
    {
        soci::session session(soci::sqlite3, file.string());
        session << "CREATE TABLE T (I INTEGER, D REAL, S TEXT COLLATE NOCASE, W TEXT, B BLOB)";
        // Each row a case: nulls, bounds, numbers stored where text is asked
        // for and the reverse, escapes and bytes that are no UTF-8, a text that
        // shrinks after a long one (the row's buffers are reused).
        const char* rows[] = {
            "NULL, NULL, NULL, NULL, NULL",
            "0, 0.0, '', '', X''",
            "5000000000, 0.0, NULL, NULL, NULL",
            "2.5, -0.0, NULL, NULL, NULL",
            "-2147483648, -1.5, 'Ärger \"q\" \\\\ \n\t', '2026-06-01 12:00:00', X'00FF41'",
            "2147483647, 1e300, 'a much longer text than the one after it, on the heap', "
            "'2026-12-31 23:59:59', X'C3A9'",
            "7, 3, 'x', 'y', 'text in a blob'",
            "'12', '2.5', 12, 2.5, 42",
            "'nope', 'nope', X'FF00', NULL, NULL",
        };
        for (const char* values : rows)
            session << std::string("INSERT INTO T VALUES (") + values + ")";

        const std::vector<TFieldType> types{TFieldType::Integer, TFieldType::Double,
                                            TFieldType::Text, TFieldType::DateTime,
                                            TFieldType::Blob};
        struct TCase {
            const char* Name;
            std::string Where;
            std::vector<TValue> Bound;
        };
        const TCase cases[] = {
            {"every row", "", {}},
            {"bound integer and text", " WHERE I > :p1 OR S = :p2", {TValue(0LL), TValue("X")}},
            {"bound double and null", " WHERE D < :p1 OR I IS :p2", {TValue(2.0), TValue()}},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            TBinder binder(TDBKind::SQLite);
            for (const TValue& v : c.Bound)
                binder.Add(v);
            const std::string sql = "SELECT I, D, S, W, B FROM T" + c.Where + " ORDER BY rowid";
            TBinder forSoci = binder;
            const auto expected = Query(session, sql, forSoci, types);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(ListingRows(session, sql, binder, types), expected);
        }
        // A whole number past 32 bits in a column declared INTEGER, as a
        // lifetime total grows: both readings give it whole.
        {
            TBinder binder(TDBKind::SQLite), forSoci(TDBKind::SQLite);
            const std::string sql =
                "SELECT I FROM T WHERE typeof(I) = 'integer' AND I > 4294967296";
            const std::vector<std::vector<TValue>> whole = {{TValue(5000000000LL)}};
            EXPECT_EQ(Query(session, sql, forSoci, {TFieldType::Integer}), whole);
            EXPECT_EQ(ListingRows(session, sql, binder, {TFieldType::Integer}), whole);
        }
        // An expression has no declared type: SOCI's reading, same values.
        TBinder binder(TDBKind::SQLite);
        const std::string sql = "SELECT I + 1, S || 'z' FROM T ORDER BY rowid";
        TBinder forSoci = binder;
        EXPECT_EQ(ListingRows(session, sql, binder, {TFieldType::Integer, TFieldType::Text}),
                  Query(session, sql, forSoci, {TFieldType::Integer, TFieldType::Text}));
    }
    std::filesystem::remove(file);
}

using MySqlListingRowsTest = test::DatabaseTest;

TEST_P(MySqlListingRowsTest, MySqlRowsAreTheValuesSociGives) {
    auto lease = DM().Database().Acquire();
    soci::session& session = *lease;
    // The invalid day and the zero date are taken as they are, as an old
    // database may hold them; SOCI reads them as the day they come to.
    session << "SET SESSION sql_mode = 'ALLOW_INVALID_DATES'";
    session << "CREATE TABLE T (K INT PRIMARY KEY, I INT, L BIGINT, D DOUBLE, "
               "S VARCHAR(100) CHARACTER SET utf8mb4, M MEDIUMTEXT, W DATETIME, B MEDIUMBLOB, "
               "U INT UNSIGNED, C DECIMAL(10,2), F FLOAT)";
    // Each row a case: nulls, bounds, escapes and bytes that are no UTF-8,
    // times that are no day, a text that shrinks after a long one (the row's
    // buffers are reused).
    const char* rows[] = {
        "1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
        "2, 0, 0, 0, '', '', '2026-01-01 00:00:00', X'', 0, 0, 0",
        "3, -2147483648, 9000000000, -0.0, 'Ärger \"q\" \\\\ \n\t', 'a much longer text "
        "than the one after it', '2026-12-31 23:59:59', X'00FF41', 4294967295, -12.5, 0.15",
        "4, 2147483647, -9000000000, 1e300, 'x', 'y', '2024-02-29 12:30:45', X'C3A9', 7, "
        "99999999.99, -1.5e10",
        "5, 7, 7, 0.15, '用户', 'z', '2026-02-30 10:00:00', 'text in a blob', 1, 0.01, 3",
        "6, 1, 1, 2.5e-300, 'a', 'b', '0000-00-00 00:00:00', NULL, NULL, NULL, NULL",
    };
    for (const char* values : rows)
        session << std::string("INSERT INTO T VALUES (") + values + ")";

    struct TCase {
        const char* Name;
        std::string Columns, Where;
        std::vector<TFieldType> Types;
        std::vector<TValue> Bound;
    };
    const std::vector<TFieldType> read{
        TFieldType::Integer, TFieldType::Integer,  TFieldType::Double, TFieldType::Text,
        TFieldType::Memo,    TFieldType::DateTime, TFieldType::Blob};
    const TCase cases[] = {
        {"every row", "I, L, D, S, M, W, B", "", read, {}},
        {"bound integer and text",
         "I, L, D, S, M, W, B",
         " WHERE I > :p1 OR S = :p2",
         read,
         {TValue(0LL), TValue("X")}},
        {"bound double and null",
         "I, L, D, S, M, W, B",
         " WHERE D < :p1 OR I <=> :p2",
         read,
         {TValue(2.0), TValue()}},
        // Columns read only as SOCI reads them: the statement runs again.
        {"types SOCI reads",
         "U, C, F, K",
         "",
         {TFieldType::Integer, TFieldType::Double, TFieldType::Double, TFieldType::Text},
         {}},
        {"fewer types than columns", "K, S, I", "", {TFieldType::Integer, TFieldType::Text}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBinder binder(TDBKind::MySQL);
        for (const TValue& v : c.Bound)
            binder.Add(v);
        const std::string sql = "SELECT " + c.Columns + " FROM T" + c.Where + " ORDER BY K";
        TBinder forSoci = binder;
        const auto expected = Query(session, sql, forSoci, c.Types);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ListingRows(session, sql, binder, c.Types), expected);
    }
    session << "DROP TABLE T";
}

INSTANTIATE_TEST_SUITE_P(Kinds, MySqlListingRowsTest, ::testing::Values(test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
