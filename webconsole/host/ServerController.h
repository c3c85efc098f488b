#pragma once

// The console's server controller: settings, the browser sessions and their
// rules, the periodic purge of Files/Temp, and the shared page routines. It
// answers requests given as THttpRequest, so VLWebServer (its own HTTP
// server) and VLWeb (loaded by a host) share everything but the transport.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/TextRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

class TIWImage;

struct TConsoleConfig {
    std::string AppPath;  // Files/ and Logs/ below it, with a trailing "/"
    int WebServerPort = 8988;
    std::string BindAddress = "127.0.0.1";
    int SessionTimeout = 600;   // seconds without a request
    int PurgeInterval = 72000;  // seconds between purges of Files/Temp
    size_t MaxSessions = 2000;
    size_t MaxRows = 100000;  // rows a grid page fetches at most
    TServerLogins Logins;     // [Ftp] Password for the session's FTP client

    // Config.ini of configFolder; appPath is where Files/ and Logs/ are.
    static TConsoleConfig Load(const std::string& configFolder, const std::string& appPath);
};

struct THttpRequest {
    std::string Method;  // "GET", "POST", ...
    std::string Path;    // decoded, below the console's mount point, starting with "/"
    std::string ContentType;
    std::string Body;
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
};

inline constexpr size_t kMaxEventBody = 1024 * 1024;

class TIWServerController {
  public:
    explicit TIWServerController(TConsoleConfig config);
    ~TIWServerController();
    TIWServerController(const TIWServerController&) = delete;
    TIWServerController& operator=(const TIWServerController&) = delete;

    const TConsoleConfig& Config() const { return config_; }

    // The idle sweep (every second) and the purge (every PurgeInterval, the
    // first one interval after the start).
    void Start();
    // Ends every session (closing its connections) and joins the threads.
    void Stop();

    THttpResponse Handle(const THttpRequest& request);

    size_t SessionCount() const;

  private:
    struct TSlot {
        std::shared_ptr<TIWUserSession> Session;
        std::mutex Run;    // one request at a time
        int InFlight = 0;  // running + waiting, under the controller's lock
        std::chrono::steady_clock::time_point LastUse;
    };

    THttpResponse NewSessionPage();
    THttpResponse Event(const THttpRequest& request);
    THttpResponse Resource(const std::string& rest);
    THttpResponse StaticFile(const std::string& rest) const;
    THttpResponse RunEvent(TIWUserSession* session, const std::map<std::string, std::string>& form);
    std::shared_ptr<TIWUserSession> MakeSession();
    void Sweep();
    void Loop();

    TConsoleConfig config_;
    TLogsWriter log_;  // Logs/Logs.txt of the console
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TSlot>> sessions_;  // by token
    std::map<std::string, std::weak_ptr<TSlot>> byResourceKey_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The full document of a page: frame of the page element with its token.
std::string RenderDocument(const TIWUserSession& session);
// The page element's inner HTML: the form and the hidden token field.
std::string RenderPage(const TIWUserSession& session);

// Routines the pages share.
TStringList SplitWideString(const std::string& s, const std::string& d);
void JoinWideStrings(const TStringList& list, const std::string& d, std::string& out);
void WideReplaceAll(std::string& s, const std::string& o, const std::string& n);
// The console's folder: Files/ and Logs/ are below it.
std::string GetAppPath(const TIWUserSession& session);

// 128 random bits as 32 lower-case hexadecimal digits.
std::string RandomToken();

// Deletes the regular files directly in folder whose last write lies more
// than days calendar days before today's local midnight. Links, sub-folders
// and files that cannot be deleted stay; a missing folder deletes nothing.
// Answers how many files were deleted.
int DeleteOldFiles(const std::string& folder, int days);

// A chart the server left in PicTemp: fetched by the session's FTP client into
// memory, deleted on the server, shown by the image from a session address.
// The name must be 32 hexadecimal digits and ".png"; an empty name changes
// nothing. Raises TPageError for a bad name, TFtpError for the transfer.
void LoadServerPicture(TIWUserSession& session, TIWImage& image, const std::string& name);
bool IsChartName(const std::string& name);

}  // namespace vl
