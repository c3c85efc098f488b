#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "client/FtpClient.h"
#include "client/RemoteConnection.h"

namespace vl {

class TIniFile;

// The fixed client user name the server admits as a client connection.
inline constexpr const char* kClientUserName = "WQZRTXK8305196";
// The FTP user name of the console's login (the server's [Ftp] ConsolePassword).
inline constexpr const char* kFtpUserName = "cnry";
// The FTP user name the sync tool probes with: an agents' login (the
// server's [Ftp] Password), which reads none of the printed pages.
inline constexpr const char* kSyncFtpUserName = "vlsync";

// Orders parameter names without letter case, as the connection's name=value
// list does, so "PassWord" and "Password" are one parameter.
struct TParamNameLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};
using TConnParams = std::map<std::string, std::string, TParamNameLess>;

// The remote-method connection of a TServerConn: the parameters the login
// page fills in, and the connection the proxies are built on.
class TSQLConn {
  public:
    // "HostName" and "Port" say where to connect; every other parameter is
    // sent with the login (User_Name, Password).
    TConnParams Params;
    std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(10)};

    // TConnectionError or TRemoteError as TRemoteConnection::Open.
    void Open();
    void Close() { connection_.Close(); }
    bool Connected() const { return connection_.IsOpen(); }
    // Connected, and not closed by the server meanwhile.
    bool Alive() const { return Connected() && !connection_.PeerClosed(); }
    TRemoteConnection* DBXConnection() { return &connection_; }

  private:
    TRemoteConnection connection_;
};

// What the caller's own Config.ini says about logging in to the server.
struct TServerLogins {
    std::string FtpUserName = kFtpUserName;
    std::string FtpPassword;  // [Ftp] Password: the server's password of FtpUserName
    std::string ClientUserName = kClientUserName;  // [Security] ClientUserName
    std::string ClientPassword;  // [Security] ClientPassword; sent by client connections only

    static TServerLogins FromConfig(const TIniFile& config);
};

// Finds VLServer (VL.ini, then discovery) and owns the two connections a
// console session or the sync tool talks to it through. One thread at a time.
class TServerConn {
  public:
    // SQLConnUserName 0: a client connection (the client user name and
    // password go into SQLConn.Params); any other value leaves the login to
    // the caller.
    explicit TServerConn(int SQLConnUserName, TServerLogins logins = {});
    virtual ~TServerConn();
    TServerConn(const TServerConn&) = delete;
    TServerConn& operator=(const TServerConn&) = delete;

    // Both connections open, finding the server first when they are not. An
    // open FTP connection alone counts as on line. After a successful check
    // only that server's address and ports are used again: the credentials
    // go to no other host. When VL.ini names a server, only it is tried.
    bool CheckServerOnLine();
    void GetServerIPAndPort_Ini();
    void GetServerIPAndPort_Udp();
    // Closes both connections; false when either step failed.
    bool OffLineEvent();
    // Opens the FTP connection again alone, to the server of the last
    // successful check (the server closes an idle one); the remote-method
    // connection stays as it is. False, with FtpError, when it fails or no
    // server was found yet.
    bool ReconnectFtp();
    // Takes the server other found and its login (name, password), for
    // another connection of the same administrator; connects nothing.
    void TakeLogin(const TServerConn& other);
    // Connects both channels to the server of the last successful check (or
    // of TakeLogin). False, with ConnError or FtpError, when it fails.
    bool Reconnect();

    std::string ConnError;
    std::string ServerIP;
    int ServerAppPort = 0;
    int ServerFtpPort = 0;
    TSQLConn SQLConn;
    TFtpClient FtpClient;
    // Of the last check: the server was found by discovery (ServerIP answered).
    bool FoundByDiscovery = false;
    // Of the last check: why the FTP login failed; empty when it did not.
    std::string FtpError;
    bool FtpLoginRefused = false;  // the FTP server refused the name or password

  private:
    bool ConnectServer();
    // The FTP login; false with FtpError (and FtpLoginRefused) when it fails.
    bool ConnectFtp(const std::string& host, int port);
    // Connects to ServerIP when its port takes a connection within the probe.
    bool ConnectNamedServer();

    TServerLogins logins_;
    bool pinned_ = false;  // ServerIP and the ports are those of a successful login
    std::string pinnedIP_;
    int pinnedAppPort_ = 0, pinnedFtpPort_ = 0;
};

// The folder of VL.ini with a trailing "/": VL_INI_DIR, else /etc/vellumark/.
std::string GetSystemPath();

// The ports of a discovery answer: the piece between the first "&" and the
// first "$", and the piece after that "$"; a piece that is not a number gives 0.
void ParseDiscoveryReply(std::string_view reply, int& appPort, int& ftpPort);

// Whether a TCP connect to host:port completes within 500 ms. A refused
// connect answers false at once.
bool IsPortOpen(const std::string& host, int port);
// Starts the connect and waits for it; the socket is handed back (or -1) for
// CloseProbeSocket, whatever the answer.
bool ProbeTcpPort(const std::string& host, int port, int& socket);
void CloseProbeSocket(int socket);
// The first IPv4 address of a name, in network order; 0 (0.0.0.0) when it
// does not resolve.
std::uint32_t HostToIPAddr(const std::string& host);

}  // namespace vl
