/*
 * Drives print jobs through a real remote-method server, once on SQLite and once on MariaDB, and
 * then checks the database directly. Each test plays one or more agents that fill in a job's
 * fields, check it, save it and ask for its message, and then compares the rows, totals, log and
 * tray messages with what the road should have done. The fixture's Count and Sum helpers read on
 * their own pooled connections, so they see only what the road has committed. The job lock threads
 * through most tests: a check takes it, and a save, a failure or a dropped connection must free
 * it.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/Wire.h"
#include "server/base/Constant.h"
#include "server/base/TrayMessages.h"
#include "server/data/Condition.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/RemoteServerFixture.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// The job road through a real remote-method server on a set-up database.
class JobRoadTest : public test::RemoteServerTest {
  protected:
    // Each call opens a new connection, and the server treats that connection as a separate agent.
    std::unique_ptr<TRemoteConnection> Agent() { return Connect(); }

    // The defaults describe a 3-page, 2-copy monochrome job on an IP port, so a default job counts
    // 3 × 2 = 6 pages.
    struct Job {
        std::string user = "zhangsan", port = "IP_10.0.0.9", document = "report.docx";
        int pages = 3, copies = 2;
        std::string color = "N";
    };

    // Sets every field group a check needs. The port of j goes into the printer fields and its
    // pages and copies into the print log fields; the other values are fixed for all tests.
    static void Fill(TJobClient& job, const Job& j) {
        job.SetFields_PrintLogs(true, "PC01", "CORP", "10.0.0.17", "MAC", j.document, "DOCX", 1000,
                                j.pages, j.copies, 200, 287, 0, 0, "P", j.color, "N", "", "", 0,
                                "");
        job.SetFields_Users(j.user, "USER", "", "张三", "CHS", "");
        job.SetFields_Groups("Staff", "USER", "");
        job.SetFields_Printers("HP4250", j.port, "", 600, "", "");
    }

    // Check, save and message of one job; answers the save.
    bool Print(TRemoteConnection& conn, const Job& j, std::string* notify = nullptr) {
        // Steps in the order the road needs: Save records only a job checked on the same object,
        // and Notify reports the saved outcome, so calling it before Save would describe nothing.
        TJobClient job(&conn);
        Fill(job, j);
        bool monitor = false, capture = false, success = false;
        job.CheckPrintLimit(monitor, capture);
        bool saved = job.Save();
        std::string text = job.Notify(success);
        if (notify)
            *notify = text;
        return saved;
    }

    // The table and condition are joined into the SQL as given, so callers pass trusted literal
    // text.
    long long Count(const std::string& table, const std::string& where = "1=1") {
        auto session = DM().Database().Acquire();
        long long n = 0;
        *session << "SELECT COUNT(*) FROM " + table + " WHERE " + where, soci::into(n);
        return n;
    }
    // Reads the first column of the first row. A NULL result, such as SUM over no rows, is
    // returned as 0 through the indicator.
    double Sum(const std::string& sql) {
        auto session = DM().Database().Acquire();
        double v = 0;
        soci::indicator ind;
        *session << sql, soci::into(v, ind);
        // Without the indicator check, v would keep its 0 only by chance when the column is NULL.
        return ind == soci::i_ok ? v : 0;
    }

    // The tray listener and the server both use this directory. It is declared before runtimeEnv_
    // so it exists before the variable points at it and is removed only after the variable is
    // restored.
    test::TempDir runtime_;
    test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Path()};
};

TEST_P(JobRoadTest, FirstJobOfANewUserOnANewPrinter) {
    test::TrayListener tray(runtime_.Path());
    // Taken before the first job, so any change to the printer snapshot can only come from this
    // job's new printer.
    const std::string printersCRC = DM().Snapshots().CRCText(TSnapshot::Printers);
    auto agent = Agent();
    std::string notify;
    ASSERT_TRUE(Print(*agent, {}, &notify));
    EXPECT_EQ(notify, "您的文档“report.docx”打印成功，共6页，费用1.200元，余额98.800元。");
    EXPECT_EQ(tray.Receive(test::kPatience), "4074");

    // Made not deleted, as the sync tool makes and lists them.
    EXPECT_EQ(Count("Users",
                    "UserName='zhangsan' AND TotalJobs=1 AND TotalPages=6 AND "
                    "IsDeleted='N'"),
              1);
    EXPECT_EQ(Count("Groups", "GroupName='[UserTempGroupName]' AND IsDeleted='N'"), 1);
    EXPECT_EQ(Count("Printers", "PrinterPort='10.0.0.9' AND IsDeleted='N' AND PrinterGroupID='" +
                                    std::string(kPrinterTempGroupID) + "'"),
              1);
    EXPECT_EQ(Count("MonitorPort", "PortName='10.0.0.9'"), 1);
    // The new printer lands in the temporary printer group, and that group's total already counts
    // this one job.
    EXPECT_EQ(Count("PrinterGroup", "PrinterGroupName='[PrinterTempGroupName]' AND TotalJobs=1"),
              1);
    EXPECT_EQ(Count("PrintLogs", "ResultCode='SUCCESS' AND TotalPages=6 AND Copies=2"), 1);
    // The new printer's snapshot is written beside the job road, not in it.
    DM().Snapshots().WaitIdle();
    EXPECT_NE(DM().Snapshots().CRCText(TSnapshot::Printers), printersCRC);

    // The second job finds the same user, group and printer.
    ASSERT_TRUE(Print(*agent, {.pages = 1, .copies = 1}, &notify));
    EXPECT_EQ(Count("Users"), 1);
    EXPECT_EQ(Count("Printers"), 1);
    // The second job adds 1 × 1 page: 6 + 1 = 7 pages over 2 jobs.
    EXPECT_EQ(Count("Users", "TotalJobs=2 AND TotalPages=7"), 1);
    // The balance after the first job, less the one page just printed (0.2 each, as the 4-page,
    // 0.8 cost case elsewhere shows).
    EXPECT_NEAR(Sum("SELECT CurrentQuota FROM Users"), 98.6, 1e-9);
}

TEST_P(JobRoadTest, ABalanceChangedBesideTheJobsIsKept) {
    auto agent = Agent();
    ASSERT_TRUE(Print(*agent, {}));  // makes the user
    // The base values include the first job, which created the user, so only the 100 jobs below
    // enter charged.
    const double startBalance = Sum("SELECT CurrentQuota FROM Users");
    const double startCost = Sum("SELECT SUM(TotalCost) FROM PrintLogs");
    // The console tops the balance up, about once a millisecond, while the
    // jobs charge it.
    std::atomic<bool> done{false};
    int topUps = 0;
    // Commits on its own transactions while the road keeps a batch open, so a lost update on
    // either side would break the sum below.
    std::thread console([&] {
        while (!done) {
            TTransaction tx(DM());
            TBinder b(DM().Kind());
            Execute(tx.Session(), "UPDATE Users SET CurrentQuota = CurrentQuota + 1", b);
            tx.Commit();
            // Each top-up adds exactly 1, so the count is also the amount added.
            ++topUps;
            std::this_thread::sleep_for(1ms);
        }
    });
    int printed = 0;
    for (int i = 0; i < 100; ++i) {
        printed += Print(*agent, {.pages = 1, .copies = 1});
    }
    done = true;
    console.join();
    EXPECT_EQ(printed, 100);
    const double charged = Sum("SELECT SUM(TotalCost) FROM PrintLogs") - startCost;
    // Expected: start + topUps − charged. For example, 40 top-ups and 100 one-page jobs at 0.2
    // give start + 40 − 20.
    EXPECT_NEAR(Sum("SELECT CurrentQuota FROM Users"), startBalance + topUps - charged, 1e-6);
}

TEST_P(JobRoadTest, ARefusedJobIsLoggedWithZeros) {
    auto agent = Agent();
    ASSERT_TRUE(Print(*agent, {}));  // makes the printer and its temporary group
    {
        TTransaction tx(DM());
        // A deny-all rule on the config of the temporary printer group, which the first job put
        // the printer into.
        tx.Insert("ConfigUser",
                  {{"ConfigID", kPrinterTempGroupConfigID}, {"AllowOrDenyAllUser", "D"}});
        tx.Commit();
    }
    TJobClient job(agent.get());
    Fill(job, {});
    bool monitor = false, capture = false, success = true;
    // The check refuses the job but still asks for it to be monitored.
    EXPECT_FALSE(job.CheckPrintLimit(monitor, capture));
    EXPECT_TRUE(monitor);
    // A refused job is still saved: it becomes a FAILED print log row.
    EXPECT_TRUE(job.Save());
    EXPECT_EQ(job.Notify(success),
              "您的文档“report.docx”被拒绝打印：您无权使用该打印机(用户被打印机排除)");
    EXPECT_FALSE(success);
    EXPECT_EQ(Count("PrintLogs",
                    "ResultCode='FAILED' AND ResultDesc='[UserInExceptList]' AND "
                    "TotalPages=0 AND Copies=0 AND TotalCost=0"),
              1);
    // Still 1 from the first job: the refused one did not raise the user's totals.
    EXPECT_EQ(Count("Users", "TotalJobs=1"), 1);  // the refused job added nothing
}

TEST_P(JobRoadTest, SaveOnlyAfterItsOwnCheckAndBadCounts) {
    auto agent = Agent();
    TJobClient job(agent.get());
    // Save answers false and writes nothing before any check on this object.
    EXPECT_FALSE(job.Save());  // nothing checked
    Fill(job, {});
    bool monitor = false, capture = false;
    job.CheckPrintLimit(monitor, capture);
    EXPECT_TRUE(job.Save());
    // A second Save of the same checked job is refused, so the count stays at 1.
    EXPECT_FALSE(job.Save());  // recorded once
    EXPECT_EQ(Count("PrintLogs"), 1);
    // Counts corrected between the check and the save are what the save charges.
    Fill(job, {.pages = 1, .copies = 1});
    job.CheckPrintLimit(monitor, capture);
    // Corrected after the check, to 4 pages × 1 copy. The recorded cost of about 0.8 is 4 pages at
    // 0.2 each.
    job.SetFields_PageCount_Copies_ImgFileName(4, 1, "");
    EXPECT_TRUE(job.Save());
    EXPECT_EQ(Count("PrintLogs", "TotalPages=4 AND TotalCost > 0.79 AND TotalCost < 0.81"), 1);
    // Negative counts and counts far too large are refused at once as remote errors.
    EXPECT_THROW(job.SetFields_PageCount_Copies_ImgFileName(-1, 1, ""), TRemoteError);
    EXPECT_THROW(job.SetFields_PageCount_Copies_ImgFileName(100000, 100000, ""), TRemoteError);
}

TEST_P(JobRoadTest, TheJobLockKeepsOtherChecksWaiting) {
    auto a = Agent();
    auto b = Agent();
    TJobClient jobA(a.get());
    Fill(jobA, {});
    bool monitor = false, capture = false;
    // A now holds the job lock, because a check takes it.
    jobA.CheckPrintLimit(monitor, capture);

    auto checkB = std::async(std::launch::async, [&] {
        TJobClient jobB(b.get());
        Fill(jobB, {.user = "lisi"});
        bool m = false, c = false;
        return jobB.CheckPrintLimit(m, c) && jobB.Save();
    });
    // B's check cannot start while A holds the lock: it is still waiting after 300 ms.
    EXPECT_EQ(checkB.wait_for(300ms), std::future_status::timeout);
    // A's save gives the lock back, and B's check and save then go through.
    EXPECT_TRUE(jobA.Save());
    ASSERT_EQ(checkB.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(checkB.get());

    // An agent that goes away after its check frees the others.
    jobA.CheckPrintLimit(monitor, capture);
    auto checkC = std::async(std::launch::async, [&] {
        TJobClient jobB(b.get());
        Fill(jobB, {.user = "lisi"});
        bool m = false, c = false;
        return jobB.CheckPrintLimit(m, c) && jobB.Save();
    });
    EXPECT_EQ(checkC.wait_for(300ms), std::future_status::timeout);
    // Closing A's connection abandons its lock, which hands it to the waiting check.
    a.reset();
    ASSERT_EQ(checkC.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(checkC.get());
}

// The request after a check, on which every other job waits, is read as soon
// as it comes; in pieces, late or broken it goes the usual way.
TEST_P(JobRoadTest, TheRequestAfterACheckIsReadHoweverItComes) {
    const std::string save =
        EncodeFrame({{"op", "call"}, {"method", "TJob.Save"}, {"args", json::array()}});
    // MSG_NOSIGNAL keeps a send to a socket the server already closed from raising SIGPIPE in the
    // test process.
    auto sendAll = [](int fd, const std::string& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    };
    // answered says whether the server should reply to the save or just close the connection.
    struct {
        const char* what;
        std::function<void(int)> send;
        bool answered;
    } cases[] = {
        {"at once", [&](int fd) { sendAll(fd, save); }, true},
        {"in two pieces",
         [&](int fd) {
             sendAll(fd, save.substr(0, 6));
             std::this_thread::sleep_for(50ms);
             sendAll(fd, save.substr(6));
         },
         true},
        {"late",
         [&](int fd) {
             std::this_thread::sleep_for(100ms);
             sendAll(fd, save);
         },
         true},
        {"broken", [&](int fd) { sendAll(fd, std::string("\0\0\0\x05hello", 9)); }, false},
        {"never: the agent goes", [](int fd) { ::shutdown(fd, SHUT_WR); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = test::RawSocket(server_->Port());
        TFrameDecoder decoder;
        // Reads until one whole frame is decoded. It returns an empty json when the server closes
        // or recv fails, so a missing reply shows up as a failed comparison rather than a hang.
        auto answer = [&] {
            json reply;
            char buffer[4096];
            while (!decoder.Next(reply)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return json();
                decoder.Feed(buffer, static_cast<size_t>(n));
            }
            return reply;
        };
        auto call = [&](const json& request) {
            sendAll(fd, EncodeFrame(request));
            return answer();
        };
        auto method = [](const char* name, json args) {
            return json{{"op", "call"}, {"method", name}, {"args", std::move(args)}};
        };
        // A raw connect frame under the default client user, with the same props an agent sends.
        ASSERT_EQ(call({{"op", "connect"},
                        {"props", {{"User_Name", kDefaultClientUserName}, {"Password", ""}}}})
                      .value("ok", false),
                  true);
        call(method("TJob.SetFields_PrintLogs",
                    {true, "PC01", "CORP", "10.0.0.17", "MAC", "a.docx", "DOCX", 1000, 1, 1, 200,
                     287,  0,      0,      "P",         "N",   "N",      "",     "",   0, ""}));
        call(method("TJob.SetFields_Users", {"raw", "USER", "", "", "CHS", ""}));
        call(method("TJob.SetFields_Groups", {"Staff", "USER", ""}));
        call(method("TJob.SetFields_Printers", {"HP4250", "IP_10.0.0.9", "", 600, "", ""}));
        ASSERT_EQ(call(method("TJob.CheckPrintLimit", {false, false})).value("result", false),
                  true);

        // The check above holds the job lock, so this connection's next request decides when the
        // lock is freed.
        c.send(fd);
        if (c.answered) {
            EXPECT_EQ(answer().value("result", false), true);
            ::close(fd);
        } else {
            // The server closes this connection without any reply, so reading to close yields
            // nothing.
            EXPECT_EQ(test::ReadToClose(fd), "");
        }
        // The lock is free for the next agent.
        auto next = std::async(std::launch::async, [&] { return Print(*Agent(), {}); });
        ASSERT_EQ(next.wait_for(test::kPatience), std::future_status::ready);
        EXPECT_TRUE(next.get());
    }
}

TEST_P(JobRoadTest, TotalsEqualThePrintLogAfterALoad) {
    std::vector<std::thread> agents;
    std::atomic<int> saved{0};
    for (int a = 0; a < 8; ++a) {
        // Eight agents, each on its own connection, compete for the job lock, which lets saves
        // from different agents share batches.
        agents.emplace_back([&, a] {
            auto conn = Agent();
            for (int i = 0; i < 15; ++i) {
                // Printed, not joined: "..." + std::string here is a false
                // -Wrestrict at -O3 (GCC 12).
                char user[16], port[32];
                // (a + i) % 5 only takes the values 0 to 4, so there are exactly 5 users across
                // all agents.
                std::snprintf(user, sizeof user, "u%d", (a + i) % 5);
                // Each agent a uses ports 10.0.a.0 to 10.0.a.2: 8 × 3 = 24 printers.
                std::snprintf(port, sizeof port, "IP_10.0.%d.%d", a, i % 3);
                const Job j{.user = user, .port = port, .color = i % 2 ? "Y" : "N"};
                saved += Print(*conn, j);
            }
        });
    }
    for (auto& t : agents)
        t.join();
    // 8 agents × 15 jobs = 120 jobs, and every save must have answered true.
    EXPECT_EQ(saved, 120);
    EXPECT_EQ(Count("PrintLogs"), 120);
    EXPECT_EQ(Count("Users"), 5);
    EXPECT_EQ(Count("Printers"), 24);
    // Each table keeps running totals, which must agree with the print log rows for jobs, cost and
    // pages.
    for (const char* table : {"Users", "Groups", "Printers", "PrinterGroup"}) {
        EXPECT_EQ(Sum(std::string("SELECT SUM(TotalJobs) FROM ") + table), 120) << table;
        EXPECT_NEAR(Sum(std::string("SELECT SUM(TotalCost) FROM ") + table),
                    Sum("SELECT SUM(TotalCost) FROM PrintLogs"), 1e-6)
            << table;
        EXPECT_EQ(Sum(std::string("SELECT SUM(TotalPages) FROM ") + table),
                  Sum("SELECT SUM(TotalPages) FROM PrintLogs"))
            << table;
    }
}

TEST_P(JobRoadTest, SubjectsAreFoundByTheirRows) {
    {
        TTransaction tx(DM());
        // A printer known only by one of its monitor ports, in a group of its own.
        tx.Insert("PrinterGroup", {{"PrinterGroupID", "PG1"}, {"ConfigID", "CPG1"}});
        tx.Insert("Printers", {{"PrinterID", "P1"},
                               {"PrinterName", "Stored name"},
                               {"PrinterPort", "10.9.9.9"},
                               {"PrinterGroupID", "PG1"},
                               {"ConfigID", "CP1"}});
        // The port key is the job's computer and port joined with &, matching the job's PC01 and
        // USB001.
        tx.Insert("MonitorPort", {{"ID", "M1"}, {"PrinterID", "P1"}, {"PortName", "PC01&USB001"}});
        // A computer group of the domain.
        tx.Insert("Groups", {{"GroupID", "G1"},
                             {"GroupName", "Computers"},
                             {"DomainName", "CORP"},
                             {"ConfigID", "CG1"}});
        // The printer group keeps its jobs unmonitored.
        tx.Insert("MonitorCapture",
                  {{"ConfigID", "CPG1"}, {"IsMonitored", "N"}, {"IsSaveImg", "N"}});
        tx.Commit();
    }
    auto agent = Agent();
    TJobClient job(agent.get());
    Fill(job, {.port = "USB001"});
    job.SetFields_Users("PC01$", "COMPUTER", "", "", "", "");
    job.SetFields_Groups("Computers", "COMPUTER", "");
    bool monitor = true, capture = true;
    // Monitoring and capture start true, and the check must clear both from the printer group's
    // config.
    EXPECT_TRUE(job.CheckPrintLimit(monitor, capture));
    EXPECT_FALSE(monitor);
    EXPECT_FALSE(capture);
    EXPECT_TRUE(job.Save());
    // The log takes the stored printer name and the full port key, not the name the agent sent,
    // and takes the domain's computer group.
    EXPECT_EQ(Count("PrintLogs",
                    "PrinterName='Stored name' AND PrinterPort='PC01&USB001' AND "
                    "GroupID='G1' AND GroupName='Computers'"),
              1);
    EXPECT_EQ(Count("Printers"), 1);
    EXPECT_EQ(Count("PrinterGroup", "PrinterGroupID='PG1' AND TotalJobs=1"), 1);

    // A new printer on a named host gets a second monitor port with its address.
    Fill(job, {.port = "LPT1:"});
    // A named host and a local port: the monitor port is stored both under the host name and under
    // its resolved address.
    job.SetFields_Printers("\\\\localhost\\HP", "LPT1:", "", 600, "", "");
    job.CheckPrintLimit(monitor, capture);
    EXPECT_TRUE(job.Save());
    EXPECT_EQ(Count("MonitorPort", "PortName='localhost&LPT1:'"), 1);
    EXPECT_EQ(Count("MonitorPort", "PortName='127.0.0.1&LPT1:'"), 1);
}

// Names compare alike on every kind: A to Z in any letter case, every other
// character exact. A job is never charged to a user whose name differs in an
// accent or in the letter case of another letter.
TEST_P(JobRoadTest, NamesDifferingInAccentsOrOtherLettersAreOtherUsers) {
    auto agent = Agent();
    // Seven jobs. Jose and JOSE differ only in A–Z case, and so do ärger and äRGER, so each pair
    // is one user. José repeats exactly, and ÄRGER differs from ärger in its first letter, so it
    // is a user of its own: 2 + 2 + 2 + 1 = 7 jobs.
    for (const char* user : {"José", "ärger", "Jose", "ÄRGER", "JOSE", "äRGER", "José"})
        ASSERT_TRUE(Print(*agent, {.user = user})) << user;
    std::map<std::string, long long> jobs;
    {
        auto session = DM().Database().Acquire();
        TBinder b(DM().Kind());
        for (const auto& row : Query(*session, "SELECT UserName, TotalJobs FROM Users", b,
                                     {TFieldType::Text, TFieldType::Integer}))
            jobs[AsText(row[0])] = AsInt64(row[1]);
    }
    const std::map<std::string, long long> expected = {
        {"José", 2}, {"ärger", 2}, {"Jose", 2}, {"ÄRGER", 1}};
    EXPECT_EQ(jobs, expected);

    // The console's filters compare so too.
    const std::pair<const char*, double> filters[] = {{"UserName = 'jOSE'", 1},
                                                      {"UserName = 'ÄRGER'", 1},
                                                      {"UserName like '%RGER'", 2},
                                                      {"UserName like 'jOSé'", 1},
                                                      {"UserName like 'JOSÉ'", 0}};
    auto session = DM().Database().Acquire();
    for (const auto& [filter, count] : filters) {
        TBinder b(DM().Kind());
        auto rows =
            Query(*session,
                  "SELECT COUNT(*) FROM Users" + ParseCondition(filter, Table("Users")).Where(b), b,
                  {TFieldType::Double});
        EXPECT_EQ(AsDouble(rows.at(0).at(0)), count) << filter;
    }
}

// Of two printers of a port and two users of a name, the one added first
// counts (keys in the other order, so a key order would pick the other).
TEST_P(JobRoadTest, TheSubjectAddedFirstIsTaken) {
    {
        TTransaction tx(DM());
        tx.Insert("Groups", {{"GroupID", "G1"}, {"GroupName", "Staff"}, {"DomainName", "CORP"}});
        // U9 and P9 are inserted before U1 and P1, so insertion order picks the 9s while a key
        // order would pick the 1s.
        for (const char* id : {"U9", "U1"}) {
            tx.Insert("Users", {{"UserID", id}, {"GroupID", "G1"}, {"UserName", "dup"}});
        }
        for (const char* id : {"P9", "P1"}) {
            tx.Insert("Printers", {{"PrinterID", id},
                                   {"PrinterName", id},
                                   {"PrinterPort", "10.1.1.1"},
                                   {"PrinterGroupID", kPrinterTempGroupID}});
        }
        tx.Commit();
    }
    auto agent = Agent();
    ASSERT_TRUE(Print(*agent, {.user = "dup", .port = "IP_10.1.1.1"}));
    EXPECT_EQ(Count("PrintLogs", "UserID='U9' AND PrinterName='P9'"), 1);
    EXPECT_EQ(Count("Users", "UserID='U9' AND TotalJobs=1"), 1);
    EXPECT_EQ(Count("Printers", "PrinterID='P9' AND TotalJobs=1"), 1);
}

// The road keeps the printer and user it found for the next jobs; what the
// console changes about them counts from the next job on.
TEST_P(JobRoadTest, ASubjectChangedByTheConsoleCountsForTheNextJob) {
    auto agent = Agent();
    // Two jobs, so the road has already found and kept this user and printer before the console
    // edits them.
    ASSERT_TRUE(Print(*agent, {}));
    ASSERT_TRUE(Print(*agent, {}));
    std::string userID, printerID;
    {
        auto session = DM().Database().Acquire();
        *session << "SELECT UserID FROM Users", soci::into(userID);
        *session << "SELECT PrinterID FROM Printers", soci::into(printerID);
    }
    {
        TTransaction tx(DM());
        tx.Insert("Groups", {{"GroupID", "G2"}, {"GroupName", "Moved"}, {"DomainName", "CORP"}});
        tx.Modify("Users", userID, {{"GroupID", "G2"}, {"CurrentQuota", 50.0}});
        tx.Modify("Printers", printerID, {{"PrinterName", "Renamed"}});
        tx.Commit();
    }
    // The third job must use the new group, name and balance rather than what the road kept.
    ASSERT_TRUE(Print(*agent, {.pages = 1, .copies = 1}));
    EXPECT_EQ(Count("PrintLogs", "GroupID='G2' AND GroupName='Moved' AND PrinterName='Renamed'"),
              1);
    const double cost = Sum("SELECT TotalCost FROM PrintLogs WHERE GroupID='G2'");
    // The quota set to 50, less this one job's cost.
    EXPECT_NEAR(Sum("SELECT CurrentQuota FROM Users"), 50.0 - cost, 1e-9);
}

TEST_P(JobRoadTest, AFailedStepStoresNothingAndFreesTheLock) {
    test::TrayListener tray(runtime_.Path());
    struct {
        const char* what;
        const char* port;
        const char* breakTable;  // dropped before the job
        const char* event;
    } cases[] = {
        {"no printer port key", "IP_1.2.3", nullptr,
         "[8801] Error:Printer Name or Printer Port is NULL"},
        {"print log unwritable", "IP_10.0.0.9", "PrintLogs", "[8923] Error:"},
    };
    // The first case fails on the job's own port value; the second drops the print log table, so
    // the save fails inside the database.
    for (const auto& c : cases) {
        if (c.breakTable) {
            auto session = DM().Database().Acquire();
            *session << std::string("DROP TABLE ") + c.breakTable;
        }
        // Counted before the job. Equal counts afterwards show that the job's new user and printer
        // were rolled back with it.
        const long long users = Count("Users"), printers = Count("Printers");
        auto agent = Agent();
        TJobClient job(agent.get());
        Fill(job, {.user = std::string("u-") + c.what, .port = c.port});
        bool monitor = false, capture = false;
        job.CheckPrintLimit(monitor, capture);
        EXPECT_FALSE(job.Save()) << c.what;
        // Nothing of it was logged or charged: never told as printed.
        bool success = true;
        EXPECT_EQ(job.Notify(success),
                  "您的文档“report.docx”被拒绝打印：服务器未能记录此任务，请稍后重试")
            << c.what;
        EXPECT_FALSE(success) << c.what;
        EXPECT_EQ(Count("Users"), users) << c.what;
        EXPECT_EQ(Count("Printers"), printers) << c.what;
        // No tray message comes within 200 ms, because nothing was saved to report.
        EXPECT_FALSE(tray.Receive(200ms)) << c.what;
        EXPECT_NE(Log().find(c.event), std::string::npos) << c.what;

        // The lock is free: another agent's check answers at once.
        auto other = Agent();
        TJobClient next(other.get());
        Fill(next, {});
        // Runs on its own thread, so a lock left held would show up as a timeout here rather than
        // blocking the test.
        auto checked = std::async(std::launch::async, [&] {
            bool m = false, k = false;
            return next.CheckPrintLimit(m, k);
        });
        EXPECT_EQ(checked.wait_for(test::kPatience), std::future_status::ready) << c.what;
        checked.get();
    }
}

// An agent that saves after the job lock's 30 s lease finds its job refused,
// and both the lease running out and the refused save are in the log.
TEST_P(JobRoadTest, ALeaseThatRunsOutIsLoggedAndItsSaveRefused) {
    // Only SQLite runs this test, because it sleeps past the lease.
    if (GetParam() != test::TestDB::SQLite)
        GTEST_SKIP() << "the lock is the same on every kind";
    auto late = Agent(), other = Agent();
    TJobClient job(late.get());
    Fill(job, {});
    bool monitor = false, capture = false;
    ASSERT_TRUE(job.CheckPrintLimit(monitor, capture));
    // 31 s: past the job lock's 30 s lease, which the server context sets.
    std::this_thread::sleep_for(31s);
    EXPECT_FALSE(job.Save());
    EXPECT_EQ(Count("PrintLogs"), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("[8925] Error:The job lock of connection"), std::string::npos) << log;
    EXPECT_NE(log.find("[8925] Error:Save of connection"), std::string::npos) << log;
    // The lock went on: another agent's job is recorded.
    EXPECT_TRUE(Print(*other, {.user = "lisi"}));
}

// Texts over their columns are cut to them at intake on every kind: the check
// decides on what the save records, and the job is recorded.
TEST_P(JobRoadTest, OverLongTextsAreCutToTheirColumnsAndTheJobRecorded) {
    // Repeats s n times, which builds texts counted in multi-byte characters.
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Texts {
        std::string computer = "PC01", ip = "10.0.0.17", document = "a.docx", docType = "DOCX",
                    domain = "CORP", user, password, printer = "HP4250", port;
    };
    struct {
        std::string Texts::*field;
        std::string text;
        const char* table;
        const char* column;
        // Lengths are in characters, not bytes: é, 文 and the emoji each take more than one byte
        // yet count as one.
        std::string stored;  // in the newest row of the table
    } cases[] = {
        {&Texts::computer, repeat("é", 300), "PrintLogs", "Computer", repeat("é", 255)},
        {&Texts::ip, std::string(1 << 20, 'i'), "PrintLogs", "IP", std::string(50, 'i')},
        {&Texts::docType, repeat("文", 101), "PrintLogs", "DocType", repeat("文", 100)},
        {&Texts::document, std::string(1 << 20, 'd'), "PrintLogs", "Document",
         std::string(1 << 20, 'd')},
        {&Texts::document, std::string(kMemoBytes + 5, 'd'), "PrintLogs", "Document",
         std::string(kMemoBytes, 'd')},
        {&Texts::user, repeat("😀", 300), "Users", "UserName", repeat("😀", 255)},
        {&Texts::password, std::string(300, 'p'), "Users", "UserPassword", std::string(255, 'p')},
        {&Texts::domain, std::string(300, 'g'), "PrintLogs", "DomainName", std::string(255, 'g')},
        {&Texts::printer, std::string(300, 'n'), "Printers", "PrinterName", std::string(255, 'n')},
        // Not an address: the key is "<computer>&<port>", cut as a whole.
        {&Texts::port, std::string(300, 'q'), "MonitorPort", "PortName",
         "PC01&" + std::string(250, 'q')},
    };
    auto agent = Agent();
    int n = 0;
    for (const auto& c : cases) {
        Texts t;
        // A new user and a new port (IP_10.0.0.n) for each case, so every case writes fresh Users,
        // Printers and MonitorPort rows, which are the newest the query reads.
        t.user = "user" + std::to_string(++n);
        t.port = "IP_10.0.0." + std::to_string(n);  // a new printer each time
        t.*c.field = c.text;
        TJobClient job(agent.get());
        job.SetFields_PrintLogs(true, t.computer, t.domain, t.ip, "MAC", t.document, t.docType,
                                1000, 1, 1, 200, 287, 0, 0, "P", "N", "N", "", "", 0, "");
        job.SetFields_Users(t.user, "USER", "", "", "CHS", t.password);
        job.SetFields_Groups("Staff", "USER", "");
        job.SetFields_Printers(t.printer, t.port, "", 600, "", "");
        bool monitor = false, capture = false;
        EXPECT_TRUE(job.CheckPrintLimit(monitor, capture)) << c.column;
        ASSERT_TRUE(job.Save()) << c.column << "\n" << Log();
        auto session = DM().Database().Acquire();
        TBinder none(DM().Kind());
        // Reads the newest row by insertion order, which is the one this case's save wrote.
        auto rows = Query(*session,
                          std::string("SELECT ") + c.column + " FROM " + c.table + " ORDER BY " +
                              InsertionOrder(DM().Kind()) + " DESC LIMIT 1",
                          none, {TFieldType::Memo});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(AsText(rows[0][0]) == c.stored)
            << c.column << ": " << Utf8Length(AsText(rows[0][0])) << " characters";
    }
    EXPECT_EQ(Count("PrintLogs"), n);

    // Relies on case 1 having made the printer at 10.0.0.1.
    if (DM().Kind() == TDBKind::SQLite) {
        // A row written before the rule (SQLite keeps any length) is cut when
        // the job copies its name.
        {
            TTransaction tx(DM());
            TBinder b(DM().Kind());
            Execute(tx.Session(),
                    "UPDATE Printers SET PrinterName = " + b.Add(std::string(300, 'r')) +
                        " WHERE PrinterPort = '10.0.0.1'",
                    b);
            tx.Commit();
        }
        // The default job fields on that printer's port, so the job copies the 300-character name
        // into its log.
        ASSERT_TRUE(Print(*agent, {.port = "IP_10.0.0.1"})) << Log();
        EXPECT_EQ(Count("PrintLogs", "PrinterName = '" + std::string(255, 'r') + "'"), 1);
    }
}

// A statement that fails logs its values, but never a password or hash, and
// long texts only in part.
TEST_P(JobRoadTest, AFailedInsertLogsNoPasswordAndShortValues) {
    const bool mysql = DM().Kind() == TDBKind::MySQL;
    {
        auto session = DM().Database().Acquire();
        // The triggers refuse every insert into Users and Admins, so the job's new user and the
        // admin's new row both fail inside the database.
        for (const char* table : {"Users", "Admins"}) {
            *session << std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " +
                            table +
                            (mysql ? " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                                     "'refused by the test'"
                                   : " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
        }
    }
    // A 1 MiB document: the size check at the end shows that it is not logged whole.
    const std::string password = "Agent-Pw-7731", document(1 << 20, 'D');
    auto agent = Agent();
    TJobClient job(agent.get());
    job.SetFields_PrintLogs(true, "PC01", "CORP", "10.0.0.17", "MAC", document, "DOCX", 1000, 1, 1,
                            200, 287, 0, 0, "P", "N", "N", "", "", 0, "");
    job.SetFields_Users("newuser", "USER", "", "", "CHS", password);
    job.SetFields_Groups("Staff", "USER", "");
    job.SetFields_Printers("HP4250", "IP_10.0.0.9", "", 600, "", "");
    bool monitor = false, capture = false;
    job.CheckPrintLimit(monitor, capture);
    // The save fails because the new user's insert is refused.
    EXPECT_FALSE(job.Save());

    auto admin = Connect("Admin", "secret");
    TAdminsClient admins(admin.get());
    admins.GetFieldsValues("second", "Admin-Pw-8842", "Second", "N", "Y");
    EXPECT_FALSE(admins.Save());

    const std::string log = Log();
    EXPECT_NE(log.find("[8902] Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("[8705] Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("refused by the test"), std::string::npos) << log;
    // The bound parameter that carries the password is logged as hidden.
    EXPECT_NE(log.find(":p20=<hidden>"), std::string::npos) << log;
    // Neither password appears in the log, in plain form or as the salted hash.
    for (const std::string& secret : {password, std::string("Admin-Pw-8842"),
                                      HashPassword("Admin-Pw-8842", kDefaultPasswordSalt)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    EXPECT_LT(log.size(), 20000u);  // the document is not written whole
}

// Every TEST_P runs once per database kind, named by TestDBName.
INSTANTIATE_TEST_SUITE_P(Kinds, JobRoadTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
