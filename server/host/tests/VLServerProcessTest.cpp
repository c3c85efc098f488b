#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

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
