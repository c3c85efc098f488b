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

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A MariaDB server of this test alone, so freezing it stops no other test.
class PrivateMariaDB {
  public:
    PrivateMariaDB() {
        started_ =
            std::system(
                ("'" VL_MARIADB_FIXTURE "' start '" + dir_.Path() + "/db' >/dev/null").c_str()) ==
            0;
        if (started_) {
            port_ = std::string(Trim(test::ReadFile(dir_ / "db/port")));
            pid_ = std::stoi(test::ReadFile(dir_ / "db/pid"));
        }
    }
    ~PrivateMariaDB() {
        std::system(("'" VL_MARIADB_FIXTURE "' stop '" + dir_.Path() + "/db' >/dev/null").c_str());
    }
    bool Started() const { return started_ && pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Settings of a new database on it.
    TConnData NewDatabase() {
        soci::session admin(*soci::factory_mysql(),
                            "host=127.0.0.1 port=" + port_ + " user=vltest password=vltest");
        admin << "CREATE DATABASE vl_frozen CHARACTER SET utf8mb4";
        TConnData settings;
        settings.DBType = "MySQL";
        settings.ConnectString =
            "Server=127.0.0.1;Port=" + port_ + ";Database=vl_frozen;Uid=vltest;Pwd=vltest";
        return settings;
    }

  private:
    test::TempDir dir_;
    bool started_ = false;
    std::string port_;
    pid_t pid_ = 0;
};

// Stops a process while it lives; it always runs again afterwards, whatever
// path the test leaves by.
class Frozen {
  public:
    explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~Frozen() { Thaw(); }
    void Thaw() {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
        pid_ = 0;
    }

  private:
    pid_t pid_;
};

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

    PrivateMariaDB db_;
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
    auto first = Agent(), second = Agent();
    TJobClient a(first.get()), b(second.get());
    bool monitor = false, capture = false;
    Fill(a, "before");
    ASSERT_TRUE(a.CheckPrintLimit(monitor, capture));
    ASSERT_TRUE(a.Save());
    // The new printer's snapshot is written beside the job road; written
    // before the freeze, so that only the jobs meet it.
    dm_->Snapshots().WaitIdle();
    {
        Frozen frozen(db_.Pid());
        // A new user must be looked up: the check needs the database.
        Fill(a, "during");
        Fill(b, "queued");
        auto checkA = std::async(std::launch::async, [&] {
            return Timed([&] { return a.CheckPrintLimit(monitor, capture); });
        });
        std::this_thread::sleep_for(300ms);
        // The other agent waits for the job lock, then meets the hung database too.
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
        EXPECT_LT(saveSeconds, bound);
        ASSERT_EQ(checkB.wait_for(std::chrono::duration<double>(2 * bound)),
                  std::future_status::ready);
        auto [queuedSeconds, queuedChecked] = checkB.get();
        EXPECT_FALSE(queuedChecked);
        EXPECT_LT(queuedSeconds, 2 * bound);  // its own wait after the first one's
        EXPECT_FALSE(b.Save());
        RecordProperty("CheckSeconds", std::to_string(checkSeconds));
        RecordProperty("QueuedCheckSeconds", std::to_string(queuedSeconds));

        // An administrator's login is refused within the bound as well.
        auto [loginSeconds, loggedIn] = Timed([&] {
            try {
                host_.Connect({{"User_Name", "Admin"}, {"Password", "secret"}});
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
        EXPECT_FALSE(loggedIn);
        EXPECT_LT(loginSeconds, bound);
        RecordProperty("LoginSeconds", std::to_string(loginSeconds));
        std::printf("frozen: check %.1f s, queued check %.1f s, save %.1f s, login %.1f s\n",
                    checkSeconds, queuedSeconds, saveSeconds, loginSeconds);
        // Each failed check wrote its event.
        const std::string log = Log();
        std::regex lost(R"(\[89\d\d\] Error:Lost connection)");
        EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), lost),
                                std::sregex_iterator()),
                  2)
            << log;

        // A known user's job may be checked from what the server keeps; its
        // save then meets the hung database and fails within the bound too.
        Fill(a, "before");
        auto [knownSeconds, knownChecked] =
            Timed([&] { return a.CheckPrintLimit(monitor, capture); });
        auto [knownSaveSeconds, knownSaved] = Timed([&] { return a.Save(); });
        EXPECT_FALSE(knownChecked && knownSaved);
        EXPECT_LT(knownSeconds, bound);
        EXPECT_LT(knownSaveSeconds, bound);
        std::printf("frozen, known user: check %.1f s (%s), save %.1f s\n", knownSeconds,
                    knownChecked ? "true" : "false", knownSaveSeconds);
    }

    // Once the server answers again the next jobs go through on new
    // connections, and nothing saved before is lost.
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
