// Logins through a real VLWebServer and VLServer pair: the console's own
// throttle, the messages that name a cause, and where credentials may go.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/tests/DiscoveryStandIn.h"
#include "webconsole/tests/RawHttp.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kWrongLogin = "用户名或密码错误 !";
const std::string kNoServer = "登录失败, 监控服务端没有启动";
const std::string kLoginEnded = "登录已失效: 该管理员已被删除、停用或更改了密码, 请重新登录";
const std::string kPageExpired = "页面已过期, 请重新登录";

bool LoggedIn(const std::string& html) {
    return html.find("id=\"FormChart\"") != std::string::npos;
}

std::string ServerLog(test::WebFixture& web) {
    return test::ReadFile(web.Server().Home() / "Logs/Logs.txt");
}

std::string ConsoleLog(test::WebFixture& web) {
    return test::ReadFile(web.WebHome() / "Logs/Logs.txt");
}

TEST(ConsoleLoginTest, FailedLoginsAreThrottledByTheConsolePerBrowser) {
    test::WebFixture web;
    const unsigned short port = web.WebPort();
    // The free failures are checked by the server, which hears of the browser.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(test::LoginMessageOf(test::RawLogin(port, "127.0.0.3", "wrong")), kWrongLogin);
    }
    // Then the console refuses at once without asking: its own message.
    const auto start = Clock::now();
    const std::string refused = test::LoginMessageOf(test::RawLogin(port, "127.0.0.3", "secret"));
    EXPECT_LT(Clock::now() - start, 300ms);
    EXPECT_NE(refused, "");
    EXPECT_NE(refused, kWrongLogin);
    EXPECT_NE(refused, kNoServer);
    // Neither the name nor the console's address is locked for another browser.
    EXPECT_TRUE(LoggedIn(test::RawLogin(port, "127.0.0.2", "secret")));

    // The three free failures are logged one by one, the fourth in its
    // episode's summary.
    const std::string log = ServerLog(web);
    EXPECT_EQ(test::Occurrences(log, "Login of \"Admin\" from 127.0.0.3 through the console at "),
              3u)
        << log;
    EXPECT_NE(log.find("Login of \"Admin\" from 127.0.0.2 through the console at 127.0.0.1:"),
              std::string::npos)
        << log;
}

// A console without the server's key cannot name its browsers: the server
// counts its failed logins against the console's own address, for every
// browser at once, and its log says why.
TEST(ConsoleLoginTest, AConsoleWithoutTheKeyIsThrottledAsOnePeer) {
    test::WebFixture web("[Security]\nConsoleKey=not-the-servers\n");
    const unsigned short port = web.WebPort();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(test::LoginMessageOf(test::RawLogin(port, "127.0.0.3", "wrong")), kWrongLogin);
    }
    // The fourth locks the console's address; its answer waits for the lock,
    // and meanwhile another browser's right password is refused unchecked.
    std::thread fourth([&] { test::RawLogin(port, "127.0.0.3", "wrong"); });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(test::LoginMessageOf(test::RawLogin(port, "127.0.0.2", "secret")),
              "登录失败次数过多，请稍后再试");
    fourth.join();
    const std::string log = ServerLog(web);
    EXPECT_NE(log.find("Login of \"Admin\" from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("(naming the browser 127.0.0.3 without the console's key)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("not-the-servers"), std::string::npos);
}

TEST(ConsoleLoginTest, MessagesThatNameTheCause) {
    {
        // The console was given the agents' FTP password, not the server's
        // console password.
        test::WebFixture web("[Ftp]\nPassword=" + test::kWebAgentFtpPassword + "\n");
        const std::string message =
            test::LoginMessageOf(test::RawLogin(web.WebPort(), "127.0.0.2", "secret"));
        EXPECT_NE(message, "");
        EXPECT_NE(message, kWrongLogin);
        EXPECT_NE(message, kNoServer);
        const std::string log = ConsoleLog(web);
        EXPECT_NE(log.find("refused the console's login"), std::string::npos) << log;
        EXPECT_NE(log.find("[Ftp] Password"), std::string::npos) << log;
        EXPECT_NE(log.find("[Ftp] ConsolePassword"), std::string::npos) << log;
    }
    {
        // The server cannot check logins: its database is not there.
        test::WebFixture web;
        ASSERT_EQ(web.Server().Stop(), 0);
        const std::string config = web.Server().Home() / "Config.ini";
        std::string text = test::ReadFile(config);
        text.replace(text.find("Data Source=vellumark.db"), 24,
                     "Data Source=" + (web.Server().Home() / "missing/vellumark.db"));
        test::WriteFile(config, text);
        web.Server().Start();
        std::string message;
        EXPECT_TRUE(test::Eventually([&] {
            message = test::LoginMessageOf(test::RawLogin(web.WebPort(), "127.0.0.2", "secret"));
            return message != kNoServer;
        }));
        EXPECT_NE(message, "");
        EXPECT_NE(message, kWrongLogin);
        const std::string log = ConsoleLog(web);
        EXPECT_NE(log.find("the server answered: Remote error: the login cannot be checked now"),
                  std::string::npos)
            << log;
    }
}

// A session that found its server by discovery says so in the console's log,
// and when that server goes it never hands the password to whoever answers
// discovery next.
TEST(ConsoleLoginTest, ASessionGoesBackOnlyToTheServerItLoggedInTo) {
    test::WebFixture web;
    fs::remove(web.IniDir() / "VL.ini");
    auto client = web.Client();
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    test::PageState state = test::StateOf(page->body);
    auto res = test::PostEvent(client, state, "ButLogin",
                               {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
    ASSERT_TRUE(res && LoggedIn(test::HtmlOf(res->body)));
    const std::string frame = test::HtmlOf(res->body);
    state.Page = test::StateOf(frame).Page;
    EXPECT_NE(ConsoleLog(web).find("the server was found by discovery at 127.0.0.1 (remote-method "
                                   "port " +
                                   std::to_string(web.Server().AppPort())),
              std::string::npos)
        << ConsoleLog(web);

    // The server goes; a stand-in takes its discovery port and listens
    // where its answer points.
    ASSERT_EQ(web.Server().Stop(), 0);
    test::LoopbackListener trap;
    const std::string trapPort = std::to_string(trap.Port());
    test::DiscoveryStandIn standIn("RESULT_SERVER_IP&" + trapPort + "$" + trapPort,
                                   web.Server().DiscoveryPort());
    // Pages of the frame look for the server again.
    for (const auto& [panel, entry] : {std::pair{"帮助", "关于"}, std::pair{"用户", "所有用户"}}) {
        const test::Clickable link = test::NavEntryOf(frame, panel, entry);
        res = test::PostEvent(client, state, link.Control, {}, link.Arg);
        ASSERT_TRUE(res);
        if (auto next = test::StateOf(test::HtmlOf(res->body)).Page; !next.empty()) {
            state.Page = next;
        }
    }
    EXPECT_EQ(standIn.Requests(), 0);
    EXPECT_FALSE(trap.Connected());
}

// Deleting or disabling an administrator ends its console sessions at their
// next request: the login page says why, and the old page is gone; the
// sessions of other administrators go on.
TEST(ConsoleLoginTest, AnEndedAccountsSessionGoesBackToTheLoginPage) {
    test::WebFixture web;
    const unsigned short port = web.WebPort();
    TRemoteConnection admin;
    admin.Open("127.0.0.1", web.Server().AppPort(),
               {{"User_Name", "Admin"}, {"Password", "secret"}});
    TAdminsClient admins(&admin);
    struct {
        const char* name;
        const char* browser;
        json change;
        test::PageState state;
    } ended[] = {
        {"bob", "127.0.0.2", {{"op", "delete"}, {"key", {{"AdminName", "bob"}}}}, {}},
        {"carol",
         "127.0.0.3",
         {{"op", "modify"}, {"key", {{"AdminName", "carol"}}}, {"values", {{"IsDisabled", "Y"}}}},
         {}},
    };
    std::string frame;
    for (auto& e : ended) {
        admins.GetFieldsValues(e.name, "pw-1", "", "N", "Y");
        ASSERT_TRUE(admins.Save());
        e.state = test::RawNewPage(port, e.browser);
        const std::string html =
            test::RawEvent(port, e.browser, e.state, "ButLogin",
                           {{"EditLoginUserName", e.name}, {"EditLoginPWD", "pw-1"}});
        ASSERT_TRUE(LoggedIn(html)) << e.name;
        e.state.Page = test::StateOf(html).Page;
        frame = html;
    }
    const test::Clickable users = test::NavEntryOf(frame, "用户", "所有用户");
    test::ConsoleSession other(web);

    json delta = json::array();
    for (const auto& e : ended)
        delta.push_back(e.change);
    ASSERT_TRUE(admin.Apply("TAdmins", "DSP_Admins", delta).empty());

    for (const auto& e : ended) {
        SCOPED_TRACE(e.name);
        const std::string html =
            test::RawEvent(port, e.browser, e.state, users.Control, {}, users.Arg);
        EXPECT_EQ(test::LoginMessageOf(html), kLoginEnded) << html;
        // The session itself ended: its old page is not taken again.
        EXPECT_EQ(test::LoginMessageOf(
                      test::RawEvent(port, e.browser, e.state, users.Control, {}, users.Arg)),
                  kPageExpired);
        EXPECT_NE(ConsoleLog(web).find("Session of \"" + std::string(e.name) + "\" from " +
                                       e.browser + " ended"),
                  std::string::npos)
            << ConsoleLog(web);
    }
    other.Open("用户", "所有用户");
    EXPECT_FALSE(other.Has("id=\"LabelLoginMsg\"")) << other.Html();
}

// A changed password ends the account's other connections and console
// sessions at once, as a delete does, whoever changed it: a console session
// goes back to the login page at its next request. The session that made the
// change goes on.
TEST(ConsoleLoginTest, AChangedPasswordEndsTheAccountsOtherSessions) {
    test::WebFixture web;
    TRemoteConnection admin;
    admin.Open("127.0.0.1", web.Server().AppPort(),
               {{"User_Name", "Admin"}, {"Password", "secret"}});
    TAdminsClient admins(&admin);
    admins.GetFieldsValues("bob", "pw-1", "", "N", "Y");
    ASSERT_TRUE(admins.Save());
    test::ConsoleSession boss(web);
    struct {
        const char* what;
        bool own;  // bob changes it; else Admin does
        const char *old, *password;
        const char* added;  // the account the changing session adds afterwards
    } changes[] = {
        {"bob's own change", true, "pw-1", "pw-2", "eve"},
        {"another administrator's change", false, "pw-2", "pw-3", "mallory"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        test::ConsoleSession bob(web, "bob", c.old), other(web, "bob", c.old);
        ASSERT_TRUE(bob.Has("id=\"FormChart\"") && other.Has("id=\"FormChart\""));
        TRemoteConnection raw;
        raw.Open("127.0.0.1", web.Server().AppPort(), {{"User_Name", "bob"}, {"Password", c.old}});

        test::ConsoleSession& by = c.own ? bob : boss;
        by.Open("设置", "管理员");
        by.Grid("tick:bob");
        by.Event("ButChangePWD");
        by.Event("ButOK",
                 {{"EditOldPWD", c.old}, {"EditNewPWD", c.password}, {"EditAgainPWD", c.password}});
        ASSERT_EQ(by.Alert(), "更新成功");

        EXPECT_TRUE(test::Eventually([&] { return raw.PeerClosed(); }));
        EXPECT_THROW(TAdminsClient(&raw).OutPutTable(), TConnectionError);
        for (test::ConsoleSession* ended : {&other, &bob}) {
            if (ended == &by)
                continue;
            ended->Open("设置", "管理员");
            EXPECT_EQ(test::LoginMessageOf(ended->Html()), kLoginEnded) << ended->Html();
        }
        // The session that changed it lists the accounts and adds one.
        by.Event("ButAdd");
        by.Event("ButOK", {{"EditLoginName", c.added},
                           {"EditPWD", "pw"},
                           {"EditAgainPWD", "pw"},
                           {"EditRealName", ""}});
        ASSERT_TRUE(by.Has("id=\"AdminsForm\"")) << by.Html();
        const auto keys = by.Keys();
        EXPECT_NE(std::find(keys.begin(), keys.end(), c.added), keys.end()) << by.Html();
    }
}

}  // namespace
}  // namespace vl
