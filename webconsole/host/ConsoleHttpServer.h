#pragma once

// VLWebServer's HTTP serving: Boost.Beast over one Asio loop. Reads are
// asynchronous with deadlines, so a slow client holds no thread; the pages run
// on a pool of request threads.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webconsole/host/ServerController.h"

namespace vl {

struct THttpLimits {
    size_t MaxHeaderBytes = 64 * 1024;  // past it: 431
    size_t MaxHeaderLines = 100;        // past it: 431
    size_t MaxBody = kMaxEventBody;     // past it: 400, refused as it arrives
    // From accept to the end of the headers; bytes that trickle in do not
    // renew it.
    std::chrono::milliseconds HeaderDeadline{std::chrono::seconds(10)};
    // From the end of the headers to the end of the body.
    std::chrono::milliseconds BodyDeadline{std::chrono::seconds(30)};
    // A write that makes no progress for this long ends the connection.
    std::chrono::milliseconds WriteIdle{std::chrono::seconds(10)};
    size_t MaxConnectionsPerPeer = 8;
    int RequestThreads = 32;
};

class TConsoleHttpServer {
  public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;

    // proxies: peer addresses of reverse proxies; their requests name the
    // browser in X-Forwarded-For and are not counted per peer. Any program on
    // such a host can claim to be its proxy: a proxy on this host connects
    // through ListenProxySocket instead.
    TConsoleHttpServer(THandler handler, std::vector<std::string> proxies, THttpLimits limits = {});
    ~TConsoleHttpServer();
    TConsoleHttpServer(const TConsoleHttpServer&) = delete;
    TConsoleHttpServer& operator=(const TConsoleHttpServer&) = delete;

    // Listens on address:port (0: a free port); answers the port. Throws
    // std::runtime_error with the reason.
    unsigned short Listen(const std::string& address, int port);
    // Also listens on a Unix socket at path for a reverse proxy on this host:
    // its requests name the browser in X-Forwarded-For and are not counted per
    // peer. The socket is made with mode 0660 for group (empty: the process's
    // own), so only the proxy's group reaches it; a socket left at path by an
    // earlier run is replaced, and the socket is removed when the server goes.
    // Throws std::runtime_error with the reason.
    void ListenProxySocket(const std::string& path, const std::string& group);
    // Serves until Stop; running pages end before it returns.
    void Run();
    // From any thread, signal handlers excepted.
    void Stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vl
