/*
 * Implements the service object: the constructor starts discovery, and ServiceStart and
 * ServiceStop switch the remote-method host and report the state to the tray program and the start
 * flag. The host is set separately and is optional; without it, start and stop only change the
 * state.
 */
#include "server/host/ServerContainerUnit1.h"

#include <boost/asio/ip/address.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "common/Discovery.h"
#include "common/EventLogs.h"
#include "server/base/EventIds.h"

namespace vl {

namespace asio = boost::asio;

TVellumark::TVellumark(asio::io_context& io, const TSharedSettings& shared, TServiceStartFlag* flag,
                       const std::string& bindHost)
    : shared_(shared), flag_(flag) {
    // where starts from bindHost and the default port, so the message names an address even when
    // DiscoveryAddress throws.
    std::string where = bindHost + ":" + std::to_string(kDiscoveryPort);
    try {
        HostPort at = DiscoveryAddress(bindHost);
        where = at.Host + ":" + std::to_string(at.Port);
        discovery_ = std::make_unique<TDiscoveryResponder>(
            io, asio::ip::udp::endpoint(asio::ip::make_address(at.Host), at.Port),
            shared.AppServerPort, shared.FtpServerPort);
    } catch (const std::exception& e) {
        // Any failure leaves discovery_ null and the constructor still completes.
        std::cerr << "VLServer: discovery (UDP " << where << ") is not answered: " << e.what()
                  << "\n";
    }
}

void TVellumark::SetRemoteMethodHost(std::unique_ptr<TRemoteMethodHost> host) {
    remoteMethods_ = std::move(host);
}

void TVellumark::ServiceStart() {
    if (remoteMethods_) {
        // If Start throws, started_ stays false and neither the message nor the flag is written.
        remoteMethods_->Start(shared_.AppServerPort);
    }
    started_ = true;
    PostTrayMessage(kMsgServiceState);
    if (flag_ != nullptr) {
        flag_->Write(1);
    }
}

void TVellumark::ServiceStop() {
    try {
        if (remoteMethods_) {
            remoteMethods_->Stop();
        }
        // Set only after Stop returns; a throw skips the message and flag but the catch still
        // clears it.
        started_ = false;
        PostTrayMessage(kMsgServiceState);
        if (flag_ != nullptr) {
            flag_->Write(1);  // 1 again: the server never writes 0
        }
    } catch (const std::exception& e) {
        // A failing stop is logged here rather than thrown to the caller.
        WriteErrorLog(kEvtServiceStop, e.what());
        started_ = false;
    }
}

}  // namespace vl
