#pragma once

#include <memory>
#include <string>

#include "client/RemoteConnection.h"
#include "common/RemoteClass.h"

namespace vl {
class TIniFile;
class TServerConn;
}  // namespace vl

namespace vl::sync {

// Why a server that was found could not be used.
enum class TServerFailure {
    None,
    Unreachable,            // the remote-method connection could not be made
    ClientPasswordRefused,  // the server refused [Security] ClientPassword
    FtpLoginRefused,        // the file service refused [Ftp] Password
};

// The server as the tool reaches it: looked for once at start. The proxy of
// TSyncTools is made on Caller(); the merges read the class's providers.
class ISyncServer {
  public:
    virtual ~ISyncServer() = default;
    // The server was found (an address is known), whether or not the
    // connection then opened.
    virtual bool HasAddress() const = 0;
    // The remote-method connection; null when it could not be opened.
    virtual TRemoteCaller* Caller() = 0;
    // Every row a provider of TSyncTools serves now.
    virtual TDataPacket OpenProvider(const std::string& provider) = 0;
    // Why the connection could not be opened (no password in it).
    virtual std::string ConnError() const = 0;
    virtual TServerFailure Failure() const { return TServerFailure::None; }
    // host:port of the remote-method connection, when known.
    virtual std::string Address() const { return {}; }
};

// An open remote-method connection (tests, and TServerConn's below).
class TRemoteSyncServer : public ISyncServer {
  public:
    explicit TRemoteSyncServer(TRemoteConnection* connection) : connection_(connection) {}
    bool HasAddress() const override { return true; }
    TRemoteCaller* Caller() override;
    TDataPacket OpenProvider(const std::string& provider) override;
    std::string ConnError() const override { return {}; }

  private:
    TRemoteConnection* connection_;
};

// Finds the server as every client does (VL.ini, then discovery) and logs in
// as the client user, with [Security] of the tool's Config.ini.
std::unique_ptr<ISyncServer> FindServer(const TIniFile& config);

}  // namespace vl::sync
