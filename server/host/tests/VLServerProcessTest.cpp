#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/Wire.h"
#include "server/base/ConnDataClass.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

TEST(VLServerProcessTest, RunsAsAServiceUntilSigterm) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(20s), 0) << server.Process().Stderr();
    EXPECT_NE(server.Process().Stdout().find("Created the tables"), std::string::npos);
    ASSERT_EQ(server.ReadFlag(), -1);
    server.Start();  // waits for the first 4079
    for (const char* file : {"Printers.Dat", "PrinterGroup.Dat", "MonitorPort.Dat", "PageMark.Dat",
                             "WaterMark.Dat", "InkSave.Dat"}) {
        EXPECT_TRUE(std::filesystem::exists(server.Home() / file)) << file;
    }
    // The flag is written just after the message is posted.
    for (int i = 0; i < 200 && server.ReadFlag() != 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.ReadFlag(), 1);
    EXPECT_EQ(test::AskUdp(server.DiscoveryPort(), "GET_SERVER_IP", 2s),
              "RESULT_SERVER_IP&" + std::to_string(server.AppPort()) + "$" +
                  std::to_string(server.FtpPort()));

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Tray().Receive(2s), "4079");
    EXPECT_EQ(server.ReadFlag(), 1);
    EXPECT_NE(server.Process().Stdout().find("Vellumark Server stopped"), std::string::npos);
}

TEST(VLServerProcessTest, MissingConfigIsNotFatal) {
    test::TestServer server("");
    std::filesystem::remove(server.Home() / "Config.ini");
    server.Start();
    EXPECT_EQ(test::AskUdp(server.DiscoveryPort(), "GET_SERVER_IP", 2s), "RESULT_SERVER_IP&0$0");
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(test::ReadFile(server.Home() / "Logs/Logs.txt").find("] [9000] Error:"),
              std::string::npos);
}

TEST(VLServerProcessTest, InstallAndUninstallWriteAndRemoveTheUnit) {
    test::TestServer server;
    const std::string unit = server.Home() / "vellumark.service";

    server.Start({"--install"});
    EXPECT_EQ(server.Process().WaitExit(20s), 0) << server.Process().Stderr();
    std::string text = test::ReadFile(unit);
    EXPECT_NE(text.find("ExecStart=\"" VLSERVER_PATH "\""), std::string::npos) << text;
    EXPECT_NE(text.find("VL_HOME=" + server.Home().Path()), std::string::npos);
    EXPECT_FALSE(server.Tray().Receive(200ms));  // the service did not run

    server.Start({"--uninstall"});
    EXPECT_EQ(server.Process().WaitExit(20s), 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
}

// ---- at the descriptor limit ----

int ConnectLoopback(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One message out, the answer back; nothing when none comes within the wait.
std::optional<json> Exchange(int fd, const json& message, std::chrono::milliseconds wait) {
    const std::string frame = EncodeFrame(message);
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
        return std::nullopt;
    }
    TFrameDecoder decoder;
    json answer;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!decoder.Next(answer)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
            (n = ::recv(fd, buffer, sizeof buffer, 0)) <= 0) {
            return std::nullopt;
        }
        decoder.Feed(buffer, static_cast<size_t>(n));
    }
    return answer;
}

bool Admitted(int fd) {
    auto answer = Exchange(
        fd,
        {{"op", "connect"}, {"props", {{"User_Name", kDefaultClientUserName}, {"Password", ""}}}},
        5s);
    return answer && answer->value("ok", false);
}

bool Answers(int fd) {
    auto answer = Exchange(fd,
                           {{"op", "call"},
                            {"id", 1},
                            {"method", "TConfigChange.CRC32_Printers"},
                            {"args", json::array()}},
                           2s);
    return answer && answer->value("ok", false);
}

TEST(VLServerProcessTest, AtTheDescriptorLimitAcceptingPausesAndAdmittedClientsGoOn) {
    test::TestServer server;
    server.Start({"--setup"});
    ASSERT_EQ(server.Process().WaitExit(20s), 0) << server.Process().Stderr();
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t hard = own.rlim_max;
    const rlim_t soft = std::min<rlim_t>(hard, 1024);
    server.SetLauncher({"/usr/bin/prlimit",
                        "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--"});
    server.Start();
    const int pid = server.Process().Pid();
    rlimit started{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &started), 0);
    EXPECT_EQ(started.rlim_cur, hard);  // raised to the hard limit at start

    int admitted = ConnectLoopback(server.AppPort());
    ASSERT_TRUE(Admitted(admitted));
    ASSERT_TRUE(Answers(admitted));
    const std::string log = server.Home() / "Logs/Logs.txt";
    auto episodes = [&] {
        return test::Occurrences(test::ReadFile(log), "] [7801] Error:Accepting remote-method");
    };

    // Room for a few more descriptors, then more connections than fit.
    std::vector<int> waiting;
    const size_t base = test::OpenDescriptors(pid);
    auto exhaust = [&] {
        const size_t limit = test::OpenDescriptors(pid) + 6;
        test::SetOpenFilesLimit(pid, limit);
        for (int i = 0; i < 16; ++i) {
            waiting.push_back(ConnectLoopback(server.AppPort()));
            ASSERT_GE(waiting.back(), 0);
        }
        ASSERT_TRUE(test::Eventually([&] { return test::OpenDescriptors(pid) >= limit; }));
    };
    exhaust();
    const double before = test::CpuSeconds(pid);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(test::CpuSeconds(pid) - before, 0.25) << "CPU seconds in one second at the limit";
    EXPECT_TRUE(Answers(admitted));
    EXPECT_EQ(episodes(), 1) << test::ReadFile(log);

    // Descriptors free again: the waiting connections are taken and served.
    test::SetOpenFilesLimit(pid, test::OpenDescriptors(pid) + 256);
    EXPECT_TRUE(Admitted(waiting.back()));
    for (int fd : waiting) {
        ::close(fd);
    }
    waiting.clear();
    ASSERT_TRUE(test::Eventually([&] { return test::OpenDescriptors(pid) <= base; }));

    exhaust();  // a new episode writes a new line
    EXPECT_TRUE(test::Eventually([&] { return episodes() == 2; })) << test::ReadFile(log);
    EXPECT_TRUE(Answers(admitted));
    for (int fd : waiting) {
        ::close(fd);
    }
    ::close(admitted);
    EXPECT_EQ(server.Stop(), 0) << server.Process().Stderr();
}

TEST(VLServerProcessTest, CommandLineErrors) {
    test::TestServer server;
    server.Start({"--help"});
    EXPECT_EQ(server.Process().WaitExit(20s), 0);
    EXPECT_NE(server.Process().Stdout().find("Usage: VLServer"), std::string::npos);

    server.Start({"--bogus"});
    EXPECT_EQ(server.Process().WaitExit(20s), 2);
    EXPECT_NE(server.Process().Stderr().find("unknown option --bogus"), std::string::npos);
}

}  // namespace
}  // namespace vl
