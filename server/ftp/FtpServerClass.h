#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vl {

// The user name of the console's FTP login.
inline constexpr const char* kFtpConsoleUser = "cnry";

// Uploads larger than this are cut off with 552 and thrown away.
inline constexpr std::uint64_t kFtpMaxUpload = 256ull * 1024 * 1024;

// What the FTP service works with; fixed when it is made, so nothing a session
// does (a login, a CWD) can move where files go.
struct TFtpSettings {
    std::string AppPath;      // program folder with "/": *.dat files, PicTemp/ chart images
    std::string ContentPath;  // capture image root with "/"; empty refuses uploads
    // [Ftp] Password: the agents' login (any user name but the anonymous
    // ones): stores capture images and fetches snapshot files, nothing else.
    // Empty refuses it. Never logged.
    std::string Password;
    // [Ftp] ConsolePassword: the console's login (user kFtpConsoleUser):
    // fetches capture images and chart images and deletes chart images.
    // Empty refuses it. Never logged.
    std::string ConsolePassword;
    // [Ftp] PassivePorts: the ports passive listeners take, low to high;
    // 0 and 0 let the system choose any free port.
    unsigned short PassivePortLow = 0, PassivePortHigh = 0;
    std::uint64_t MaxUpload = kFtpMaxUpload;
    std::chrono::seconds IdleTimeout{300};  // a control connection without a command
    std::chrono::seconds DataTimeout{60};   // a passive listener or a stalled transfer
};

// The server's FTP service for the console and the agents: passive mode only,
// binary transfers. Capture images are stored under the content path, *.dat
// files and chart images are served from the program folder, chart images are
// deleted there. What a session may do depends on its login: agents store
// captures and read snapshots, the console reads captures and charts and
// deletes charts; anything else answers 550. Every session runs on its own strand of the shared
// io_context. It answers from its creation until it is destroyed; open sessions end with their
// connections or with the io_context.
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
