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
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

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
    // The session of a token; null when there is none (for tests and tools:
    // the caller must not run it beside a request of that session).
    std::shared_ptr<TIWUserSession> FindSession(const std::string& token) const;

  private:
    struct TSlot {
        std::shared_ptr<TIWUserSession> Session;
        std::mutex Run;    // one request at a time
        int InFlight = 0;  // running + waiting, under the controller's lock
        std::chrono::steady_clock::time_point LastUse;
    };

    THttpResponse NewSessionPage();
    THttpResponse Event(const THttpRequest& request);
    THttpResponse Resource(const std::string& rest, const THttpRequest& request);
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

// Deletes the regular files directly in folder whose last write lies more
// than days calendar days before today's local midnight. Links, sub-folders
// and files that cannot be deleted stay; a missing folder deletes nothing.
// Answers how many files were deleted.
int DeleteOldFiles(const std::string& folder, int days);

}  // namespace vl
