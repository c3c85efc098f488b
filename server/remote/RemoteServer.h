#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "server/remote/RemoteContext.h"
#include "server/remote/RemoteMethodHost.h"

namespace vl {

// A connection that has not logged in (a successful "connect") this long after
// it was accepted is closed.
inline constexpr std::chrono::seconds kLoginTimeout{10};

// The remote-method server: length-prefixed JSON messages over TCP, one
// session per connection. Network work runs on the io_context; calls run on a
// pool of their own, one at a time per connection, so a slow database never
// stalls the sockets of other sessions.
class TRemoteServer : public TRemoteMethodHost {
  public:
    TRemoteServer(boost::asio::io_context& io, TRemoteContext& context,
                  std::string bindAddress = "0.0.0.0", size_t callThreads = 0);
    ~TRemoteServer() override;

    void Listen(int port) override;  // throws when the port cannot be bound
    void Start(int port) override;   // the same, unless Listen bound it
    void Stop() override;
    unsigned short Port() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vl
