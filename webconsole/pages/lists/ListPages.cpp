#include "webconsole/pages/lists/ListPages.h"

#include "common/Clock.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

std::string PrinterGroupNameText(const std::string& stored) {
    return Trim(stored) == "[PrinterTempGroupName]" ? "打印机临时组" : stored;
}

std::string PrinterGroupDescText(const std::string& stored) {
    return Trim(stored) == "[PrinterTempGroupDesc]" ? "打印机临时分配的组" : stored;
}

std::string UserGroupNameText(const std::string& stored) {
    return Trim(stored) == "[UserTempGroupName]" ? "用户临时组" : stored;
}

void CheckGroupName(const TGridPost& post, const std::string& nameField, const char* message) {
    auto name = post.Values.find(nameField);
    if ((post.IsNew && name == post.Values.end()) ||
        (name != post.Values.end() && Trim(ValueText(name->second)).empty())) {
        throw TPageError(message);
    }
}

void StampGroupPost(TGridPost& post, const std::string& keyField) {
    const std::string now = NowText();
    if (post.IsNew) {
        post.Values[keyField] = NewGuidString();
        post.Values["ConfigID"] = NewGuidString();
        post.Values["AddDate"] = now;
    }
    post.Values["UpdateDate"] = now;
}

std::unique_ptr<TIWAppForm> NewPrinterForm(TIWUserSession& session) {
    return std::make_unique<TPrinterForm>(session);
}

std::unique_ptr<TIWAppForm> NewPrinterGroupForm(TIWUserSession& session) {
    return std::make_unique<TPrinterGroupForm>(session);
}

std::unique_ptr<TIWAppForm> NewUserForm(TIWUserSession& session) {
    return std::make_unique<TUserForm>(session);
}

std::unique_ptr<TIWAppForm> NewGroupForm(TIWUserSession& session) {
    return std::make_unique<TGroupForm>(session);
}

std::unique_ptr<TIWAppForm> NewPrinterSetupForm(TIWUserSession& session) {
    return std::make_unique<TPrinterSetupForm>(session);
}

std::unique_ptr<TIWAppForm> NewUserSetupForm(TIWUserSession& session) {
    return std::make_unique<TUserSetupForm>(session);
}

TPrinterSetupForm::TPrinterSetupForm(TIWUserSession& session)
    : TFormBase(session, "PrinterSetupForm") {
    LabelDispPrinterName = Add<TIWLabel>(Content, "LabelDispPrinterName");
    LabelDispPrinterName->CssClass = "vl-caption";
    LabelDispPrinterName->Caption = !Session.GlobalPrinterID().empty()
                                        ? Session.GlobalPrinterName()
                                        : PrinterGroupNameText(Session.GlobalPrinterGroupName());
}

TUserSetupForm::TUserSetupForm(TIWUserSession& session) : TFormBase(session, "UserSetupForm") {
    LabelDispUserName = Add<TIWLabel>(Content, "LabelDispUserName");
    LabelDispUserName->CssClass = "vl-caption";
    LabelDispUserName->Caption = !Session.GlobalUserID().empty()
                                     ? Session.GlobalUserName()
                                     : UserGroupNameText(Session.GlobalGroupName());
}

}  // namespace vl
