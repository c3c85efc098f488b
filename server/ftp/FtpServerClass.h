#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vl {

// Uploads larger than this are cut off with 552 and thrown away.
inline constexpr std::uint64_t kFtpMaxUpload = 256ull * 1024 * 1024;

// What the FTP service works with; fixed when it is made, so nothing a session
// does (a login, a CWD) can move where files go.
struct TFtpSettings {
    std::string AppPath;      // program folder with "/": *.dat files, PicTemp/ chart images
    std::string ContentPath;  // capture image root with "/"; empty refuses uploads
    std::string Password;     // [Ftp] Password; empty refuses every login. Never logged.
    std::uint64_t MaxUpload = kFtpMaxUpload;
    std::chrono::seconds IdleTimeout{300};  // a control connection without a command
    std::chrono::seconds DataTimeout{60};   // a passive listener or a stalled transfer
};

// The server's FTP service for the console and the agents: passive mode only,
// binary transfers. Capture images are stored under the content path, *.dat
// files and chart images are served from the program folder, chart images are
// deleted there. Every session runs on its own strand of the shared io_context.
// It answers from its creation until it is destroyed; open sessions end with
// their connections or with the io_context.
class TFtpServer {
  public:
    // Binds to the endpoint; throws boost::system::system_error when it cannot.
    TFtpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& at,
               TFtpSettings settings);
    ~TFtpServer();
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    boost::asio::ip::tcp::endpoint LocalEndpoint() const;

  private:
    struct Listener;
    std::shared_ptr<Listener> listener_;
};

}  // namespace vl
