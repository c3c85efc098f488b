#include "webconsole/pages/LoginForm_Unit.h"

#include <exception>
#include <filesystem>

#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

const char* kWrongLogin = "用户名或密码错误 !";
const char* kNoServer = "登录失败, 监控服务端没有启动";
const char* kInstaller = "Vellumark_Client_Setup.msi";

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
    LabelLoginMsg = Add<TIWLabel>(box, "LabelLoginMsg");
    LabelLoginMsg->CssClass = "vl-login-msg";
    LabelLoginMsg->Left = 314;
    LabelLoginMsg->Top = 348;
    LabelLoginMsg->Width = 300;
    LabelLoginMsg->Height = 20;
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
    EditLoginUserName->Text = "Admin";
    EditLoginUserName->Left = 128;
    EditLoginUserName->Top = 8;
    EditLoginUserName->Width = 156;
    EditLoginUserName->Height = 21;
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
    if (!Session.FServerConn) {
        return;
    }
    // The password goes into the connection only; it is cleared from the
    // page at once and never rendered.
    std::string password = std::move(EditLoginPWD->Text);
    EditLoginPWD->Text.clear();
    try {
        auto& params = Session.FServerConn->SQLConn.Params;
        params["User_Name"] = EditLoginUserName->Text;
        params["PassWord"] = std::move(password);
        if (Session.CheckServerOnLine()) {
            Session.SetLoggedIn();
            LabelLoginMsg->Caption = "登录成功";
            Session.Move([](TIWUserSession& s) { return std::make_unique<TFormChart>(s); });
            return;
        }
        LabelLoginMsg->Caption =
            Session.FServerConn->ConnError.find("Remote error") != std::string::npos ? kWrongLogin
                                                                                     : kNoServer;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        LabelLoginMsg->Caption =
            what.find("Remote error") != std::string::npos ? std::string(kWrongLogin) : what;
    }
}

bool TLoginForm::InstallerShipped() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(
        GetAppPath(Session) + "Files/Client/" + std::string(kInstaller), ec);
}

void TLoginForm::URLDownloadClientClick() {
    if (!InstallerShipped()) {
        URLDownloadClient->Visible = false;
        return;
    }
    // The installer is one of the console's public files: the browser saves
    // it from there, nothing of it is held in the session.
    Session.Answer().Download = std::string("files/Client/") + kInstaller;
}

}  // namespace vl
