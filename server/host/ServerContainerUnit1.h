#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "server/base/Constant.h"
#include "server/base/TrayMessages.h"
#include "server/host/DiscoveryResponder.h"
#include "server/remote/RemoteMethodHost.h"

namespace vl {

// The service object. Its discovery responder answers from creation; remote-method
// connections are served only between ServiceStart and ServiceStop. Every
// completed start and stop posts message 4079 to the tray program and writes 1
// into the service start flag.
class TVellumark {
  public:
    static constexpr const char* kName = "Vellumark";
    static constexpr const char* kDisplayName = "Vellumark Server";

    // The discovery responder binds bindHost:9675 (or VL_DISCOVERY_ADDR). One
    // that cannot bind is reported on stderr; the service runs without
    // discovery.
    TVellumark(boost::asio::io_context& io, const TSharedSettings& shared, TServiceStartFlag* flag,
               const std::string& bindHost = "0.0.0.0");

    void SetRemoteMethodHost(std::unique_ptr<TRemoteMethodHost> host);

    // Throws when a step fails; the service did not start then.
    void ServiceStart();
    // A failing step writes event 4015 and skips the rest; the stop still counts
    // as done.
    void ServiceStop();
    bool Started() const { return started_; }

  private:
    const TSharedSettings& shared_;
    TServiceStartFlag* flag_;
    std::unique_ptr<TDiscoveryResponder> discovery_;
    std::unique_ptr<TRemoteMethodHost> remoteMethods_;
    bool started_ = false;
};

}  // namespace vl
