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
    std::string FtpPassword;  // [Ftp] Password: the agents' FTP login. Never logged.
    // [Ftp] ConsolePassword: the console's FTP login (user cnry). Never logged.
    std::string FtpConsolePassword;
    // [Ftp] PassivePorts "low-high": the passive data ports; 0 and 0 (the
    // default) take any free port.
    int FtpPassiveLow = 0, FtpPassiveHigh = 0;
    // [Ftp] IdleTimeout: seconds an FTP control connection may stay without a
    // command (tests shorten it).
    int FtpIdleTimeout = 300;
    // [Security] ConsoleAddresses: the web consoles' addresses. Their logins
    // name the browser's address and are not locked by the console's own.
    std::vector<std::string> ConsoleAddresses = {"127.0.0.1", "::1"};
    // [Security] ConsoleKey: what a web console proves itself with. Only a
    // login that presents it may name its browser's address; empty: no
    // connection may. Never logged.
    std::string ConsoleKey;
};

// A setting the server cannot use, told to the operator: the text names the
// file, the key and its value and what to do.
struct TSettingsFault {
    std::string Text;
    // The server cannot serve with it: the file cannot be read, a port is no port.
    bool Fatal = false;
};

// Reads the settings of the program folder. A missing or unreadable file, or a
// port that is not one, gives the key's default and a fault; nothing is logged
// here, the caller tells the faults (event 9000) once it knows where.
TConnData LoadConnData(const std::string& appPath, std::vector<TSettingsFault>* faults = nullptr);

}  // namespace vl
