/*
 * Holds the post stamping shared by the printer group and user group lists, and the factories the
 * page table uses to make the four list pages.
 */
#include "webconsole/pages/lists/ListPages.h"

#include "common/Clock.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

void StampGroupPost(TGridPost& post, const std::string& keyField) {
    // The clock is read once, so a new row's AddDate and UpdateDate are the same text. An existing
    // row keeps its key, ConfigID and AddDate, and only its UpdateDate changes.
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

}  // namespace vl
