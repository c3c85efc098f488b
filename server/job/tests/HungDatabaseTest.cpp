// Agents queued for the job lock while the database hangs (a MariaDB server
// frozen with SIGSTOP): after the first time-out the others are refused at
// once instead of each waiting for a time-out of its own, an administrator's
// login gets its refusal before the pre-login limit, and jobs go on once the
// database answers again.

#include <gtest/gtest.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <chrono>
#include <optional>
#include <thread>

#include "client/RemoteConnection.h"
#include "common/Wire.h"
#include "server/data/Database.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/DatabaseFixture.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The lines of the log that begin with text, the repeats the log folded into a
// count line ("… and N more in T s: <text>") among them.
size_t Logged(const std::string& log, const std::string& text) {
    size_t n = test::Occurrences(log, "Error:" + text);
    const std::string more = "Error:\u2026 and ";
    for (size_t at = log.find(more); at != std::string::npos; at = log.find(more, at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        if (line.find(" s: " + text) == std::string::npos)
            continue;
        std::string digits;
        for (size_t i = more.size(); i < line.size() && line[i] != ' '; ++i) {
            if (line[i] != ',')
                digits += line[i];
        }
        n += std::stoul(digits);
    }
    return n;
}

TEST(HungDatabaseTest, QueuedAgentsAreRefusedAtOnceAfterTheFirstTimeOut) {
    constexpr int kAgents = 8;
    if (std::getenv("VL_TEST_MARIADB_DIR") == nullptr)
        GTEST_SKIP() << "no MariaDB for the tests (VL_TEST_MARIADB_DIR)";
    test::PrivateMariaDB db;
    ASSERT_TRUE(db.Started());
    const TConnData settings = db.NewDatabase("vl_hung");
    test::TestServer server("[DataBase]\nDBType=MySQL\nConnectString=" + settings.ConnectString +
                            "\n[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n"
                            "[PrintContent]\nPath=content\n");
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    server.Start();
    const std::string address = "127.0.0.1:" + std::to_string(server.AppPort());
    test::TempDir out;
    auto agent = [&](const std::string& user) {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{VLAGENT_PATH, "--server", address, "job", "--job-user", user},
            server.Environment(), out.Path());
    };
    auto job = agent("before");
    ASSERT_EQ(job->WaitExit(test::kPatience), 0) << job->Stdout() << job->Stderr();

    std::vector<double> waits(kAgents, -1);
    double loginSeconds = -1;
    std::string refusal;
    {
        test::Frozen frozen(db.Pid());
        const auto start = Clock::now();
        // New users: every check needs the database.
        std::vector<std::unique_ptr<test::ChildProcess>> agents;
        for (int i = 0; i < kAgents; ++i) {
            agents.push_back(agent("hung" + std::to_string(i)));
            std::this_thread::sleep_for(50ms);
        }
        // An administrator logs in 3 s into the freeze.
        std::this_thread::sleep_until(start + 3s);
        const auto loginStart = Clock::now();
        try {
            TRemoteConnection admin;
            admin.Open("127.0.0.1", server.AppPort(),
                       {{"User_Name", "Admin"}, {"Password", "secret"}});
            refusal = "admitted";
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        loginSeconds = Since(loginStart);
        // Every agent is answered within one time-out and a little besides.
        const auto deadline = start + std::chrono::seconds(kDBShortTimeoutSeconds + 5);
        std::vector<std::optional<int>> codes(kAgents);
        for (int ended = 0; ended < kAgents && Clock::now() < deadline;) {
            for (int i = 0; i < kAgents; ++i) {
                if (!codes[i] && (codes[i] = agents[i]->WaitExit(0ms))) {
                    waits[i] = Since(start);
                    ++ended;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        for (int i = 0; i < kAgents; ++i) {
            ASSERT_TRUE(codes[i]) << "agent " << i << " was not answered in time";
            // Not saved: either answered false or refused with the reason.
            EXPECT_NE(*codes[i], 0) << agents[i]->Stdout() << agents[i]->Stderr();
        }
    }
    std::printf("hung database, %d agents answered after (s):", kAgents);
    for (double w : waits)
        std::printf(" %.1f", w);
    std::printf("; login refused in %.1f s\n", loginSeconds);
    EXPECT_NE(refusal.find("the login cannot be checked now"), std::string::npos) << refusal;
    EXPECT_LT(loginSeconds, kDBLoginTimeoutSeconds + 2);
    EXPECT_LT(loginSeconds + 3, std::chrono::duration<double>(kLoginTimeout).count() - 2);

    // Once the database answers again, a probe notices it and jobs go on.
    const auto thawed = Clock::now();
    bool saved = false;
    while (!saved && Clock::now() < thawed + std::chrono::seconds(kDBProbeSeconds + 10)) {
        job = agent("after");
        ASSERT_TRUE(job->WaitExit(test::kPatience));
        saved = job->Stdout().find("\"save\":true") != std::string::npos;
        if (!saved)
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(saved) << job->Stdout();
    std::printf("jobs saved again %.1f s after the thaw\n", Since(thawed));
    EXPECT_EQ(server.Stop(), 0);

    soci::session check(*soci::factory_mysql(),
                        ResolveConnectString(TDBKind::MySQL, settings.ConnectString, "").Connect);
    long long jobs = 0;
    check << "SELECT COUNT(*) FROM PrintLogs", soci::into(jobs);
    EXPECT_EQ(jobs, 2);  // "before" and "after": nothing of the freeze was recorded
    const std::string log = test::ReadFile(server.Home() / "Logs/Logs.txt");
    EXPECT_GE(Logged(log, "The database did not answer in time"), static_cast<size_t>(kAgents - 1))
        << log;
}

}  // namespace
}  // namespace vl
