/*
 * Builds the login page at fixed pixel positions and checks logins. ButLoginClick removes the
 * password from the page, rejects an unreadable proxy-forwarded browser address, and asks the
 * login throttle before contacting the server. It then puts the name, password and browser address
 * into the connection's parameters and tests whether the server is online. The result picks the
 * message shown, a move to the chart page on success, and the outcome recorded in the throttle:
 * admitted, refused as a wrong password, or unchecked. The client-installer link shows only while
 * the installer file exists under Files/Client/.
 */
#include "webconsole/pages/LoginForm_Unit.h"

#include <boost/asio/ip/address.hpp>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/LoginThrottle.h"
#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/toolkit/Alerts.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// These texts are shown in LabelLoginMsg; only kWrongLogin marks a wrong password.
const char* kWrongLogin = "用户名或密码错误 !";
const char* kNoServer = "登录失败, 监控服务端没有启动";
const char* kTooManyFailures = "登录失败次数过多，请稍后再试";
const char* kCannotCheck = "登录失败, 服务端现在无法核对用户名和密码, 请稍后再试";
const char* kFtpRefused = "登录失败, 服务端的文件服务拒绝了控制台的登录";
const char* kProxyAddress = "登录失败, 无法读取代理转发的浏览器地址";
const char* kInstaller = "Vellumark_Client_Setup.msi";

// Event id of the console's login lines.
constexpr int kEvtLogin = 5202;

// A plain substring match. The failure cases below are told apart by the wording of the
// connection's error texts.
bool Says(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// Accepts an IPv4 or IPv6 literal. The error-code overload reports bad text instead of throwing.
bool IsAddress(const std::string& text) {
    boost::system::error_code bad;
    boost::asio::ip::make_address(text, bad);
    return !bad;
}

// The browser's address as a proxy sent it, for the log: quoted on one line,
// its first 100 bytes.
std::string LoggedAddress(const std::string& text) {
    using nlohmann::json;
    // The text is cut to 100 bytes first, and JSON quoting then escapes quotes and control
    // characters. The replace handler substitutes invalid UTF-8, including a sequence split by the
    // cut, so the value stays on one log line. For example, a 150-byte value gives 100 bytes
    // quoted followed by "...".
    return json(text.substr(0, 100)).dump(-1, ' ', false, json::error_handler_t::replace) +
           (text.size() > 100 ? "..." : "");
}

}  // namespace

TLoginForm::TLoginForm(TIWUserSession& session) : TIWAppForm(session, "LoginForm") {
    Title = "Vellumark";
    auto* back = Add<TIWLabel>(nullptr, "TIWGradientLabel1");
    back->CssClass = "vl-login-back";

    auto* outer = Add<TIWRegion>(nullptr, "IWRegion1");
    outer->CssClass = "vl-login";
    outer->Width = 785;
    outer->Height = 505;
    outer->Centred = true;
    outer->CentreX = 345;
    outer->CentreY = 230;

    auto* box = Add<TIWRegion>(outer, "IWRegion4");
    box->CssClass = "vl-login-box";
    box->Width = 692;
    box->Height = 412;
    auto* banner = Add<TIWLabel>(box, "TIWAdvImage1");
    banner->CssClass = "vl-login-banner";
    banner->Caption = "Vellumark";
    banner->Width = 690;
    banner->Height = 70;
    auto* features = Add<TIWLabel>(box, "IWLabel1");
    features->Caption = "主要功能：";
    features->CssClass = "vl-bold";
    features->Left = 97;
    features->Top = 124;
    auto* list = Add<TIWList>(box, "IWList1");
    list->CssClass = "vl-features";
    list->Left = 129;
    list->Top = 156;
    list->Width = 221;
    list->Height = 109;
    list->Items = {"打印内容保存",         "集成域用户及工作组用户", "支持绿色节能打印 (省墨)",
                   "页眉、水印等特色打印", "兼容所有型号打印机",     "报表生成"};
    // Ends beside the installer link and grows left and up: the longest
    // message stays whole, clear of the link and the login bar.
    LabelLoginMsg = Add<TIWLabel>(box, "LabelLoginMsg");
    LabelLoginMsg->CssClass = "vl-login-msg";
    LabelLoginMsg->Left = 40;
    LabelLoginMsg->Top = 312;
    LabelLoginMsg->Width = 513;
    LabelLoginMsg->Height = 54;
    URLDownloadClient = Add<TIWLink>(box, "URLDownloadClient");
    URLDownloadClient->CssClass = "vl-download";
    URLDownloadClient->Left = 563;
    URLDownloadClient->Top = 347;
    URLDownloadClient->Width = 123;
    URLDownloadClient->Height = 17;
    URLDownloadClient->Caption = "点击--> 安装客户端";
    URLDownloadClient->OnClick = [this](const std::string&) { URLDownloadClientClick(); };
    // Without an installer in Files/Client/ there is nothing to offer.
    URLDownloadClient->Visible = InstallerShipped();

    auto* bar = Add<TIWRegion>(box, "IWRegion2");
    bar->CssClass = "vl-login-bar";
    auto* nameLabel = Add<TIWLabel>(bar, "IWLabel2");
    nameLabel->Caption = "用户名";
    nameLabel->Left = 74;
    nameLabel->Top = 12;
    EditLoginUserName = Add<TIWEdit>(bar, "EditLoginUserName");
    // The name box starts filled in, while the password box starts empty.
    EditLoginUserName->Text = "Admin";
    EditLoginUserName->Left = 128;
    EditLoginUserName->Top = 8;
    EditLoginUserName->Width = 156;
    EditLoginUserName->Height = 21;
    // Pressing Enter in either box submits the page to ButLogin.
    EditLoginUserName->SubmitTo = "ButLogin";
    auto* pwdLabel = Add<TIWLabel>(bar, "IWLabel3");
    pwdLabel->Caption = "密码";
    pwdLabel->Left = 313;
    pwdLabel->Top = 12;
    EditLoginPWD = Add<TIWEdit>(bar, "EditLoginPWD");
    EditLoginPWD->Password = true;
    EditLoginPWD->Left = 352;
    EditLoginPWD->Top = 8;
    EditLoginPWD->Width = 156;
    EditLoginPWD->Height = 21;
    EditLoginPWD->SubmitTo = "ButLogin";
    auto* button = Add<TIWButton>(bar, "ButLogin");
    button->Caption = "登录";
    button->CssClass = "vl-button";
    button->Left = 524;
    button->Top = 8;
    button->Width = 57;
    button->Height = 22;
    button->OnClick = [this](const std::string&) { ButLoginClick(); };

    auto* shadowRight = Add<TIWLabel>(outer, "IWRectangle1");
    shadowRight->CssClass = "vl-shadow";
    shadowRight->Left = 692;
    shadowRight->Top = 10;
    shadowRight->Width = 6;
    shadowRight->Height = 408;
    auto* shadowBottom = Add<TIWLabel>(outer, "IWRectangle2");
    shadowBottom->CssClass = "vl-shadow";
    shadowBottom->Left = 12;
    shadowBottom->Top = 412;
    shadowBottom->Width = 682;
    shadowBottom->Height = 6;
}

void TLoginForm::ButLoginClick() {
    // With no server connection object the click does nothing, and the message is left as it was.
    if (!Session.FServerConn) {
        return;
    }
    // The password goes into the connection only; it is cleared from the
    // page at once and never rendered.
    std::string password = std::move(EditLoginPWD->Text);
    EditLoginPWD->Text.clear();
    const std::string name = EditLoginUserName->Text;
    const std::string browser = Session.PeerAddress();
    // A failure here shows its own message and reaches neither the throttle nor the server.
    if (!BrowserAddressRead(name, browser)) {
        return;
    }
    // Failed logins are throttled here, per browser and per name, before the
    // server is asked: a throttled login is refused at once, holding no thread
    // on the server's answer; the server locks no console address.
    TLoginThrottle* throttle = Session.LoginThrottle;
    const std::string address = ThrottleAddress(browser);
    const auto now = TLoginThrottle::TClock::now();
    // A null throttle means no throttling. A login that is throttled is refused without ever
    // reaching the server.
    if (throttle != nullptr && !throttle->MayCheck(address, name, now)) {
        throttle->Refused(address, name, false, now);
        LabelLoginMsg->Caption = kTooManyFailures;
        return;
    }
    // Records what the throttle is told at the end. kUnchecked covers every case where no verdict
    // on the password was reached.
    enum { kUnchecked, kRight, kWrong } outcome = kUnchecked;
    try {
        auto& params = Session.FServerConn->SQLConn.Params;
        params["User_Name"] = name;
        // The password moves from the local variable into the connection parameters, and only
        // there.
        params["PassWord"] = std::move(password);
        // The browser address and console key are sent only when the browser's address is known.
        if (!browser.empty()) {
            params["Browser_Address"] = browser;
            // Without it the server counts failures against this console's
            // address, for every browser at once.
            if (!Session.Config().ConsoleKey.empty())
                params["Console_Key"] = Session.Config().ConsoleKey;
        }
        TServerConn& conn = *Session.FServerConn;
        // Whether the server answers decides whether the login succeeds.
        const bool online = Session.CheckServerOnLine();
        const std::string who =
            "Login of \"" + name + "\" from " + (browser.empty() ? "?" : browser);
        // A reachable server or an open SQL connection counts as the right password for the
        // throttle, even when a later branch shows an error message.
        if (online || conn.SQLConn.Connected()) {
            outcome = kRight;
            if (conn.FoundByDiscovery) {
                Session.Log().WriteInfomation(
                    kEvtLogin, who + ": the server was found by discovery at " + conn.ServerIP +
                                   " (remote-method port " + std::to_string(conn.ServerAppPort) +
                                   ", FTP port " + std::to_string(conn.ServerFtpPort) + ")");
            }
        }
        // Only the first branch that matches applies, so a refused FTP login is reported before
        // any wording of the connection error is checked.
        if (online) {
            Session.SetLoggedIn();
            LabelLoginMsg->Caption = "登录成功";
            Session.Move(NewFormChart);
        } else if (conn.FtpLoginRefused) {
            Session.Log().WriteError(
                kEvtLogin, who + ": the server's FTP service at " + conn.ServerIP + ":" +
                               std::to_string(conn.ServerFtpPort) +
                               " refused the console's login (" + conn.FtpError +
                               "); make [Ftp] Password in the console's Config.ini the server's "
                               "[Ftp] ConsolePassword");
            LabelLoginMsg->Caption = kFtpRefused;
        } else if (Says(conn.ConnError, "the login cannot be checked now")) {
            Session.Log().WriteError(kEvtLogin, who + ": the server answered: " + conn.ConnError);
            LabelLoginMsg->Caption = kCannotCheck;
        } else if (Says(conn.ConnError, "too many failed logins")) {
            LabelLoginMsg->Caption = kTooManyFailures;
        } else if (Says(conn.ConnError, "Remote error")) {
            outcome = kWrong;
            LabelLoginMsg->Caption = kWrongLogin;
        } else {
            LabelLoginMsg->Caption = kNoServer;
        }
    } catch (const std::exception& e) {
        const std::string what = e.what();
        if (Says(what, "Remote error")) {
            LabelLoginMsg->Caption = kWrongLogin;
        } else {
            // The alert becomes the message, and its detail is logged only when there is one.
            TAlertText text = AlertOf(e);
            if (!text.Detail.empty()) {
                Session.Log().WriteError(kEvtLogin, "Login failed: " + text.Detail);
            }
            LabelLoginMsg->Caption = std::move(text.Alert);
        }
    }
    // Without a throttle there is nothing to record.
    if (throttle == nullptr) {
        return;
    }
    // For example, a successful login calls Admitted, a "Remote error" calls Refused with true,
    // and every other case calls Unchecked.
    if (outcome == kRight) {
        throttle->Admitted(address, name);
    } else if (outcome == kWrong) {
        throttle->Refused(address, name, true, now);
    } else {
        throttle->Unchecked(address, name);
    }
}

// Only a proxy's X-Forwarded-For can bring a browser address that is no
// address: the server would refuse it, and the person would be told the
// password is wrong.
bool TLoginForm::BrowserAddressRead(const std::string& name, const std::string& browser) {
    // An empty address, with the browser unknown, is let through. Only a non-empty value that does
    // not parse as an address is refused.
    if (browser.empty() || IsAddress(browser)) {
        return true;
    }
    Session.Log().WriteError(kEvtLogin, "Login of \"" + name +
                                            "\" refused: the browser address the proxy sent in "
                                            "X-Forwarded-For cannot be read: " +
                                            LoggedAddress(browser));
    LabelLoginMsg->Caption = kProxyAddress;
    return false;
}

bool TLoginForm::InstallerShipped() const {
    std::error_code ec;
    // The error_code overload turns any error into false, so an unreadable folder hides the link
    // instead of throwing.
    return std::filesystem::is_regular_file(
        GetAppPath(Session) + "Files/Client/" + std::string(kInstaller), ec);
}

void TLoginForm::URLDownloadClientClick() {
    // The installer may have been removed since the page was built; the link is then hidden and
    // nothing is offered.
    if (!InstallerShipped()) {
        URLDownloadClient->Visible = false;
        return;
    }
    // The installer is one of the console's public files: the browser saves
    // it from there, nothing of it is held in the session.
    Session.Answer().Download = std::string("files/Client/") + kInstaller;
}

}  // namespace vl
