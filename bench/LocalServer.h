#pragma once

// A remote-method server (and for the console an FTP service) in the
// benchmark's own process on loopback, and console sessions logged in to it.

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/TextRoutines.h"
#include "server/data/DataModule.h"
#include "server/ftp/FtpServerClass.h"
#include "server/host/ServerClasses.h"
#include "server/job/ServerContext.h"
#include "server/remote/RemoteServer.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/LongWork.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl::bench {

// A real remote-method server in this process on loopback; Serve starts its
// thread (after other services joined its io_context), Stop ends it.
class TLocalServer {
  public:
    explicit TLocalServer(TDM& dm) : guard_(boost::asio::make_work_guard(Io)) {
        context_.DM = &dm;
        RegisterServerClasses(context_.Classes);
        server_ = std::make_unique<TRemoteServer>(Io, context_, "127.0.0.1", 4);
        server_->Start(0);
    }
    ~TLocalServer() { Stop(); }
    void Serve() {
        thread_ = std::thread([this] { Io.run(); });
    }
    void Stop() {
        if (!thread_.joinable()) {
            return;
        }
        server_->Stop();
        guard_.reset();
        Io.stop();
        thread_.join();
    }
    unsigned short Port() const { return server_->Port(); }

    boost::asio::io_context Io;

  private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    TServerContext context_;
    std::unique_ptr<TRemoteServer> server_;
    std::thread thread_;
};

// The server with its FTP service over home, and the console's settings
// pointing at both; each Login is a console session logged in as Admin.
class TLocalConsole {
  public:
    TLocalConsole(TDM& dm, std::string password, const std::string& home, size_t maxRows)
        : Server(dm),
          ftp_(Server.Io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}, FtpSettings(home)),
          password_(std::move(password)),
          pool_(std::make_shared<TWorkPool>(8)) {
        Server.Serve();
        const std::string iniDir = home + "ini/";
        std::filesystem::create_directories(iniDir);
        std::ofstream(iniDir + "VL.ini")
            << "[Server]\nIP=127.0.0.1\nAppServerPort=" << Server.Port()
            << "\nFtpServerPort=" << FtpPort() << "\n";
        ::setenv("VL_INI_DIR", iniDir.c_str(), 1);
        config_.AppPath = home;
        config_.Logins.FtpPassword = kFtpPassword;
        config_.MaxRows = maxRows;
    }
    ~TLocalConsole() { Stop(); }

    std::unique_ptr<TIWUserSession> Login() {
        auto s = std::make_unique<TIWUserSession>(config_, NewGuidString(), NewGuidString());
        s->Works.SetPool(pool_);
        s->FServerConn->SQLConn.Params["User_Name"] = "Admin";
        s->FServerConn->SQLConn.Params["PassWord"] = password_;
        if (!s->CheckServerOnLine()) {
            throw std::runtime_error("the console's session cannot log in: " +
                                     s->FServerConn->ConnError + s->FServerConn->FtpError);
        }
        return s;
    }
    unsigned short FtpPort() const { return ftp_.LocalEndpoint().port(); }
    void Stop() {
        if (pool_) {
            pool_->Stop();
            pool_.reset();
        }
        Server.Stop();
    }

    static constexpr const char* kFtpPassword = "bench-ftp";  // the console's (user cnry)
    TLocalServer Server;

  private:
    static TFtpSettings FtpSettings(const std::string& home) {
        TFtpSettings s;
        s.AppPath = home;
        s.ConsolePassword = kFtpPassword;  // the console's login: charts
        s.Password = "bench-agent-ftp";
        return s;
    }
    TFtpServer ftp_;
    std::string password_;
    TConsoleConfig config_;
    std::shared_ptr<TWorkPool> pool_;
};

}  // namespace vl::bench
