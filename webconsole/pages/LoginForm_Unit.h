#pragma once

#include <string>

#include "webconsole/toolkit/IWControls.h"

namespace vl {

// The first page of every session: name and password, the login result, the
// agent installer's download.
class TLoginForm : public TIWAppForm {
  public:
    explicit TLoginForm(TIWUserSession& session);

    void ButLoginClick();
    void URLDownloadClientClick();

    TIWEdit* EditLoginUserName = nullptr;
    TIWEdit* EditLoginPWD = nullptr;
    TIWLabel* LabelLoginMsg = nullptr;
    TIWLink* URLDownloadClient = nullptr;

  private:
    bool InstallerShipped() const;
    // False, with the page's message and a log line, for a browser address
    // that is no address.
    bool BrowserAddressRead(const std::string& name, const std::string& browser);
};

}  // namespace vl
