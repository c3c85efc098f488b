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
    state.Page = test::StateOf(test::HtmlOf(res->body)).Page;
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
    for (const char* entry : {"5,1", "1,0"}) {
        res = test::PostEvent(client, state, "TIWSideNavBar1", {}, entry);
        ASSERT_TRUE(res);
        if (auto next = test::StateOf(test::HtmlOf(res->body)).Page; !next.empty()) {
            state.Page = next;
        }
    }
    EXPECT_EQ(standIn.Requests(), 0);
    EXPECT_FALSE(trap.Connected());
}

}  // namespace
}  // namespace vl
