// A start that finds the print log's totals out of step with the log (rows
// brought in beside the server) serves jobs while it mends them, and leaves
// them equal to the log, the jobs of that time included; a stop in the middle
// ends at once and the next start finishes the work. With the real server on
// both database kinds, over a log large enough that the mending takes seconds.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <soci/soci.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/Wire.h"
#include "server/data/Database.h"
#include "server/data/LogSums.h"
#include "server/testsupport/DatabaseFixture.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLogRows = 200000;

// The rows of a year up to now, as an import from another system brings them.
std::string FillStatement(TDBKind kind) {
    const std::string columns =
        "INSERT INTO PrintLogs (JobID, UserName, GroupName, DomainName, PrinterName, PrinterPort, "
        "DocType, TotalPages, TotalCost, SubmitTime, PaperSize, Color) ";
    const std::string rows = std::to_string(kLogRows);
    if (kind == TDBKind::SQLite) {
        return "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < " +
               rows + ") " + columns +
               "SELECT printf('B%031d', n), 'user' || (n % 100), 'group' || (n % 10), 'CORP', "
               "'printer' || (n % 20), 'IP_10.1.0.' || (n % 20), 'doc', 1 + n % 50, "
               "(1 + n % 50) * 0.1, strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime', '-' || "
               "(n * 7919 % 31536000) || ' seconds'), 'A' || (n % 4), CASE n % 4 WHEN 0 THEN "
               "'Y' ELSE 'N' END FROM seq";
    }
    return columns +
           "SELECT CONCAT('B', LPAD(seq, 31, '0')), CONCAT('user', seq % 100), CONCAT('group', "
           "seq % 10), 'CORP', CONCAT('printer', seq % 20), CONCAT('IP_10.1.0.', seq % 20), "
           "'doc', 1 + seq % 50, (1 + seq % 50) * 0.1, NOW() - INTERVAL (seq * 7919 % 31536000) "
           "SECOND, CONCAT('A', seq % 4), IF(seq % 4 = 0, 'Y', 'N') FROM seq_1_to_" +
           rows;
}

class LogSumsStartTest : public ::testing::TestWithParam<test::TestDB> {};

TEST_P(LogSumsStartTest, JobsAreServedWhileTheTotalsAreMadeAgain) {
    test::TempDir scratch;
    const std::optional<TConnData> settings = test::NewTestDatabase(GetParam(), scratch);
    if (!settings)
        GTEST_SKIP() << "no MariaDB server for the tests (VL_TEST_MARIADB_DIR)";
    test::TestServer server("[DataBase]\nDBType=" + settings->DBType +
                            "\nConnectString=" + settings->ConnectString +
                            "\n[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n");
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    const TDBKind kind = DBKindOf(settings->DBType);
    TDatabase db(ResolveConnectString(kind, settings->ConnectString, server.Home().Path() + "/"),
                 2);
    {
        auto session = db.Acquire(TDBWork::Long);
        *session << FillStatement(kind);
    }
    auto log = [&] { return test::ReadFile(server.Home() / "Logs/Logs.txt"); };
    const std::string begun = "they are made again from it while jobs are served";
    const std::string made = "differed from the log and were made again";
    test::TempDir out;
    auto job = [&](const std::string& user) {
        test::ChildProcess agent(
            {VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(server.AppPort()), "job",
             "--job-user", user, "--pages", "3"},
            server.Environment(), out.Path());
        EXPECT_TRUE(agent.WaitExit(test::kPatience)) << "the job was not answered";
        const json answer = json::parse(agent.Stdout(), nullptr, false);
        return answer.is_object() && answer["save"] == true;
    };
    // The remote-method port is bound before the database is opened.
    auto listening = [&] {
        for (const auto end = Clock::now() + 60s; Clock::now() < end;) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(server.AppPort());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            ::close(fd);
            if (open)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Bounded by the outcome: the mending either ends or the test fails.
    auto waitFor = [&](const std::string& text, size_t from) {
        for (const auto end = Clock::now() + 300s; Clock::now() < end;) {
            if (log().find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };

    // Jobs while the start mends the totals, from the first moment on.
    const auto start = Clock::now();
    server.Start({}, false);
    ASSERT_TRUE(listening()) << server.Process().Stderr();
    int saved = 0, beforeTheEnd = 0;
    double firstJob = -1;
    while (log().find(made) == std::string::npos) {
        const bool ok = job("during");
        saved += ok;
        if (firstJob < 0)
            firstJob = std::chrono::duration<double>(Clock::now() - start).count();
        // Answered while the mending had not ended yet.
        beforeTheEnd += ok && log().find(made) == std::string::npos;
        ASSERT_LT(Clock::now() - start, 300s) << "the mending does not end: " << log();
    }
    std::printf(
        "%s: first job answered %.2f s after the start; %d jobs saved while the totals "
        "were made again\n",
        settings->DBType.c_str(), firstJob, beforeTheEnd);
    EXPECT_GT(beforeTheEnd, 0) << log();
    EXPECT_NE(log().find(begun), std::string::npos) << log();
    EXPECT_TRUE(job("after"));
    ++saved;
    ASSERT_EQ(server.Stop(), 0);
    auto check = [&] {
        auto session = db.Acquire(TDBWork::Long);
        return CheckLogSums(*session, kind);
    };
    EXPECT_EQ(check(), 0) << "the totals differ from the log";
    {
        auto session = db.Acquire();
        long long jobs = 0;
        *session << "SELECT SUM(Jobs) FROM PrintLogSums WHERE Shape = " +
                        std::to_string(SumShapeCode(TSumShape::User, TSumRows::Days)) +
                        " AND K1 IN ('during', 'after')",
            soci::into(jobs);
        EXPECT_EQ(jobs, saved);
    }

    // Totals lost again: a stop during the mending ends at once, without its
    // end line, and the next start makes them equal to the log.
    {
        auto session = db.Acquire();
        *session << "DELETE FROM PrintLogSums WHERE Shape <> 0";
    }
    // The start waits for the tray's start message: the jobs' messages go first.
    auto restart = [&] {
        while (server.Tray().Receive(0ms)) {
        }
        server.Start();
    };
    const size_t seen = log().size();
    restart();
    ASSERT_TRUE(waitFor(begun, seen)) << log();
    const auto stopping = Clock::now();
    ASSERT_EQ(server.Stop(), 0);
    std::printf("%s: stopped %.2f s after SIGTERM during the mending\n", settings->DBType.c_str(),
                std::chrono::duration<double>(Clock::now() - stopping).count());
    if (log().find(made, seen) == std::string::npos) {
        EXPECT_GT(check(), 0) << "stopped half way, the totals cannot be whole yet";
    }
    const size_t again = log().size();
    restart();
    ASSERT_TRUE(waitFor(made, again)) << log();
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(check(), 0) << "the totals differ from the log";
    test::DropTestDatabase(*settings);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogSumsStartTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
