// What a peer can make the real server hold on the remote-method port: memory
// by announcing long frames, time by never logging in.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "common/Wire.h"
#include "server/base/ConnDataClass.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// A line of /proc/<pid>/status in KiB: VmRSS (now) or VmHWM (the peak).
long StatusKiB(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

long RssKiB(int pid) {
    return StatusKiB(pid, "VmRSS");
}

int Dial(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
}

void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

std::string Prefix(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// The next message from the server, or null when it closed or 5 s passed.
json Receive(int fd) {
    TFrameDecoder decoder;
    json message;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (!decoder.Next(message)) {
        if (::poll(&p, 1, 5000) != 1)
            return nullptr;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return nullptr;
        decoder.Feed(buffer, static_cast<size_t>(n));
    }
    return message;
}

// Whether the server has closed the connection (reads give nothing more).
bool Closed(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 &&
           ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

json Call(int fd, int id) {
    Send(fd, EncodeFrame({{"op", "call"},
                          {"id", id},
                          {"method", "TConfigChange.CRC32_Printers"},
                          {"args", json::array()}}));
    return Receive(fd);
}

int Admitted(unsigned short port) {
    int fd = Dial(port);
    Send(fd, EncodeFrame({{"op", "connect"},
                          {"props", {{"User_Name", kDefaultClientUserName}, {"Password", ""}}}}));
    EXPECT_EQ(Receive(fd), json({{"ok", true}}));
    return fd;
}

// A server on a new database.
void SetUpAndStart(test::TestServer& server) {
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(test::kPatience), 0) << server.Process().Stderr();
    server.Start();
}

TEST(RemoteLimitsTest, AnnouncedLengthsHoldNoMemoryAndSilentPeersAreClosed) {
    constexpr int kPeers = 32;
    test::TestServer server;
    ASSERT_NO_FATAL_FAILURE(SetUpAndStart(server));
    const int pid = server.Process().Pid();
    const unsigned short port = server.AppPort();

    // An admitted connection that stays idle past the login time-out.
    const int idle = Admitted(port);
    ASSERT_TRUE(Call(idle, 1)["ok"]);
    std::this_thread::sleep_for(200ms);
    const long start = RssKiB(pid);
    auto grew = [&](long before) { return RssKiB(pid) - before; };

    // Before connect: a 64 MiB prefix and nothing more.
    std::vector<int> announced;
    for (int i = 0; i < kPeers; ++i) {
        announced.push_back(Dial(port));
        Send(announced.back(), Prefix(kMaxFrame));
    }
    std::this_thread::sleep_for(500ms);
    const long beforeLogin = grew(start);
    std::cout << "RSS growth, " << kPeers
              << " peers announcing 64 MiB before connect: " << beforeLogin << " KiB\n";
    EXPECT_LT(beforeLogin, kPeers * 1024L);
    for (int fd : announced) {
        EXPECT_TRUE(Closed(fd, test::kPatience)) << "a frame over the limit before connect";
        ::close(fd);
    }

    // After connect: 64 MiB announced, a little of it sent.
    std::vector<int> partial;
    for (int i = 0; i < kPeers; ++i) {
        partial.push_back(Admitted(port));
        Send(partial.back(),
             Prefix(kMaxFrame) + "{\"op\":\"call\",\"pad\":\"" + std::string(1000, 'x'));
    }
    std::this_thread::sleep_for(500ms);
    const long afterLogin = grew(start);
    std::cout << "RSS growth, " << kPeers << " logged-in peers announcing 64 MiB: " << afterLogin
              << " KiB\n";
    EXPECT_LT(afterLogin, kPeers * 1024L);

    // Silent peers: one sends nothing, one a part of a prefix, one a part of
    // a small frame. Each is closed once the login time-out has passed.
    const auto opened = Clock::now();
    std::vector<int> silent = {Dial(port), Dial(port), Dial(port)};
    Send(silent[1], "\0\0"s);
    Send(silent[2], Prefix(100) + "{\"op\":");
    for (int fd : silent) {
        EXPECT_TRUE(Closed(fd, kLoginTimeout + 3s));
        EXPECT_GE(Clock::now() - opened, kLoginTimeout - 1s);
        EXPECT_LE(Clock::now() - opened, kLoginTimeout + 3s);
        ::close(fd);
    }

    // Logged-in connections are left alone, idle or in the middle of a frame.
    EXPECT_EQ(Call(idle, 2)["ok"], true);
    for (int fd : partial) {
        EXPECT_FALSE(Closed(fd, 0ms));
        ::close(fd);
    }
    ::close(idle);
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = test::ReadFile(server.Home() / "Logs/Logs.txt");
    EXPECT_NE(log.find("] [7806] Error:Connection from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("closed: frame over 64 KiB before login"), std::string::npos);
}

// Many peers each announcing the largest frame allowed before login and
// sending one byte of it: the server holds what they sent, not what they
// announced, until the login time-out closes them.
TEST(RemoteLimitsTest, ManyPeersAnnouncingFramesBeforeLoginHoldLittleMemory) {
    constexpr int kPeers = 2000;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kPeers + 200)
        GTEST_SKIP() << "the open files limit is below " << kPeers + 200;
    test::SetOpenFilesLimit(::getpid(), kPeers + 200);
    test::TestServer server;
    ASSERT_NO_FATAL_FAILURE(SetUpAndStart(server));
    const int pid = server.Process().Pid();
    const unsigned short port = server.AppPort();
    // One session made and ended first, so what every session needs is there.
    ::close(Admitted(port));
    std::this_thread::sleep_for(200ms);
    const long start = RssKiB(pid);

    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(Dial(port));
        Send(peers.back(), Prefix(kMaxFrameBeforeLogin) + "{");
    }
    EXPECT_TRUE(test::Eventually(
        [&] { return test::OpenDescriptors(pid) >= static_cast<size_t>(kPeers); }));
    std::this_thread::sleep_for(300ms);
    const long grew = RssKiB(pid) - start;
    std::cout << "RSS growth, " << kPeers << " peers announcing " << kMaxFrameBeforeLogin
              << " bytes and sending one: " << grew << " KiB (" << grew * 1024 / kPeers
              << " bytes a peer)\n";
    // Each holds a session and a first read of 4 KiB, not the 64 KiB announced.
    EXPECT_LT(grew, kPeers * 16L);
    for (int fd : peers)
        EXPECT_FALSE(Closed(fd, 0ms));
    for (int fd : peers)
        ::close(fd);
    EXPECT_EQ(server.Stop(), 0);
}

// JSON whose parsed form would take many times its text is refused before
// any of it is built: a 60 MiB frame of nested or of empty arrays.
TEST(RemoteLimitsTest, ExpandingJsonIsRefusedBeforeItIsBuilt) {
    test::TestServer server;
    ASSERT_NO_FATAL_FAILURE(SetUpAndStart(server));
    const int pid = server.Process().Pid();
    const size_t size = 60u << 20;
    std::string deep = "{\"op\":\"call\",\"args\":" + std::string(size / 2, '[') +
                       std::string(size / 2, ']') + "}";
    std::string wide = "{\"op\":\"call\",\"args\":[[]";
    wide.reserve(size);
    while (wide.size() < size)
        wide += ",[]";
    wide += "]}";
    for (const std::string* text : {&deep, &wide}) {
        const long peak = StatusKiB(pid, "VmHWM");
        const int fd = Admitted(server.AppPort());
        Send(fd, Prefix(static_cast<uint32_t>(text->size())) + *text);
        EXPECT_TRUE(Closed(fd, test::kPatience));
        ::close(fd);
        const long grew = StatusKiB(pid, "VmHWM") - peak;
        std::cout << "peak RSS growth for a " << text->size() / (1 << 20)
                  << " MiB frame: " << grew / 1024 << " MiB\n";
        EXPECT_LT(grew, 3 * static_cast<long>(size / 1024));
    }
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = test::ReadFile(server.Home() / "Logs/Logs.txt");
    EXPECT_NE(log.find("closed: a message nested deeper than 32 levels"), std::string::npos);
    EXPECT_NE(log.find("closed: a message of more than 1000000 values"), std::string::npos);
}

}  // namespace
}  // namespace vl
