#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/RemoteConnection.h"
#include "server/host/ServerClasses.h"
#include "server/job/ServerContext.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/DatabaseFixture.h"

namespace vl::test {

// A raw socket to the server, for what the client library would never send.
// Reads give up after 5 s.
inline int RawSocket(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Bytes read until the server closes (or 5 s pass); closes the socket.
inline std::string ReadToClose(int fd) {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, n);
    ::close(fd);
    return all;
}

// A remote-method server on 127.0.0.1 in this process, with the classes the
// context holds, served by two network threads, with callThreads call threads.
class RemoteServerHost {
  public:
    void Start() {
        server = std::make_unique<TRemoteServer>(io_, context, "127.0.0.1", callThreads, bounds);
        server->Start(0);
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    void Stop() {
        if (!server)
            return;
        server->Stop();
        server.reset();
        work_.reset();
        io_.stop();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }
    ~RemoteServerHost() { Stop(); }

    std::unique_ptr<TRemoteConnection> Connect(const std::map<std::string, std::string>& props) {
        auto conn = std::make_unique<TRemoteConnection>();
        conn->Open("127.0.0.1", server->Port(), props);
        return conn;
    }

    TServerContext context;
    std::unique_ptr<TRemoteServer> server;
    size_t callThreads = 8;
    TListingBounds bounds;  // set before Start

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
};

// The host on a set-up database (administrator "Admin", password "secret")
// with every server class of the system.
class RemoteServerTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        context_.DM = &DM();
        RegisterServerClasses(context_.Classes);
        host_.Start();
    }
    void TearDown() override {
        host_.Stop();
        DatabaseTest::TearDown();
    }

    std::unique_ptr<TRemoteConnection> Connect(const std::string& user = kDefaultClientUserName,
                                               const std::string& password = "") {
        return host_.Connect({{"User_Name", user}, {"Password", password}});
    }

    RemoteServerHost host_;
    TServerContext& context_ = host_.context;
    std::unique_ptr<TRemoteServer>& server_ = host_.server;
};

}  // namespace vl::test
