// The add page and the password page of the administrator accounts.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/admins/AdminsPages.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/GridDataSet.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

TAdminsEditForm::TAdminsEditForm(TIWUserSession& session, std::string name)
    : TFormBase(session, std::move(name)) {
    // Every label, edit, button and the message of both pages goes into this region, so it must
    // exist before AddEdit or AddButtons runs.
    IWRegion2 = Add<TIWRegion>(Content, "IWRegion2");
    IWRegion2->CssClass = "vl-edits";
}

TIWEdit* TAdminsEditForm::AddEdit(const std::string& name, const std::string& caption,
                                  bool password) {
    // The label's name drops the first four characters of the edit's name, so EditLoginName gets
    // LabelLoginName. Every caller here passes a name that starts with "Edit".
    auto* label = Add<TIWLabel>(IWRegion2, "Label" + name.substr(4));
    label->Caption = caption;
    auto* edit = Add<TIWEdit>(IWRegion2, name);
    edit->Password = password;
    edit->SubmitTo = "ButOK";
    return edit;
}

void TAdminsEditForm::AddButtons() {
    // This sets ButOK, ButCancel and LabelMsg, which both ButOKClick versions write to. Both
    // constructors call it after their edits.
    auto* buttons = Add<TIWRegion>(IWRegion2, "IWRegionButtons");
    buttons->CssClass = "vl-buttons";
    ButOK = AddButton(buttons, "ButOK", "确定", "vl-button", [this] { ButOKClick(); });
    ButCancel = AddButton(buttons, "ButCancel", "取消", "vl-button", [this] { ButCancelClick(); });
    LabelMsg = Add<TIWLabel>(IWRegion2, "LabelMsg");
    LabelMsg->CssClass = "vl-message";
}

void TAdminsEditForm::ButCancelClick() {
    // Leaves without saving and shows a newly made list page.
    Session.Move(NewAdminsForm);
}

TAdminsAddForm::TAdminsAddForm(TIWUserSession& session)
    : TAdminsEditForm(session, "AdminsAddForm") {
    Title = "Vellumark - 增加管理员";
    EditLoginName = AddEdit("EditLoginName", "登录名", false);
    EditPWD = AddEdit("EditPWD", "密码", true);
    EditAgainPWD = AddEdit("EditAgainPWD", "确认密码", true);
    EditRealName = AddEdit("EditRealName", "真实姓名", false);
    AddButtons();
}

void TAdminsAddForm::ButOKClick() {
    // Passwords are never shown again.
    const std::string password = std::move(EditPWD->Text), again = std::move(EditAgainPWD->Text);
    EditPWD->Text.clear();
    EditAgainPWD->Text.clear();
    const std::string name = EditLoginName->Text;
    // An empty login name returns without any message.
    if (name.empty()) {
        return;
    }
    if (password != again) {
        LabelMsg->Caption = "密码输入不一致 !";
        return;
    }
    // Save answers true for a name it has already and writes nothing, so
    // the page looks first, in a freshly read list.
    TAdminsClient admins(&Session.Connection());
    // As on the other pages, OutPutTable runs before the data set of the same class and provider
    // is opened.
    admins.OutPutTable();
    TGridDataSet list;
    list.Open(Session.Connection(), "TAdmins", "DSP_Admins", Session.Config().MaxRows);
    for (const auto& row : list.Rows()) {
        // Letter case is ignored in this check, so "Admin" clashes with an existing "admin".
        if (SameTextAscii(row.Key, name)) {
            LabelMsg->Caption = "登录名已存在 !";
            return;
        }
    }
    admins.GetFieldsValues(name, password, EditRealName->Text, "N", "Y");
    if (!admins.Save()) {
        LabelMsg->Caption = "保存失败";
        return;
    }
    // The page returns to the list only after a save that succeeded.
    Session.Move(NewAdminsForm);
}

TAdminsChangePWDForm::TAdminsChangePWDForm(TIWUserSession& session, std::string adminName)
    : TAdminsEditForm(session, "AdminsChangePWDForm"), adminName_(std::move(adminName)) {
    Title = "Vellumark - 更改密码";
    EditLoginName = AddEdit("EditLoginName", "登录名", false);
    EditLoginName->Text = adminName_;
    EditLoginName->Enabled = false;
    EditOldPWD = AddEdit("EditOldPWD", "旧密码", true);
    EditNewPWD = AddEdit("EditNewPWD", "新密码", true);
    EditAgainPWD = AddEdit("EditAgainPWD", "确认密码", true);
    AddButtons();
}

void TAdminsChangePWDForm::ButOKClick() {
    // All three password boxes are cleared before any check, so a failed attempt must retype them
    // all.
    const std::string oldPassword = std::move(EditOldPWD->Text);
    const std::string password = std::move(EditNewPWD->Text), again = std::move(EditAgainPWD->Text);
    EditOldPWD->Text.clear();
    EditNewPWD->Text.clear();
    EditAgainPWD->Text.clear();
    if (password != again) {
        LabelMsg->Caption = "新密码输入不一致 !";
        return;
    }
    const std::string answer =
        TAdminsClient(&Session.Connection()).ChangePWD(adminName_, oldPassword, password);
    // Three outcomes are told apart. An empty answer means no such account, "更新成功" means success,
    // and any other text is shown as the server gave it.
    if (answer.empty()) {
        LabelMsg->Caption = "该管理员不存在";
        return;
    }
    if (answer != "更新成功") {
        LabelMsg->Caption = answer;
        return;
    }
    // The session logs in again with its parameters after a lost connection.
    if (SameTextAscii(adminName_, Session.UserName())) {
        Session.FServerConn->SQLConn.Params["PassWord"] = password;
    }
    Session.Move(NewAdminsForm);
    // The move happens first, so an alert already set while the list was made is kept; otherwise
    // the server's success text is shown.
    if (Session.Answer().Alert.empty()) {
        Session.Answer().Alert = answer;
    }
}

}  // namespace vl
