#include "webconsole/pages/lists/ListPages.h"

#include "common/Clock.h"
#include "common/TextRoutines.h"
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

std::unique_ptr<TIWAppForm> MakeListPage(const std::string& pageName, TIWUserSession& session) {
    if (pageName == "PrinterForm") {
        return std::make_unique<TPrinterForm>(session);
    }
    if (pageName == "PrinterGroupForm") {
        return std::make_unique<TPrinterGroupForm>(session);
    }
    if (pageName == "UserForm") {
        return std::make_unique<TUserForm>(session);
    }
    if (pageName == "GroupForm") {
        return std::make_unique<TGroupForm>(session);
    }
    return nullptr;
}

}  // namespace vl
