/*
 * Tests how table writes decide what the lookup cache may still serve. WrittenTables names the
 * tables a statement writes; each entry is stored with its tables' generations, and Find misses
 * once any of them has been written since, once the entry outlives its time to live, or when asked
 * for another value type. The database cases run on SQLite and MariaDB.
 */
#include "server/data/LookupCache.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <thread>

#include "server/data/DBValues.h"
#include "server/data/DataModule.h"
#include "server/data/TableChanges.h"
#include "server/testsupport/DatabaseFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Names come back upper-cased, in statement order and including every table of a multi-table
// UPDATE; reads, savepoints, a DELETE without FROM and empty text write nothing.
TEST(TableChangesTest, TheTablesAStatementWrites) {
    using T = std::vector<std::string>;
    struct {
        const char* sql;
        T tables;
    } cases[] = {
        {"INSERT INTO Users (UserID) VALUES (:p1)", {"USERS"}},
        {"  insert into Fee(ConfigID) values (1)", {"FEE"}},
        {"UPDATE ConfigQuota SET QuotaValue = 1", {"CONFIGQUOTA"}},
        {"UPDATE Groups g, Printers p,PrinterGroup pg SET g.TotalJobs = 1",
         {"GROUPS", "PRINTERS", "PRINTERGROUP"}},
        {"DELETE FROM ConfigUserItem WHERE ConfigID = :p1", {"CONFIGUSERITEM"}},
        {"REPLACE INTO PaperTypes (PaperTypeID) VALUES (1)", {"PAPERTYPES"}},
        {"SELECT * FROM Users", {}},
        {"SAVEPOINT vljob", {}},
        {"DELETE Users", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrittenTables(c.sql), c.tables) << c.sql;
    }
}

class LookupCacheTest : public test::DatabaseTest {};

TEST_P(LookupCacheTest, AnEntryLastsWhileItsTableIsUnchanged) {
    TLookupCache cache;
    const std::vector<std::string> tables = {"FileTypes"};
    auto fill = [&](const std::string& value) { cache.Put("k", TableGenerations(tables), value); };
    fill("before");
    EXPECT_EQ(cache.Find<std::string>("k", tables), "before");
    EXPECT_FALSE(cache.Find<int>("k", tables)) << "another type is no hit";
    {
        TTransaction tx(DM());
        tx.Insert("FileTypes", {{"FileTypeID", "F1"}, {"FileTypeName", "PDF"}});
        // The generation moves at the write itself, inside the transaction, not only at its
        // commit.
        EXPECT_FALSE(cache.Find<std::string>("k", tables)) << "changed at the write";
        fill("read before the commit");
        tx.Commit();
    }
    // The commit moves the generation once more, so the value filled between the write and the
    // commit is not served afterwards.
    EXPECT_FALSE(cache.Find<std::string>("k", tables)) << "changed again at the commit";
    fill("after");
    EXPECT_EQ(cache.Find<std::string>("k", tables), "after");
    {
        TTransaction tx(DM());
        tx.Insert("Notify", {{"NotifyID", "N1"}, {"InUse", "N"}});
        tx.Commit();
    }
    EXPECT_EQ(cache.Find<std::string>("k", tables), "after") << "other tables do not count";
}

TEST(LookupCacheTtlTest, AnEntryLastsNoLongerThanItsTimeToLive) {
    TLookupCache cache(50ms);
    cache.Put("k", TableGenerations({"PaperTypes"}), 1);
    EXPECT_EQ(cache.Find<int>("k", {"PaperTypes"}), 1);
    std::this_thread::sleep_for(100ms);
    // After 100 ms the 50 ms entry is gone although PaperTypes never changed.
    EXPECT_FALSE(cache.Find<int>("k", {"PaperTypes"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LookupCacheTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
