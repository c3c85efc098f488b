#pragma once

// The policy page base and the two policy pages. A page is its subject plus
// the tabs registered for it (PolicyDefs.h); a tab of fields is built from
// its declaration here, a tab with a body by its builder (PolicyTabs.h). The
// inherit rule, the save's answer, the group adjustments and the reading of
// posted values by their fields' declarations are written here once for all.

#include <memory>
#include <string>
#include <vector>

#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/pages/policy/PolicyDefs.h"
#include "webconsole/toolkit/IWInputs.h"

namespace vl {

class TRemoteConnection;
class TRemoteCaller;
class TPolicyFormBase;

// A choice list whose event is refused when it names a value not offered.
class TPolicyComboBox : public TIWComboBox {
  public:
    using TIWComboBox::TIWComboBox;
    bool Accepts(const std::string& v) const override { return Offers(v); }
};

// A text field with the browser's key filter: "digits" or "number" (digits
// and one full stop, clearNoNum).
class TPolicyEdit : public TIWEdit {
  public:
    using TIWEdit::TIWEdit;
    std::string KeyFilter;

  protected:
    void RenderAttrs(THtml& html) const override;
};

// What a tab's load and save hooks use: the caller (the session's connection
// to the server), the subject, and the tab's declared fields. A posted value
// is read by its field's declaration: the number grammar and its bound, a
// choice among the declared codes; one that fails is a TPageError naming the
// field, so nothing is sent. With the inherit box ticked nothing is checked
// (the server deletes the subject's own setting).
class TPolicyIO {
  public:
    TPolicyIO(TPolicyTab& tab, bool inherit) : tab_(tab), inherit_(inherit) {}

    TRemoteCaller* Caller();
    // The same connection, for a hook that also reads a provider.
    TRemoteConnection& Connection();
    const TPolicySubject& Subject() const;
    const std::string& ID() const { return Subject().ID; }
    const std::string& ForWho() const { return Subject().ForWho; }
    bool Inherit() const { return inherit_; }

    // A number field; inheriting, the typed number when it reads, else
    // whenInheriting.
    double Number(const std::string& control, double whenInheriting = 0);
    bool Checked(const std::string& control);
    std::string Flag(const std::string& control) { return Checked(control) ? "Y" : "N"; }
    // A radio group's or choice list's code.
    std::string Choice(const std::string& control);
    std::string Text(const std::string& control);

    // A loaded number as shown (PlainNumber).
    void SetNumber(const std::string& control, double value);
    void SetChecked(const std::string& control, bool ticked);
    void SetFlag(const std::string& control, const std::string& flag) {
        SetChecked(control, flag == "Y");
    }
    // A code the field does not declare leaves the choice as it was.
    void SetChoice(const std::string& control, const std::string& code);
    void SetText(const std::string& control, const std::string& text);

    // The tab's allow/deny pair (TPolicyTabDef::Rule): "A" or "D"; neither
    // or both ticked is a forged post. Inheriting: "A".
    std::string Rule();
    void SetRule(const std::string& code);  // "A" allows, anything else denies
    // The item list a body holds, as the server takes it (set by the body
    // before the save hook runs).
    const std::string& Items() const { return items_; }
    void SetItems(std::string items) { items_ = std::move(items); }

  private:
    const TPolicyField& Field(const std::string& control) const;
    template <typename T>
    T* Control(const TPolicyField& field) const;

    TIWRadioButton* RuleRadio(const std::string& name) const;

    TPolicyTab& tab_;
    bool inherit_;
    std::string items_;
};

// One tab of a policy page, built from its declaration on its tab page.
class TPolicyTab {
  public:
    TPolicyTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page);
    virtual ~TPolicyTab() = default;
    TPolicyTab(const TPolicyTab&) = delete;
    TPolicyTab& operator=(const TPolicyTab&) = delete;

    const TPolicyTabDef& Def;
    TIWRegion* const Page;
    TIWCheckBox* InheritBox = nullptr;
    TIWButton* SaveButton = nullptr;

    // Loads the subject's setting, then sets the inherit box by the answer.
    void LoadTab();
    // Ticks or unticks the inherit box and locks or frees what it locks.
    void SetInherit(bool ticked);
    // Whether the tab's save sends IsInherit true: only a shown, ticked box.
    bool Inheriting() const;

  protected:
    friend class TPolicyIO;
    // Reads the subject's setting; answers whether the subject has its own.
    // The declared load hook unless the body has its own.
    virtual bool Load(TPolicyIO& io);
    // Sends the setting (checked first: TPageError refuses it, nothing is
    // sent); answers the server's answer. The declared save hook unless the
    // body has its own.
    virtual bool Save(TPolicyIO& io);
    // After the load and the inherit box were set.
    virtual void AfterLoad() {}
    // What a click of the inherit box does besides the locks.
    virtual void InheritClicked(bool /*ticked*/) {}
    // Whether "保存" sends anything (the mark tabs: only with the box ticked).
    virtual bool SavesUnticked() const { return true; }

    // The declared inherit box and "保存", where the tab's body puts them.
    void AddInheritBox(TIWControl* parent);
    void AddSaveButton(TIWControl* parent);
    template <typename T, typename... Args>
    T* Add(TIWControl* parent, std::string name, Args&&... args);
    // A declared field's controls (its label, its box of choices).
    void AddField(TIWControl* parent, const TPolicyField& field);
    // The declared read-only note.
    TIWMemo* AddNote(TIWControl* parent);
    TIWLabel* AddLabel(TIWControl* parent, std::string name, std::string caption,
                       std::string css = "vl-label");
    TIWButton* AddButton(TIWControl* parent, std::string name, std::string caption);
    TPolicyEdit* AddEdit(TIWControl* parent, std::string name, std::string text = {});
    TIWCheckBox* AddCheckBox(TIWControl* parent, std::string name, std::string caption,
                             bool checked);
    TIWRadioButton* AddRadio(TIWControl* parent, std::string name, std::string caption,
                             bool checked);
    TIWComboBox* AddChoices(TIWControl* parent, std::string name,
                            const std::vector<TPolicyChoice>& choices);

    const TPolicySubject& Subject() const;
    TRemoteConnection& Connection();
    TIWUserSession& Session();
    TPolicyFormBase& Form;
};

class TPolicyFormBase : public TFormBase {
  public:
    TPolicyFormBase(TIWUserSession& session, const TPolicyPageDef& def, TPolicySubject subject);

    const TPolicyPageDef& Def;
    const TPolicySubject& Subject() const { return subject_; }
    // The subject's ConfigID (printer page; empty until fetched).
    const std::string& ConfigID() const { return configID_; }
    TPolicyTab* Tab(const std::string& page) const;

    TIWLabel* LabelDisp = nullptr;
    TIWTabControl* TabControl = nullptr;
    TIWMemo* MemoPrompt = nullptr;

    TRemoteConnection& Connection();
    TIWUserSession& PageSession();

  protected:
    // Builds the declared tabs (a group page leaves out tabs for printers
    // only), applies the group adjustments, loads in the declared order.
    void BuildTabs();
    // What a page does before a tab loads (the printer page fetches its
    // ConfigID before the first tab keyed by it).
    virtual void BeforeLoad(TPolicyTab& /*tab*/) {}
    std::string configID_;

  private:
    TPolicySubject subject_;
    std::vector<std::unique_ptr<TPolicyTab>> tabs_;
};

template <typename T, typename... Args>
T* TPolicyTab::Add(TIWControl* parent, std::string name, Args&&... args) {
    return Form.Add<T>(parent, std::move(name), std::forward<Args>(args)...);
}

class TPrinterSetupForm : public TPolicyFormBase {
  public:
    TPrinterSetupForm(TIWUserSession& session, TPolicySubject subject);
    TIWLabel* LabelDispPrinterName = nullptr;

  protected:
    void BeforeLoad(TPolicyTab& tab) override;

  private:
    bool configFetched_ = false;
};

class TUserSetupForm : public TPolicyFormBase {
  public:
    TUserSetupForm(TIWUserSession& session, TPolicySubject subject);
    TIWLabel* LabelDispUserName = nullptr;
};

}  // namespace vl
