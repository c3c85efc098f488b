#pragma once

// The console's server controller: settings, the browser sessions and their
// rules, the periodic purge of Files/Temp, and the shared page routines. It
// answers requests given as THttpRequest, so VLWebServer (its own HTTP
// server) and VLWeb (loaded by a host) share everything but the transport.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/LoginThrottle.h"
#include "common/TextRoutines.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/LongWork.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

struct THttpRequest {
    std::string Method;  // "GET", "POST", ...
    std::string Path;    // decoded, below the console's mount point, starting with "/"
    std::string ContentType;
    std::string Body;
    std::string PeerAddress;  // the browser's; empty when the host does not say
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
};

inline constexpr size_t kMaxEventBody = 1024 * 1024;
// Sessions that have not logged in, per browser address: a visitor's new page
// replaces its own oldest one, never another address's.
inline constexpr size_t kMaxVisitorSessions = 16;
// A session that has not logged in ends this long after it was made, whatever
// it does meanwhile; all of them together hold at most half of MaxSessions.
inline constexpr std::chrono::seconds kVisitorLifetime{120};
// Nor is it ended to make room for another before it is this old: the time a
// person takes to type a name and a password. With no older one to end, the
// new page is refused instead.
inline constexpr std::chrono::seconds kVisitorGrace{10};
// Workers of long work for all sessions; more work waits in order.
inline constexpr size_t kWorkThreads = 32;

class TIWServerController {
  public:
    using TNow = std::function<std::chrono::steady_clock::time_point()>;

    // now: the clock of the sessions' idle times and lifetimes (tests replace
    // it; empty: the steady clock).
    explicit TIWServerController(TConsoleConfig config, TNow now = {});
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
    // Ends the sessions idle past SessionTimeout and those that have not
    // logged in past kVisitorLifetime; the sweep runs it every second.
    void Sweep();
    // The session of a token; null when there is none (for tests and tools:
    // the caller must not run it beside a request of that session).
    std::shared_ptr<TIWUserSession> FindSession(const std::string& token) const;

  private:
    struct TSlot {
        std::shared_ptr<TIWUserSession> Session;
        std::mutex Run;    // one request at a time
        int InFlight = 0;  // running + waiting, under the controller's lock
        std::chrono::steady_clock::time_point Made, LastUse;
        std::string Address;  // of the browser that opened it (IPv6: its /64)
    };

    THttpResponse NewSessionPage(const std::string& address);
    THttpResponse Event(const THttpRequest& request);
    THttpResponse Resource(const std::string& rest, const THttpRequest& request);
    THttpResponse StaticFile(const std::string& rest) const;
    THttpResponse RunEvent(TIWUserSession* session, const std::map<std::string, std::string>& form);
    // A new session with its login page; message goes on the page. Null when
    // there is no room.
    std::shared_ptr<TIWUserSession> MakeSession(const std::string& browser,
                                                const std::string& message = "");
    void Loop();

    TConsoleConfig config_;
    TNow now_;
    TLogsWriter log_;  // Logs/Logs.txt of the console
    TLoginThrottle throttle_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TSlot>> sessions_;  // by token
    std::map<std::string, std::weak_ptr<TSlot>> byResourceKey_;
    std::condition_variable wake_;
    // Where the sessions' long work runs: never on the request threads.
    std::shared_ptr<TWorkPool> works_;
    bool stopping_ = false;
    std::thread thread_;
};

// in with its %XX escapes decoded into out, and "+" as a space when
// plusIsSpace (form fields); false for a bad escape.
bool UrlDecode(std::string_view in, std::string& out, bool plusIsSpace = true);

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
