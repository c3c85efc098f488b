#pragma once

// The administrator accounts: the list, the add page and the password page.

#include <string>

#include "webconsole/pages/DBGridFormBase_Unit.h"

namespace vl {

class TAdminsForm : public TDBGridFormBase {
  public:
    explicit TAdminsForm(TIWUserSession& session);
    // Deletes the ticked accounts, never this session's own.
    void ButDelClick();
    void ButAddClick();
    // Opens the password page for the one ticked account.
    void ButChangePWDClick();
    TIWButton* ButAdd = nullptr;
    TIWButton* ButChangePWD = nullptr;

  protected:
    void OnPost(TGridPost& post) override;
};

// The labelled edits and buttons both plain pages show.
class TAdminsEditForm : public TFormBase {
  protected:
    TAdminsEditForm(TIWUserSession& session, std::string name);
    TIWEdit* AddEdit(const std::string& name, const std::string& caption, bool password);
    void AddButtons();
    virtual void ButOKClick() = 0;
    void ButCancelClick();

  public:
    TIWRegion* IWRegion2 = nullptr;
    TIWButton* ButOK = nullptr;
    TIWButton* ButCancel = nullptr;
    TIWLabel* LabelMsg = nullptr;
};

class TAdminsAddForm : public TAdminsEditForm {
  public:
    explicit TAdminsAddForm(TIWUserSession& session);
    void ButOKClick() override;
    TIWEdit* EditLoginName = nullptr;
    TIWEdit* EditPWD = nullptr;
    TIWEdit* EditAgainPWD = nullptr;
    TIWEdit* EditRealName = nullptr;
};

class TAdminsChangePWDForm : public TAdminsEditForm {
  public:
    // adminName: the account chosen on the list; the page holds it, the
    // read-only field only shows it.
    TAdminsChangePWDForm(TIWUserSession& session, std::string adminName);
    void ButOKClick() override;
    TIWEdit* EditLoginName = nullptr;
    TIWEdit* EditOldPWD = nullptr;
    TIWEdit* EditNewPWD = nullptr;
    TIWEdit* EditAgainPWD = nullptr;

  private:
    std::string adminName_;
};

}  // namespace vl
