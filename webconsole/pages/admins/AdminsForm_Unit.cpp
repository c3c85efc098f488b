// The administrator accounts.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/admins/AdminsPages.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

using enum TColumnType;
using enum TColumnAlign;
using enum TEditorKind;

// The session's own account (names compare as the database may: letter case ignored).
bool IsSessionAccount(TIWUserSession& session, const std::string& name) {
    // Guards deleting and renaming the account that is logged in.
    return SameTextAscii(name, session.UserName());
}

}  // namespace

// Used by the page table and by both edit pages to get back to the list.
std::unique_ptr<TIWAppForm> NewAdminsForm(TIWUserSession& session) {
    return std::make_unique<TAdminsForm>(session);
}

std::unique_ptr<TIWAppForm> NewAdminsAddForm(TIWUserSession& session) {
    return std::make_unique<TAdminsAddForm>(session);
}

namespace {

const TGridPageDecl& AdminsDecl() {
    // The data set's OutPutTable takes no filter, so the filter text is ignored, and the decl has
    // no FilterBar. LastLoginDttm has no editor, so it can't be edited in the grid.
    static const TGridPageDecl decl{
        .Name = "AdminsForm",
        .Title = "管理员",
        .ClassName = "TAdmins",
        .Provider = "DSP_Admins",
        .OutPutTable = [](TRemoteConnection& c,
                          const std::string&) { TAdminsClient(&c).OutPutTable(); },
        .Columns = {{"登录名", "AdminName", ctNormal, taCenter, 33, Text},
                    {"真实姓名", "RealName", ctNormal, taCenter, 33, Text},
                    {"上次登录日期", "LastLoginDttm", ctNormal, taCenter, 33, None}},
    };
    return decl;
}

}  // namespace

TAdminsForm::TAdminsForm(TIWUserSession& session) : TDBGridFormBase(session, AdminsDecl()) {
    // Replaces the delete handler so that this page checks the accounts before the grid deletes
    // them. The first query then fills the grid.
    ButDel->OnClick = [this](const std::string&) { ButDelClick(); };
    ButAdd = AddButton(IWRegion2, "ButAdd", "增加", "vl-button vl-tool", [this] { ButAddClick(); });
    ButChangePWD = AddButton(IWRegion2, "ButChangePWD", "更改密码", "vl-button vl-tool",
                             [this] { ButChangePWDClick(); });
    ButQueryClick();
}

void TAdminsForm::ButDelClick() {
    // The whole ticked set is checked before anything is deleted. One ticked own account stops the
    // delete for every row.
    for (const std::string& key : WebDBGrid->Ticked()) {
        if (IsSessionAccount(Session, key)) {
            throw TPageError("不能删除当前登录的管理员");
        }
    }
    // The server refuses a delete that leaves no enabled account; the grid
    // shows its message and keeps the rows.
    WebDBGrid->DeleteTicked();
}

void TAdminsForm::ButAddClick() {
    Session.Move(NewAdminsAddForm);
}

void TAdminsForm::ButChangePWDClick() {
    const auto& ticked = WebDBGrid->Ticked();
    // Zero or several ticked accounts are refused alike.
    if (ticked.size() != 1) {
        throw TPageError("请选择一个管理员");
    }
    const std::string name = *ticked.begin();
    // The lambda captures the name by value, so the new page gets the account independently of the
    // grid's state.
    Session.Move(
        [name](TIWUserSession& s) { return std::make_unique<TAdminsChangePWDForm>(s, name); });
}

void TAdminsForm::OnPost(TGridPost& post) {
    // New rows can't be added in the grid, and the own account can't be renamed. Every other edit
    // passes through unchanged.
    if (post.IsNew) {
        throw TPageError("请用“增加”添加管理员。");
    }
    if (post.Values.count("AdminName") != 0 && IsSessionAccount(Session, post.Row->Key)) {
        throw TPageError("不能修改当前登录的管理员的登录名");
    }
}

}  // namespace vl
