// What one client that has not logged in can make VLWebServer hold: raw
// sockets against the real program.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "webconsole/host/ServerController.h"
#include "webconsole/tests/RawHttp.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PageState;
namespace fs = std::filesystem;

std::string HeaderLines(int count, size_t width) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(width, 'a') + "\r\n";
    }
    return lines;
}

// The answers to new login pages while the room for pages that never logged
// in fills: 200 until the room is full, then 503 while no page held is older
// than the grace (all were made after start). Counts the answers that break
// that.
struct TVisitorFlood {
    TVisitorFlood(size_t room, size_t held) : Room(room), Held(held) {}
    void Answered(int status) {
        Young = Clock::now() - Start < kVisitorGrace;
        if (Held < Room ? status != 200 : Young && status != 503) {
            ++Unexpected;
        }
        Held += status == 200 && Held < Room;
        Pages += status == 200;
        Refused += status == 503;
    }

    const Clock::time_point Start = Clock::now();
    const size_t Room;
    size_t Held, Pages = 0, Refused = 0, Unexpected = 0;
    bool Young = true;  // after the last answer
};

class ConsoleLimitsTest : public ::testing::Test {
  protected:
    test::WebFixture web_;
};

TEST_F(ConsoleLimitsTest, OversizedRequestsAreRefusedAsTheyArrive) {
    const unsigned short port = web_.WebPort();
    const std::string get = "GET /vl.css HTTP/1.1\r\nHost: c\r\n";
    const std::string post = "POST /event HTTP/1.1\r\nHost: c\r\nContent-Type: text/plain\r\n";
    struct {
        const char* what;
        std::string head;  // the request up to its blank line
        int status;
    } cases[] = {
        {"99 more header lines", get + HeaderLines(99, 10), 200},
        {"100 more header lines", get + HeaderLines(100, 10), 431},
        {"header section over 64 KiB", get + HeaderLines(9, 8000), 431},
        {"a body announced over 1 MiB", post + "Content-Length: 1048577\r\n", 400},
    };
    for (const auto& c : cases) {
        const std::string answer = test::RawExchange(port, c.head + "\r\n");
        EXPECT_EQ(test::StatusOf(answer), c.status) << c.what << "\n" << answer.substr(0, 200);
    }

    // A client that asks leave before sending its body gets it at once.
    int fd = test::RawConnect(port);
    ASSERT_GE(fd, 0);
    test::RawSend(fd, post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(test::RawReadAll(fd, 1s), "HTTP/1.1 100 Continue\r\n\r\n");
    test::RawSend(fd, "a=b&c");
    EXPECT_EQ(test::StatusOf(test::RawReadAll(fd)), 400);  // not an event, but read whole
    ::close(fd);

    // A chunked body is refused once past the limit, not buffered whole: of
    // 64 MiB offered the console takes a little over one.
    const long before = test::ResidentKiB(web_.Web().Pid());
    fd = test::RawConnect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::RawSend(fd, post + "Transfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    size_t sent = 0;
    while (sent < (64u << 20) && test::RawSend(fd, chunk)) {
        sent += 0x10000;
    }
    EXPECT_LT(sent, 16u << 20);
    EXPECT_EQ(test::StatusOf(test::RawReadAll(fd)), 400);
    ::close(fd);
    EXPECT_LT(test::ResidentKiB(web_.Web().Pid()) - before, 16 * 1024);

    // Short lines sent one by one: refused for their number.
    fd = test::RawConnect(port);
    ASSERT_GE(fd, 0);
    test::RawSend(fd, get);
    int lines = 0;
    while (lines < 400 && test::RawSend(fd, "X-Line: " + std::string(100, 'b') + "\r\n")) {
        ++lines;
    }
    test::RawSend(fd, "\r\n");
    EXPECT_EQ(test::StatusOf(test::RawReadAll(fd)), 431);
    ::close(fd);
    EXPECT_EQ(test::StatusOf(test::RawExchange(port, get + "\r\n")), 200);
}

TEST_F(ConsoleLimitsTest, SlowHeadersHoldNoThreadAndEndAtTheDeadline) {
    const unsigned short port = web_.WebPort();
    // 12 connections trickle a header line each second: 8 are served, the
    // rest closed at once; the deadline from accept ends the 8 after 10 s.
    std::vector<int> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(test::RawConnect(port));
        ASSERT_GE(slow.back(), 0);
        test::RawSend(slow.back(), "GET / HTTP/1.1\r\nHost: c\r\n");
    }
    // The rest are closed at once: as soon as they are taken.
    int closedAtOnce = 0;
    std::vector<bool> closed(slow.size(), false);
    EXPECT_TRUE(test::Eventually([&] {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (!closed[i] && test::RawClosed(slow[i])) {
                closed[i] = true;
                ++closedAtOnce;
            }
        }
        return closedAtOnce >= 4;
    }));
    EXPECT_EQ(closedAtOnce, 4);

    const auto start = Clock::now();
    long long slowestMs = 0;
    int answered = 0, tries = 0;
    while (Clock::now() - start < 9s) {
        for (int fd : slow) {
            test::RawSend(fd, "X-Slow: 1\r\n");
        }
        const auto t = Clock::now();
        // Another browser is served at once meanwhile.
        answered += test::RawNewPage(port, "127.0.0.2").Token.size() == 32;
        ++tries;
        slowestMs = std::max<long long>(
            slowestMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(answered, tries);
    EXPECT_LT(slowestMs, 2000);
    EXPECT_TRUE(test::Eventually([&] {
        for (int fd : slow) {
            test::RawSend(fd, "X-Slow: 1\r\n");
            if (!test::RawClosed(fd)) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_GE(Clock::now() - start, 9s);
    for (int fd : slow) {
        ::close(fd);
    }
    // The address has its connections back.
    EXPECT_EQ(test::RawNewPage(port, "127.0.0.1").Token.size(), 32u);
}

// A flood of login pages from one address holds at most kMaxVisitorSessions
// of them: past that it gets 503 while its pages are younger than the grace
// (then it replaces its own oldest: shown with a clock of the test's own),
// and another address's page is never taken.
TEST_F(ConsoleLimitsTest, VisitorsReplaceOnlyTheirOwnAddressesLoginPages) {
    const unsigned short port = web_.WebPort();
    const PageState admin = test::RawNewPage(port, "127.0.0.2");
    TVisitorFlood flood(kMaxVisitorSessions, 0);
    const PageState firstOfFlood = test::RawNewPage(port, "127.0.0.1");
    flood.Answered(200);
    for (size_t i = 0; i < 4 * kMaxVisitorSessions; ++i) {
        flood.Answered(
            test::StatusOf(test::RawExchange(port, test::NewPageRequest(), "127.0.0.1")));
    }
    EXPECT_EQ(flood.Unexpected, 0u);
    // The flood's first page is still there while no page of it could go.
    if (flood.Young) {
        const std::string frame =
            test::RawEvent(port, "127.0.0.1", firstOfFlood, "ButLogin",
                           {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
        EXPECT_EQ(test::StateOf(frame).Token, firstOfFlood.Token);
    }
    // The other address's page is there and logs in.
    const std::string frame =
        test::RawEvent(port, "127.0.0.2", admin, "ButLogin",
                       {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
    EXPECT_NE(frame.find("id=\"FormChart\""), std::string::npos) << frame.substr(0, 300);
    EXPECT_EQ(test::StateOf(frame).Token, admin.Token);
}

// Behind a reverse proxy every connection comes from the proxy: the browsers
// are told apart by the address the proxy put last into X-Forwarded-For.
TEST(ConsoleProxyTest, BrowsersBehindTheProxyAreToldApartByXForwardedFor) {
    test::WebFixture web("ProxyAddresses=127.0.0.1\n");
    const unsigned short port = web.WebPort();
    // The proxy's connections are not held to a peer's share.
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(test::RawConnect(port));
    }
    std::this_thread::sleep_for(300ms);
    int closed = 0;
    for (int fd : idle) {
        closed += test::RawClosed(fd);
        ::close(fd);
    }
    EXPECT_EQ(closed, 0);

    const std::string admin = "X-Forwarded-For: 192.0.2.2\r\n";
    const PageState page = test::RawNewPage(port, "127.0.0.1", admin);
    for (size_t i = 0; i < 4 * kMaxVisitorSessions; ++i) {
        // A forged first entry changes nothing: the proxy's own is the last.
        test::RawNewPage(port, "127.0.0.1", "X-Forwarded-For: 192.0.2.2, 198.51.100.9\r\n");
    }
    const std::string frame =
        test::RawEvent(port, "127.0.0.1", page, "ButLogin",
                       {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}}, "", admin);
    EXPECT_NE(frame.find("id=\"FormChart\""), std::string::npos) << frame.substr(0, 300);
    const std::string log = test::ReadFile(web.Server().Home() / "Logs/Logs.txt");
    EXPECT_NE(log.find("Login of \"Admin\" from 192.0.2.2 through the console at 127.0.0.1:"),
              std::string::npos)
        << log;
}

// nginx on this host connects through the console's Unix socket, and only
// there is X-Forwarded-For taken: a program on TCP from 127.0.0.1 cannot pose
// as many browsers to dodge the login throttle.
TEST(ConsoleProxyTest, ForwardedAddressesAreTakenOnlyFromTheProxySocket) {
    test::TempDir run;
    const std::string socket = run.Path() + "/console.sock";
    test::WebFixture web("ProxySocket=" + socket + "\n");
    const unsigned short port = web.WebPort();
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, ::getegid());

    auto forwarded = [](const std::string& browser) {
        return "X-Forwarded-For: " + browser + "\r\n";
    };
    auto proxiedLogin = [&](const std::string& browser, const std::string& password) {
        const PageState page = test::StateOf(
            test::BodyOf(test::RawUnixExchange(socket, test::NewPageRequest(forwarded(browser)))));
        return test::HtmlOf(test::BodyOf(test::RawUnixExchange(
            socket, test::EventRequest(page, "ButLogin",
                                       {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", password}},
                                       "", forwarded(browser)))));
    };
    const std::string wrong = test::LoginMessageOf(proxiedLogin("192.0.2.3", "wrong"));
    ASSERT_NE(wrong, "");
    // On TCP the header is not believed: wrong logins that each name a new
    // browser all count for 127.0.0.1, which is soon throttled.
    std::string throttled;
    for (int i = 0; i < 5; ++i) {
        const PageState page = test::RawNewPage(port, "127.0.0.1");
        throttled = test::LoginMessageOf(
            test::RawEvent(port, "127.0.0.1", page, "ButLogin",
                           {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "wrong"}}, "",
                           forwarded("198.51.100." + std::to_string(i))));
    }
    EXPECT_NE(throttled, wrong);
    EXPECT_NE(throttled, "");
    // Through the socket each browser has its own throttle: failures in one do
    // not refuse the right password in another.
    for (int i = 0; i < 4; ++i) {
        proxiedLogin("192.0.2.3", "wrong");
    }
    EXPECT_EQ(test::LoginMessageOf(proxiedLogin("192.0.2.3", "secret")), throttled);
    const std::string frame = proxiedLogin("192.0.2.4", "secret");
    EXPECT_NE(frame.find("id=\"FormChart\""), std::string::npos) << frame.substr(0, 300);
    const std::string log = test::ReadFile(web.Server().Home() / "Logs/Logs.txt");
    EXPECT_NE(log.find("Login of \"Admin\" from 192.0.2.4 through the console"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("from 198.51.100."), std::string::npos) << log;
}

// Proxies write the browser's address with its port, or an IPv6 address in
// brackets: the address is read from those. Text that holds no address is
// refused with a message that says so, and logged; it is never told as a
// wrong password.
TEST(ConsoleProxyTest, ABrowserAddressWithAPortOrInBracketsIsRead) {
    test::TempDir run;
    const std::string socket = run.Path() + "/console.sock";
    test::WebFixture web("ProxySocket=" + socket + "\n");
    struct {
        const char* sent;  // X-Forwarded-For
        const char* read;  // null: refused
    } cases[] = {
        {"10.0.0.1:5555", "10.0.0.1"},
        {"[::1]", "::1"},
        {"[::1]:443", "::1"},
        {"198.51.100.4, [2001:DB8::7]:8443", "2001:db8::7"},
        {"unknown", nullptr},
        {"192.0.2.8:http", nullptr},
        {"[::1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::string header = std::string("X-Forwarded-For: ") + c.sent + "\r\n";
        const PageState page = test::StateOf(
            test::BodyOf(test::RawUnixExchange(socket, test::NewPageRequest(header))));
        const std::string html = test::HtmlOf(test::BodyOf(test::RawUnixExchange(
            socket, test::EventRequest(page, "ButLogin",
                                       {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}},
                                       "", header))));
        if (c.read) {
            EXPECT_NE(html.find("id=\"FormChart\""), std::string::npos) << html.substr(0, 300);
            const std::string log = test::ReadFile(web.Server().Home() / "Logs/Logs.txt");
            EXPECT_NE(
                log.find(std::string("Login of \"Admin\" from ") + c.read + " through the console"),
                std::string::npos)
                << log;
        } else {
            EXPECT_EQ(test::LoginMessageOf(html), "登录失败, 无法读取代理转发的浏览器地址");
            const std::string log = test::ReadFile(web.WebHome() / "Logs/Logs.txt");
            EXPECT_NE(log.find("X-Forwarded-For cannot be read: \"" + std::string(c.sent) + "\""),
                      std::string::npos)
                << log;
        }
    }
}

// A group the test may give a file to other than its own (root: any).
std::optional<std::pair<std::string, gid_t>> OtherGroup() {
    std::vector<gid_t> mine(256);
    const int count = ::getgroups(static_cast<int>(mine.size()), mine.data());
    mine.resize(count < 0 ? 0 : static_cast<size_t>(count));
    if (::geteuid() == 0) {
        for (const char* name : {"nogroup", "daemon", "users"}) {
            if (const group* g = ::getgrnam(name); g != nullptr && g->gr_gid != ::getegid()) {
                return std::make_pair(std::string(name), g->gr_gid);
            }
        }
    }
    for (gid_t gid : mine) {
        if (const group* g = ::getgrgid(gid); g != nullptr && gid != ::getegid()) {
            return std::make_pair(std::string(g->gr_name), gid);
        }
    }
    return std::nullopt;
}

// The socket is made for the group named, replaces one left by a console that
// was killed, and goes when the console stops.
TEST(ConsoleProxyTest, TheSocketBelongsToItsGroupAndGoesWithTheConsole) {
    const auto other = OtherGroup();
    if (!other) {
        GTEST_SKIP() << "no second group to give the socket to";
    }
    test::TempDir run;
    const std::string socket = run.Path() + "/console.sock";
    test::WebFixture web("ProxySocket=" + socket + "\nProxySocketGroup=" + other->first + "\n");
    auto check = [&](const char* when) {
        struct stat st {};
        ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << when;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << when;
        EXPECT_EQ(st.st_gid, other->second) << when;
        EXPECT_EQ(test::StatusOf(test::RawUnixExchange(socket, test::NewPageRequest())), 200)
            << when;
    };
    check("at the start");
    EXPECT_EQ(web.StopWeb(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));
    web.StartWeb();
    check("after a killed console");
    EXPECT_EQ(web.StopWeb(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// Login pages asked for from a new address each, for 3 s, fill the room for
// pages that never logged in (half of MaxSessions); past that only pages
// older than the grace make room, so a newcomer's page made before the flood
// still logs in 3 s later, newcomers are refused (503) while no page is that
// old, and a logged-in session is never ended.
TEST(ConsoleCapTest, ANewcomersPageOutlastsAFloodFromManyAddresses) {
    test::WebFixture web("MaxSessions=40\n");
    const unsigned short port = web.WebPort();
    const PageState admin = test::RawNewPage(port, "127.0.0.2");
    const std::map<std::string, std::string> login = {{"EditLoginUserName", "Admin"},
                                                      {"EditLoginPWD", "secret"}};
    const std::string adminFrame = test::RawEvent(port, "127.0.0.2", admin, "ButLogin", login);
    ASSERT_NE(adminFrame.find("FormChart"), std::string::npos);
    // MaxSessions / 2, the newcomer's page the first.
    TVisitorFlood flood(20, 0);
    const PageState newcomer = test::RawNewPage(port, "127.0.2.1");
    ASSERT_EQ(newcomer.Token.size(), 32u);
    flood.Answered(200);
    // 3 s, and on a slow machine on until a page was refused (30 s at most).
    auto going = [&] {
        const auto took = Clock::now() - flood.Start;
        return took < 30s && (took < 3s || flood.Refused == 0);
    };
    for (int n = 0; n < 20000 && going(); ++n) {
        const std::string from =
            "127.0." + std::to_string(10 + n / 250) + "." + std::to_string(1 + n % 250);
        flood.Answered(test::StatusOf(test::RawExchange(port, test::NewPageRequest(), from)));
    }
    std::this_thread::sleep_until(flood.Start + 3s);
    EXPECT_EQ(flood.Unexpected, 0u);
    EXPECT_EQ(flood.Held, flood.Room);
    // The newcomer posts its login 3 s after its page came: it was never
    // ended while no page of the flood could go.
    if (flood.Young) {
        EXPECT_GT(flood.Refused, 0u);
        const std::string frame = test::RawEvent(port, "127.0.2.1", newcomer, "ButLogin", login);
        EXPECT_NE(frame.find("id=\"FormChart\""), std::string::npos) << frame.substr(0, 300);
        EXPECT_EQ(test::StateOf(frame).Token, newcomer.Token);
    }
    // The administrator's session was never ended.
    const test::Clickable about = test::NavEntryOf(adminFrame, "帮助", "关于");
    const std::string still =
        test::RawEvent(port, "127.0.0.2", admin, about.Control, {}, about.Arg);
    EXPECT_EQ(test::StateOf(still).Token, admin.Token);
    EXPECT_NE(still.find("id=\"FormChart\""), std::string::npos) << still.substr(0, 300);
}

}  // namespace
}  // namespace vl
