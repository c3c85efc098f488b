#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <iostream>
#include <thread>

#include "client/ClientDataSet.h"
#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "server/base/ConnDataClass.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/RemoteServerFixture.h"

namespace vl {
namespace {

// A real remote-method server on a set-up database (administrator "Admin",
// password "secret").
class AdminAccountsTest : public test::RemoteServerTest {
  protected:
    std::unique_ptr<TRemoteConnection> Login(const std::string& name, const std::string& password) {
        return Connect(name, password);
    }

    // "Remote error: ..." when refused, "" when admitted.
    std::string TryLogin(const std::string& name, const std::string& password) {
        try {
            Login(name, password);
            return "";
        } catch (const TRemoteError& e) {
            return e.what();
        }
    }

    std::string Field(const std::string& sql) {
        auto session = DM().Database().Acquire();
        std::string value;
        soci::indicator ind;
        *session << sql, soci::into(value, ind);
        return ind == soci::i_ok ? value : "<null>";
    }
};

TEST_P(AdminAccountsTest, AdmissionOfAdministrators) {
    EXPECT_EQ(TryLogin("Admin", "secret"), "");
    EXPECT_NE(Field("SELECT LastLoginDttm FROM Admins WHERE AdminName='Admin'"), "<null>");
    {
        auto conn = Login("Admin", "secret");
        // The row of the connection before goes once the server has seen it end.
        ASSERT_TRUE(test::Eventually([&] { return context_.Clients.Rows().size() == 1; }));
        auto rows = context_.Clients.Rows();
        EXPECT_EQ(rows[0].ServerInfo, "管理端");
    }
    EXPECT_NE(TryLogin("Admin", "Secret").find("Remote error"), std::string::npos);
    EXPECT_NE(TryLogin("Nobody", "secret").find("Remote error"), std::string::npos);
    EXPECT_NE(TryLogin("O'Brien' OR '1'='1", "x").find("Remote error"), std::string::npos);
    EXPECT_EQ(TryLogin(kDefaultClientUserName, "anything"), "");
    EXPECT_EQ(Log().find("Secret"), std::string::npos);  // passwords are never logged
}

TEST_P(AdminAccountsTest, AccountsThroughTheProxyAndProvider) {
    auto conn = Login("Admin", "secret");
    TAdminsClient admins(conn.get());
    admins.GetFieldsValues("王五", "初始", "Wang Wu", "N", "Y");
    EXPECT_TRUE(admins.Save());
    EXPECT_EQ(TryLogin("王五", "初始"), "");

    admins.GetFieldsValues("王五", "other", "changed", "Y", "N");
    EXPECT_TRUE(admins.Save());  // exists: answered true, left unchanged
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='王五'"), "Wang Wu");

    struct {
        const char* name;
        const char* oldPassword;
        const char* answer;
    } changes[] = {
        {"王五", "wrong", "更新失败"}, {"Nobody", "x", ""}, {"王五", "初始", "更新成功"}};
    for (const auto& c : changes) {
        EXPECT_EQ(admins.ChangePWD(c.name, c.oldPassword, "新密码"), c.answer)
            << c.name << c.oldPassword;
    }
    EXPECT_NE(TryLogin("王五", "初始"), "");
    EXPECT_EQ(TryLogin("王五", "新密码"), "");

    EXPECT_TRUE(admins.OutPutTable());
    TDataPacket packet = conn->OpenProvider("TAdmins", "dsp_admins");
    EXPECT_EQ(packet.FieldIndex("AdminPWD"), -1);
    ASSERT_EQ(packet.Rows.size(), 2u);
    EXPECT_EQ(packet.Rows[0][packet.FieldIndex("AdminName")], "Admin");

    // A disabled account cannot log in.
    auto errors = conn->Apply("TAdmins", "DSP_Admins",
                              json::array({{{"op", "modify"},
                                            {"key", {{"AdminName", "王五"}}},
                                            {"values", {{"IsDisabled", "Y"}}}}}));
    EXPECT_TRUE(errors.empty());
    EXPECT_NE(TryLogin("王五", "新密码"), "");
}

TEST_P(AdminAccountsTest, ApplyIsOneTransactionWithPerRowErrors) {
    auto conn = Login("Admin", "secret");
    json delta = json::array({
        {{"op", "modify"}, {"key", {{"AdminName", "Admin"}}}, {"values", {{"RealName", "Boss"}}}},
        {{"op", "modify"}, {"key", {{"AdminName", "Ghost"}}}, {"values", {{"RealName", "x"}}}},
        {{"op", "modify"}, {"key", {{"AdminName", "Admin"}}}, {"values", {{"AdminPWD", "0000"}}}},
    });
    auto errors = conn->Apply("TAdmins", "DSP_Admins", delta, 0);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Index, 1u);
    EXPECT_EQ(errors[1].Index, 2u);  // the hash cannot be written through the provider
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"),
              "Admin");  // rolled back

    errors = conn->Apply("TAdmins", "DSP_Admins", delta, -1);  // any number of errors allowed
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"), "Boss");
    EXPECT_EQ(TryLogin("Admin", "secret"), "");
}

TEST_P(AdminAccountsTest, AgentsPollTheCRCTexts) {
    auto conn = std::make_unique<TRemoteConnection>();
    conn->Open("127.0.0.1", server_->Port(), {{"User_Name", kDefaultClientUserName}});
    TConfigChangeClient change(conn.get());
    EXPECT_EQ(change.CRC32_Printers(), DM().Snapshots().CRCText(TSnapshot::Printers));
    EXPECT_EQ(change.CRC32_InkSave(), DM().Snapshots().CRCText(TSnapshot::InkSave));
    EXPECT_FALSE(change.CRC32_WaterMark().empty());
}

TEST_P(AdminAccountsTest, ClientDataSetKeepsRefusedChanges) {
    auto conn = Login("Admin", "secret");
    TClientDataSet data;
    data.Open(*conn, "TAdmins", "DSP_Admins");
    ASSERT_EQ(data.RecordCount(), 1u);
    data.Append({{"AdminName", "李四"}, {"RealName", "Li"}, {"IsDisabled", "N"}});
    data.Append({{"AdminName", "Admin"}, {"RealName", "duplicate key"}});
    data.Edit(0, "RealName", "老板");
    EXPECT_EQ(data.ChangeCount(), 3u);

    auto errors = data.ApplyUpdates(-1);
    ASSERT_EQ(errors.size(), 1u);  // the second insert repeats a key
    EXPECT_EQ(data.ChangeCount(), 1u);
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"), "老板");
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='李四'"), "Li");

    data.CancelUpdates();
    EXPECT_EQ(data.RecordCount(), 2u);
    data.Delete(1);
    EXPECT_TRUE(data.ApplyUpdates().empty());
    EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins"), "1");

    data.Open(*conn, "TAdmins", "DSP_Admins");
    EXPECT_EQ(data.Value(0, "realname"), "老板");
    EXPECT_THROW(data.Edit(0, "AdminPWD", "x"), std::invalid_argument);
}

// No apply may leave the console without an enabled account, not even two
// consoles each deleting or disabling a different one at the same moment.
TEST_P(AdminAccountsTest, AnEnabledAdministratorIsAlwaysKept) {
    auto conn = Login("Admin", "secret");
    TAdminsClient admins(conn.get());
    admins.GetFieldsValues("B", "b", "", "N", "Y");
    ASSERT_TRUE(admins.Save());
    auto change = [](const char* op, const char* name, json values = json::object()) {
        json c = {{"op", op}, {"key", {{"AdminName", name}}}};
        if (op == std::string("modify"))
            c["values"] = values;
        return c;
    };
    const json disable = {{"IsDisabled", "Y"}};
    struct {
        const char* what;
        json delta;
        bool refused;
    } cases[] = {
        {"delete both", json::array({change("delete", "Admin"), change("delete", "B")}), true},
        {"disable one, delete the other",
         json::array({change("modify", "Admin", disable), change("delete", "B")}), true},
        {"disable both",
         json::array({change("modify", "Admin", disable), change("modify", "B", disable)}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int maxErrors : {0, -1}) {
            auto errors = conn->Apply("TAdmins", "DSP_Admins", c.delta, maxErrors);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].Message, "至少保留一个可用的管理员");
            EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins WHERE IsDisabled='N'"), "2");
        }
    }

    // A client dataset that allows errors still takes the refusal as whole:
    // its changes stay pending.
    TClientDataSet data;
    data.Open(*conn, "TAdmins", "DSP_Admins");
    data.Delete(1);
    data.Edit(0, "IsDisabled", "Y");
    EXPECT_EQ(data.ApplyUpdates(-1).size(), 1u);
    EXPECT_EQ(data.ChangeCount(), 2u);
    EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins WHERE IsDisabled='N'"), "2");

    // Two sessions at once, each taking away a different account: one wins.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto other = Login("Admin", "secret");
        std::atomic<int> refused{0};
        auto take = [&](TRemoteConnection& c, const char* name, bool remove) {
            auto errors = c.Apply(
                "TAdmins", "DSP_Admins",
                json::array({remove ? change("delete", name) : change("modify", name, disable)}));
            refused += !errors.empty();
        };
        std::thread t1([&] { take(*conn, "Admin", round % 2 == 0); });
        std::thread t2([&] { take(*other, "B", round % 2 == 1); });
        t1.join();
        t2.join();
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins WHERE COALESCE(IsDisabled,'N')<>'Y'"), "1");
        // Back to two enabled accounts for the next round.
        auto session = DM().Database().Acquire();
        *session << "DELETE FROM Admins WHERE AdminName IN ('Admin','B') AND IsDisabled='Y'";
        TAdminsClient restore(other.get());
        for (const char* name : {"Admin", "B"}) {
            restore.GetFieldsValues(name, name == std::string("Admin") ? "secret" : "b", "", "N",
                                    "Y");
            ASSERT_TRUE(restore.Save());
        }
    }
}

// Guessing costs time: after three failures the name and the address are
// locked for a doubling time, refusals are answered late (no thread waits for
// that), and the refusals past the free ones are summed up once.
TEST_P(AdminAccountsTest, FailedLoginsAreThrottled) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    // Loopback is a console's address by default: these peers are direct.
    context_.Settings.ConsoleAddresses.clear();
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(TryLogin("Admin", "guess" + std::to_string(i)),
                  "Remote error: the user name or password is not right");
        EXPECT_LT(Clock::now() - start, 1s);
    }
    // Eight connections guessing at once for 2 s.
    std::atomic<int> answers{0};
    std::vector<std::thread> guessers;
    const auto start = Clock::now();
    for (int t = 0; t < 8; ++t) {
        guessers.emplace_back([&, t] {
            for (int i = 0; Clock::now() - start < 2s; ++i) {
                EXPECT_NE(TryLogin("Admin", "guess" + std::to_string(t * 1000 + i)), "");
                ++answers;
            }
        });
    }
    std::this_thread::sleep_for(500ms);
    const auto locked = Clock::now();
    // Even the right password waits for the lock's end.
    EXPECT_EQ(TryLogin("Admin", "secret"), "Remote error: too many failed logins; try again later");
    EXPECT_GE(Clock::now() - locked, 400ms);
    for (auto& t : guessers)
        t.join();
    std::cout << "refused logins in 2 s from 8 connections: " << answers << "\n";
    EXPECT_LE(answers, 40);
    // After the lock the right password works.
    std::string admitted = "not tried";
    for (auto end = Clock::now() + 10s; !admitted.empty() && Clock::now() < end;)
        admitted = TryLogin("Admin", "secret");
    EXPECT_EQ(admitted, "");
    EXPECT_EQ(TryLogin("Other", "x"), "Remote error: the user name or password is not right");

    host_.Stop();
    const std::string log = Log();
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("[7805] Error:Login of \"Admin\""), 3u);
    EXPECT_EQ(count("[7808] Error:Logins from 127.0.0.1 throttled since "), 1u) << log;
    EXPECT_EQ(count("[7808] Error:Logins of \"Admin\" throttled since "), 1u);
}

// A login the database cannot check answers a plain text to the peer, which
// has not logged in; the database's own text goes to the log.
TEST_P(AdminAccountsTest, ADatabaseFailureIsNotToldToThePeer) {
    struct TBroken {
        std::string what;
        TConnData settings;
        std::string detail;  // in the log
    };
    std::vector<TBroken> cases;
    auto replaced = [&](const std::string& from, const std::string& to) {
        TConnData s = settings_;
        s.ConnectString.replace(s.ConnectString.find(from), from.size(), to);
        return s;
    };
    if (GetParam() == test::TestDB::SQLite) {
        cases.push_back({"a missing folder",
                         replaced("vellumark.db", home_ / "missing/vellumark.db"),
                         "unable to open database file"});
    } else {
        cases.push_back({"a wrong password", replaced("Pwd=vltest", "Pwd=wrong"),
                         "Access denied for user 'vltest'"});
        cases.push_back({"an unknown database", replaced("Database=", "Database=missing_"),
                         "Unknown database 'missing_"});
    }
    test::TempDir elsewhere;
    for (const TBroken& c : cases) {
        SCOPED_TRACE(c.what);
        TDM broken(c.settings, BuildSharedSettings(c.settings), elsewhere.Path() + "/", 1);
        context_.DM = &broken;
        EXPECT_EQ(TryLogin("Admin", "Guess-7"), "Remote error: the login cannot be checked now");
        context_.DM = &DM();
        const std::string log = Log();
        const size_t line = log.find("[7805] Error:Login of \"Admin\" from 127.0.0.1:");
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(log.find(c.detail, line), std::string::npos) << log.substr(line);
        EXPECT_EQ(log.find("Guess-7"), std::string::npos);
    }
    EXPECT_EQ(TryLogin("Admin", "secret"), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, AdminAccountsTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
