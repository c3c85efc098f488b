/*
 * Runs the console's web side: it loads Config.ini into TConsoleConfig and answers every HTTP
 * request through TIWServerController::Handle, which routes to new login pages, page events,
 * session resources, the script and style, and files under Files. Sessions live in sessions_,
 * keyed by token, and in byResourceKey_, keyed by resource key, both guarded by mutex_. Each TSlot
 * also counts requests in flight and holds a Run mutex that serialises one session's events. A
 * background thread started by Start sweeps idle sessions, the login throttle and old temporary
 * files once a second until Stop. Pages render as HTML fragments, and events answer with JSON
 * holding the new page.
 */
#include "webconsole/host/ServerController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "client/FtpClient.h"
#include "client/RemoteConnection.h"
#include "common/AppPath.h"
#include "common/EventLogs.h"
#include "common/IniFiles.h"
#include "common/RandomToken.h"
#include "webconsole/host/WebAssets.h"
#include "webconsole/pages/LoginForm_Unit.h"
#include "webconsole/toolkit/Alerts.h"
#include "webconsole/toolkit/PageRoutines.h"

namespace vl {

namespace fs = std::filesystem;

namespace {

// Event ids of the console's log.
constexpr int kEvtLoginThrottled = 5203;
constexpr int kEvtSessionEnded = 5204;

// Shown on the fresh login page made when an event names an unknown session, and when a login was
// ended by the server.
const char* kPageExpired = "页面已过期, 请重新登录";
const char* kLoginEnded = "登录已失效: 该管理员已被删除、停用或更改了密码, 请重新登录";

// Scripts only from the same origin; inline styles are allowed; images only from the same origin
// or blob: URLs; no plugins, base element, form submission or framing.
const char* kContentSecurity =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "blob:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Added to every answer. Only static files are marked cacheable, for 7200 seconds (two hours).
void AddSafetyHeaders(THttpResponse& r, bool cacheable) {
    r.Headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.Headers.emplace_back("Content-Security-Policy", kContentSecurity);
    r.Headers.emplace_back("Referrer-Policy", "no-referrer");
    r.Headers.emplace_back("Cache-Control", cacheable ? "public, max-age=7200" : "no-store");
}

// ContentType keeps THttpResponse's default.
THttpResponse Plain(int status, std::string text) {
    THttpResponse r;
    r.Status = status;
    r.Body = std::move(text);
    return r;
}

THttpResponse Json(int status, const std::string& body) {
    THttpResponse r;
    r.Status = status;
    r.ContentType = "application/json; charset=utf-8";
    r.Body = body;
    return r;
}

// Returns -1 for any character that is not a hex digit, which UrlDecode treats as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// text/plain; charset=utf-8; false when malformed or a name repeats.
bool ParseForm(std::string_view body, std::map<std::string, std::string>& form) {
    // The loop runs while start <= size, so a trailing '&' gives one more empty pair, which is
    // skipped. "a=1&&b=2" parses, and an empty body gives an empty form.
    size_t start = 0;
    while (start <= body.size()) {
        size_t amp = body.find('&', start);
        std::string_view pair = body.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            if (eq == std::string_view::npos) {
                return false;
            }
            std::string name, value;
            if (!UrlDecode(pair.substr(0, eq), name) || !UrlDecode(pair.substr(eq + 1), value) ||
                !form.emplace(std::move(name), std::move(value)).second) {
                return false;
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        start = amp + 1;
    }
    return true;
}

// The extension is compared ignoring ASCII case, so "A.PNG" gets image/png. Anything unlisted, or
// no extension, is sent as application/octet-stream.
std::string ContentTypeOf(const std::string& name) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".bmp", "image/bmp"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".pdf", "application/pdf"},
        {".msi", "application/x-msi"},
        {".zip", "application/zip"},
    };
    std::string ext = fs::path(name).extension().string();
    for (const auto& [e, type] : types) {
        if (SameTextAscii(ext, e)) {
            return type;
        }
    }
    return "application/octet-stream";
}

// Finds a name in a folder without letter case; an exact match wins.
bool FindEntry(const fs::path& folder, const std::string& name, fs::path& found) {
    std::error_code ec;
    // The exact name is tried first, so the folder is scanned only when that misses.
    if (fs::exists(folder / name, ec)) {
        found = folder / name;
        return true;
    }
    // Among several names that differ only in case, the first in directory order wins. A directory
    // error ends the scan as not found.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (SameTextAscii(it->path().filename().string(), name)) {
            found = it->path();
            return true;
        }
    }
    return false;
}

std::string Attachment(const std::string& name) {
    // The name is the console's own; quotes and controls never occur in it.
    return "attachment; filename=\"" + name + "\"";
}

}  // namespace

// Clears out first, so on failure out holds only a partly decoded prefix.
bool UrlDecode(std::string_view in, std::string& out, bool plusIsSpace) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%') {
            // A '%' needs two more characters: "ab%4" fails.
            if (i + 2 >= in.size()) {
                return false;
            }
            int h = HexValue(in[i + 1]), l = HexValue(in[i + 2]);
            if (h < 0 || l < 0) {
                return false;
            }
            // The two digits form one byte: "%2F" gives 2*16+15 = 47, '/'. "%00" gives a NUL byte,
            // which StaticFile refuses.
            out += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

TConsoleConfig TConsoleConfig::Load(const std::string& configFolder, const std::string& appPath) {
    const std::string fileName = JoinPath(configFolder, "Config.ini");
    TIniFile ini(fileName);
    TConsoleConfig c;
    std::error_code ec;
    // An error is recorded only when the file exists, so a missing Config.ini silently gives all
    // defaults.
    if (!ini.Error().empty() && fs::exists(fileName, ec)) {
        c.Errors.push_back(fileName + " cannot be read: " + ini.Error());
    }
    c.AppPath = appPath;
    if (c.AppPath.empty() || c.AppPath.back() != '/') {
        c.AppPath += '/';
    }
    // A value that is there but is not a number is an error, not the default.
    auto number = [&](const char* section, const char* key, int defaultValue) {
        const std::string text = ini.ReadString(section, key, "");
        int value = defaultValue;
        if (!text.empty() && !TryStrToInt(text, value)) {
            c.Errors.push_back(std::string("[") + section + "] " + key + "=" + text + " in " +
                               fileName + " is not a number");
            return defaultValue;
        }
        return value;
    };
    c.WebServerPort = number("Port", "WEBServerPort", 8988);
    c.BindAddress = ini.ReadString("Web", "BindAddress", "127.0.0.1");
    // Zero or negative values are raised to 1. The same floor applies to the three settings below.
    c.SessionTimeout = std::max(1, number("Web", "SessionTimeout", 600));
    c.PurgeInterval = std::max(1, number("Web", "PurgeInterval", 72000));
    c.MaxSessions = static_cast<size_t>(std::max(1, number("Web", "MaxSessions", 2000)));
    c.MaxRows = static_cast<size_t>(std::max(1, number("Web", "MaxRows", 100000)));
    for (const std::string& item : SplitString(ini.ReadString("Web", "ProxyAddresses", ""), ",")) {
        const std::string address(Trim(item));
        if (address.empty()) {
            continue;
        }
        boost::system::error_code bad;
        const auto ip = boost::asio::ip::make_address(address, bad);
        if (bad) {
            c.Errors.push_back("[Web] ProxyAddresses in " + fileName + ": \"" + address +
                               "\" is not an IP address");
        } else {
            // Stored in asio's text form, the same form the server compares peer addresses in.
            c.ProxyAddresses.push_back(ip.to_string());
        }
    }
    c.ProxySocket = std::string(Trim(ini.ReadString("Web", "ProxySocket", "")));
    // A relative path is reported as an error, but the value is still kept in ProxySocket.
    if (!c.ProxySocket.empty() && !c.ProxySocket.starts_with("/")) {
        c.Errors.push_back("[Web] ProxySocket=" + c.ProxySocket + " in " + fileName +
                           " is not an absolute path");
    }
    c.ProxySocketGroup = std::string(Trim(ini.ReadString("Web", "ProxySocketGroup", "")));
    c.Logins = TServerLogins::FromConfig(ini);
    c.ConsoleKey = ini.ReadString("Security", "ConsoleKey", "");
    return c;
}

// Without a clock, steady_clock is used. Login throttling is logged as kEvtLoginThrottled in the
// console's log.
TIWServerController::TIWServerController(TConsoleConfig config, TNow now)
    : config_(std::move(config)),
      now_(now ? std::move(now) : TNow([] { return std::chrono::steady_clock::now(); })),
      log_("Logs.txt", config_.AppPath),
      throttle_(
          [this](const std::string& summary) { log_.WriteError(kEvtLoginThrottled, summary); }),
      works_(std::make_shared<TWorkPool>(kWorkThreads)) {}

TIWServerController::~TIWServerController() {
    Stop();
}

// Starts the background thread. Stop joins it.
void TIWServerController::Start() {
    thread_ = std::thread([this] { Loop(); });
}

// Safe to call again, as the destructor does: the thread is then not joinable and the table is
// already empty.
void TIWServerController::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Flushed after the loop has ended, so no sweep runs concurrently.
    throttle_.Flush();
    std::vector<std::shared_ptr<TIWUserSession>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, slot] : sessions_) {
            ended.push_back(std::move(slot->Session));
        }
        sessions_.clear();
        byResourceKey_.clear();
    }
    // Closing the connections happens outside the lock; a request still
    // running keeps its session until it ends.
    ended.clear();
    // The work pool stops only after the sessions have been let go.
    works_->Stop();
}

size_t TIWServerController::SessionCount() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

// Returns a shared reference, so the session outlives its removal from the table while the caller
// holds it.
std::shared_ptr<TIWUserSession> TIWServerController::FindSession(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    return it == sessions_.end() ? nullptr : it->second->Session;
}

// Wakes once a second, or at once when Stop notifies.
void TIWServerController::Loop() {
    using namespace std::chrono;
    const auto purgeEvery = seconds(config_.PurgeInterval);
    auto nextPurge = steady_clock::now() + purgeEvery;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, seconds(1));
        if (stopping_) {
            break;
        }
        // The lock is released because Sweep takes mutex_ itself, and the throttle and file purge
        // need no table lock.
        lock.unlock();
        Sweep();
        throttle_.Sweep(steady_clock::now());
        if (steady_clock::now() >= nextPurge) {
            // Deletes files under Files/Temp older than 60 days. With the default PurgeInterval of
            // 72000 seconds, this happens every 20 hours.
            DeleteOldFiles(config_.AppPath + "Files/Temp", 60);
            nextPurge = steady_clock::now() + purgeEvery;
        }
        lock.lock();
    }
}

// Sessions with a request in flight are never ended here, whatever their age.
void TIWServerController::Sweep() {
    const auto now = now_();
    const auto idle = std::chrono::seconds(config_.SessionTimeout);
    std::vector<std::shared_ptr<TIWUserSession>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            const TSlot& s = *it->second;
            // A session ends after SessionTimeout idle seconds, or, if never logged in, once it is
            // older than kVisitorLifetime, even when active.
            if (s.InFlight == 0 && (now - s.LastUse > idle ||
                                    (!s.Session->LoggedIn() && now - s.Made > kVisitorLifetime))) {
                byResourceKey_.erase(it->second->Session->ResourceKey());
                ended.push_back(std::move(it->second->Session));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closing the connections happens outside the lock.
    ended.clear();
}

// Returns null when no room can be made, and the callers then answer 503. At most one visitor
// session is dropped per call.
std::shared_ptr<TIWUserSession> TIWServerController::MakeSession(const std::string& browser,
                                                                 const std::string& message) {
    // An IPv6 host owns its whole /64: its pages count together.
    const std::string address = ThrottleAddress(browser);
    auto session = std::make_shared<TIWUserSession>(config_, RandomToken(), RandomToken());
    session->LoginThrottle = &throttle_;
    session->Works.SetPool(works_);
    auto login = std::make_unique<TLoginForm>(*session);
    login->LabelLoginMsg->Caption = message;
    session->Show(std::move(login));
    const auto now = now_();
    auto slot = std::make_shared<TSlot>();
    slot->Session = session;
    slot->Made = slot->LastUse = now;
    slot->Address = address;
    std::shared_ptr<TIWUserSession> dropped;
    {
        std::lock_guard lock(mutex_);
        // Only sessions that never logged in make room, so visitors never end
        // a logged-in one, and only those past kVisitorGrace, so a flood
        // cannot end a page a person is typing into. Per address: how many,
        // and the longest idle one that may go.
        struct TVisitors {
            size_t Pages = 0;
            std::map<std::string, std::shared_ptr<TSlot>>::iterator Idlest;
            bool Free = false;
        };
        std::map<std::string, TVisitors> byAddress;
        size_t visitors = 0;
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            const TSlot& s = *it->second;
            if (s.Session->LoggedIn()) {
                continue;
            }
            ++visitors;
            TVisitors& v = byAddress[s.Address];
            ++v.Pages;
            // Of an address's visitor sessions, only idle ones past kVisitorGrace may be dropped,
            // and the least recently used of them is kept in Idlest.
            if (s.InFlight == 0 && now - s.Made >= kVisitorGrace &&
                (!v.Free || s.LastUse < v.Idlest->second->LastUse)) {
                v.Idlest = it;
                v.Free = true;
            }
        }
        const TVisitors& own = byAddress[address];
        const bool ownFull = own.Pages >= kMaxVisitorSessions;
        // Room is needed when this address is full, when visitors reach half of MaxSessions (1000
        // for 2000), or when the table is full.
        if (ownFull || visitors >= std::max<size_t>(1, config_.MaxSessions / 2) ||
            sessions_.size() >= config_.MaxSessions) {
            const TVisitors* victim = nullptr;
            if (ownFull) {
                // A flood from one address replaces its own pages only.
                victim = &own;
            } else {
                // The address holding the most such pages gives up its longest
                // idle one, so a flood from many addresses cannot shut a
                // newcomer out.
                for (const auto& [from, v] : byAddress) {
                    // The address with the most visitor pages loses one, and a tie goes to the
                    // older LastUse. An address with no free session is passed over.
                    if (v.Free && (victim == nullptr || v.Pages > victim->Pages ||
                                   (v.Pages == victim->Pages &&
                                    v.Idlest->second->LastUse < victim->Idlest->second->LastUse))) {
                        victim = &v;
                    }
                }
            }
            // When nothing may be dropped, the new session is discarded and the caller answers
            // 503.
            if (victim == nullptr || !victim->Free) {
                return nullptr;
            }
            const auto it = victim->Idlest;
            byResourceKey_.erase(it->second->Session->ResourceKey());
            dropped = std::move(it->second->Session);
            sessions_.erase(it);
        }
        // Both maps point to the same slot, so removing a session means erasing from both.
        sessions_.emplace(session->Token(), slot);
        byResourceKey_.emplace(session->ResourceKey(), slot);
    }
    return session;
}

// Routes on method and path. Anything thrown is logged and becomes a 500, and the safety headers
// are added to every answer, errors included.
THttpResponse TIWServerController::Handle(const THttpRequest& request) {
    THttpResponse r;
    bool cacheable = false;
    try {
        const std::string& path = request.Path;
        // An empty path is treated like "/".
        if (request.Method == "GET" && (path == "/" || path.empty())) {
            r = NewSessionPage(request.PeerAddress);
        } else if (request.Method == "POST" && path == "/event") {
            r = Event(request);
        } else if (request.Method == "GET" && path == "/vl.js") {
            r = THttpResponse{200, "text/javascript; charset=utf-8", std::string(kScript), {}};
        } else if (request.Method == "GET" && path == "/vl.css") {
            r = THttpResponse{200, "text/css; charset=utf-8", std::string(kStyle), {}};
        } else if ((request.Method == "GET" || request.Method == "POST") &&
                   path.starts_with("/res/")) {
            r = Resource(path.substr(5), request);
        } else if (request.Method == "GET" && path.size() >= 7 &&
                   SameTextAscii(path.substr(0, 7), "/files/")) {
            r = StaticFile(path.substr(7));
            // Only a file actually served may be cached; a 404 from the same route is marked
            // no-store.
            cacheable = r.Status == 200;
        } else if (request.Method != "GET" && request.Method != "POST") {
            r = Plain(405, "Method not allowed");
        } else {
            r = Plain(404, "Not found");
        }
    } catch (const std::exception& e) {
        log_.WriteError(kEvtPageError, std::string("console request failed: ") + e.what());
        r = Plain(500, "Internal error");
    }
    AddSafetyHeaders(r, cacheable);
    return r;
}

THttpResponse TIWServerController::NewSessionPage(const std::string& address) {
    auto session = MakeSession(address);
    if (!session) {
        return Plain(503, "Too many sessions; try again later.");
    }
    // Nobody knows the token yet: no other request can reach the session.
    THttpResponse r;
    r.ContentType = "text/html; charset=utf-8";
    r.Body = RenderDocument(*session);
    return r;
}

THttpResponse TIWServerController::Event(const THttpRequest& request) {
    // Checked here again because the HTTP layer's MaxBody is configurable and may be larger.
    if (request.Body.size() > kMaxEventBody) {
        return Plain(400, "Request too large");
    }
    std::map<std::string, std::string> form;
    if (!ParseForm(request.Body, form) || !form.contains("token") || !form.contains("page") ||
        !form.contains("event")) {
        return Plain(400, "Malformed event");
    }
    std::shared_ptr<TSlot> slot;
    std::shared_ptr<TIWUserSession> session;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(form["token"]);
        if (it != sessions_.end()) {
            slot = it->second;
            // At most two events per session: one running and one waiting on Run. A third is
            // answered with 429.
            if (slot->InFlight >= 2) {
                return Json(429, R"({"busy":true})");
            }
            ++slot->InFlight;
            session = slot->Session;
        }
    }
    // The slot is null when the token is unknown, since a known token always sets it.
    if (!slot) {
        // An unknown or ended session: a new login page that says so (a login
        // typed into the old one is lost).
        auto fresh = MakeSession(request.PeerAddress, kPageExpired);
        if (!fresh) {
            return Plain(503, "Too many sessions; try again later.");
        }
        return Json(200, "{\"page\":" + std::to_string(fresh->PageId()) +
                             ",\"html\":" + ScriptString(RenderPage(*fresh)) + "}");
    }
    THttpResponse r;
    bool ended = false;
    {
        // Run serialises a session's events; mutex_ is not held while the page runs, so other
        // sessions go on.
        std::lock_guard run(slot->Run);
        // The address is updated on each event, so the session sees where the latest event came
        // from.
        session->SetPeerAddress(request.PeerAddress);
        // A deleted or disabled administrator does nothing more here. The
        // server closes such a session's connection as it ends the account,
        // and an event that came first finds it closed by its own calls: the
        // answer is then the login page too, not the page the calls failed on.
        ended = session->LoginEnded();
        if (!ended) {
            r = RunEvent(session.get(), form);
            ended = session->LoginEnded();
        }
        if (ended) {
            log_.WriteInfomation(kEvtSessionEnded, "Session of \"" + session->UserName() +
                                                       "\" from " + request.PeerAddress +
                                                       " ended: the server refuses its login now");
        }
    }
    {
        std::lock_guard lock(mutex_);
        --slot->InFlight;
        slot->LastUse = now_();
        // The check on slot->Session skips a slot whose session was already taken out, as Stop
        // does.
        if ((ended || session->Terminated()) && slot->Session == session) {
            // Exit: the session goes now; a request waiting behind this one
            // finds it ended.
            sessions_.erase(session->Token());
            byResourceKey_.erase(session->ResourceKey());
            slot->Session.reset();
        }
    }
    session.reset();  // the last holder closes its connections
    if (ended) {
        auto fresh = MakeSession(request.PeerAddress, kLoginEnded);
        if (!fresh) {
            return Plain(503, "Too many sessions; try again later.");
        }
        return Json(200, "{\"page\":" + std::to_string(fresh->PageId()) +
                             ",\"html\":" + ScriptString(RenderPage(*fresh)) + "}");
    }
    return r;
}

THttpResponse TIWServerController::RunEvent(TIWUserSession* session,
                                            const std::map<std::string, std::string>& form) {
    // A restart answer tells the script to start over with a new session.
    if (session == nullptr || session->Terminated()) {
        return Json(200, R"({"restart":true})");
    }
    TIWAppForm* page = session->ActiveForm();
    auto pageAnswer = [&] {
        return "{\"page\":" + std::to_string(session->PageId()) +
               ",\"html\":" + ScriptString(RenderPage(*session));
    };
    // The page id must match the shown page. For example, an event for page 3 while page 4 is
    // shown gets page 4 back, and nothing runs.
    if (page == nullptr || form.at("page") != std::to_string(session->PageId())) {
        // An event of a page no longer shown: the active page again.
        return Json(200, pageAnswer() + "}");
    }
    // Everything is checked before anything changes.
    TIWControl* target = page->FindControl(form.at("event"));
    // Only a control with an OnClick can receive events. Any other name is a malformed request,
    // not a stale page.
    if (target == nullptr || !target->OnClick) {
        return Plain(400, "No such control");
    }
    std::map<std::string, std::string> posted;
    for (const auto& [name, value] : form) {
        // Every other field must start with "v.". The prefix is removed before the values are
        // checked, so "v.name" becomes "name".
        if (name == "token" || name == "page" || name == "event" || name == "arg") {
            continue;
        }
        if (!name.starts_with("v.")) {
            return Plain(400, "Malformed event");
        }
        posted.emplace(name.substr(2), value);
    }
    // All values are checked before any is set, so a bad one leaves the page unchanged.
    TPostedValues values = page->CheckValues(posted);
    if (!values.Error.empty()) {
        return Plain(400, values.Error);
    }
    // A target that has since been disabled or hidden gets the page re-rendered without running
    // its handler, and the posted values are dropped.
    if (!target->Enabled || !target->Shown()) {
        return Json(200, pageAnswer() + "}");
    }
    for (auto& [control, value] : values.Taken) {
        control->SetValue(value);
    }
    // Clears the alert, window, download and restart flags left by the previous event.
    session->ResetAnswer();
    auto it = form.find("arg");
    try {
        target->OnClick(it == form.end() ? std::string() : it->second);
    } catch (const std::exception& e) {
        // The administrator reads Chinese; the technical text goes to the log.
        TAlertText text = AlertOf(e);
        if (!text.Detail.empty()) {
            log_.WriteError(kEvtPageError,
                            std::string("page ") + page->Name() + ": " + text.Detail);
        }
        session->Answer().Alert = std::move(text.Alert);
    }
    // Restart takes precedence: alert, window and download are then dropped.
    const TIWAnswer& a = session->Answer();
    if (a.Restart) {
        return Json(200, R"({"restart":true})");
    }
    std::string body = pageAnswer();
    if (!a.Alert.empty()) {
        body += ",\"alert\":" + ScriptString(a.Alert);
    }
    if (!a.OpenWindow.empty()) {
        body += ",\"open\":" + ScriptString(a.OpenWindow);
    }
    if (!a.Download.empty()) {
        body += ",\"download\":" + ScriptString(a.Download);
    }
    return Json(200, body + "}");
}

// The rest of the path is "<resource key>/<name>"; without a slash it is a 404.
THttpResponse TIWServerController::Resource(const std::string& rest, const THttpRequest& request) {
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return Plain(404, "Not found");
    }
    // A picture is fetched by the script with the session's token in the
    // body, so another session cannot fetch it even with its address; a
    // download (an attachment) is saved by its address alone.
    const bool withToken = request.Method == "POST";
    std::map<std::string, std::string> form;
    // A POST body is limited to 256 bytes, and a malformed body or one without a token gives the
    // same 404 as a missing resource.
    if (withToken &&
        (request.Body.size() > 256 || !ParseForm(request.Body, form) || !form.contains("token"))) {
        return Plain(404, "Not found");
    }
    std::shared_ptr<TIWUserSession> session;
    {
        std::lock_guard lock(mutex_);
        auto it = byResourceKey_.find(rest.substr(0, slash));
        if (it != byResourceKey_.end()) {
            // The key map holds weak references, so an ended session is simply not found.
            if (auto slot = it->second.lock()) {
                session = slot->Session;
            }
        }
    }
    // A wrong token is treated like an unknown key.
    if (session && withToken && session->Token() != form["token"]) {
        session.reset();
    }
    TSessionResource resource;
    if (!session || !session->FindResource(rest.substr(slash + 1), resource)) {
        return Plain(404, "Not found");
    }
    THttpResponse r;
    r.ContentType = resource.ContentType;
    // Each kind is served only one way. An attachment is served only to GET and anything else only
    // to POST, so a picture fetched by GET gets a 404.
    if (resource.AttachmentName.empty() != withToken) {
        return Plain(404, "Not found");
    }
    r.Body = std::move(resource.Bytes);
    if (!resource.AttachmentName.empty()) {
        r.Headers.emplace_back("Content-Disposition", Attachment(resource.AttachmentName));
    }
    return r;
}

// Serves files under AppPath/Files, never from Files/Temp, and every refusal is a 404 so callers
// cannot tell what exists.
THttpResponse TIWServerController::StaticFile(const std::string& rest) const {
    const fs::path root = fs::path(config_.AppPath) / "Files";
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec) {
        return Plain(404, "Not found");
    }
    // A NUL byte can come from "%00" in the URL.
    if (rest.find('\0') != std::string::npos) {
        return Plain(400, "Bad path");
    }
    fs::path at = realRoot;
    const TStringList parts = SplitString(rest, "/");
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Empty parts are refused, so "a//b" and a trailing slash fail, as do ".", ".." and
        // backslashes.
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) {
            return Plain(404, "Not found");
        }
        // Temp is refused by name first. The check after canonical catches links that lead into
        // it.
        if (i == 0 && SameTextAscii(part, "Temp")) {
            return Plain(404, "Not found");
        }
        fs::path next;
        // Each part is matched ignoring case, one folder at a time.
        if (!FindEntry(at, part, next)) {
            return Plain(404, "Not found");
        }
        at = next;
    }
    // Links may point anywhere: what they resolve to must stay inside.
    const fs::path real = fs::canonical(at, ec);
    // The trailing slash keeps a sibling such as "/app/Files2" from passing as inside
    // "/app/Files".
    const std::string rootText = realRoot.string() + "/";
    if (ec || !real.string().starts_with(rootText) || !fs::is_regular_file(real, ec)) {
        return Plain(404, "Not found");
    }
    const fs::path relative = fs::relative(real, realRoot, ec);
    // The first part of the resolved path is checked again, so a link elsewhere that resolves into
    // Temp is still refused.
    if (ec || SameTextAscii(relative.begin()->string(), "Temp")) {
        return Plain(404, "Not found");
    }
    std::ifstream in(real, std::ios::binary);
    if (!in) {
        return Plain(404, "Not found");
    }
    THttpResponse r;
    r.ContentType = ContentTypeOf(real.filename().string());
    r.Body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// The hidden token and page id are what the script posts back with each event. The title travels
// in a hidden span.
std::string RenderPage(const TIWUserSession& session) {
    THtml html;
    html.Begin("input")
        .Attr("type", "hidden")
        .Attr("id", "vl_token")
        .Attr("value", session.Token())
        .Open();
    html.Begin("input")
        .Attr("type", "hidden")
        .Attr("id", "vl_page")
        .Attr("value", session.PageId())
        .Open();
    std::string out = html.Str();
    if (const TIWAppForm* form = session.ActiveForm()) {
        THtml title;
        title.Begin("span")
            .Attr("id", "vl_title")
            .Attr("hidden", "")
            .Open()
            .Text(form->Title)
            .End("span");
        out += title.Str();
        out += form->Render();
    }
    return out;
}

// The full first document: the active page inside vl_root, with the script and style loaded from
// this server.
std::string RenderDocument(const TIWUserSession& session) {
    const TIWAppForm* form = session.ActiveForm();
    THtml head;
    head.Text(form ? form->Title : std::string("Vellumark"));
    // The viewport's own width: a phone would otherwise lay the page out
    // about 1000 pixels wide and shrink its text.
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           head.Str() +
           "</title>"
           "<link rel=\"Shortcut Icon\" href=\"files/ruvoz.ico\">"
           "<link rel=\"Bookmark\" href=\"files/ruvoz.ico\">"
           "<link rel=\"stylesheet\" href=\"vl.css\">"
           "<script src=\"vl.js\" defer></script></head>"
           "<body><div id=\"vl_loading\" hidden>正在加载…</div><main id=\"vl_root\">" +
           RenderPage(session) + "</main></body></html>\n";
}

// Age is counted in fractional days against the start of today. Links, folders and other
// non-regular entries stay, and a file that cannot be removed is skipped and not counted.
int DeleteOldFiles(const std::string& folder, int days) {
    const LocalDateTime now = Now();
    const double today = static_cast<double>(DaysFromCivil(now.Year, now.Month, now.Day));
    std::error_code ec;
    int deleted = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;  // links, folders and the rest stay
        }
        std::tm local{};
        const time_t written = st.st_mtim.tv_sec;
        if (::localtime_r(&written, &local) == nullptr) {
            continue;
        }
        const double at = static_cast<double>(DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1,
                                                            local.tm_mday)) +
                          (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
        // A file written at 18:00 on day D has at = D+0.75. With days = 60, it is deleted once
        // today exceeds D+60.75, that is, from day D+61.
        if (today - at > days) {
            std::error_code removeError;
            if (fs::remove(it->path(), removeError)) {
                ++deleted;
            }
        }
    }
    return deleted;
}

}  // namespace vl
