#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <soci/soci.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <iostream>
#include <mutex>
#include <thread>

#include "client/ClientDataSet.h"
#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/LoginThrottle.h"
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

// The client's keyed dataset applies its change log whole: a refusal stores
// nothing and shows the stored rows again.
TEST_P(AdminAccountsTest, ClientDataSetAppliesItsChangesWhole) {
    auto conn = Login("Admin", "secret");
    TClientDataSet data;
    data.Open(*conn, "TAdmins", "DSP_Admins");
    ASSERT_EQ(data.Rows().size(), 1u);
    // No enabled account would be left: the server refuses, the insert too.
    data.Append({{"AdminName", "李四"}, {"RealName", "Li"}, {"IsDisabled", "Y"}});
    data.Edit("Admin", {{"RealName", "老板"}, {"IsDisabled", "Y"}});
    EXPECT_EQ(data.ChangeCount(), 2u);
    EXPECT_THROW(data.Append({{"AdminName", "Admin"}}), std::invalid_argument);
    EXPECT_EQ(data.ApplyUpdates(), std::vector<std::string>{"至少保留一个可用的管理员"});
    EXPECT_EQ(data.ChangeCount(), 0u);
    ASSERT_EQ(data.Rows().size(), 1u);
    EXPECT_EQ(data.Value(*data.Find("Admin"), "RealName"),
              Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"));
    EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins"), "1");

    data.Append({{"AdminName", "李四"}, {"RealName", "Li"}, {"IsDisabled", "N"}});
    data.Edit("Admin", {{"RealName", "老板"}});
    EXPECT_TRUE(data.ApplyUpdates().empty());
    EXPECT_EQ(data.ChangeCount(), 0u);
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"), "老板");
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='李四'"), "Li");
    EXPECT_EQ(data.Value(*data.Find("李四"), "RealName"), "Li");

    data.Delete("李四");
    EXPECT_EQ(data.Find("李四"), nullptr);
    EXPECT_TRUE(data.ApplyUpdates().empty());
    EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins"), "1");

    data.Open(*conn, "TAdmins", "DSP_Admins");
    EXPECT_EQ(data.Value(*data.Find("Admin"), "realname"), "老板");
    EXPECT_THROW(data.Edit("Admin", {{"AdminPWD", "x"}}), std::invalid_argument);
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

    // The client's dataset takes the refusal as whole: its changes are
    // rolled back.
    TClientDataSet data;
    data.Open(*conn, "TAdmins", "DSP_Admins");
    data.Delete("B");
    data.Edit("Admin", {{"IsDisabled", "Y"}});
    EXPECT_EQ(data.ApplyUpdates().size(), 1u);
    EXPECT_EQ(data.ChangeCount(), 0u);
    EXPECT_NE(data.Find("B"), nullptr);
    EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins WHERE IsDisabled='N'"), "2");

    // Two sessions at once, each taking away a different account: one wins.
    // Taking away Admin ends Admin's other connection, maybe before its own
    // answer: then that one did not win either.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto mine = Login("Admin", "secret"), other = Login("Admin", "secret");
        std::atomic<int> won{0};
        auto take = [&](TRemoteConnection& c, const char* name, bool remove) {
            try {
                auto errors = c.Apply("TAdmins", "DSP_Admins",
                                      json::array({remove ? change("delete", name)
                                                          : change("modify", name, disable)}));
                won += errors.empty();
            } catch (const TConnectionError&) {
            }
        };
        std::thread t1([&] { take(*mine, "Admin", round % 2 == 0); });
        std::thread t2([&] { take(*other, "B", round % 2 == 1); });
        t1.join();
        t2.join();
        EXPECT_EQ(won, 1);
        EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins WHERE COALESCE(IsDisabled,'N')<>'Y'"), "1");
        // Back to two enabled accounts for the next round, through the one left.
        const bool adminLeft =
            Field("SELECT COUNT(*) FROM Admins WHERE AdminName='Admin' AND IsDisabled='N'") == "1";
        auto session = DM().Database().Acquire();
        *session << "DELETE FROM Admins WHERE AdminName IN ('Admin','B') AND IsDisabled='Y'";
        auto left = adminLeft ? Login("Admin", "secret") : Login("B", "b");
        TAdminsClient restore(left.get());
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

// A login sent from the loopback address source (127.0.0.x) with the given
// properties: "" when admitted, else the error it was answered.
std::string LoginFrom(const std::string& source, unsigned short port, const json& props) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string frame = EncodeFrame({{"op", "connect"}, {"props", props}});
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    const std::string answer = test::ReadToClose(fd);
    if (answer.size() < 4)
        return "no answer";
    const json reply = ParseMessage(std::string_view(answer).substr(4));
    return reply.value("ok", false) ? "" : reply.value("error", "?");
}

// Only a console that proves itself with the key may name the browser a login
// came from; any other login is throttled as its peer's, whatever browser it
// names, and a browser that is not an address is refused.
TEST_P(AdminAccountsTest, OnlyAConsoleWithTheKeyMayNameABrowser) {
    using namespace std::chrono_literals;
    const std::string kWrong = "Remote error: the user name or password is not right";
    const std::string kLocked = "Remote error: too many failed logins; try again later";
    context_.Settings.ConsoleKey = "key-5f0c9a";
    context_.Settings.ConsoleAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    const unsigned short port = server_->Port();
    int browser = 0;
    auto props = [&](const std::string& password, const char* key,
                     const std::string& user = "Admin") {
        json p = {{"User_Name", user},
                  {"Password", password},
                  {"Browser_Address", "10.9.0." + std::to_string(++browser)}};
        if (key != nullptr)
            p["Console_Key"] = key;
        return p;
    };

    // The console: each browser is throttled apart, the console's address never.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(LoginFrom("127.0.0.2", port, props("guess" + std::to_string(i), "key-5f0c9a")),
                  kWrong);
    EXPECT_EQ(LoginFrom("127.0.0.2", port, props("secret", "key-5f0c9a")), "");

    // Not an address: refused before any password is checked.
    for (const char* key : {"key-5f0c9a", static_cast<const char*>(nullptr)}) {
        json p = props("secret", key);
        p["Browser_Address"] = "10.9.0.1; DROP";
        EXPECT_EQ(LoginFrom("127.0.0.2", port, p),
                  "Remote error: the browser address is not an address");
    }

    // Whoever lacks the key (or is not at a console's address) is throttled
    // by its own address, a new browser named for each try or not: four
    // guessers for 2 s get a few checks, and the right password sent
    // meanwhile is refused unchecked. The three run at once.
    struct TUnproven {
        const char* source;
        const char* key;
        const char* user;
        std::atomic<int> checked{0}, answers{0};
        std::string right = "not tried";
    } unproven[] = {{"127.0.0.3", nullptr, "guesser-1"},
                    {"127.0.0.4", "key-5f0c9b", "guesser-2"},
                    {"127.0.0.6", "key-5f0c9a", "guesser-3"}};
    std::mutex browsers;
    auto named = [&](const std::string& password, const char* key, const std::string& user) {
        std::lock_guard lock(browsers);
        return props(password, key, user);
    };
    const auto end = std::chrono::steady_clock::now() + 2s;
    std::vector<std::thread> guessers;
    for (TUnproven& c : unproven) {
        for (int t = 0; t < 4; ++t) {
            guessers.emplace_back([&, t] {
                for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                    const std::string answer =
                        LoginFrom(c.source, port,
                                  named("guess" + std::to_string(t * 1000 + i), c.key, c.user));
                    c.checked += answer == kWrong;
                    c.answers += answer == kWrong || answer == kLocked;
                }
            });
        }
        guessers.emplace_back([&] {
            std::this_thread::sleep_for(500ms);
            c.right = LoginFrom(c.source, port, named("secret", c.key, "Admin"));
        });
    }
    for (auto& t : guessers)
        t.join();
    for (const TUnproven& c : unproven) {
        SCOPED_TRACE(std::string(c.source) + " key " + (c.key ? c.key : "none"));
        EXPECT_GE(c.checked, TLoginThrottle::kFreeFailures);
        EXPECT_LE(c.checked, 10);
        EXPECT_GT(c.answers, 0);
        EXPECT_EQ(c.right, kLocked);
    }

    host_.Stop();
    const std::string log = Log();
    EXPECT_NE(log.find("Login of \"Admin\" from 10.9.0.1 through the console at 127.0.0.2:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Login of \"guesser-1\" from 127.0.0.3:"), std::string::npos);
    EXPECT_NE(log.find("(naming the browser 10.9.0."), std::string::npos);
    EXPECT_NE(log.find("Logins from 127.0.0.4 throttled since "), std::string::npos);
    EXPECT_EQ(log.find("key-5f0c9"), std::string::npos);  // the key is never logged
    EXPECT_EQ(log.find("DROP"), std::string::npos);
}

// Testing old passwords of another account is guessing its password: it goes
// through the login throttle of that name and its failures are logged.
TEST_P(AdminAccountsTest, OldPasswordChecksAreThrottled) {
    auto admin = Login("Admin", "secret");
    TAdminsClient admins(admin.get());
    admins.GetFieldsValues("bob", "bob-7", "Bob", "N", "Y");
    ASSERT_TRUE(admins.Save());

    const std::string kLocked = "旧密码错误次数过多，请稍后再试";
    int checked = 0, locked = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string answer = admins.ChangePWD("bob", "guess" + std::to_string(i), "x");
        if (answer == "更新失败")
            ++checked;
        else if (answer == kLocked)
            ++locked;
    }
    EXPECT_LE(checked, TLoginThrottle::kFreeFailures + 2);
    EXPECT_EQ(checked + locked, 200);
    // Locked: the right old password is not even checked, and bob's logins
    // from this address wait as well.
    EXPECT_EQ(admins.ChangePWD("bob", "bob-7", "x"), kLocked);
    EXPECT_EQ(TryLogin("bob", "bob-7"), "Remote error: too many failed logins; try again later");
    // Once the lock is over the right one changes it.
    std::string answer;
    EXPECT_TRUE(test::Eventually([&] {
        return (answer = admins.ChangePWD("bob", "bob-7", "bob-8")) == "更新成功";
    })) << answer;

    host_.Stop();
    const std::string log = Log();
    const std::string refused =
        "[7805] Error:Password change of \"bob\" by \"Admin\" from 127.0.0.1:";
    size_t lines = 0;
    for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1))
        ++lines;
    EXPECT_EQ(lines, size_t(TLoginThrottle::kFreeFailures)) << log;
    EXPECT_NE(log.find("[7808] Error:Logins of \"bob\" throttled since "), std::string::npos);
    EXPECT_EQ(log.find("guess1"), std::string::npos);
}

// Deleting or disabling an account ends its open connections at once, also
// the one that disabled its own account, after its answer.
TEST_P(AdminAccountsTest, AnEndedAccountKeepsNoConnection) {
    auto admin = Login("Admin", "secret");
    TAdminsClient admins(admin.get());
    for (const char* name : {"bob", "carol", "dave"}) {
        admins.GetFieldsValues(name, "pw", "", "N", "Y");
        ASSERT_TRUE(admins.Save());
    }
    auto bob = Login("bob", "pw"), bobReports = Login("bob", "pw");
    auto carol = Login("carol", "pw"), dave = Login("dave", "pw");
    EXPECT_TRUE(admin
                    ->Apply("TAdmins", "DSP_Admins",
                            json::array({{{"op", "delete"}, {"key", {{"AdminName", "bob"}}}},
                                         {{"op", "modify"},
                                          {"key", {{"AdminName", "carol"}}},
                                          {"values", {{"IsDisabled", "Y"}}}}}))
                    .empty());
    EXPECT_TRUE(dave->Apply("TAdmins", "DSP_Admins",
                            json::array({{{"op", "modify"},
                                          {"key", {{"AdminName", "dave"}}},
                                          {"values", {{"IsDisabled", "Y"}}}}}))
                    .empty());
    for (TRemoteConnection* ended : {bob.get(), bobReports.get(), carol.get(), dave.get()}) {
        EXPECT_TRUE(test::Eventually([&] { return ended->PeerClosed(); }));
        EXPECT_THROW(TAdminsClient(ended).OutPutTable(), TConnectionError);
    }
    EXPECT_TRUE(admins.OutPutTable());
    EXPECT_TRUE(test::Eventually([&] { return context_.Clients.Rows().size() == 1; }));
}

// A changed password ends every other connection logged in to the account
// at once (a login of the name in another letter case too), whoever changed
// it; the connection that changed it, and other accounts', go on. A wrong old
// password ends nothing.
TEST_P(AdminAccountsTest, AChangedPasswordEndsTheAccountsOtherConnections) {
    auto admin = Login("Admin", "secret");
    TAdminsClient admins(admin.get());
    for (const char* name : {"bob", "carol"}) {
        admins.GetFieldsValues(name, "pw-1", "", "N", "Y");
        ASSERT_TRUE(admins.Save());
    }
    auto carol = Login("carol", "pw-1");
    auto bob = Login("bob", "pw-1");
    struct {
        const char* what;
        TRemoteConnection* by;  // null: bob's own connection
        const char *name, *current, *old, *password;
        const char* answer;
    } changes[] = {
        {"a wrong old password", nullptr, "bob", "pw-1", "wrong", "pw-2", "更新失败"},
        {"bob's own change", nullptr, "bob", "pw-1", "pw-1", "pw-2", "更新成功"},
        {"another administrator's change", admin.get(), "Bob", "pw-2", "pw-2", "pw-3", "更新成功"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TRemoteConnection> others[] = {Login("bob", c.current),
                                                       Login("BOB", c.current)};
        TRemoteConnection* by = c.by ? c.by : bob.get();
        ASSERT_EQ(TAdminsClient(by).ChangePWD(c.name, c.old, c.password), c.answer);
        const bool changed = c.answer == std::string("更新成功");
        for (const auto& other : others) {
            if (changed) {
                EXPECT_TRUE(test::Eventually([&] { return other->PeerClosed(); }));
                EXPECT_THROW(TAdminsClient(other.get()).OutPutTable(), TConnectionError);
            } else {
                EXPECT_TRUE(TAdminsClient(other.get()).OutPutTable());
            }
        }
        EXPECT_TRUE(TAdminsClient(by).OutPutTable());
        EXPECT_TRUE(TAdminsClient(carol.get()).OutPutTable());
    }
    // bob's own connection went on after his change, and ended with the next.
    EXPECT_THROW(TAdminsClient(bob.get()).OutPutTable(), TConnectionError);
    EXPECT_EQ(TryLogin("bob", "pw-2"), "Remote error: the user name or password is not right");
    EXPECT_EQ(TryLogin("bob", "pw-3"), "");
    EXPECT_TRUE(test::Eventually([&] { return context_.Clients.Rows().size() == 2; }));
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
