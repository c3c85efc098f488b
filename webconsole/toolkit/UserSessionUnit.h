#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/ClientDataSet.h"
#include "client/ServerConn.h"
#include "common/EventLogs.h"
#include "webconsole/toolkit/IWControls.h"
#include "webconsole/toolkit/LongWork.h"

namespace vl {

struct TConsoleConfig;
class TLoginThrottle;

// What one event's answer tells the browser besides the page.
struct TIWAnswer {
    std::string Alert;
    std::string OpenWindow;  // a relative address opened in a new window
    std::string Download;    // a relative address the browser saves
    bool Restart = false;    // the session ended: go back to the start
};

// Bytes a session serves from memory under a random address of its own:
// pictures and downloads. They die when the page that made them is left or
// the session ends.
struct TSessionResource {
    std::string ContentType;  // of a download; a picture's comes from its bytes
    std::string Bytes;
    std::string AttachmentName;  // empty: a picture shown inline
};

// The type of a picture by its first bytes: "image/jpeg", "image/png",
// "image/gif", "image/bmp", or empty for anything else.
std::string PictureType(std::string_view bytes);

using TFormFactory = std::function<std::unique_ptr<TIWAppForm>(TIWUserSession&)>;

struct TConnectionGate;
struct TReportConnections;

// A connection of the session's own that a long work borrows (a report: its
// call, the rows' read and the chart's fetch), so the session's main
// connection stays free for the page's other events. Another TServerConn
// logged in with the session's name and password; the server lists it as
// 管理端. A session has at most kMaxReportConnections, opened when first
// leased, kept between leases and closed with the session.
//
//   auto lease = Session.LeaseConnection();     // on the request: no network
//   Progress->Work.Start("正在统计", [lease](TWorkProgress& p) {
//       lease->AbortWith(p);                     // the session's end cuts it
//       TReportsClient reports(&lease->Connection());   // opens it when closed
//       ...; lease->FtpClient().Get(chart);
//       return [rows = ...]() { /* on the page */ };
//   });
class TConnectionLease {
  public:
    TConnectionLease(std::shared_ptr<TReportConnections> owner, std::shared_ptr<TServerConn> conn);
    // Back to the session for the next lease; a broken one, or one whose
    // session ended, is closed.
    ~TConnectionLease();
    TConnectionLease(const TConnectionLease&) = delete;
    TConnectionLease& operator=(const TConnectionLease&) = delete;

    // On the worker. The remote-method connection, opened (again) when it is
    // closed: TConnectionError or TRemoteError when that fails.
    TRemoteConnection& Connection();
    // Its FTP client; the FTP connection opened again alone when the server
    // closed it. TFtpError when that fails.
    TFtpClient& FtpClient();
    TServerConn& Server() { return *conn_; }
    // From any thread: a call waiting for its answer ends at once.
    void Abort();
    // Makes the session's end (an abort of the work) end a wait on this
    // connection.
    void AbortWith(TWorkProgress& progress);

  private:
    void Open();

    std::shared_ptr<TReportConnections> owner_;
    std::shared_ptr<TServerConn> conn_;
};

inline constexpr size_t kMaxReportConnections = 4;

// The session's remote-method connection held by a long work (reading the
// rest of a result on it): while it is held, the session's requests wait
// for it (a bounded time, then "busy"). It keeps the connection alive after
// the session ends; destruction lets it go.
class TConnectionHold {
  public:
    TConnectionHold(std::shared_ptr<TServerConn> conn, std::shared_ptr<TConnectionGate> gate);
    ~TConnectionHold();
    TConnectionHold(const TConnectionHold&) = delete;
    TConnectionHold& operator=(const TConnectionHold&) = delete;

    TRemoteConnection& Connection() { return *conn_->SQLConn.DBXConnection(); }

  private:
    std::shared_ptr<TServerConn> conn_;
    std::shared_ptr<TConnectionGate> gate_;
};

// One browser session: its server connection, its active page, the selection
// a list page hands to a policy page. Its requests run one at a time, so the
// fields need no lock (the resources have one: pictures are fetched beside
// the session's requests).
class TIWUserSession {
  public:
    TIWUserSession(const TConsoleConfig& config, std::string token, std::string resourceKey);
    ~TIWUserSession();
    TIWUserSession(const TIWUserSession&) = delete;
    TIWUserSession& operator=(const TIWUserSession&) = delete;

    const TConsoleConfig& Config() const { return config_; }
    const std::string& Token() const { return token_; }
    const std::string& ResourceKey() const { return resourceKey_; }

    // Its destruction closes both connections; a long work holding it keeps
    // it until that work ends.
    std::shared_ptr<TServerConn> FServerConn;
    TClientDataSet ClientDataSet1;

    // On line means both connections open: a remote-method connection that
    // was closed (or that the server ended) is opened again with the FTP one;
    // an FTP connection the server closed alone is opened again alone. While
    // a long work reads on the connection it is on line without a look.
    bool CheckServerOnLine();
    // Whether the server ended this logged-in session's login: it closed the
    // remote-method connection and refuses the login again (the account was
    // deleted or disabled, or its password changed). A connection it closed
    // for another cause (a restart) is opened again here.
    bool LoginEnded();
    // The remote-method connection the pages' proxies and datasets use;
    // TPageError when there is none, or when a long work holds it longer
    // than kBusyWait.
    TRemoteConnection& Connection();
    // Takes the remote-method connection for the long work by (waiting as
    // Connection() does). A request that needs the connection meanwhile
    // stops that work and waits (up to kBusyWait) until the hold goes.
    std::shared_ptr<TConnectionHold> HoldConnection(TLongWork& by);
    static constexpr std::chrono::milliseconds kBusyWait{5000};
    // On the request thread, without network: one of the session's report
    // connections for a long work. TPageError when all of them are lent.
    std::shared_ptr<TConnectionLease> LeaseConnection();
    // Report connections the session holds (lent or kept).
    size_t ReportConnections() const;
    // The FTP client, its connection opened again alone when the server
    // closed it (idle): the remote-method connection and what it listed stay.
    TFtpClient& FtpClient();

    // The long works of the session's pages and the pool they run on; a page
    // switch and the session's end stop them.
    TSessionWorks Works;
    // The name typed at login ("User_Name" of the connection).
    std::string UserName() const;
    bool LoggedIn() const { return loggedIn_; }
    void SetLoggedIn() { loggedIn_ = true; }

    // The browser's address of the request being served ("" when unknown).
    const std::string& PeerAddress() const { return peerAddress_; }
    void SetPeerAddress(const std::string& address) { peerAddress_ = address; }
    // The console's throttle of failed logins; null: none.
    TLoginThrottle* LoginThrottle = nullptr;
    // The console's Logs/Logs.txt.
    const TLogsWriter& Log() const { return log_; }

    // The hand-over fields. Of printer and printer group at most one ID is
    // set, likewise of user and user group: each setter empties the other.
    void SelectPrinter(const std::string& id, const std::string& name);
    void SelectPrinterGroup(const std::string& id, const std::string& name);
    void SelectUser(const std::string& id, const std::string& name);
    void SelectGroup(const std::string& id, const std::string& name);
    const std::string& GlobalPrinterID() const { return printerID_; }
    const std::string& GlobalPrinterName() const { return printerName_; }
    const std::string& GlobalPrinterGroupID() const { return printerGroupID_; }
    const std::string& GlobalPrinterGroupName() const { return printerGroupName_; }
    const std::string& GlobalUserID() const { return userID_; }
    const std::string& GlobalUserName() const { return userName_; }
    const std::string& GlobalGroupID() const { return groupID_; }
    const std::string& GlobalGroupName() const { return groupName_; }

    // The active page and its number; each new page gets a new number.
    TIWAppForm* ActiveForm() const { return form_.get(); }
    int PageId() const { return pageId_; }
    // Makes the new page first; when that fails the old one stays and the
    // error is shown.
    void Move(const TFormFactory& factory);
    void Show(std::unique_ptr<TIWAppForm> form);

    // The answer being built for the current event.
    TIWAnswer& Answer() { return answer_; }
    void ResetAnswer() { answer_ = {}; }
    // Ends the session after this request; the browser goes back to the start.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // Keeps bytes under a new random address and answers the relative
    // address. A picture (no attachment name) is typed by its first bytes;
    // one that is no JPEG, PNG, GIF or BMP is not kept and the answer is empty.
    std::string AddResource(TSessionResource resource);
    bool FindResource(const std::string& id, TSessionResource& out) const;
    // Lets go of what an address AddResource answered holds.
    void DropResource(const std::string& address);
    size_t ResourceCount() const;

  private:
    // Waits up to kBusyWait while a long work holds the connection.
    void WaitForConnection();

    const TConsoleConfig& config_;
    std::shared_ptr<TConnectionGate> gate_;
    std::shared_ptr<TReportConnections> reports_;
    std::string token_, resourceKey_;
    TLogsWriter log_;
    std::string peerAddress_;
    std::atomic<bool> loggedIn_{false};  // read by the controller's sweep
    std::atomic<bool> terminated_{false};
    std::string printerID_, printerName_, printerGroupID_, printerGroupName_;
    std::string userID_, userName_, groupID_, groupName_;
    std::unique_ptr<TIWAppForm> form_;
    int pageId_ = 0;
    TIWAnswer answer_;
    mutable std::mutex resourcesMutex_;
    struct TKept {
        TSessionResource Resource;
        int Page = 0;  // the page (number) it was made for
    };
    std::map<std::string, TKept> resources_;
    std::deque<std::string> order_;
    // Drops the resources of the pages dead answers true for.
    void DropResources(const std::function<bool(int page)>& dead);
    static constexpr size_t kMaxResources = 32;
};

}  // namespace vl
