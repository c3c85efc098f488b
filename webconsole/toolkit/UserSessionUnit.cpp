/*
 * Keeps a web session's server connection, its pool of report connections, its page and its served
 * resources. The main connection is shared between page requests and at most one long work through
 * a gate: HoldConnection marks it held, and WaitForConnection cancels the holding work and waits
 * for the gate to open. Report work instead leases separate connections from a capped pool that
 * keeps live ones for reuse. A page switch stops running works before the new page is built, and
 * each resource is tagged with a page number, so an old page's pictures are dropped with it.
 */
#include "webconsole/toolkit/UserSessionUnit.h"

#include <condition_variable>
#include <exception>

#include "client/FtpClient.h"
#include "common/RandomToken.h"
#include "webconsole/toolkit/Alerts.h"
#include "webconsole/toolkit/ConsoleConfig.h"

namespace vl {

// Held is true from HoldConnection until its TConnectionHold is destroyed; Free wakes the waiters
// in WaitForConnection.
struct TConnectionGate {
    std::mutex Mutex;
    std::condition_variable Free;
    bool Held = false;
};

namespace {
const char* kConnectionBusy = "服务器连接正忙于读取数据，请稍候再试。";
}

TConnectionHold::TConnectionHold(std::shared_ptr<TServerConn> conn,
                                 std::shared_ptr<TConnectionGate> gate)
    : conn_(std::move(conn)), gate_(std::move(gate)) {}

// Runs wherever the last reference goes, on a worker or a request thread; waiters are notified
// after the lock is released.
TConnectionHold::~TConnectionHold() {
    {
        std::lock_guard lock(gate_->Mutex);
        gate_->Held = false;
    }
    gate_->Free.notify_all();
}

// Lent counts the leases still alive, Kept holds idle connections for reuse, and Closed is set at
// the session's end so that returning leases close their connections.
struct TReportConnections {
    std::mutex Mutex;
    std::vector<std::shared_ptr<TServerConn>> Kept;
    size_t Lent = 0;
    bool Closed = false;
};

namespace {
const char* kNoReportConnection = "报表连接都在使用中，请稍候再试。";
}

TConnectionLease::TConnectionLease(std::shared_ptr<TReportConnections> owner,
                                   std::shared_ptr<TServerConn> conn)
    : owner_(std::move(owner)), conn_(std::move(conn)) {}

// The owner is shared, so a lease that ends after the session still finds it. A dead connection,
// or one returned after Closed, is closed; a live one is kept for the next lease.
TConnectionLease::~TConnectionLease() {
    std::shared_ptr<TServerConn> closing;
    {
        std::lock_guard lock(owner_->Mutex);
        --owner_->Lent;
        if (owner_->Closed || !conn_->SQLConn.Alive()) {
            closing = std::move(conn_);
        } else {
            owner_->Kept.push_back(std::move(conn_));
        }
    }
    // Closing happens outside the lock.
    closing.reset();
}

void TConnectionLease::Open() {
    // Repairs lazily: a connection the server ended is closed, a missing FTP side is reconnected
    // on its own, and only a closed SQL side leads to a full Reconnect. A non-empty ConnError
    // means the SQL side failed; otherwise the FTP side did.
    if (conn_->SQLConn.Connected() && !conn_->SQLConn.Alive()) {
        conn_->SQLConn.Close();  // the server ended it (a restart)
    }
    if (conn_->SQLConn.Connected() && conn_->FtpClient.Connected()) {
        return;
    }
    if (conn_->SQLConn.Connected()) {
        if (!conn_->ReconnectFtp()) {
            throw TFtpError(conn_->FtpError);
        }
        return;
    }
    if (!conn_->Reconnect()) {
        if (!conn_->ConnError.empty()) {
            throw TConnectionError(conn_->ConnError);
        }
        throw TFtpError(conn_->FtpError.empty() ? "FTP: cannot connect to the server"
                                                : conn_->FtpError);
    }
}

TRemoteConnection& TConnectionLease::Connection() {
    Open();
    return *conn_->SQLConn.DBXConnection();
}

TFtpClient& TConnectionLease::FtpClient() {
    Open();
    return conn_->FtpClient;
}

void TConnectionLease::Abort() {
    conn_->SQLConn.DBXConnection()->Abort();
}

// Only a raw pointer is captured; in TLongWork the hook is cleared before the body, and with it
// the lease, is destroyed.
void TConnectionLease::AbortWith(TWorkProgress& progress) {
    TServerConn* conn = conn_.get();
    progress.OnAbort([conn] { conn->SQLConn.DBXConnection()->Abort(); });
}

TIWUserSession::TIWUserSession(const TConsoleConfig& config, std::string token,
                               std::string resourceKey)
    : FServerConn(std::make_shared<TServerConn>(1, config.Logins)),
      config_(config),
      gate_(std::make_shared<TConnectionGate>()),
      reports_(std::make_shared<TReportConnections>()),
      token_(std::move(token)),
      resourceKey_(std::move(resourceKey)),
      log_("Logs.txt", config.AppPath) {}

TIWUserSession::~TIWUserSession() {
    // What still runs ends at once; its result is dropped.
    Works.StopAll(true);
    form_.reset();
    std::vector<std::shared_ptr<TServerConn>> kept;
    {
        std::lock_guard lock(reports_->Mutex);
        reports_->Closed = true;
        kept.swap(reports_->Kept);
    }
    kept.clear();
    FServerConn.reset();
}

std::shared_ptr<TConnectionLease> TIWUserSession::LeaseConnection() {
    // An idle kept connection is reused first; a new one is made only while Lent is below
    // kMaxReportConnections; otherwise TPageError is raised. Lent is raised under the same lock,
    // so two requests cannot both pass the limit.
    if (!FServerConn) {
        throw TPageError(kServerLostAlert);
    }
    std::shared_ptr<TServerConn> conn;
    {
        std::lock_guard lock(reports_->Mutex);
        if (!reports_->Kept.empty()) {
            conn = std::move(reports_->Kept.back());
            reports_->Kept.pop_back();
        } else if (reports_->Lent < kMaxReportConnections) {
            conn = std::make_shared<TServerConn>(1, config_.Logins);
        } else {
            throw TPageError(kNoReportConnection);
        }
        ++reports_->Lent;
    }
    // The session's name and password as they are now (a changed password
    // logs in a connection opened later).
    conn->TakeLogin(*FServerConn);
    return std::make_shared<TConnectionLease>(reports_, std::move(conn));
}

size_t TIWUserSession::ReportConnections() const {
    std::lock_guard lock(reports_->Mutex);
    // Both lent and idle connections are counted.
    return reports_->Lent + reports_->Kept.size();
}

void TIWUserSession::WaitForConnection() {
    std::unique_lock lock(gate_->Mutex);
    // Cancelling does not open the gate by itself: the wait below lasts until the worker releases
    // its hold, or kBusyWait passes and TPageError is raised.
    if (gate_->Held && Works.Holder != nullptr) {
        // A new run of the page, or another call: the reading stops.
        lock.unlock();
        Works.Holder->Cancel();
        Works.Holder = nullptr;
        lock.lock();
    }
    if (!gate_->Free.wait_for(lock, kBusyWait, [this] { return !gate_->Held; })) {
        throw TPageError(kConnectionBusy);
    }
}

bool TIWUserSession::CheckServerOnLine() {
    if (!FServerConn) {
        return false;
    }
    {
        // A work reading on the connection: it is open, and the check must
        // not wait for it (a page that lists waits in Connection()).
        std::lock_guard lock(gate_->Mutex);
        // While a work holds the gate, the connection is reported online without being touched,
        // since the worker is using it.
        if (gate_->Held) {
            return true;
        }
    }
    // Otherwise a dead SQL side is closed, an FTP side left without SQL is dropped, and only FTP
    // is reconnected when SQL is up; other cases fall to the connection's own check.
    if (FServerConn->SQLConn.Connected() && !FServerConn->SQLConn.Alive()) {
        FServerConn->SQLConn.Close();  // the server ended it (a restart)
    }
    if (FServerConn->FtpClient.Connected() && !FServerConn->SQLConn.Connected()) {
        FServerConn->FtpClient.Disconnect();
    }
    if (FServerConn->SQLConn.Connected() && !FServerConn->FtpClient.Connected()) {
        return FServerConn->ReconnectFtp();
    }
    return FServerConn->CheckServerOnLine();
}

bool TIWUserSession::LoginEnded() {
    if (!loggedIn_ || !FServerConn) {
        return false;
    }
    {
        // A long work reads on the connection: it is open.
        std::lock_guard lock(gate_->Mutex);
        if (gate_->Held) {
            return false;
        }
    }
    if (FServerConn->SQLConn.Alive()) {
        return false;
    }
    if (CheckServerOnLine()) {
        return false;
    }
    const std::string& why = FServerConn->ConnError;
    // True only when the connection is dead, a fresh check fails, and the error is a remote error
    // other than the two listed.
    return why.find("Remote error") != std::string::npos &&
           why.find("the login cannot be checked now") == std::string::npos &&
           why.find("too many failed logins") == std::string::npos;
}

TRemoteConnection& TIWUserSession::Connection() {
    if (!FServerConn) {
        throw TPageError("Connection cannot be nil.  Make sure the connection has been opened.");
    }
    // Blocks until no long work holds the connection, or throws when kBusyWait runs out.
    WaitForConnection();
    return *FServerConn->SQLConn.DBXConnection();
}

std::shared_ptr<TConnectionHold> TIWUserSession::HoldConnection(TLongWork& by) {
    // Any earlier hold is ended first, through Connection, and then Holder and Held are set. The
    // returned hold keeps FServerConn alive and clears Held when it is destroyed.
    Connection();
    Works.Holder = &by;
    {
        std::lock_guard lock(gate_->Mutex);
        gate_->Held = true;
    }
    return std::make_shared<TConnectionHold>(FServerConn, gate_);
}

TFtpClient& TIWUserSession::FtpClient() {
    if (!FServerConn) {
        throw TPageError(kServerLostAlert);
    }
    // FTP is reconnected on demand; an empty FtpError gets a generic message.
    if (!FServerConn->FtpClient.Connected() && !FServerConn->ReconnectFtp()) {
        throw TFtpError(FServerConn->FtpError.empty() ? "FTP: cannot connect to the server"
                                                      : FServerConn->FtpError);
    }
    return FServerConn->FtpClient;
}

std::string TIWUserSession::UserName() const {
    if (!FServerConn) {
        return {};
    }
    auto it = FServerConn->SQLConn.Params.find("User_Name");
    return it == FServerConn->SQLConn.Params.end() ? std::string() : it->second;
}

void TIWUserSession::SelectPrinter(const std::string& id, const std::string& name) {
    // A printer and a printer group exclude each other: choosing one clears the other, and the
    // same holds for a user and a group below.
    printerID_ = id;
    printerName_ = name;
    printerGroupID_.clear();
    printerGroupName_.clear();
}

void TIWUserSession::SelectPrinterGroup(const std::string& id, const std::string& name) {
    printerGroupID_ = id;
    printerGroupName_ = name;
    printerID_.clear();
    printerName_.clear();
}

void TIWUserSession::SelectUser(const std::string& id, const std::string& name) {
    userID_ = id;
    userName_ = name;
    groupID_.clear();
    groupName_.clear();
}

void TIWUserSession::SelectGroup(const std::string& id, const std::string& name) {
    groupID_ = id;
    groupName_ = name;
    userID_.clear();
    userName_.clear();
}

void TIWUserSession::Move(const TFormFactory& factory) {
    // The old page's work stops first: the new page may need the connection.
    Works.StopAll(false);
    std::unique_ptr<TIWAppForm> next;
    // What the new page makes while it is built belongs to it.
    ++pageId_;
    try {
        next = factory(*this);
    } catch (const std::exception& e) {
        // The old page stays, with its resources; the new one's go.
        TAlertText text = AlertOf(e);
        if (!text.Detail.empty()) {
            log_.WriteError(kEvtPageError, "opening a page: " + text.Detail);
        }
        answer_.Alert = std::move(text.Alert);
        --pageId_;
        DropResources([this](int page) { return page > pageId_; });
        return;
    }
    form_ = std::move(next);
    DropResources([this](int page) { return page < pageId_; });
}

void TIWUserSession::Show(std::unique_ptr<TIWAppForm> form) {
    // Same order as Move, without a rollback: works stop, then the page and its id change and
    // older resources are dropped.
    Works.StopAll(false);
    form_ = std::move(form);
    ++pageId_;
    DropResources([this](int page) { return page < pageId_; });
}

void TIWUserSession::Terminate() {
    terminated_ = true;
    answer_.Restart = true;
}

std::string PictureType(std::string_view bytes) {
    // The type is judged by leading bytes only; BMP also needs at least 26 bytes, and an unknown
    // type gives an empty string.
    if (bytes.starts_with("\xFF\xD8\xFF")) {
        return "image/jpeg";
    }
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
        return "image/png";
    }
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
        return "image/gif";
    }
    if (bytes.size() >= 26 && bytes.starts_with("BM")) {
        return "image/bmp";
    }
    return {};
}

std::string TIWUserSession::AddResource(TSessionResource resource) {
    // For a non-attachment, the type is judged from the bytes and replaces any given ContentType;
    // unknown bytes give an empty address and nothing is stored.
    if (resource.AttachmentName.empty()) {
        resource.ContentType = PictureType(resource.Bytes);
        if (resource.ContentType.empty()) {
            return {};
        }
    }
    std::string id = RandomToken();
    std::lock_guard lock(resourcesMutex_);
    // A page shows a few pictures at a time: the oldest go first.
    while (resources_.size() >= kMaxResources) {
        resources_.erase(order_.front());
        order_.pop_front();
    }
    resources_[id] = TKept{std::move(resource), pageId_};
    order_.push_back(id);
    // DropResource expects this same prefix.
    return "res/" + resourceKey_ + "/" + id;
}

void TIWUserSession::DropResources(const std::function<bool(int page)>& dead) {
    std::lock_guard lock(resourcesMutex_);
    // order_ and resources_ hold the same ids, so each find succeeds; dead is judged on the page
    // tag set by AddResource.
    std::erase_if(order_, [&](const std::string& id) {
        auto it = resources_.find(id);
        if (dead(it->second.Page)) {
            resources_.erase(it);
            return true;
        }
        return false;
    });
}

void TIWUserSession::DropResource(const std::string& address) {
    const std::string prefix = "res/" + resourceKey_ + "/";
    // An address with another key or form is ignored.
    if (!address.starts_with(prefix)) {
        return;
    }
    const std::string id = address.substr(prefix.size());
    std::lock_guard lock(resourcesMutex_);
    if (resources_.erase(id) != 0) {
        std::erase(order_, id);
    }
}

bool TIWUserSession::FindResource(const std::string& id, TSessionResource& out) const {
    std::lock_guard lock(resourcesMutex_);
    auto it = resources_.find(id);
    if (it == resources_.end()) {
        return false;
    }
    // A copy is returned, so the caller can use it after the entry is evicted.
    out = it->second.Resource;
    return true;
}

size_t TIWUserSession::ResourceCount() const {
    std::lock_guard lock(resourcesMutex_);
    return resources_.size();
}

}  // namespace vl
