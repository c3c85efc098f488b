#pragma once

#include <string>
#include <vector>

namespace vl {

// The salt of administrator password hashes; stored hashes depend on it.
inline constexpr const char* kDefaultPasswordSalt = "Q8ZN2";
// The user name the agents and the sync tool connect with.
inline constexpr const char* kDefaultClientUserName = "WQZRTXK8305196";

// The server's settings, read once at start-up from Config.ini in the program
// folder. The connection string and the FTP password are secrets: they are
// never logged or shown.
struct TConnData {
    std::string ConnectString;
    std::string DBType;  // kept exactly as read: "Access", "MsSQL", "MySQL", "SQLite"
    int AppServerPort = 0;
    int FtpServerPort = 0;
    int HttpServerPort = 0;  // read and kept; nothing uses it
    std::string PrintContentPath;
    std::string PasswordSalt = kDefaultPasswordSalt;      // [Security] PasswordSalt
    std::string ClientUserName = kDefaultClientUserName;  // [Security] ClientUserName
    std::string
        ClientPassword;       // [Security] ClientPassword; empty: clients need none. Never logged.
    std::string FtpPassword;  // [Ftp] Password; empty refuses every FTP login. Never logged.
    // [Security] ConsoleAddresses: the web consoles' addresses. Their logins
    // name the browser's address and are not locked by the console's own.
    std::vector<std::string> ConsoleAddresses = {"127.0.0.1", "::1"};
};

// Reads the settings of the program folder. A missing or unreadable file is not
// fatal: event 9000 is written and every key takes its default.
TConnData LoadConnData(const std::string& appPath);

}  // namespace vl
