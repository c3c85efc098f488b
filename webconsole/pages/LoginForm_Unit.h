#pragma once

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
};

}  // namespace vl
