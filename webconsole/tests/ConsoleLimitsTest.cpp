// What one client that has not logged in can make VLWebServer hold: raw
// sockets against the real program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "webconsole/host/ServerController.h"
#include "webconsole/tests/RawHttp.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PageState;

std::string HeaderLines(int count, size_t width) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(width, 'a') + "\r\n";
    }
    return lines;
}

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
    std::this_thread::sleep_for(300ms);
    int closedAtOnce = 0;
    for (int fd : slow) {
        closedAtOnce += test::RawClosed(fd);
    }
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

TEST_F(ConsoleLimitsTest, VisitorsReplaceOnlyTheirOwnAddressesLoginPages) {
    const unsigned short port = web_.WebPort();
    const PageState admin = test::RawNewPage(port, "127.0.0.2");
    const PageState firstOfFlood = test::RawNewPage(port, "127.0.0.1");
    for (size_t i = 0; i < 4 * kMaxVisitorSessions; ++i) {
        ASSERT_EQ(test::RawNewPage(port, "127.0.0.1").Token.size(), 32u);
    }
    // The flood's own oldest page went: a login posted to it gets a new login
    // page that says the page expired.
    const std::string expired =
        test::RawEvent(port, "127.0.0.1", firstOfFlood, "ButLogin", {{"EditLoginPWD", "secret"}});
    EXPECT_NE(test::StateOf(expired).Token, firstOfFlood.Token);
    EXPECT_NE(expired.find("id=\"LoginForm\""), std::string::npos);
    EXPECT_NE(test::LoginMessageOf(expired), "");
    // The other address's page is still there and logs in.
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

}  // namespace
}  // namespace vl
