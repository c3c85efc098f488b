/*
 * Runs the remote-method server inside the test process on the database the DatabaseTest base
 * prepares, serving from two threads on one io_context, and opens client connections to it. SetUp
 * must finish before Connect is used. TearDown stops the server before releasing the work guard
 * and joining the threads.
 */
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/RemoteServer.h"
#include "server/tests/DatabaseFixture.h"
#include "webconsole/RemoteConnection.h"

namespace vl::test {

// A real remote-method server on a set-up database (administrator "Admin",
// password "secret"), in this process, and clients that connect to it.
class RemoteServerTest : public DatabaseTest {
  protected:
    // A skipped or failed base setup returns before any thread starts, which is why TearDown
    // checks server_ before joining.
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        context_.DM = &DM();
        RegisterServerClasses(context_.Classes);
        server_ = std::make_unique<TRemoteServer>(io_, context_, "127.0.0.1", 8);
        server_->Start(0);
        // The work guard keeps each run() from returning while nothing is queued.
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    // The server is stopped first, then dropping the guard lets run() return and stop() wakes both
    // threads, so the joins cannot hang.
    void TearDown() override {
        if (server_) {
            server_->Stop();
            server_.reset();
            work_.reset();
            io_.stop();
            for (auto& t : threads_)
                t.join();
        }
        DatabaseTest::TearDown();
    }

    // Connects to whatever port the server reports rather than a fixed number; the password
    // defaults to empty.
    std::unique_ptr<TRemoteConnection> Connect(const std::string& user = kDefaultClientUserName,
                                               const std::string& password = "") {
        auto conn = std::make_unique<TRemoteConnection>();
        conn->Open("127.0.0.1", server_->Port(), {{"User_Name", user}, {"Password", password}});
        return conn;
    }

    // Declared before work_ because the guard is built from it, and destroyed after server_, which
    // uses it.
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    TServerContext context_;
    std::unique_ptr<TRemoteServer> server_;
    std::vector<std::thread> threads_;
};

}  // namespace vl::test
