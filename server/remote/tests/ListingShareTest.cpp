// Listings hold their database connection between the packets their readers
// ask for, at most the listings' share of the pool at once. An open beyond the
// share waits for a place without holding a call thread, and a listing whose
// reader asks for nothing gives its connection back.

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/RemoteClass.h"
#include "common/tests/ChildProcess.h"
#include "common/tests/TestSupport.h"
#include "server/base/ConnDataClass.h"
#include "server/data/DataModule.h"
#include "server/host/ServerClasses.h"
#include "server/testsupport/DatabaseFixture.h"
#include "server/testsupport/RemoteServerFixture.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Users enough that a list of them stays open after its first packet and the
// one read ahead of it.
void AddUsers(soci::session& db, int count) {
    db << "INSERT INTO Groups (GroupID, GroupName, ConfigID, TotalJobs, TotalPages, TotalCost) "
          "VALUES ('G0', 'Staff', 'C-G0', 0, 0, 0)";
    for (int i = 0; i < count;) {
        std::string sql =
            "INSERT INTO Users (UserID, GroupID, UserName, ConfigID, AddDate, TotalJobs, "
            "TotalPages, TotalCost, CurrentQuota, IsDeleted) VALUES ";
        for (int k = 0; k < 500 && i < count; ++k, ++i) {
            char row[160];
            std::snprintf(row, sizeof row,
                          "%s('U%06d','G0','user%06d','C-U%d','2026-01-01 00:00:00',0,0,0,0,'N')",
                          k ? "," : "", i, i, i);
            sql += row;
        }
        db << sql;
    }
}

// A list of users opened and left after its first packet.
std::unique_ptr<TRemoteConnection> Holder(std::unique_ptr<TRemoteConnection> c) {
    EXPECT_TRUE(TUsersClient(c.get()).OutPutTable(""));
    bool more = false;
    c->OpenProviderFirst("TUsers", "DSP_Users", more);
    EXPECT_TRUE(more) << "the list must stay open";
    return c;
}

// The error text of the connection's next fetch.
std::string NextFetchError(TRemoteConnection& c) {
    TDataPacket packet;
    bool more = false;
    try {
        c.FetchPacket(packet, more);
    } catch (const TRemoteError& e) {
        return e.what();
    }
    return "a packet of " + std::to_string(packet.Rows.size()) + " rows";
}

// Runs at the end of its scope, also when an assertion returns early: what
// a test left waiting is ended and its threads joined.
class TFinally {
  public:
    explicit TFinally(std::function<void()> run) : run_(std::move(run)) {}
    ~TFinally() { run_(); }

  private:
    std::function<void()> run_;
};

// A class whose calls run on a thread of its own, held until released.
#define VL_REMOTE_TSlow(M) M(bool(), Wait)

class TSlow : public TServerObject {
  public:
    using TServerObject::TServerObject;
    bool Wait();
};

VL_DECLARE_CLIENT_PROXY(TSlow, VL_REMOTE_TSlow)

struct TSlowGate {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = false;
    int Waiting = 0;
} g_slow;

bool TSlow::Wait() {
    std::unique_lock lock(g_slow.Mutex);
    ++g_slow.Waiting;
    g_slow.Changed.notify_all();
    g_slow.Changed.wait(lock, [] { return g_slow.Open; });
    return true;
}

class ListingShareTest : public test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        {
            auto db = DM().Database().Acquire();
            AddUsers(*db, 12000);
        }
        context_.DM = &DM();
        RegisterServerClasses(context_.Classes);
    }
    void TearDown() override {
        host_.Stop();
        DatabaseTest::TearDown();
    }

    void Start(TListingBounds bounds, size_t callThreads = 8) {
        host_.bounds = bounds;
        host_.callThreads = callThreads;
        host_.Start();
    }

    std::unique_ptr<TRemoteConnection> Admin() {
        return host_.Connect({{"User_Name", "Admin"}, {"Password", "secret"}});
    }

    test::RemoteServerHost host_;
    TServerContext& context_ = host_.context;
};

// Lists left after their first packet give their connections back past the
// idle bound, and each reader's next fetch says why its list is gone, once.
TEST_P(ListingShareTest, ListsLeftIdleGiveTheirConnectionsBack) {
    Start({.Idle = 300ms, .GiveWay = 1h, .Wait = 30s});
    std::vector<std::unique_ptr<TRemoteConnection>> holders;
    for (size_t i = 0; i < DM().Database().ListingShare(); ++i) {
        holders.push_back(Holder(Admin()));
    }
    ASSERT_TRUE(test::Eventually([&] { return DM().Database().ListingsHeld() == 0; }));
    for (auto& h : holders) {
        EXPECT_EQ(NextFetchError(*h),
                  "Remote error: the list was closed after 300 ms without a fetch; open it again");
        EXPECT_EQ(NextFetchError(*h), "Remote error: no provider is open on this connection");
        ASSERT_TRUE(TUsersClient(h.get()).OutPutTable("user00099"));
        EXPECT_EQ(h->OpenProvider("TUsers", "DSP_Users").Rows.size(), 10u) << "usable again";
    }
}

// With the share held by lists whose readers are gone quiet, more opens than
// there are call threads wait for a place: a login and calls are answered
// meanwhile; a list ended hands its place to the open that waited longest; an
// open whose connection closes while it waits waits no more.
TEST_P(ListingShareTest, OpensBeyondTheShareWaitWithoutAThread) {
    Start({.Idle = 1h, .GiveWay = 1h, .Wait = 1h}, 2);
    std::vector<std::unique_ptr<TRemoteConnection>> holders;
    for (size_t i = 0; i < DM().Database().ListingShare(); ++i) {
        holders.push_back(Holder(Admin()));
    }
    constexpr size_t kOpeners = 4;  // twice the call threads
    std::vector<std::unique_ptr<TRemoteConnection>> openers;
    std::vector<std::string> answers(kOpeners);
    std::vector<std::thread> threads;
    TFinally joined([&] {
        for (auto& o : openers) {
            o->Abort();
        }
        for (auto& t : threads) {
            if (t.joinable())
                t.join();
        }
    });
    for (size_t i = 0; i < kOpeners; ++i) {
        openers.push_back(Admin());
        ASSERT_TRUE(TUsersClient(openers.back().get()).OutPutTable(""));
        threads.emplace_back([&, i] {
            try {
                bool more = false;
                answers[i] = std::to_string(
                    openers[i]->OpenProviderFirst("TUsers", "DSP_Users", more).Rows.size());
            } catch (const std::exception& e) {
                answers[i] = e.what();
            }
        });
        // One after another: the order they wait in.
        ASSERT_TRUE(test::Eventually([&] { return DM().Database().ListingsWaiting() == i + 1; }));
    }
    auto late = Admin();  // a login, checked on a call thread
    EXPECT_TRUE(TUsersClient(late.get()).OutPutTable("user00099"));
    EXPECT_TRUE(TUsersClient(holders[0].get()).OutPutTable("")) << "a call ends a list";
    threads[0].join();
    EXPECT_EQ(answers[0], "500");
    openers[1]->Abort();
    threads[1].join();
    EXPECT_TRUE(test::Eventually([&] { return DM().Database().ListingsWaiting() == 2; }));
    holders[1]->CloseProvider();
    threads[2].join();
    EXPECT_EQ(answers[2], "500");
    EXPECT_EQ(DM().Database().ListingsWaiting(), 1u);
    openers[3]->Abort();
    threads[3].join();
    EXPECT_TRUE(test::Eventually([&] { return DM().Database().ListingsWaiting() == 0; }));
}

// An open that finds no place within its bound is refused; its connection
// goes on.
TEST_P(ListingShareTest, AnOpenThatFindsNoPlaceIsRefusedAfterItsWait) {
    Start({.Idle = 1h, .GiveWay = 1h, .Wait = 300ms});
    std::vector<std::unique_ptr<TRemoteConnection>> holders;
    for (size_t i = 0; i < DM().Database().ListingShare(); ++i) {
        holders.push_back(Holder(Admin()));
    }
    auto opener = Admin();
    ASSERT_TRUE(TUsersClient(opener.get()).OutPutTable(""));
    try {
        opener->OpenProvider("TUsers", "DSP_Users");
        ADD_FAILURE() << "opened beyond the share";
    } catch (const TRemoteError& e) {
        EXPECT_STREQ(e.what(),
                     "Remote error: no list could be opened within 300 ms: other lists hold every "
                     "database connection lists may use; try again");
    }
    EXPECT_EQ(DM().Database().ListingsWaiting(), 0u);
    EXPECT_TRUE(TUsersClient(opener.get()).OutPutTable("user00099"));
    holders[0]->CloseProvider();
    EXPECT_EQ(opener->OpenProvider("TUsers", "DSP_Users").Rows.size(), 10u);
}

// Calls of a class that runs them on threads of its own (reports) hold no
// call thread while they run or wait: with more of them under way than there
// are call threads, a login and other calls are answered.
TEST_P(ListingShareTest, CallsOnAClassOwnThreadsLeaveTheCallThreads) {
    TServerClassBuilder<TSlow> builder("TSlow", false);
    VL_ADD_SERVER_METHODS(TSlow, VL_REMOTE_TSlow);
    constexpr int kSlow = 4;  // twice the call threads
    boost::asio::thread_pool own(kSlow);
    builder.RunCalls([&own](std::function<void()> call) { boost::asio::post(own, call); });
    context_.Classes.Add(builder.Build());
    g_slow.Open = false;
    g_slow.Waiting = 0;
    Start({}, 2);
    std::vector<std::thread> slow;
    std::atomic<int> answered{0};
    auto release = [] {
        {
            std::lock_guard lock(g_slow.Mutex);
            g_slow.Open = true;
        }
        g_slow.Changed.notify_all();
    };
    TFinally joined([&] {
        release();
        for (auto& t : slow) {
            if (t.joinable())
                t.join();
        }
        own.join();
    });
    for (int i = 0; i < kSlow; ++i) {
        slow.emplace_back(
            [&, c = Admin()]() mutable { answered += TSlowClient(c.get()).Wait() ? 1 : 0; });
    }
    {
        std::unique_lock lock(g_slow.Mutex);
        ASSERT_TRUE(g_slow.Changed.wait_for(lock, 30s, [] { return g_slow.Waiting == kSlow; }));
    }
    auto other = Admin();
    EXPECT_TRUE(TUsersClient(other.get()).OutPutTable("user00099"));
    EXPECT_EQ(other->OpenProvider("TUsers", "DSP_Users").Rows.size(), 10u);
    EXPECT_EQ(answered, 0);
    release();
    for (auto& t : slow) {
        t.join();
    }
    own.join();
    EXPECT_EQ(answered, kSlow);
}

// A real VLServer with 20,000 users and a year of 20,000 jobs, and real
// agents printing beside lists held open and lists waiting for a place.
class ListingShareServerTest : public ::testing::TestWithParam<test::TestDB> {
  protected:
    static constexpr int kRows = 20000;
    static constexpr const char* kYear =
        "Where SubmitTime >= $#$2026-01-01 00:00:00$#$ and SubmitTime <= $#$2026-12-31 "
        "23:59:59$#$";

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
        ASSERT_EQ(server_->Process().WaitExit(60s), 0) << server_->Process().Stderr();
        auto db = Direct();
        soci::transaction tx(*db);
        AddUsers(*db, kRows);
        for (int i = 0; i < kRows;) {
            std::string sql =
                "INSERT INTO PrintLogs (JobID, PrinterName, PrinterPort, UserName, Document, "
                "TotalPages, Copies, SubmitTime, ResultCode) VALUES ";
            for (int k = 0; k < 500 && i < kRows; ++k, ++i) {
                char row[200];
                std::snprintf(row, sizeof row,
                              "%s('J%08d','P%d','IP_10.0.9.%d','user%06d','doc %d.docx',1,1,"
                              "'2026-%02d-%02d %02d:%02d:00','SUCCESS')",
                              k ? "," : "", i, i % 12, i % 250, i % 500, i, 1 + i % 12, 1 + i % 28,
                              i % 24, i % 60);
                sql += row;
            }
            *db << sql;
        }
        tx.commit();
        server_->Start();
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

    long long PrintLogRows() {
        long long n = 0;
        *Direct() << "SELECT COUNT(*) FROM PrintLogs", soci::into(n);
        return n;
    }

    std::unique_ptr<TRemoteConnection> Admin() {
        auto c = std::make_unique<TRemoteConnection>();
        c->Open("127.0.0.1", server_->AppPort(), {{"User_Name", "Admin"}, {"Password", "secret"}});
        return c;
    }

    test::TempDir dbHome_;
    TConnData settings_;
    std::unique_ptr<test::TestServer> server_;
};

// The listings' share held by readers gone quiet after their first packet,
// and more opens waiting for a place than the server has call threads, or
// one more (a ninth listing beside eight): agents' jobs are all answered and
// recorded and an administrator logs in meanwhile; every waiting open is
// answered with all its rows once quiet lists give their connections back.
TEST_P(ListingShareServerTest, JobsAndLoginsGoOnBesideHeldAndWaitingLists) {
    // The server's share: half its pool of twice the cores, at least 8.
    const size_t share = std::max(8u, 2 * std::thread::hardware_concurrency()) / 2;
    struct TCase {
        const char* What;
        bool Log;  // the print log's year, or every user
        size_t Openers;
    };
    const TCase cases[] = {{"users, four times the share waiting", false, 4 * share},
                           {"the log's year, one more list", true, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto list = [&c](TRemoteConnection& conn) {
            if (c.Log) {
                EXPECT_TRUE(TPrintLogsClient(&conn).OutPutTableQuery(kYear, false));
            } else {
                EXPECT_TRUE(TUsersClient(&conn).OutPutTable(""));
            }
        };
        const char* className = c.Log ? "TPrintLogs" : "TUsers";
        const char* provider = c.Log ? "DSP_PrintLogs" : "DSP_Users";
        std::vector<std::unique_ptr<TRemoteConnection>> holders;
        for (size_t i = 0; i < share; ++i) {
            holders.push_back(Admin());
            list(*holders.back());
            bool more = false;
            holders.back()->OpenProviderFirst(className, provider, more);
            ASSERT_TRUE(more);
        }
        std::atomic<size_t> sent{0};
        std::vector<size_t> rows(c.Openers);
        std::vector<std::string> errors(c.Openers);
        std::vector<std::thread> openers;
        for (size_t i = 0; i < c.Openers; ++i) {
            openers.emplace_back([&, i] {
                try {
                    auto conn = Admin();
                    list(*conn);
                    ++sent;
                    rows[i] = conn->OpenProvider(className, provider).Rows.size();
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        }
        // No assertion ends the case before the openers are joined.
        EXPECT_TRUE(test::Eventually([&] { return sent == c.Openers; }));
        const long long before = PrintLogRows();
        test::TempDir out;
        test::ChildProcess agents(
            {VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(server_->AppPort()), "load",
             "--agents", "4", "--jobs", "10"},
            server_->Environment(), out.Path());
        EXPECT_EQ(agents.WaitExit(120s), 0) << agents.Stdout() << agents.Stderr();
        json result = json::parse(agents.Stdout(), nullptr, false);
        if (!result.is_object()) {
            result = json::object();
        }
        EXPECT_EQ(result.value("jobs", -1), 40) << result;
        EXPECT_EQ(result.value("errors", -1), 0) << result;
        EXPECT_EQ(PrintLogRows(), before + 40);
        EXPECT_NO_THROW(Admin()) << "an administrator's login";

        for (auto& t : openers) {
            t.join();
        }
        for (size_t i = 0; i < c.Openers; ++i) {
            EXPECT_EQ(errors[i], "");
            // The log's year gains the agents' jobs when they fall in it.
            EXPECT_GE(rows[i], static_cast<size_t>(kRows));
        }
        size_t gaveWay = 0;
        for (auto& h : holders) {
            gaveWay += NextFetchError(*h).find("as other lists waited") != std::string::npos;
        }
        EXPECT_GE(gaveWay, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListingShareServerTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

INSTANTIATE_TEST_SUITE_P(Kinds, ListingShareTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
