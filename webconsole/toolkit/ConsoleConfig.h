#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client/ServerConn.h"

namespace vl {

// The console's settings, read once at the start; every session sees them.
struct TConsoleConfig {
    std::string AppPath;  // Files/ and Logs/ below it, with a trailing "/"
    int WebServerPort = 8988;
    std::string BindAddress = "127.0.0.1";
    int SessionTimeout = 600;   // seconds without a request
    int PurgeInterval = 72000;  // seconds between purges of Files/Temp
    size_t MaxSessions = 2000;
    size_t MaxRows = 100000;  // rows a grid page fetches at most
    TServerLogins Logins;     // [Ftp] Password: the server's [Ftp] ConsolePassword
    // [Web] ProxyAddresses: reverse proxies whose requests name the browser in
    // X-Forwarded-For.
    std::vector<std::string> ProxyAddresses;
    // [Web] ProxySocket: a Unix socket (absolute path; empty: none) for a proxy
    // on this host, the only place its X-Forwarded-For is taken from; made for
    // [Web] ProxySocketGroup (empty: the console's own group).
    std::string ProxySocket;
    std::string ProxySocketGroup;
    // [Security] ConsoleKey: the server's, sent with every login so that the
    // server takes the browser's address from it. Never logged or shown.
    std::string ConsoleKey;
    // Values that could not be read, each naming its key; empty when all were.
    std::vector<std::string> Errors;

    // Config.ini of configFolder; appPath is where Files/ and Logs/ are. The
    // host reads it (host/ServerController.cpp).
    static TConsoleConfig Load(const std::string& configFolder, const std::string& appPath);
};

}  // namespace vl
