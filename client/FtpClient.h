#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vl {

// A failed FTP login or transfer; the text is libcurl's, with the server's
// answer when there was one.
class TFtpError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The server refused the FTP user name or password.
class TFtpLoginError : public TFtpError {
    using TFtpError::TFtpError;
};

// The console's and the sync tool's FTP client to VLServer: one libcurl easy
// handle whose control connection is logged in once and reused by every Get
// and Delete. Passive mode, binary transfers. For one thread at a time.
class TFtpClient {
  public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    // Connects and logs in; TFtpError when either fails (then not connected).
    void Connect(const std::string& host, std::uint16_t port, const std::string& user,
                 const std::string& password);
    void Disconnect();
    // True from a successful Connect until Disconnect, a lost connection or a
    // control connection the server has closed.
    bool Connected() const;

    // The bytes of a file in the server's root folder.
    std::string Get(const std::string& name);
    void Delete(const std::string& name);

    std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds ResponseTimeout{std::chrono::seconds(30)};
    // Larger downloads are refused rather than held in memory.
    std::uint64_t MaxGet = 256ull * 1024 * 1024;

  private:
    struct Handle;
    void Perform(const std::string& what);
    std::string Url(const std::string& name) const;

    std::unique_ptr<Handle> handle_;
    std::string base_;  // "ftp://host:port/"
    bool connected_ = false;
};

}  // namespace vl
