// Console sessions holding print-log lists cut at their most rows, against a
// real VLServer (SQLite and MariaDB) and real vlagent jobs: the lists must not
// keep the database connections that the jobs and the logins need.

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "server/data/Database.h"
#include "server/testsupport/DatabaseFixture.h"
#include "server/testsupport/ServerFixture.h"
#include "webconsole/toolkit/GridDataSet.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLogRows = 20000;
const char* const kYear =
    "Where SubmitTime >= $#$2026-01-01 00:00:00$#$ and SubmitTime <= $#$2026-12-31 23:59:59$#$";

// The server's pool: twice the cores, at least 8 (VLServer's own rule).
size_t ServerPoolSize() {
    return std::max(8u, 2 * std::thread::hardware_concurrency());
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class CutListingsTest : public ::testing::TestWithParam<test::TestDB> {
  protected:
    void SetUp() override {
        auto settings = test::NewTestDatabase(GetParam(), dbHome_);
        if (!settings) {
            GTEST_SKIP() << "no MariaDB server for the tests (VL_TEST_MARIADB_DIR)";
        }
        settings_ = *settings;
        server_ = std::make_unique<test::TestServer>(
            "[DataBase]\nDBType=" + settings_.DBType +
            "\nConnectString=" + settings_.ConnectString +
            "\n[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n[PrintContent]\nPath=content\n");
        server_->Start({"--setup"});
        ASSERT_EQ(server_->Process().WaitExit(test::kPatience), 0) << server_->Process().Stderr();
        server_->Start();
        Generate();
    }

    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->Stop(), 0);
        }
    }

    std::unique_ptr<soci::session> Direct() {
        const TDBKind kind = DBKindOf(settings_.DBType);
        TDBTarget target =
            ResolveConnectString(kind, settings_.ConnectString, server_->Home().Path() + "/");
        return std::make_unique<soci::session>(*target.Backend, target.Connect);
    }

    // A year of jobs, oldest first, as the job road writes them.
    void Generate() {
        auto db = Direct();
        soci::transaction tx(*db);
        for (int i = 0; i < kLogRows;) {
            std::string sql =
                "INSERT INTO PrintLogs (JobID, PrinterName, PrinterPort, Computer, UserName, "
                "Document, DocType, TotalPages, Copies, SubmitTime, ResultCode) VALUES ";
            for (int k = 0; k < 500 && i < kLogRows; ++k, ++i) {
                const int day = i * 365 / kLogRows;
                static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
                int month = 0, left = day;
                while (left >= monthDays[month]) {
                    left -= monthDays[month++];
                }
                char row[256];
                std::snprintf(row, sizeof row,
                              "%s('J%08d','P%d','IP_10.0.9.%d','PC-%d','user%d','doc %d.docx',"
                              "'DOCX',%d,1,'2026-%02d-%02d %02d:%02d:00','SUCCESS')",
                              k ? "," : "", i, i % 12, i % 250, i % 90, i % 500, i, 1 + i % 9,
                              month + 1, left + 1, i % 24, i % 60);
                sql += row;
            }
            *db << sql;
        }
        tx.commit();
    }

    long long PrintLogRows() {
        auto db = Direct();
        long long n = 0;
        *db << "SELECT COUNT(*) FROM PrintLogs", soci::into(n);
        return n;
    }

    std::unique_ptr<TRemoteConnection> Admin() {
        auto c = std::make_unique<TRemoteConnection>();
        c->Open("127.0.0.1", server_->AppPort(), {{"User_Name", "Admin"}, {"Password", "secret"}});
        return c;
    }

    // Agents print while the lists are held: every job is saved, none waits
    // for the pool (30 s), and an administrator can still log in.
    void AgentsPrint(const char* what) {
        const long long before = PrintLogRows();
        test::TempDir out;
        const auto start = Clock::now();
        test::ChildProcess agents(
            {VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(server_->AppPort()), "load",
             "--agents", "4", "--jobs", "10"},
            server_->Environment(), out.Path());
        ASSERT_EQ(agents.WaitExit(test::kPatience), 0) << agents.Stdout() << agents.Stderr();
        const double seconds = Since(start);
        const json result = json::parse(agents.Stdout());
        EXPECT_EQ(result.value("jobs", -1), 40) << result;
        EXPECT_EQ(result.value("errors", -1), 0) << result;
        EXPECT_EQ(result.value("refused", -1), 0) << result;
        EXPECT_LT(seconds, 30.0) << "a job waited for the pool";
        EXPECT_EQ(PrintLogRows(), before + 40);
        std::printf("%s: 40 jobs of 4 agents in %.2f s\n", what, seconds);
        EXPECT_NO_THROW(Admin()) << "the login must be checked";
    }

    test::TempDir dbHome_;
    TConnData settings_;
    std::unique_ptr<test::TestServer> server_;
};

// The console's list read as its grid reads it, cut at the first packet or at
// a later one: the server's query ends at once, and twice the pool of such
// sessions, all still connected, leave the jobs their connections.
TEST_P(CutListingsTest, CutListsGiveTheirConnectionsBack) {
    const size_t sessions = 2 * ServerPoolSize();
    std::vector<std::unique_ptr<TRemoteConnection>> held(sessions);
    std::vector<std::thread> threads;
    std::atomic<int> cut{0};
    const auto start = Clock::now();
    for (size_t i = 0; i < sessions; ++i) {
        threads.emplace_back([&, i] {
            try {
                auto c = Admin();
                ASSERT_TRUE(TPrintLogsClient(c.get()).OutPutTableQuery(kYear, false));
                TGridDataSet rows;
                const size_t maxRows = i % 2 ? 300 : 2000;  // in the first packet, or later
                rows.Open(*c, "TPrintLogs", "DSP_PrintLogs", maxRows);
                EXPECT_TRUE(rows.Cut());
                EXPECT_EQ(rows.Rows().size(), maxRows);
                cut += rows.Cut() ? 1 : 0;
                held[i] = std::move(c);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "session " << i << ": " << e.what();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::printf("%zu sessions cut their lists in %.2f s\n", sessions, Since(start));
    ASSERT_EQ(cut, static_cast<int>(sessions));
    for (auto& c : held) {
        TDataPacket packet;
        bool more = false;
        EXPECT_THROW(c->FetchPacket(packet, more), TRemoteError) << "the cut list is still open";
    }
    AgentsPrint("cut lists held");
}

// Lists whose readers neither read on nor end them (an older console, a
// stalled one): they take at most their share of the pool, and a session's
// next list ends its first.
TEST_P(CutListingsTest, OpenListsTakeOnlyTheirShareAndOneASession) {
    const size_t pool = ServerPoolSize();

    // One session opening list after list: each ends the one before, whose
    // connection goes back. More than the pool in a row.
    auto one = Admin();
    TPrintLogsClient logs(one.get());
    for (size_t i = 0; i <= pool; ++i) {
        const int month = 1 + static_cast<int>(i % 12);
        char condition[160];
        std::snprintf(condition, sizeof condition,
                      "Where SubmitTime >= $#$2026-%02d-01 00:00:00$#$ and SubmitTime <= "
                      "$#$2026-%02d-28 23:59:59$#$",
                      month, month);
        ASSERT_TRUE(logs.OutPutTableQuery(condition, false));
        bool more = false;
        TDataPacket first = one->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
        ASSERT_TRUE(more);
        ASSERT_FALSE(first.Rows.empty());
        const std::string submitted =
            first.Rows[0][static_cast<size_t>(first.FieldIndex("SubmitTime"))].get<std::string>();
        EXPECT_EQ(std::stoi(submitted.substr(5, 2)), month) << "rows of the session's last list";
    }

    // A pool's worth of sessions each holding a list open, unread.
    std::vector<std::unique_ptr<TRemoteConnection>> holders(pool);
    for (auto& h : holders) {
        h = Admin();
        ASSERT_TRUE(TPrintLogsClient(h.get()).OutPutTableQuery(kYear, false));
    }
    std::atomic<size_t> opened{0};
    std::vector<std::thread> threads;
    for (auto& h : holders) {
        threads.emplace_back([&opened, c = h.get()] {
            try {
                bool more = false;
                c->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
                ++opened;
            } catch (const std::exception&) {
                // aborted below while it waited for the share
            }
        });
    }
    ASSERT_TRUE(test::Eventually([&] { return opened >= pool / 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(opened.load(), pool / 2) << "lists beyond their share of the pool";
    AgentsPrint("unread lists held");
    for (auto& h : holders) {
        h->Abort();
    }
    for (auto& t : threads) {
        t.join();
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, CutListingsTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
