/*
 * Tests the database layer's building blocks and how the data module starts: connect texts made or
 * refused, writer turns served in arrival order, file CRC-32 text, salted password hashes, and a
 * TDM facing an unusable or empty database. The TDM tests point VL_HOME at a temporary folder, so
 * the Logs/Logs.txt they read back is their own.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/tests/TestSupport.h"
#include "server/base/Constant.h"
#include "server/data/DataModule.h"
#include "server/data/Database.h"
#include "server/data/Snapshots.h"

namespace vl {
namespace {

struct ConnectCase {
    const char* dbType;
    const char* connectString;
    const char* expectConnect;  // nullptr: refused
    const char* expectError;    // part of the refusal's text
};

class ResolveConnectStringTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ResolveConnectStringTest, MakesSociTextOrRefusesClearly) {
    const ConnectCase& c = GetParam();
    if (c.expectConnect != nullptr) {
        // Relative SQLite files are placed under the given application folder, so "Data
        // Source=vl.db" with "/srv/vl/" becomes db="/srv/vl/vl.db" timeout=10, while an absolute
        // path is kept as given.
        TDBTarget target = ResolveConnectString(DBKindOf(c.dbType), c.connectString, "/srv/vl/");
        EXPECT_EQ(target.Connect, c.expectConnect);
        return;
    }
    try {
        ResolveConnectString(DBKindOf(c.dbType), c.connectString, "/srv/vl/");
        FAIL() << "accepted";
    } catch (const TDBConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(c.expectError), std::string::npos) << e.what();
        // The refusal's text must never contain the password from the connection string.
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
}

// The rows show the parsing rules: keys ignore letter case and surrounding spaces, a trailing ";"
// is allowed, a MySQL password holding a single quote is wrapped in double quotes, one holding
// both kinds is refused, and the DBType itself must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveConnectStringTest,
    ::testing::Values(
        ConnectCase{"SQLite", "Data Source=vl.db", "db=\"/srv/vl/vl.db\" timeout=10", ""},
        ConnectCase{"SQLite", " data source = /var/lib/vl/a b.db ;",
                    "db=\"/var/lib/vl/a b.db\" timeout=10", ""},
        ConnectCase{"MySQL", "Server=db1;Port=3307;Database=vl;Uid=u;Pwd=s3cret",
                    "host='db1' dbname='vl' port='3307' user='u' password='s3cret' charset=utf8mb4",
                    ""},
        ConnectCase{"MySQL", "Server=db1;Database=vl;Uid=u;Pwd=it's",
                    "host='db1' dbname='vl' user='u' password=\"it's\" charset=utf8mb4", ""},
        ConnectCase{"MySQL", "Server=db1;Database=vl;Pwd=a'b\"s3cret", nullptr,
                    "both kinds of quote"},
        ConnectCase{"MySQL", "Server=db1;Pwd=s3cret", nullptr, "Database="},
        ConnectCase{"SQLite", "", nullptr, "no database file"},
        ConnectCase{"SQLite", "garbage", nullptr, "without \"=\""},
        ConnectCase{"Access", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb", nullptr,
                    "cannot be used on Linux"},
        ConnectCase{"mysql", "Server=db1;Database=vl;Pwd=s3cret", nullptr, "letter case counts"},
        ConnectCase{"", "", nullptr, "DBType must be"}));

// Writers take turns in the order they came; one that waited too long goes on
// without its turn, and the turns after it do not wait for it; a thread that
// holds a turn never waits for another.
TEST(WriteTurnsTest, InOrderAndNeverForAnAbandonedOrOwnTurn) {
    using namespace std::chrono_literals;
    TWriteTurns turns;
    TWriteTurns::TTurn first = turns.Take(1s);
    ASSERT_TRUE(first);
    EXPECT_FALSE(turns.Take(10s));  // this thread's own: at once, no second turn
    // A second thread gives up after 50 ms while the first turn is held; its abandoned place must
    // not hold up the writers queued below.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return bool(turns.Take(50ms)); }).get());

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&, i] {
            TWriteTurns::TTurn turn = turns.Take(10s);
            std::lock_guard lock(mutex);
            order.push_back(turn ? i : -1);
        });
        // The pause makes the three writers ask in the order 0, 1, 2, the order the test expects
        // them to be served in.
        std::this_thread::sleep_for(100ms);  // queued one after the other
    }
    // Releasing the first turn lets the queue move; each writer's turn ends as its TTurn leaves
    // the lambda, and a writer that got no turn records -1.
    first.Release();
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(turns.Take(0ms));
}

TEST(FileCRC32TextTest, Cases) {
    test::TempDir dir;
    // A missing file and an empty file both give empty text rather than a CRC value.
    EXPECT_EQ(FileCRC32Text(dir / "missing.Dat"), "");
    test::WriteFile(dir / "empty.Dat", "");
    EXPECT_EQ(FileCRC32Text(dir / "empty.Dat"), "");
    test::WriteFile(dir / "check.Dat", "123456789");
    EXPECT_EQ(FileCRC32Text(dir / "check.Dat"), "CBF43926");
    EXPECT_EQ(CalcFileCRC32(dir / "check.Dat"), 0xCBF43926u);

    // Larger than one read block, so blocks must chain.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    test::WriteFile(dir / "big.Dat", big);
    // The expected value is zlib's crc32 over the whole buffer at once, so a file CRC that
    // restarted at each block would differ.
    EXPECT_EQ(CalcFileCRC32(dir / "big.Dat"),
              crc32(0, reinterpret_cast<const Bytef*>(big.data()), big.size()));

    // A CRC below 0x100000 is written with leading zeros up to six digits.
    for (unsigned n = 0;; ++n) {
        // Tries the decimal texts "0", "1", ... until one has a nonzero CRC below 0x100000; its
        // text must be six hex digits that parse back to that same CRC.
        std::string text = std::to_string(n);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
        if (crc != 0 && crc < 0x100000) {
            test::WriteFile(dir / "small.Dat", text);
            std::string expected = FileCRC32Text(dir / "small.Dat");
            EXPECT_EQ(expected.size(), 6u) << expected;
            EXPECT_EQ(std::stoul(expected, nullptr, 16), crc);
            break;
        }
    }
}

TEST(HashPasswordTest, Vectors) {
    struct {
        const char* password;
        const char* hash;
    } cases[] = {{"", "D5CA3071F7F321A9F428140F83C3225D"},
                 {"abc", "E63F2D782C66955120D6B29DB7EC7B3A"},
                 {"密码", "CA117D3911571E8E9730B5F0C1943F85"},
                 {"a😀b", "AA41BDC0B343CF10A43CF78D49391D07"}};  // not in GBK: "?"
    for (const auto& c : cases) {
        EXPECT_EQ(HashPassword(c.password, kDefaultPasswordSalt), c.hash) << c.password;
    }
    // The salt takes part in the hash: the same password with another salt gives a different
    // result.
    EXPECT_NE(HashPassword("abc", "OTHER"), HashPassword("abc", kDefaultPasswordSalt));
}

TEST(DataModuleTest, AccessIsRefusedWithAClearEvent) {
    test::TempDir home;
    test::ScopedEnv env("VL_HOME", home.Path());
    TConnData settings;
    settings.DBType = "Access";
    settings.ConnectString = "Data Source=vl.mdb";
    // Building the module with DBType Access does not throw; the refusal shows as HasDatabase
    // false, TNoDatabase from Database() and Snapshots(), and event 9000 in the log.
    TDM dm(settings, BuildSharedSettings(settings), home.Path() + "/");
    EXPECT_FALSE(dm.HasDatabase());
    EXPECT_THROW(dm.Database(), TNoDatabase);
    EXPECT_THROW(dm.Snapshots(), TNoDatabase);
    std::string log = test::ReadFile(home / "Logs/Logs.txt");
    EXPECT_NE(log.find("] [9000] Error:Database not opened: DBType Access cannot be used on Linux"),
              std::string::npos)
        << log;
}

TEST(DataModuleTest, EmptyDatabaseLogsEachTableAndWritesNoSnapshot) {
    test::TempDir home;
    test::ScopedEnv env("VL_HOME", home.Path());
    TConnData settings;
    settings.DBType = "SQLite";
    settings.ConnectString = "Data Source=empty.db";
    // The relative empty.db resolves under the home folder passed here; it opens, but its missing
    // tables are logged one by one, as 5011 for Printers and 8914 for Groups.
    TDM dm(settings, BuildSharedSettings(settings), home.Path() + "/");
    EXPECT_TRUE(dm.HasDatabase());
    std::string log = test::ReadFile(home / "Logs/Logs.txt");
    EXPECT_NE(log.find("] [5011] Error:Printers:"), std::string::npos) << log;
    EXPECT_NE(log.find("] [8914] Error:Table Groups is not open"), std::string::npos) << log;
    // With no Printers table there is no snapshot: its CRC text is empty and no Printers.Dat is
    // written.
    EXPECT_EQ(dm.Snapshots().CRCText(TSnapshot::Printers), "");
    EXPECT_FALSE(std::filesystem::exists(home / "Printers.Dat"));
}

}  // namespace
}  // namespace vl
