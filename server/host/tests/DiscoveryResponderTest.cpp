/*
 * Runs a discovery responder on a loopback UDP port chosen by the system and drives its io_context
 * on a background thread. Datagram round trips then check three things: only the exact request
 * text gets the reply naming the two ports, any other datagram gets no reply and leaves the
 * responder working, and concurrent senders each get their own answer.
 */
#include "server/host/DiscoveryResponder.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <thread>

#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        responder_ = std::make_unique<TDiscoveryResponder>(
            io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0), 211, 21);
        port_ = responder_->LocalEndpoint().port();
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // The responder is destroyed while the loop still runs. Then the work guard is dropped so
        // that io_.run() can return. Without that reset the join below would wait forever.
        responder_.reset();
        work_.reset();
        thread_.join();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::unique_ptr<TDiscoveryResponder> responder_;
    std::thread thread_;
    unsigned short port_ = 0;
};

TEST_F(DiscoveryTest, AnswersTheExactRequest) {
    auto answer = test::AskUdp(port_, "GET_SERVER_IP", test::kPatience);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "RESULT_SERVER_IP&211$21");
    // The 16 characters of RESULT_SERVER_IP, one &, three digits, one $ and two digits make 23, so
    // no trailing byte or terminator is sent.
    EXPECT_EQ(answer->size(), 23u);
}

TEST_F(DiscoveryTest, IgnoresEverythingElse) {
    const std::string others[] = {
        "get_server_ip",        "GET_SERVER_IP\n", std::string("GET_SERVER_IP\0", 14),
        " GET_SERVER_IP",       "GET_SERVER",      "",
        std::string(65000, 'G')};
    for (const std::string& datagram : others) {
        EXPECT_FALSE(test::AskUdp(port_, datagram, 200ms)) << datagram.size() << " bytes";
    }
    // and it still answers afterwards
    EXPECT_EQ(test::AskUdp(port_, "GET_SERVER_IP", test::kPatience), "RESULT_SERVER_IP&211$21");
}

TEST_F(DiscoveryTest, EachSenderGetsItsOwnAnswer) {
    std::optional<std::string> answers[8];
    std::vector<std::thread> senders;
    for (auto& answer : answers) {
        senders.emplace_back(
            [&] { answer = test::AskUdp(port_, "GET_SERVER_IP", test::kPatience); });
    }
    for (auto& s : senders) {
        s.join();
    }
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, "RESULT_SERVER_IP&211$21");
    }
}

}  // namespace
}  // namespace vl
