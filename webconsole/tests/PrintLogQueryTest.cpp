// The print log's condition as the console builds it, run by a real VLServer
// (SQLite and MariaDB) through the client library: a filter text is one
// literal pattern whatever quotes, "%", "_" or SQL it holds. And the page's
// answers to input it cannot take, through the console's event wire.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "server/testsupport/DatabaseFixture.h"
#include "webconsole/pages/logs/PrintLogsForm_Unit.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One job per row; its page count names it in the results.
struct Job {
    int Pages;
    const char *User, *Computer, *Printer, *Document, *DocType;
};
const Job kJobs[] = {
    {1, "o'brien", "PC'1", "HP'LJ", "it's.doc", "DO'C"},
    {2, "50%off", "PC%2", "HP%2", "100%.doc", "P%F"},
    {3, "a_b", "PC_3", "HP_3", "a_b.doc", "X_S"},
    {4, "aXb", "PCX3", "HPX3", "aXb.doc", "XXS"},
    {5, "x' or '1'='1", "PC5", "HP5", "x'); DROP TABLE PrintLogs; --", "TXT"},
    {6, "plain", "PC6", "HP6", "$#$2026-01-01$#$.doc", "DOCX"},
    {7, "back", "PC7", "HP7", "c:\\temp\\a.doc", "DOC"},
};

class PrintLogQueryTest : public ::testing::TestWithParam<test::TestDB> {
  protected:
    void SetUp() override {
        auto settings = test::NewTestDatabase(GetParam(), dbHome_);
        if (!settings) {
            GTEST_SKIP() << "no MariaDB server for the tests (VL_TEST_MARIADB_DIR)";
        }
        web_ = std::make_unique<test::WebFixture>("", false,
                                                  "[DataBase]\nDBType=" + settings->DBType +
                                                      "\nConnectString=" + settings->ConnectString +
                                                      "\n");
        for (const Job& j : kJobs) {
            std::vector<std::string> argv = {
                VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(web_->Server().AppPort()),
                "job", "--pages", std::to_string(j.Pages), "--job-user", j.User, "--computer",
                j.Computer, "--printer", j.Printer,
                // A printer is known by its port: each job its own.
                "--port", "IP_10.0.0." + std::to_string(j.Pages), "--document", j.Document,
                "--doctype", j.DocType};
            test::TempDir out;
            test::ChildProcess agent(argv, web_->Server().Environment(), out.Path());
            ASSERT_EQ(agent.WaitExit(test::kPatience), 0) << agent.Stdout();
        }
        admin_.Open("127.0.0.1", web_->Server().AppPort(),
                    {{"User_Name", "Admin"}, {"Password", "secret"}});
    }

    // The jobs (by page count) the condition lists; nullopt when the server
    // refuses it.
    std::optional<std::set<int>> Query(const std::string& condition) {
        if (!TPrintLogsClient(&admin_).OutPutTableQuery(condition, false)) {
            return std::nullopt;
        }
        TDataPacket p = admin_.OpenProvider("TPrintLogs", "DSP_PrintLogs");
        std::set<int> jobs;
        for (const auto& row : p.Rows) {
            jobs.insert(row[static_cast<size_t>(p.FieldIndex("TotalPages"))].get<int>());
        }
        return jobs;
    }

    test::TempDir dbHome_;
    std::unique_ptr<test::WebFixture> web_;
    TRemoteConnection admin_;
};

TEST_P(PrintLogQueryTest, FilterTextIsOneLiteralPattern) {
    const std::string start = "1900-01-01 00:00:00", stop = "2099-12-31 23:59:59";
    // Fields: 0 用户名, 1 主机名, 2 打印机名, 3 文档名, 4 文档类型.
    struct {
        int field;
        std::string text;
        std::set<int> jobs;
    } cases[] = {
        {0, "", {1, 2, 3, 4, 5, 6, 7}},
        {0, "'", {1, 5}},
        {0, "o'b", {1}},
        {0, "%", {2}},
        {0, "_", {3}},
        {0, "*", {}},
        {0, "' or '1'='1", {5}},
        {0, "x' or '1'='1", {5}},
        {0, "nobody", {}},
        {1, "'", {1}},
        {1, "%", {2}},
        {1, "_", {3}},
        {2, "'", {1}},
        {2, "%2", {2}},
        {2, "_", {3}},
        {3, "'", {1, 5}},
        {3, "%.doc", {2}},
        {3, "'); DROP TABLE PrintLogs; --", {5}},
        {3, "$#$", {6}},
        {3, "\\t", {7}},
        {3, "!", {}},
        {4, "'", {1}},
        {4, "%", {2}},
        {4, "_", {3}},
    };
    for (const auto& c : cases) {
        const std::string condition = PrintLogCondition(c.field, c.text, start, stop);
        EXPECT_EQ(Query(condition), c.jobs) << condition;
    }
    // Stop before start: no row, no error.
    EXPECT_EQ(Query(PrintLogCondition(0, "", stop, start)), std::set<int>{});
    // The log is still whole after the SQL-like texts.
    EXPECT_EQ(Query(PrintLogCondition(0, "", start, stop))->size(), std::size(kJobs));
}

// Input the page cannot take is an alert (or, when no control could hold it,
// a refused event) and the list stays; a condition the server refuses is
// "查询失败" and an empty list, never a quiet empty day.
TEST_P(PrintLogQueryTest, BadInputIsAnAlertAndTheListStays) {
    test::ConsoleSession c(*web_);
    c.Open("日志", "打印日志");
    ASSERT_TRUE(c.Has("id=\"PrintLogsForm\"")) << c.Html();
    const std::vector<std::string> today = c.Keys();
    ASSERT_EQ(today.size(), std::size(kJobs));
    const LocalDateTime now = Now();
    const std::string date =
        std::to_string(now.Year) + "-" + std::to_string(now.Month) + "-" + std::to_string(now.Day);
    struct {
        const char* what;
        std::map<std::string, std::string> values;
        int status;
    } cases[] = {
        {"a field not offered", {{"CombQueryLimit", "5"}}, 200},
        {"rows per page not offered", {{"ComboBoxLogNum", "7"}}, 200},
        {"a year not offered", {{"StartDate", "2000-1-1"}, {"StopDate", date}}, 200},
        {"no date", {{"StartDate", date}, {"StopDate", "yesterday"}}, 200},
        {"a day that does not exist", {{"StartDate", date}, {"StopDate", "2026-4-31"}}, 200},
        {"no time", {{"StopDate", date}, {"StartTime", "7:60:00"}}, 200},
        {"no date a choice could hold",
         {{"StartTime", "0:00:00"}, {"StopDate", std::string(40, '1')}},
         400},
    };
    for (const auto& k : cases) {
        c.Event("ButQuery", k.values);
        EXPECT_EQ(c.Status(), k.status) << k.what;
        if (k.status == 200) {
            EXPECT_NE(c.Alert(), "") << k.what;
            EXPECT_EQ(c.Keys(), today) << k.what;
        }
    }
    // A click on a row's capture that shows none is refused; nothing is fetched.
    c.Grid("image:" + today.front() + ":11");
    EXPECT_NE(c.Alert(), "");
    EXPECT_EQ(c.Keys(), today);
    std::set<std::string> temp;
    for (const auto& e : fs::directory_iterator(web_->WebHome() / "Files/Temp")) {
        temp.insert(e.path().filename().string());
    }
    EXPECT_EQ(temp, std::set<std::string>{"picture.png"});
    // A condition longer than the server reads.
    c.Event("ButQuery", {{"StartDate", date},
                         {"StopDate", date},
                         {"StartTime", "0:00:00"},
                         {"StopTime", "23:59:59"},
                         {"CombQueryLimit", "0"},
                         {"ComboBoxLogNum", "15"},
                         {"EdtQueryLimit", std::string(300 * 1024, 'a')}});
    EXPECT_EQ(c.Alert(), "查询失败");
    EXPECT_EQ(c.Keys(), std::vector<std::string>{});
    c.Event("ButQuery", {{"EdtQueryLimit", ""}});
    EXPECT_EQ(c.Alert(), "");
    EXPECT_EQ(c.Keys().size(), std::size(kJobs));
}

INSTANTIATE_TEST_SUITE_P(Databases, PrintLogQueryTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
