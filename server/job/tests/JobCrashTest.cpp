#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <csignal>
#include <thread>

#include "common/Wire.h"
#include "server/data/LogSums.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Killing the server in the middle of a load loses no job whose save was
// answered, and leaves every total, and the totals the reports read, equal to
// its print log.
TEST(JobCrashTest, SigkillDuringALoadKeepsEverySavedJob) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    server.Start();

    test::TempDir out;
    test::ChildProcess load(
        {VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(server.AppPort()), "load",
         "--agents", "8", "--jobs", "100000", "--new-ratio", "0.1"},
        server.Environment(), out.Path());
    // Killed during the load, once more jobs are saved than there are agents:
    // at least one of them was answered.
    const std::string file = server.Home() / "vellumark.db";
    auto saved = [&] {
        try {
            soci::session db(*soci::factory_sqlite3(), "db=\"" + file + "\"");
            long long n = 0;
            db << "SELECT COUNT(*) FROM PrintLogs", soci::into(n);
            return n;
        } catch (const std::exception&) {
            return 0LL;  // busy with a write: asked again
        }
    };
    ASSERT_TRUE(test::Eventually([&] { return saved() > 8; }));
    server.Process().Signal(SIGKILL);
    ASSERT_TRUE(server.Process().WaitExit(test::kPatience));
    ASSERT_TRUE(load.WaitExit(test::kPatience)) << "the agents did not notice the server was gone";
    json result = json::parse(load.Stdout());
    const long long answered = result["jobs"];
    ASSERT_GT(answered, 0);

    soci::session db(*soci::factory_sqlite3(), "db=\"" + (server.Home() / "vellumark.db") + "\"");
    long long logged = 0;
    db << "SELECT COUNT(*) FROM PrintLogs", soci::into(logged);
    EXPECT_GE(logged, answered);
    EXPECT_LE(logged, answered + 8);  // at most one unanswered commit per agent
    for (const char* table : {"Users", "Groups", "Printers", "PrinterGroup"}) {
        long long jobs = 0;
        db << std::string("SELECT COALESCE(SUM(TotalJobs), 0) FROM ") + table, soci::into(jobs);
        EXPECT_EQ(jobs, logged) << table;
    }
    long long summed = 0;
    db << "SELECT SUM(Jobs) FROM PrintLogSums WHERE Shape = 1", soci::into(summed);
    EXPECT_EQ(summed, logged);
    EXPECT_EQ(CheckLogSums(db, TDBKind::SQLite), 0);
}

}  // namespace
}  // namespace vl
