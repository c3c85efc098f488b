/*
 * Builds the tool's one server link: FindServer wraps a TServerConn that logs in with the config's
 * logins, except for the sync tool's own FTP user name. It probes once, at construction, whether
 * the server is on line, and if not sorts the cause into a TServerFailure. Calls and provider
 * reads go through a TRemoteSyncServer over that connection's DBX connection.
 */
#include "synctool/core/ServerLink.h"

#include "client/ServerConn.h"
#include "common/IniFiles.h"

namespace vl::sync {

// Null both when no connection was given and when it is closed, so callers test a single pointer.
TRemoteCaller* TRemoteSyncServer::Caller() {
    return connection_ != nullptr && connection_->IsOpen() ? connection_ : nullptr;
}

TDataPacket TRemoteSyncServer::OpenProvider(const std::string& provider) {
    // A closed connection throws here rather than yielding an empty packet.
    if (Caller() == nullptr) {
        throw TConnectionError("not connected to the server");
    }
    return connection_->OpenProvider("TSyncTools", provider);
}

namespace {

// The sync tool's FTP login is only its on-line probe: an agents' login.
TServerLogins SyncLogins(const TIniFile& config) {
    TServerLogins logins = TServerLogins::FromConfig(config);
    logins.FtpUserName = kSyncFtpUserName;
    return logins;
}

class TServerConnLink : public ISyncServer {
  public:
    // logins_ is declared before conn_, so it is built first and conn_ gets the finished logins;
    // remote_ comes last and wraps conn_'s connection.
    explicit TServerConnLink(const TIniFile& config)
        : logins_(SyncLogins(config)), conn_(0, logins_), remote_(conn_.SQLConn.DBXConnection()) {
        online_ = conn_.CheckServerOnLine();
        // An on-line server, or one with no address at all, keeps failure_ at None and why_ empty.
        if (online_ || !HasAddress()) {
            return;
        }
        if (!conn_.SQLConn.Connected()) {
            // The server's refusal of a client login; anything else is the network.
            why_ = conn_.ConnError;
            failure_ = why_.find("user name or password") != std::string::npos
                           ? TServerFailure::ClientPasswordRefused
                           : TServerFailure::Unreachable;
            return;
        }
        // The remote-method login passed and the file service's failed.
        why_ = conn_.FtpError;
        failure_ =
            conn_.FtpLoginRefused ? TServerFailure::FtpLoginRefused : TServerFailure::Unreachable;
    }
    bool HasAddress() const override { return !conn_.ServerIP.empty(); }
    // online_ is set only in the constructor, so a server that was off line at start never gets a
    // caller.
    TRemoteCaller* Caller() override { return online_ ? remote_.Caller() : nullptr; }
    TDataPacket OpenProvider(const std::string& provider) override {
        return remote_.OpenProvider(provider);
    }
    std::string ConnError() const override { return why_; }
    TServerFailure Failure() const override { return failure_; }
    std::string Address() const override {
        return conn_.ServerIP + ":" + std::to_string(conn_.ServerAppPort);
    }

  private:
    TServerLogins logins_;
    TServerConn conn_;
    TRemoteSyncServer remote_;
    bool online_ = false;
    TServerFailure failure_ = TServerFailure::None;
    std::string why_;
};

}  // namespace

std::unique_ptr<ISyncServer> FindServer(const TIniFile& config) {
    return std::make_unique<TServerConnLink>(config);
}

}  // namespace vl::sync
