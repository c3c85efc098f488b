// The connected clients, refreshed every 10 seconds.

#include "client/ServerProxyClass.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/settings/SettingsPages.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

using enum TColumnType;
using enum TColumnAlign;
using enum TEditorKind;

}  // namespace

// Each call makes a fresh form for the session.
std::unique_ptr<TIWAppForm> NewClientInfoForm(TIWUserSession& session) {
    return std::make_unique<TClientInfoForm>(session);
}

namespace {

// The declaration is built once. Its OutPutTable ignores the string argument and calls
// TClientInfoClient::OutPutTable on the connection it is given.
const TGridPageDecl& ClientInfoDecl() {
    static const TGridPageDecl decl{
        .Name = "ClientInfoForm",
        .Title = "客户端",
        .ClassName = "TClientInfo",
        .Provider = "DSP_ClientInfo",
        .OutPutTable = [](TRemoteConnection& c,
                          const std::string&) { TClientInfoClient(&c).OutPutTable(); },
        .Columns = {{"客户端ID", "ClientID", ctNormal, taCenter, 20, Text},
                    {"客户端IP", "ClientIP", ctNormal, taCenter, 20, Text},
                    {"服务器IP", "ServerIP", ctNormal, taCenter, 20, Text},
                    {"连接时间", "ClientConnectTime", ctNormal, taCenter, 20, Text},
                    {"服务器信息", "ServerInfo", ctNormal, taCenter, 20, Text}},
    };
    return decl;
}

}  // namespace

TClientInfoForm::TClientInfoForm(TIWUserSession& session)
    : TDBGridFormBase(session, ClientInfoDecl()) {
    // A list of live connections: nothing to edit or delete. The tick
    // column stays, so the columns keep their places.
    WebDBGrid->DataButtons = false;
    ButDel->Visible = false;
    // The interval is in milliseconds: 10000 is the 10 seconds between reloads, and each tick
    // reruns the page's query.
    IWTimer1 = Add<TIWTimer>(Content, "IWTimer1");
    IWTimer1->Interval = 10000;
    IWTimer1->OnClick = [this](const std::string&) { RefreshClientInfo(); };
    // This first load fills the grid at once instead of after the first tick.
    RefreshClientInfo();
}

// A refresh is the same query the page's query button runs.
void TClientInfoForm::RefreshClientInfo() {
    ButQueryClick();
}

}  // namespace vl
