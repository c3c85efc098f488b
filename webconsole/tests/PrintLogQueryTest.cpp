// The print log's condition as the console builds it, run by a real VLServer
// (SQLite and MariaDB) through the client library: a filter text is one
// literal pattern whatever quotes, "%", "_" or SQL it holds.

#include <gtest/gtest.h>

#include <chrono>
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
            ASSERT_EQ(agent.WaitExit(60s), 0) << agent.Stdout();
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

INSTANTIATE_TEST_SUITE_P(Databases, PrintLogQueryTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
