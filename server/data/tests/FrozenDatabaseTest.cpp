// A database that does not answer: a MariaDB server that keeps its
// connections open and answers nothing (frozen with SIGSTOP), an SQLite file
// whose write lock another program holds. The job road and logins fail within
// the database time-outs instead of hanging, and work goes on afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/host/Setup.h"
#include "server/testsupport/RemoteServerFixture.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Seconds a call took, and its answer.
template <class F>
auto Timed(F&& f) {
    const auto start = Clock::now();
    auto result = f();
    return std::make_pair(std::chrono::duration<double>(Clock::now() - start).count(), result);
}

class FrozenDatabaseTest : public ::testing::Test {
  public:
    static void Fill(TJobClient& job, const std::string& user) {
        job.SetFields_PrintLogs(true, "PC01", "CORP", "10.0.0.17", "MAC", "a.docx", "DOCX", 1000, 1,
                                1, 200, 287, 0, 0, "P", "N", "N", "", "", 0, "");
        job.SetFields_Users(user, "USER", "", "", "CHS", "");
        job.SetFields_Groups("Staff", "USER", "");
        job.SetFields_Printers("HP4250", "IP_10.0.0.9", "", 600, "", "");
    }

  protected:
    void SetUp() override {
        if (std::getenv("VL_TEST_MARIADB_DIR") == nullptr)
            GTEST_SKIP() << "no MariaDB for the tests (VL_TEST_MARIADB_DIR)";
        ASSERT_TRUE(db_.Started());
        settings_ = db_.NewDatabase();
        std::istringstream password("secret\n");
        std::ostringstream out, err;
        ASSERT_EQ(RunSetup(settings_, home_.Path() + "/", password, out, err), 0) << err.str();
        dm_ =
            std::make_unique<TDM>(settings_, BuildSharedSettings(settings_), home_.Path() + "/", 4);
        ASSERT_TRUE(dm_->HasDatabase());
        host_.context.DM = dm_.get();
        RegisterServerClasses(host_.context.Classes);
        host_.Start();
    }
    void TearDown() override { host_.Stop(); }

    std::unique_ptr<TRemoteConnection> Agent() {
        return host_.Connect({{"User_Name", kDefaultClientUserName}, {"Password", ""}});
    }
    long long Count(const std::string& table) {
        auto session = dm_->Database().Acquire();
        long long n = 0;
        *session << "SELECT COUNT(*) FROM " + table, soci::into(n);
        return n;
    }
    std::string Log() const { return test::ReadFile(home_ / "Logs/Logs.txt"); }

    test::PrivateMariaDB db_;
    test::TempDir home_;
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path()};
    TConnData settings_;
    std::unique_ptr<TDM> dm_;
    test::RemoteServerHost host_;
};

TEST_F(FrozenDatabaseTest, JobsAndLoginsFailWithinTheTimeOutsAndGoOnAfterIt) {
    // Well under the job lock's 30 s lease: one statement's time-out and a
    // little besides.
    const double bound = kDBShortTimeoutSeconds + 4;
    // Work refused because the database counts as down waits for nothing.
    const double atOnce = 1;
    auto first = Agent(), second = Agent();
    TJobClient a(first.get()), b(second.get());
    bool monitor = false, capture = false;
    Fill(a, "before");
    ASSERT_TRUE(a.CheckPrintLimit(monitor, capture));
    ASSERT_TRUE(a.Save());
    auto login = [&] {
        return Timed([&]() -> std::string {
            try {
                host_.Connect({{"User_Name", "Admin"}, {"Password", "secret"}});
                return "admitted";
            } catch (const std::exception& e) {
                return e.what();
            }
        });
    };
    // The new printer's snapshot is written beside the job road; written
    // before the freeze, so that only the jobs meet it.
    dm_->Snapshots().WaitIdle();
    {
        test::Frozen frozen(db_.Pid());
        // An administrator's login meets the hung database first: it is
        // refused with its text well before a connection that has not logged
        // in is closed (10 s).
        auto [firstLoginSeconds, firstLogin] = login();
        EXPECT_NE(firstLogin.find("the login cannot be checked now"), std::string::npos)
            << firstLogin;
        EXPECT_LT(firstLoginSeconds, kDBLoginTimeoutSeconds + 2);
        EXPECT_TRUE(dm_->Database().Down());
        std::printf("frozen: first login refused in %.1f s\n", firstLoginSeconds);
    }
    ASSERT_TRUE(test::Eventually([&] { return !dm_->Database().Down(); }));
    {
        test::Frozen frozen(db_.Pid());
        // A new user must be looked up: the check needs the database.
        Fill(a, "during");
        Fill(b, "queued");
        auto checkA = std::async(std::launch::async, [&] {
            return Timed([&] { return a.CheckPrintLimit(monitor, capture); });
        });
        std::this_thread::sleep_for(300ms);
        // The other agent waits for the job lock, then is refused at once.
        auto checkB = std::async(std::launch::async, [&] {
            return Timed([&] {
                bool m = false, k = false;
                return b.CheckPrintLimit(m, k);
            });
        });
        ASSERT_EQ(checkA.wait_for(std::chrono::duration<double>(2 * bound)),
                  std::future_status::ready);
        auto [checkSeconds, checked] = checkA.get();
        auto [saveSeconds, saved] = Timed([&] { return a.Save(); });
        EXPECT_FALSE(checked);
        EXPECT_FALSE(saved);
        EXPECT_LT(checkSeconds, bound);
        EXPECT_LT(saveSeconds, atOnce);
        ASSERT_EQ(checkB.wait_for(std::chrono::duration<double>(2 * bound)),
                  std::future_status::ready);
        auto [queuedSeconds, queuedChecked] = checkB.get();
        EXPECT_FALSE(queuedChecked);
        EXPECT_LT(queuedSeconds, checkSeconds + atOnce);  // no wait of its own
        EXPECT_FALSE(b.Save());

        // While it counts as down, logins are refused at once.
        auto [loginSeconds, refusal] = login();
        EXPECT_NE(refusal.find("the login cannot be checked now"), std::string::npos) << refusal;
        EXPECT_LT(loginSeconds, atOnce);
        std::printf("frozen: check %.1f s, queued check %.1f s, save %.1f s, login %.1f s\n",
                    checkSeconds, queuedSeconds, saveSeconds, loginSeconds);

        // A known user's job could be checked from what the server keeps; it
        // is refused at once all the same.
        Fill(a, "before");
        auto [knownSeconds, knownChecked] =
            Timed([&] { return a.CheckPrintLimit(monitor, capture); });
        auto [knownSaveSeconds, knownSaved] = Timed([&] { return a.Save(); });
        EXPECT_FALSE(knownChecked);
        EXPECT_FALSE(knownSaved);
        EXPECT_LT(knownSeconds, atOnce);
        EXPECT_LT(knownSaveSeconds, atOnce);

        // One check met the time-out; the others were refused with their events.
        const std::string log = Log();
        std::regex lost(R"(\[89\d\d\] Error:Lost connection)");
        EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), lost),
                                std::sregex_iterator()),
                  1)
            << log;
        EXPECT_EQ(test::Occurrences(log, "] Error:" + std::string("The database did not answer")),
                  2u)
            << log;
    }

    // Once the server answers again a probe notices within its interval, and
    // the next jobs go through; nothing saved before is lost.
    ASSERT_TRUE(test::Eventually([&] { return !dm_->Database().Down(); }));
    Fill(b, "after");
    ASSERT_TRUE(b.CheckPrintLimit(monitor, capture)) << Log();
    EXPECT_TRUE(b.Save());
    EXPECT_EQ(Count("PrintLogs"), 2);
    EXPECT_EQ(Count("Users"), 2);  // "before" and "after"
    EXPECT_NO_THROW(host_.Connect({{"User_Name", "Admin"}, {"Password", "secret"}}));
}

// SQLite: another program holding the write lock fails a save within the busy
// time-out, well within the job lock's lease, and the jobs after it go on.
class SQLiteBusyTest : public test::RemoteServerTest {};

TEST_P(SQLiteBusyTest, AWriterElsewhereFailsTheSaveWithinTheBusyTimeOut) {
    auto agent = Connect();
    TJobClient job(agent.get());
    bool monitor = false, capture = false;
    FrozenDatabaseTest::Fill(job, "before");
    ASSERT_TRUE(job.CheckPrintLimit(monitor, capture));
    ASSERT_TRUE(job.Save());
    {
        soci::session other(*soci::factory_sqlite3(),
                            "db=\"" + home_.Path() + "/vellumark.db\" timeout=1");
        other << "BEGIN IMMEDIATE";
        FrozenDatabaseTest::Fill(job, "during");
        job.CheckPrintLimit(monitor, capture);  // reads wait for no writer
        auto [seconds, saved] = Timed([&] { return job.Save(); });
        EXPECT_FALSE(saved);
        EXPECT_GT(seconds, kDBShortTimeoutSeconds - 1);
        EXPECT_LT(seconds, kDBShortTimeoutSeconds + 4);
        std::printf("SQLite write lock held elsewhere: save %.1f s\n", seconds);
        other << "ROLLBACK";
    }
    const std::string log = Log();
    EXPECT_NE(log.find("[8900] Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("database is locked"), std::string::npos) << log;
    FrozenDatabaseTest::Fill(job, "after");
    ASSERT_TRUE(job.CheckPrintLimit(monitor, capture));
    EXPECT_TRUE(job.Save());
    auto session = DM().Database().Acquire();
    long long jobs = 0;
    *session << "SELECT COUNT(*) FROM PrintLogs", soci::into(jobs);
    EXPECT_EQ(jobs, 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SQLiteBusyTest, ::testing::Values(test::TestDB::SQLite),
                         test::TestDBName);

}  // namespace
}  // namespace vl
