// Lifetime totals of users, groups, printers and printer groups past 2^31 - 1,
// with the real server on both database kinds: the next job is saved, logged,
// charged and told as printed, and the lists show the totals as they are.

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <chrono>
#include <string>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/Wire.h"
#include "server/data/Database.h"
#include "server/testsupport/DatabaseFixture.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Parameterised by the test database kind; each run makes its own database and its own server.
class LargeTotalsTest : public ::testing::TestWithParam<test::TestDB> {};

TEST_P(LargeTotalsTest, JobsGoOnPastThirtyTwoBitsAndTheListsShowTheTotals) {
    test::TempDir scratch;
    // Empty when the kind's database server is not available, as the skip below reports.
    const std::optional<TConnData> settings = test::NewTestDatabase(GetParam(), scratch);
    if (!settings)
        GTEST_SKIP() << "no MariaDB server for the tests (VL_TEST_MARIADB_DIR)";
    test::TestServer server("[DataBase]\nDBType=" + settings->DBType +
                            "\nConnectString=" + settings->ConnectString +
                            "\n[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n");
    // The first start, with --setup, must exit with status 0 and shows its standard error
    // otherwise; only after that is the server started to serve.
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    server.Start();
    TDatabase db(ResolveConnectString(DBKindOf(settings->DBType), settings->ConnectString,
                                      server.Home().Path() + "/"),
                 2);
    // Reads the first column of a one-row query as a double, which serves both for counts and for
    // money.
    auto value = [&](const std::string& sql) {
        auto session = db.Acquire();
        double v = 0;
        *session << sql, soci::into(v);
        return v;
    };
    test::TempDir out;
    // Runs the agent program as one print job for alice with the given page count and parses what
    // it prints as JSON; the answer carries save, success and notify.
    auto job = [&](int pages) {
        test::ChildProcess agent(
            {VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(server.AppPort()), "job",
             "--job-user", "alice", "--pages", std::to_string(pages)},
            server.Environment(), out.Path());
        EXPECT_TRUE(agent.WaitExit(test::kPatience)) << "the job was not answered";
        return json::parse(agent.Stdout());
    };
    ASSERT_EQ(job(1)["save"], true);  // makes the user, group, printer and printer group

    // Pages and jobs a step below the bound.
    auto execute = [&](const std::string& sql) {
        auto session = db.Acquire();
        *session << sql;
    };
    // At these values, the two-page job below takes every total across the bound: 2147483647 + 1 =
    // 2147483648 jobs and 2147483646 + 2 = 2147483648 pages, and neither fits a 32-bit signed
    // integer.
    for (const char* table : {"Users", "Groups", "Printers", "PrinterGroup"}) {
        execute(std::string("UPDATE ") + table +
                " SET TotalJobs = 2147483647, TotalPages = 2147483646");
    }
    const double balance = value("SELECT CurrentQuota FROM Users");
    const json answer = job(2);
    EXPECT_EQ(answer["save"], true) << answer.dump();
    EXPECT_EQ(answer["success"], true) << answer.dump();
    // The notify text must report a successful print of two pages.
    EXPECT_NE(answer["notify"].get<std::string>().find("打印成功，共2页"), std::string::npos)
        << answer.dump();
    EXPECT_EQ(value("SELECT COUNT(*) FROM PrintLogs WHERE TotalPages = 2 AND ResultCode = "
                    "'SUCCESS'"),
              1);
    const double cost = value("SELECT TotalCost FROM PrintLogs WHERE TotalPages = 2");
    EXPECT_GT(cost, 0);
    // The job is charged: the balance falls by exactly the TotalCost in the log, within rounding.
    EXPECT_NEAR(value("SELECT CurrentQuota FROM Users"), balance - cost, 1e-9);

    // What the lists serve, as the console shows them; a user's pages far beyond the bound.
    execute("UPDATE Users SET TotalPages = 6000000000");
    TRemoteConnection admin;
    admin.Open("127.0.0.1", server.AppPort(), {{"User_Name", "Admin"}, {"Password", "secret"}});
    // Each client's OutPutTable call must succeed over the admin connection before the providers
    // are read.
    ASSERT_TRUE(TUsersClient(&admin).OutPutTable(""));
    ASSERT_TRUE(TGroupsClient(&admin).OutPutTable(""));
    ASSERT_TRUE(TPrintersClient(&admin).OutPutTable(""));
    ASSERT_TRUE(TPrinterGroupClient(&admin).OutPutTable(""));
    // Expected values per list: the users' pages come from the update above, the others' pages
    // from the two-page job.
    const struct {
        const char *Class, *Provider;
        long long Pages;
    } lists[] = {
        {"TUsers", "DSP_Users", 6000000000},
        {"TGroups", "DSP_Groups", 2147483648},
        {"TPrinters", "DSP_Printers", 2147483648},
        {"TPrinterGroup", "DSP_PrinterGroup", 2147483648},
    };
    for (const auto& list : lists) {
        const TDataPacket packet = admin.OpenProvider(list.Class, list.Provider);
        const int pages = packet.FieldIndex("TotalPages"), jobs = packet.FieldIndex("TotalJobs");
        ASSERT_EQ(packet.Rows.size(), 1u) << list.Provider;
        EXPECT_EQ(packet.Rows[0][pages].get<long long>(), list.Pages) << list.Provider;
        // Every list's job total is 2147483647 + 1, from the single job that ran after the update.
        EXPECT_EQ(packet.Rows[0][jobs].get<long long>(), 2147483648) << list.Provider;
    }
    server.Stop();
    test::DropTestDatabase(*settings);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LargeTotalsTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
