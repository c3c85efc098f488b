#pragma once

// The settings pages: the connected clients, the paper and document types,
// and the notification texts.

#include <functional>
#include <string>
#include <vector>

#include "webconsole/pages/DBGridFormBase_Unit.h"
#include "webconsole/toolkit/IWInputs.h"

namespace vl {

class TClientInfoForm : public TDBGridFormBase {
  public:
    explicit TClientInfoForm(TIWUserSession& session);
    void RefreshClientInfo();
    TIWTimer* IWTimer1 = nullptr;
};

// What a type page adds to its grid page: the key field, the name that may
// not be left empty, and a field that copies the name (the paper type's code).
struct TTypePageDecl {
    TGridPageDecl Page;
    const char* KeyField;
    const char* NameField;
    const char* CodeField;  // nullptr: none
};

// TPaperTypeForm and TFileTypeForm: one page, two declarations.
class TTypeListForm : public TDBGridFormBase {
  public:
    TTypeListForm(TIWUserSession& session, const TTypePageDecl& decl);

  protected:
    void OnPost(TGridPost& post) override;

  private:
    const TTypePageDecl& decl_;
};

const TTypePageDecl& PaperTypeDecl();
const TTypePageDecl& FileTypeDecl();

class TNotifyForm : public TFormBase {
  public:
    explicit TNotifyForm(TIWUserSession& session);
    void ButAddPrintEndClick() { AppendPlaceholder(*MemoPrintEnd); }
    void ButAddPrintErrorClick() { AppendPlaceholder(*MemoPrintError); }
    void ButNotifySaveClick();
    // The line of the chosen placeholder entry; none chosen: empty.
    std::string SelectedPlaceholderText() const;

    TIWRegion* IWRegion2 = nullptr;
    TIWLabel* TIWGradientLabel1 = nullptr;
    TIWCheckBox* CheckBoxEndNotify = nullptr;
    TIWMemo* MemoPrintEnd = nullptr;
    TIWButton* ButAddPrintEnd = nullptr;
    TIWCheckBox* CheckBoxErrorNotify = nullptr;
    TIWMemo* MemoPrintError = nullptr;
    TIWButton* ButAddPrintError = nullptr;
    TIWListBox* ListboxDisp = nullptr;
    TIWButton* ButNotifySave = nullptr;
    TIWLabel* LabelNote = nullptr;

  private:
    void AppendPlaceholder(TIWMemo& memo);
    TGridDataSet CDS_Notify;
};

// Notification texts are stored with CR LF between lines and no break at the
// end; either break is read.
std::string NotifyTextOfMemo(const std::string& memoText);
std::string MemoTextOfNotify(const std::string& stored);

}  // namespace vl
