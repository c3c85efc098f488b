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

// How long a listing that holds a database connection may wait for its
// reader, and an open for a place in the listings' share of the pool.
struct TListingBounds {
    // A listing without a fetch for this long gives its connection back; its
    // next fetch says so.
    std::chrono::milliseconds Idle{std::chrono::seconds(60)};
    // The same after this long while opens wait for a place.
    std::chrono::milliseconds GiveWay{std::chrono::seconds(5)};
    // An open that found no place is refused after this long.
    std::chrono::milliseconds Wait{std::chrono::seconds(30)};
};

// The remote-method server: length-prefixed JSON messages over TCP, one
// session per connection. Network work runs on the io_context; calls run on a
// pool of their own, one at a time per connection, so a slow database never
// stalls the sockets of other sessions. Listings read their rows on threads of
// their own, and a class may run its calls on its own (reports): the call pool
// stays for the job road, the logins and the other calls.
class TRemoteServer : public TRemoteMethodHost {
  public:
    TRemoteServer(boost::asio::io_context& io, TRemoteContext& context,
                  std::string bindAddress = "0.0.0.0", size_t callThreads = 0,
                  TListingBounds bounds = {});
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
