#include "synctool/core/ServerLink.h"

#include "client/CheckServerOnLine.h"
#include "common/IniFiles.h"

namespace vl::sync {

TRemoteCaller* TRemoteSyncServer::Caller() {
    return connection_ != nullptr && connection_->IsOpen() ? connection_ : nullptr;
}

TDataPacket TRemoteSyncServer::OpenProvider(const std::string& provider) {
    if (Caller() == nullptr) {
        throw TConnectionError("not connected to the server");
    }
    return connection_->OpenProvider("TSyncTools", provider);
}

namespace {

class TServerConnLink : public ISyncServer {
  public:
    explicit TServerConnLink(const TIniFile& config)
        : conn_(0, TServerLogins::FromConfig(config)), remote_(conn_.SQLConn.DBXConnection()) {
        online_ = conn_.CheckServerOnLine();
        if (!online_ && HasAddress()) {
            const std::string& why = conn_.ConnError;
            if (conn_.SQLConn.Connected()) {
                // The remote-method login passed; the file service's failed.
                failure_ = conn_.FtpLoginRefused ? TServerFailure::FtpLoginRefused
                                                 : TServerFailure::Unreachable;
            } else {
                // The server's refusal of a client login; anything else is the network.
                failure_ = why.find("user name or password") != std::string::npos
                               ? TServerFailure::ClientPasswordRefused
                               : TServerFailure::Unreachable;
            }
        }
    }
    bool HasAddress() const override { return !conn_.ServerIP.empty(); }
    TRemoteCaller* Caller() override { return online_ ? remote_.Caller() : nullptr; }
    TDataPacket OpenProvider(const std::string& provider) override {
        return remote_.OpenProvider(provider);
    }
    std::string ConnError() const override {
        return conn_.ConnError.empty() ? conn_.FtpError : conn_.ConnError;
    }
    TServerFailure Failure() const override { return failure_; }
    std::string Address() const override {
        return conn_.ServerIP + ":" + std::to_string(conn_.ServerAppPort);
    }

  private:
    TServerConn conn_;
    TRemoteSyncServer remote_;
    bool online_ = false;
    TServerFailure failure_ = TServerFailure::None;
};

}  // namespace

std::unique_ptr<ISyncServer> FindServer(const TIniFile& config) {
    return std::make_unique<TServerConnLink>(config);
}

}  // namespace vl::sync
