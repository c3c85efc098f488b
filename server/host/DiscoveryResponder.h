#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>

namespace vl {

// Answers "GET_SERVER_IP" datagrams with the two ports a client needs, to the
// sender's address and port; everything else is ignored. It answers from its
// creation until it is destroyed.
class TDiscoveryResponder {
  public:
    // Binds to the endpoint; throws boost::system::system_error when it cannot.
    TDiscoveryResponder(boost::asio::io_context& io, const boost::asio::ip::udp::endpoint& at,
                        int appServerPort, int ftpServerPort);
    ~TDiscoveryResponder();
    TDiscoveryResponder(const TDiscoveryResponder&) = delete;
    TDiscoveryResponder& operator=(const TDiscoveryResponder&) = delete;

    boost::asio::ip::udp::endpoint LocalEndpoint() const;

  private:
    struct Listener;
    std::shared_ptr<Listener> listener_;
};

}  // namespace vl
