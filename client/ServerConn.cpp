/*
 * Finds the server and opens its two connections, the remote-method one (SQLConn) and the FTP
 * login. CheckServerOnLine picks the address from the saved pin, else from VL.ini, else from a UDP
 * discovery request. It then goes through ConnectNamedServer, which probes the port first, or
 * straight to ConnectServer. ConnectServer writes HostName and Port into SQLConn.Params, opens
 * SQLConn, then logs in to FTP, and on the first success pins that address and those ports.
 * Reconnect, ReconnectFtp and TakeLogin reuse the pin, and the public error fields describe only
 * the latest attempt.
 */
#include "client/ServerConn.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Discovery.h"
#include "common/IniFiles.h"
#include "common/TextRoutines.h"

namespace vl {

namespace {

using Clock = std::chrono::steady_clock;

// How long a port probe and the wait for a discovery answer may take.
constexpr std::chrono::milliseconds kProbeWait{500};
constexpr std::chrono::milliseconds kDiscoveryWait{500};

// Waits for events on one descriptor until a deadline; a signal does not
// shorten the wait. Answers the reported events, 0 on time-out.
short PollUntil(int fd, short events, Clock::time_point deadline) {
    // The time left is worked out again on each pass, so a wait cut short by a signal resumes with
    // what remains and never runs past the deadline; once it has passed, poll gets 0 and only
    // checks the descriptor.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Time-out (n == 0) and any poll error other than EINTR both answer 0, so callers treat
        // them as "nothing ready".
        return n == 1 ? p.revents : 0;
    }
}

// Closes the descriptor when it leaves scope, so the throws in GetServerIPAndPort_Udp after the
// socket is made do not leak it; copying is deleted so only one guard closes a descriptor.
class FdGuard {
  public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

// A piece that does not parse gives 0, which ProbeTcpPort then refuses as a port.
int PieceToInt(std::string_view piece) {
    int value = 0;
    return TryStrToInt(piece, value) ? value : 0;
}

}  // namespace

// Both names are upper-cased on every comparison, so "PassWord" and "Password" compare equal and
// share one map entry.
bool TParamNameLess::operator()(std::string_view a, std::string_view b) const {
    return UpperCaseAscii(a) < UpperCaseAscii(b);
}

// HostName and Port are pulled out of Params and everything else is passed as login properties; a
// missing HostName gives an empty host, and a missing or non-numeric Port gives 0.
void TSQLConn::Open() {
    std::map<std::string, std::string> props;
    std::string host;
    int port = 0;
    for (const auto& [name, value] : Params) {
        if (SameTextAscii(name, "HostName")) {
            host = value;
        } else if (SameTextAscii(name, "Port")) {
            port = PieceToInt(value);
        } else {
            props[name] = value;
        }
    }
    connection_.Open(host, port, props, ConnectTimeout);
}

// FtpUserName is not read from the file and keeps its default; each missing key falls back to the
// default given here.
TServerLogins TServerLogins::FromConfig(const TIniFile& config) {
    TServerLogins logins;
    logins.FtpPassword = config.ReadString("Ftp", "Password", "");
    logins.ClientUserName = config.ReadString("Security", "ClientUserName", kClientUserName);
    logins.ClientPassword = config.ReadString("Security", "ClientPassword", "");
    return logins;
}

// Any nonzero SQLConnUserName leaves Params empty, and the caller must fill in the login.
TServerConn::TServerConn(int SQLConnUserName, TServerLogins logins) : logins_(std::move(logins)) {
    if (SQLConnUserName == 0) {
        SQLConn.Params["User_Name"] = logins_.ClientUserName;
        SQLConn.Params["Password"] = logins_.ClientPassword;
    }
}

TServerConn::~TServerConn() {
    FtpClient.Disconnect();
    SQLConn.Close();
}

// The error fields are cleared first so they describe only this check; an open FTP connection
// returns true without looking at SQLConn.
bool TServerConn::CheckServerOnLine() {
    ConnError.clear();
    FtpError.clear();
    FtpLoginRefused = false;
    if (FtpClient.Connected()) {
        return true;
    }
    try {
        // A pinned server skips VL.ini and discovery entirely, so the login never goes to a newly
        // found host.
        if (pinned_) {
            ServerIP = pinnedIP_;
            ServerAppPort = pinnedAppPort_;
            ServerFtpPort = pinnedFtpPort_;
            return ConnectNamedServer();
        }
        FoundByDiscovery = false;
        GetServerIPAndPort_Ini();
        if (!ServerIP.empty()) {
            return ConnectNamedServer();
        }
        // A discovered server answered the request just now, so the port probe is skipped.
        GetServerIPAndPort_Udp();
        if (!ServerIP.empty()) {
            FoundByDiscovery = true;
            return ConnectServer();
        }
        // The address could not be found: both connections are closed and no error text is set.
        OffLineEvent();
        return false;
    } catch (...) {
        return false;
    }
}

bool TServerConn::ConnectNamedServer() {
    // When the probe fails, both connections are closed and no error text is set.
    if (IsPortOpen(ServerIP, ServerAppPort)) {
        return ConnectServer();
    }
    OffLineEvent();
    return false;
}

void TServerConn::GetServerIPAndPort_Ini() {
    std::string fileName = GetSystemPath() + "VL.ini";
    std::error_code ec;
    // The error_code overload keeps an unreadable folder from throwing; the cleared fields make
    // CheckServerOnLine fall through to discovery.
    if (!std::filesystem::exists(fileName, ec)) {
        ServerIP.clear();
        ServerAppPort = 0;
        ServerFtpPort = 0;
        return;
    }
    TIniFile ini(fileName);
    ServerIP = ini.ReadString("Server", "IP", "");
    ServerAppPort = ini.ReadInteger("Server", "AppServerPort", 0);
    ServerFtpPort = ini.ReadInteger("Server", "FtpServerPort", 0);
}

void TServerConn::GetServerIPAndPort_Udp() {
    ServerIP.clear();
    ServerAppPort = 0;
    ServerFtpPort = 0;
    HostPort to = DiscoveryAddress("255.255.255.255");
    std::uint32_t toAddr = HostToIPAddr(to.Host);
    // Both sides are in network order; SO_BROADCAST is set only for the broadcast address, since
    // sendto to it is refused without it.
    bool broadcast = toAddr == htonl(INADDR_BROADCAST);
    // 0 is HostToIPAddr's "does not resolve".
    if (toAddr == 0) {
        throw std::runtime_error("Cannot find " + to.Host);
    }
    FdGuard fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) {
        throw std::system_error(errno, std::generic_category(), "discovery socket");
    }
    if (broadcast) {
        int on = 1;
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(to.Port);
    target.sin_addr.s_addr = toAddr;
    if (::sendto(fd.Get(), kDiscoveryRequest.data(), kDiscoveryRequest.size(), 0,
                 reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
        throw std::system_error(errno, std::generic_category(), "discovery request");
    }
    // One attempt: the first datagram within the wait, from whoever sent it.
    auto deadline = Clock::now() + kDiscoveryWait;
    // No answer in time returns with ServerIP empty, which the caller reads as "not found".
    if ((PollUntil(fd.Get(), POLLIN, deadline) & POLLIN) == 0) {
        return;
    }
    char buffer[512];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // poll has already reported data, so the read does not block; a datagram longer than the
    // buffer is cut to 512 bytes.
    ssize_t n = ::recvfrom(fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) {
        return;
    }
    // The server's address is the datagram's sender; the reply text carries only the ports.
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    ParseDiscoveryReply(std::string_view(buffer, static_cast<size_t>(n)), ServerAppPort,
                        ServerFtpPort);
    ServerIP = address;
}

bool TServerConn::OffLineEvent() {
    try {
        SQLConn.Close();
        FtpClient.Disconnect();
        return true;
    } catch (...) {
        return false;
    }
}

// Uses the pinned address, not ServerIP, so a later failed check cannot redirect the login.
bool TServerConn::ReconnectFtp() {
    FtpError.clear();
    FtpLoginRefused = false;
    if (!pinned_) {
        FtpError = "FTP: no server found yet";
        return false;
    }
    FtpClient.Disconnect();
    return ConnectFtp(pinnedIP_, pinnedFtpPort_);
}

bool TServerConn::ConnectFtp(const std::string& host, int port) {
    try {
        // A refused name or password is caught on its own first, so FtpLoginRefused tells it apart
        // from network failures.
        FtpClient.Connect(host, static_cast<std::uint16_t>(port), logins_.FtpUserName,
                          logins_.FtpPassword);
    } catch (const TFtpLoginError& e) {
        FtpError = e.what();
        FtpLoginRefused = true;
        return false;
    } catch (const std::exception& e) {
        FtpError = e.what();
        return false;
    }
    return true;
}

// Copies the login and the pin only; ServerIP, the ports and both connections stay as they were.
void TServerConn::TakeLogin(const TServerConn& other) {
    logins_ = other.logins_;
    SQLConn.Params = other.SQLConn.Params;
    SQLConn.ConnectTimeout = other.SQLConn.ConnectTimeout;
    pinned_ = other.pinned_;
    pinnedIP_ = other.pinnedIP_;
    pinnedAppPort_ = other.pinnedAppPort_;
    pinnedFtpPort_ = other.pinnedFtpPort_;
}

// No port probe here; ConnectServer closes SQLConn itself before reopening it.
bool TServerConn::Reconnect() {
    ConnError.clear();
    FtpError.clear();
    FtpLoginRefused = false;
    if (!pinned_) {
        ConnError = "no server found yet";
        return false;
    }
    FtpClient.Disconnect();
    ServerIP = pinnedIP_;
    ServerAppPort = pinnedAppPort_;
    ServerFtpPort = pinnedFtpPort_;
    return ConnectServer();
}

bool TServerConn::ConnectServer() {
    try {
        // A failure while closing is ignored so the new open is still tried.
        SQLConn.Close();
    } catch (...) {
    }
    SQLConn.Params["HostName"] = ServerIP;
    SQLConn.Params["Port"] = std::to_string(ServerAppPort);
    try {
        SQLConn.Open();
    } catch (const std::exception& e) {
        ConnError = e.what();
        return false;
    }
    const bool result = ConnectFtp(ServerIP, ServerFtpPort);
    // Only the first success pins; later successes leave the pin unchanged.
    if (result && !pinned_) {
        pinned_ = true;
        pinnedIP_ = ServerIP;
        pinnedAppPort_ = ServerAppPort;
        pinnedFtpPort_ = ServerFtpPort;
    }
    return result;
}

std::string GetSystemPath() {
    std::string path = "/etc/vellumark/";
    // An empty VL_INI_DIR counts as unset; for example "/opt/vl" becomes "/opt/vl/".
    if (const char* env = std::getenv("VL_INI_DIR"); env != nullptr && *env != '\0') {
        path = env;
    }
    if (!path.ends_with('/')) {
        path += '/';
    }
    return path;
}

void ParseDiscoveryReply(std::string_view reply, int& appPort, int& ftpPort) {
    // As the positions cut the text: with no "&" the first piece starts at the
    // beginning; with no "$" it is empty and the second is the whole text.
    size_t amp = reply.find('&');
    // Example "x&5000$21": amp 1, first 2, dollar 6, so appPort reads "5000" and ftpPort reads
    // "21". With "$" before "&", end is not past first and appPort is 0.
    size_t dollar = reply.find('$');
    size_t first = amp == std::string_view::npos ? 0 : amp + 1;
    size_t end = dollar == std::string_view::npos ? 0 : dollar;
    size_t second = dollar == std::string_view::npos ? 0 : dollar + 1;
    appPort = end > first ? PieceToInt(reply.substr(first, end - first)) : 0;
    ftpPort = PieceToInt(reply.substr(second));
}

std::uint32_t HostToIPAddr(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // An empty name answers 0 without a lookup; only the first IPv4 result is used, and the list
    // is freed.
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return 0;
    }
    std::uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

bool ProbeTcpPort(const std::string& host, int port, int& socket) {
    // Set first so every early return still hands back -1, and CloseProbeSocket can be called
    // unconditionally.
    socket = -1;
    std::uint32_t address = HostToIPAddr(host);
    // 0.0.0.0 would reach this host: a name that does not resolve is closed.
    if (address == 0 || port <= 0 || port > 65535) {
        return false;
    }
    // Non-blocking, so connect returns EINPROGRESS and the poll bounds the wait to kProbeWait.
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = address;
    // A connect that completes at once counts as open.
    if (::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;  // refused (or unreachable) at once
    }
    // A time-out answers closed, and the socket is left to the caller to close.
    if (PollUntil(socket, POLLOUT, Clock::now() + kProbeWait) == 0) {
        return false;
    }
    // Writable also means a refused connect; only no pending error is open.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void CloseProbeSocket(int socket) {
    if (socket >= 0) {
        ::close(socket);
    }
}

bool IsPortOpen(const std::string& host, int port) {
    int socket = -1;
    // The probe socket is closed whatever the answer; only the yes or no is kept.
    bool open = ProbeTcpPort(host, port, socket);
    CloseProbeSocket(socket);
    return open;
}

}  // namespace vl
