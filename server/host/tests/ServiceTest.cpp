/*
 * Drives the service's start and stop against a fake remote-method host and a tray listener.
 * Scoped environment variables point the home, the runtime folder and the discovery address at
 * temporary places. The file also checks the generated service unit text for path quoting, refusal
 * of line breaks and the open-files limit in its Service section.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/tests/TestSupport.h"
#include "server/host/ServerContainerUnit1.h"
#include "server/host/ServiceInstall.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Records the port Start was given. When failStop is set, Stop throws, so the service's handling
// of a failing stop step can be observed.
struct FakeHost : TRemoteMethodHost {
    int startedOn = -1;
    bool failStop = false;
    void Start(int port) override { startedOn = port; }
    void Stop() override {
        if (failStop) {
            throw std::runtime_error("transport would not stop");
        }
    }
};

class ServiceTest : public ::testing::Test {
  protected:
    test::TempDir home_, runtime_;
    // Members are built in declaration order, so the temporary folders exist before the
    // environment variables name them, and the tray listener is created under the runtime folder
    // only after XDG_RUNTIME_DIR points there.
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path()};
    test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Path()};
    // Port 0 on loopback asks for a system-chosen port, so the service's discovery responder
    // cannot collide with anything else on the machine.
    test::ScopedEnv discoveryEnv_{"VL_DISCOVERY_ADDR", "127.0.0.1:0"};
    test::TrayListener tray_{runtime_.Path()};
    boost::asio::io_context io_;
    TSharedSettings shared_ = [] {
        TSharedSettings s;
        s.AppServerPort = 4567;
        return s;
    }();
};

TEST_F(ServiceTest, StartAndStopEachPostTheStateMessage) {
    TVellumark service(io_, shared_, nullptr);
    auto host = std::make_unique<FakeHost>();
    FakeHost* fake = host.get();
    service.SetRemoteMethodHost(std::move(host));

    service.ServiceStart();
    // ServiceStart hands the host the AppServerPort from the shared settings, 4567 here, and start
    // and stop each send the tray one message.
    EXPECT_EQ(fake->startedOn, 4567);
    EXPECT_EQ(tray_.Receive(test::kPatience), "4079");
    service.ServiceStop();
    EXPECT_EQ(tray_.Receive(test::kPatience), "4079");
}

TEST_F(ServiceTest, FailedStopStepIsLoggedAndSkipsTheRest) {
    TVellumark service(io_, shared_, nullptr);
    auto host = std::make_unique<FakeHost>();
    host->failStop = true;
    service.SetRemoteMethodHost(std::move(host));

    service.ServiceStart();
    ASSERT_EQ(tray_.Receive(test::kPatience), "4079");
    // The host's exception stays inside ServiceStop. The service still ends up not started, sends
    // the tray nothing within 300 ms, and writes the exception text to the log file under the
    // home.
    EXPECT_NO_THROW(service.ServiceStop());
    EXPECT_FALSE(service.Started());
    EXPECT_FALSE(tray_.Receive(300ms));
    EXPECT_NE(
        test::ReadFile(home_ / "Logs/Logs.txt").find("] [4015] Error:transport would not stop"),
        std::string::npos);
}

TEST_F(ServiceTest, NoTrayListeningIsNotAnError) {
    // Points the runtime folder at a path under the home that this test never creates, so no tray
    // listener can be found there.
    test::ScopedEnv elsewhere("XDG_RUNTIME_DIR", home_ / "nobody");
    TVellumark service(io_, shared_, nullptr);
    EXPECT_NO_THROW(service.ServiceStart());
    EXPECT_NO_THROW(service.ServiceStop());
}

TEST(ServiceUnitTest, QuotesPathsAndRefusesLineBreaks) {
    std::string text = ServiceUnitText("/opt/vl dir/VLServer", "/var/lib/\"vl\"");
    EXPECT_NE(text.find("Description=Vellumark Server\n"), std::string::npos);
    EXPECT_NE(text.find("ExecStart=\"/opt/vl dir/VLServer\"\n"), std::string::npos);
    // Quotes inside the VL_HOME value are escaped with backslashes, and the whole assignment is
    // wrapped in quotes.
    EXPECT_NE(text.find("Environment=\"VL_HOME=/var/lib/\\\"vl\\\"\"\n"), std::string::npos);
    EXPECT_EQ(ServiceUnitText("/opt/VLServer", "").find("Environment="), std::string::npos);
    EXPECT_THROW(ServiceUnitText("/opt/x\nExecStartPre=/bin/sh", ""), std::invalid_argument);
}

TEST(ServiceUnitTest, OpenFilesLimitHoldsTenThousandAgentsWithRoom) {
    const std::string text = ServiceUnitText("/opt/VLServer", "");
    const size_t service = text.find("[Service]\n");
    const size_t at = text.find("\nLimitNOFILE=");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(service, at);
    EXPECT_LT(at, text.find("[Install]"));
    // The 13 is the length of the newline plus LimitNOFILE plus the equals sign, so the substring
    // starts at the number itself.
    EXPECT_GE(std::stoul(text.substr(at + 13)), 20000u);
}

}  // namespace
}  // namespace vl
