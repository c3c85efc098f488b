/*
 * Builds a policy page's tabs from their declarations, loads them in declared order and carries
 * posted values between controls and the load and save hooks. TPolicyIO turns a control name into
 * its declared field, then into the live control found on the form, and checks a read value
 * against the declaration unless the tab inherits. Each TPolicyTab holds references to its
 * declaration and its form. Its inherit box and save button route clicks into SetInherit and Save.
 * The base constructor builds only the frame: a page calls BuildTabs afterwards, which validates
 * the load order, creates the tabs, then runs BeforeLoad and LoadTab for each one in order.
 */
#include "webconsole/pages/policy/PolicyForm.h"

#include <stdexcept>

#include "client/ServerProxyClass.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/policy/PolicyValues.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// A tab of its declared fields alone: its heading, the fields in order, the
// inherit box and "保存"; its load and save are the declared hooks.
class TFieldsTab : public TPolicyTab {
  public:
    // Adds the controls in display order: the heading if declared, the fields, the inherit box
    // only when one is named, then the save button. A tab without a box can never be Inheriting.
    TFieldsTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        if (!def.Heading.empty()) {
            AddLabel(page, def.Heading, def.HeadingCaption, "vl-heading");
        }
        for (const TPolicyField& field : def.Fields) {
            AddField(page, field);
        }
        if (!def.InheritBox.empty()) {
            AddInheritBox(page);
        }
        AddSaveButton(page);
    }
};

}  // namespace

// Points at the same connection that Connection returns.
TRemoteCaller* TPolicyIO::Caller() {
    return &tab_.Connection();
}

TRemoteConnection& TPolicyIO::Connection() {
    return tab_.Connection();
}

const TPolicySubject& TPolicyIO::Subject() const {
    return tab_.Subject();
}

// A name the tab does not declare is a logic_error, a page definition mistake rather than an alert
// to the user; the first declared match wins.
const TPolicyField& TPolicyIO::Field(const std::string& control) const {
    for (const TPolicyField& f : tab_.Def.Fields) {
        if (f.Control == control) {
            return f;
        }
    }
    throw std::logic_error(tab_.Def.Page + " declares no field " + control);
}

// The dynamic_cast rejects both a missing control and a control of another kind under the field's
// name.
template <typename T>
T* TPolicyIO::Control(const TPolicyField& field) const {
    auto* c = dynamic_cast<T*>(tab_.Form.FindControl(field.Control));
    if (c == nullptr) {
        throw std::logic_error("no control of its kind for the field " + field.Control);
    }
    return c;
}

// Inheriting, nothing is checked: unreadable text falls back to whenInheriting, so an empty edit
// with the default gives 0. Otherwise a whole-number field that fails raises WholeNumberAlert. An
// amount's invalid_argument from PolicyAmount is rethrown as a TPageError with the same message,
// so the save stops before sending.
double TPolicyIO::Number(const std::string& control, double whenInheriting) {
    const TPolicyField& f = Field(control);
    const std::string& text = Control<TIWEdit>(f)->Text;
    if (inherit_) {
        return ParsePolicyNumber(text).value_or(whenInheriting);
    }
    if (f.Grammar == TNumberGrammar::WholeNumber) {
        const auto n = ParsePolicyWholeNumber(text);
        if (!n) {
            throw TPageError(WholeNumberAlert(f.Caption));
        }
        return *n;
    }
    try {
        return PolicyAmount(text, f.Caption);
    } catch (const std::invalid_argument& e) {
        throw TPageError(e.what());
    }
}

bool TPolicyIO::Checked(const std::string& control) {
    return Control<TIWCheckBox>(Field(control))->Checked;
}

// A Radio field reads its radio group and every other kind reads a combo box. Asking for a Check
// field therefore throws the logic_error from Control.
std::string TPolicyIO::Choice(const std::string& control) {
    const TPolicyField& f = Field(control);
    const std::string value = f.Kind == TPolicyField::TKind::Radio
                                  ? Control<TIWRadioGroup>(f)->Value
                                  : Control<TIWComboBox>(f)->Value;
    // The declared-code check is skipped while inheriting, so any posted value passes through.
    if (!inherit_ && ChoicePosition(f.Choices, value) < 0) {
        throw TPageError(InvalidChoice(f.Caption));
    }
    return value;
}

std::string TPolicyIO::Text(const std::string& control) {
    return Control<TIWEdit>(Field(control))->Text;
}

void TPolicyIO::SetNumber(const std::string& control, double value) {
    Control<TIWEdit>(Field(control))->Text = PlainNumber(value);
}

void TPolicyIO::SetChecked(const std::string& control, bool ticked) {
    Control<TIWCheckBox>(Field(control))->Checked = ticked;
}

// An undeclared code returns silently, so the control keeps its value, for instance the first code
// it was built with.
void TPolicyIO::SetChoice(const std::string& control, const std::string& code) {
    const TPolicyField& f = Field(control);
    if (ChoicePosition(f.Choices, code) < 0) {
        return;
    }
    if (f.Kind == TPolicyField::TKind::Radio) {
        Control<TIWRadioGroup>(f)->Value = code;
    } else {
        Control<TIWComboBox>(f)->Value = code;
    }
}

void TPolicyIO::SetText(const std::string& control, const std::string& text) {
    Control<TIWEdit>(Field(control))->Text = text;
}

TIWRadioButton* TPolicyIO::RuleRadio(const std::string& name) const {
    auto* radio = dynamic_cast<TIWRadioButton*>(tab_.Form.FindControl(name));
    if (radio == nullptr) {
        throw std::logic_error(tab_.Def.Page + " has no rule radio " + name);
    }
    return radio;
}

// Inheriting answers "A" without reading the radios. Otherwise equal states of the two radios,
// both ticked or neither, raise the alert named by Rule.Caption.
std::string TPolicyIO::Rule() {
    if (inherit_) {
        return "A";
    }
    const bool allow = RuleRadio(tab_.Def.Rule.Allow)->Checked;
    if (allow == RuleRadio(tab_.Def.Rule.Deny)->Checked) {
        throw TPageError(InvalidChoice(tab_.Def.Rule.Caption));
    }
    return allow ? "A" : "D";
}

// Any code other than "A", the empty one included, ticks the Deny radio.
void TPolicyIO::SetRule(const std::string& code) {
    RuleRadio(code == "A" ? tab_.Def.Rule.Allow : tab_.Def.Rule.Deny)->Check();
}

TPolicyTab::TPolicyTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
    : Def(def), Page(page), Form(form) {}

void TPolicyTab::AddInheritBox(TIWControl* parent) {
    // The box is created unticked; LoadTab ticks it after the load when the subject has no setting
    // of its own.
    InheritBox = AddCheckBox(parent, Def.InheritBox, "继承设置", false);
    InheritBox->CssClass = "vl-check vl-inherit";
    // The box's new state came with the click.
    InheritBox->OnClick = [this](const std::string&) {
        SetInherit(InheritBox->Checked);
        InheritClicked(InheritBox->Checked);
    };
}

void TPolicyTab::AddSaveButton(TIWControl* parent) {
    SaveButton = AddButton(parent, Def.SaveButton, "保存");
    SaveButton->CssClass = "vl-button vl-save";
    // Whether the tab inherits is decided at the click. When it does not and SavesUnticked is
    // false, the handler returns with no alert and nothing sent. A TPageError from reading a value
    // leaves the Alert here unset.
    SaveButton->OnClick = [this](const std::string&) {
        const bool inherit = Inheriting();
        if (!inherit && !SavesUnticked()) {
            return;
        }
        TPolicyIO io(*this, inherit);
        Session().Answer().Alert = Save(io) ? "更新成功" : "更新失败";
    };
}

// A tab with neither a declared hook nor a body override is a page definition mistake.
bool TPolicyTab::Load(TPolicyIO& io) {
    if (!Def.Load) {
        throw std::logic_error(Def.Page + " has no load");
    }
    return Def.Load(io);
}

bool TPolicyTab::Save(TPolicyIO& io) {
    if (!Def.Save) {
        throw std::logic_error(Def.Page + " has no save");
    }
    return Def.Save(io);
}

// Loads through a non-inheriting TPolicyIO, and the load's answer decides the box. A ticked result
// runs SetInherit then InheritClicked, the same order as a click. An unticked result leaves the
// box as created. AfterLoad runs whether or not the tab has a box.
void TPolicyTab::LoadTab() {
    TPolicyIO io(*this, false);
    const TInheritState state = InheritAfterLoad(Subject(), Load(io));
    if (InheritBox != nullptr) {
        InheritBox->Visible = state.BoxShown;
        if (state.Ticked) {
            SetInherit(true);
            InheritClicked(true);
        }
    }
    AfterLoad();
}

// Needs InheritBox to be set. Every name it locks must exist on the form or a logic_error is
// thrown. Enabled and Visible are set to the opposite of ticked, so unticking frees exactly what
// ticking locked.
void TPolicyTab::SetInherit(bool ticked) {
    InheritBox->Checked = ticked;
    auto control = [this](const std::string& name) {
        TIWControl* c = Form.FindControl(name);
        if (c == nullptr) {
            throw std::logic_error("the inherit box locks no control named " + name);
        }
        return c;
    };
    for (const auto& name : Def.InheritDisables) {
        control(name)->Enabled = !ticked;
    }
    for (const auto& name : Def.InheritHides) {
        control(name)->Visible = !ticked;
    }
}

// A hidden box, as on a group page, never counts even if it was left checked.
bool TPolicyTab::Inheriting() const {
    return InheritBox != nullptr && InheritBox->Visible && InheritBox->Checked;
}

void TPolicyTab::AddField(TIWControl* parent, const TPolicyField& field) {
    using enum TPolicyField::TKind;
    // A Radio field shows its caption as the legend of its region instead of a separate label.
    if (!field.Label.empty() && field.Kind != Radio) {
        AddLabel(parent, field.Label, field.Caption);
    }
    switch (field.Kind) {
        case Check:
            AddCheckBox(parent, field.Control, field.Caption, field.Ticked);
            break;
        case Number:
            // Amount fields get the "number" filter and whole numbers "digits"; TPolicyEdit
            // renders the filter as data-vl-keys.
            AddEdit(parent, field.Control)->KeyFilter =
                field.Grammar == TNumberGrammar::Amount ? "number" : "digits";
            break;
        case Text:
            AddEdit(parent, field.Control);
            break;
        case Choice:
            AddChoices(parent, field.Control, field.Choices);
            break;
        case Radio: {
            // RadioGroupX sits in RegionX under its legend LabelX.
            std::string part = field.Control;
            // "RadioGroupQuota" gives "RegionQuota" and "LabelQuota"; a name without the prefix is
            // kept whole, so "Mode" gives "RegionMode".
            if (part.starts_with("RadioGroup")) {
                part.erase(0, std::string("RadioGroup").size());
            }
            auto* box = Add<TIWRegion>(parent, "Region" + part);
            box->CssClass = "vl-radiogroup";
            AddLabel(box, "Label" + part, field.Caption, "vl-legend");
            auto* group = Add<TIWRadioGroup>(box, field.Control);
            for (const auto& c : field.Choices) {
                group->Items.push_back({c.Caption, c.Code});
            }
            // The group starts on the first declared code, or on an empty value when no choices
            // are declared.
            group->Value = field.Choices.empty() ? std::string() : field.Choices.front().Code;
            break;
        }
    }
}

TIWMemo* TPolicyTab::AddNote(TIWControl* parent) {
    auto* note = Add<TIWMemo>(parent, Def.NoteMemo);
    note->Lines = Def.Note;
    note->ReadOnly = true;
    note->CssClass = "vl-note";
    return note;
}

TIWLabel* TPolicyTab::AddLabel(TIWControl* parent, std::string name, std::string caption,
                               std::string css) {
    auto* label = Add<TIWLabel>(parent, std::move(name));
    label->Caption = std::move(caption);
    label->CssClass = std::move(css);
    return label;
}

TIWButton* TPolicyTab::AddButton(TIWControl* parent, std::string name, std::string caption) {
    auto* button = Add<TIWButton>(parent, std::move(name));
    button->Caption = std::move(caption);
    button->CssClass = "vl-button";
    return button;
}

TPolicyEdit* TPolicyTab::AddEdit(TIWControl* parent, std::string name, std::string text) {
    auto* edit = Add<TPolicyEdit>(parent, std::move(name));
    edit->Text = std::move(text);
    edit->CssClass = "vl-input";
    return edit;
}

void TPolicyEdit::RenderAttrs(THtml& html) const {
    TIWEdit::RenderAttrs(html);
    // Without a filter no attribute is written, so a Text field renders as a plain edit.
    if (!KeyFilter.empty()) {
        html.Attr("data-vl-keys", KeyFilter);
    }
}

TIWCheckBox* TPolicyTab::AddCheckBox(TIWControl* parent, std::string name, std::string caption,
                                     bool checked) {
    auto* box = Add<TIWCheckBox>(parent, std::move(name));
    box->Caption = std::move(caption);
    box->Checked = checked;
    return box;
}

TIWRadioButton* TPolicyTab::AddRadio(TIWControl* parent, std::string name, std::string caption,
                                     bool checked) {
    auto* radio = Add<TIWRadioButton>(parent, std::move(name));
    radio->Caption = std::move(caption);
    radio->Checked = checked;
    return radio;
}

TIWComboBox* TPolicyTab::AddChoices(TIWControl* parent, std::string name,
                                    const std::vector<TPolicyChoice>& choices) {
    auto* combo = Add<TPolicyComboBox>(parent, std::move(name));
    for (const auto& c : choices) {
        combo->Items.push_back({c.Caption, c.Code});
    }
    // Like a radio group, the list starts on its first code, or on an empty value when there are
    // no choices.
    combo->Value = choices.empty() ? std::string() : choices.front().Code;
    combo->CssClass = "vl-choice";
    return combo;
}

const TPolicySubject& TPolicyTab::Subject() const {
    return Form.Subject();
}

TRemoteConnection& TPolicyTab::Connection() {
    return Form.Connection();
}

TIWUserSession& TPolicyTab::Session() {
    return Form.PageSession();
}

TPolicyFormBase::TPolicyFormBase(TIWUserSession& session, const TPolicyPageDef& def,
                                 TPolicySubject subject)
    : TFormBase(session, def.Name), Def(def), subject_(std::move(subject)) {
    Title = "Vellumark - " + def.Title;
    LabelDisp = Add<TIWLabel>(Content, def.SubjectLabel);
    LabelDisp->CssClass = "vl-caption vl-subject";
    LabelDisp->Caption = subject_.Name;
    TabControl = Add<TIWTabControl>(Content, def.TabControl);
    TabControl->CssClass = "vl-tabs vl-policytabs";
    MemoPrompt = Add<TIWMemo>(Content, "MemoPrompt");
    MemoPrompt->Lines = def.Prompt;
    MemoPrompt->ReadOnly = true;
    MemoPrompt->CssClass = "vl-note vl-prompt";
}

TIWUserSession& TPolicyFormBase::PageSession() {
    return Session;
}

TRemoteConnection& TPolicyFormBase::Connection() {
    return Session.Connection();
}

// Returns the first tab on that page, or null when none was built, as for a printer-only tab on a
// group page.
TPolicyTab* TPolicyFormBase::Tab(const std::string& page) const {
    for (const auto& tab : tabs_) {
        if (tab->Def.Page == page) {
            return tab.get();
        }
    }
    return nullptr;
}

void TPolicyFormBase::BuildTabs() {
    // A tab missing from the load order would never load.
    if (const auto faults = LoadOrderFaults(Def); !faults.empty()) {
        throw std::logic_error(faults.front());
    }
    const bool group = subject_.IsGroup();
    for (const TPolicyTabDef& def : Def.Tabs) {
        if (group && !def.GroupsToo) {
            continue;  // a group page has no such tab at all
        }
        auto* page = TabControl->AddPage(def.Page, def.Title);
        // Each tab keeps a reference to its entry in Def.Tabs, so the page declaration must
        // outlive the form.
        tabs_.push_back(def.Body ? def.Body(*this, def, page)
                                 : std::make_unique<TFieldsTab>(*this, def, page));
    }
    TabControl->ActivePage = 0;
    // A group page hides the prompt memo.
    if (group) {
        MemoPrompt->Visible = false;
    }
    for (const std::string& page : Def.LoadOrder) {
        // A load-order page that was skipped for a group finds no tab and is passed over.
        // BeforeLoad runs right before each tab's LoadTab, so a page can fetch what that tab needs
        // first.
        if (TPolicyTab* tab = Tab(page)) {
            BeforeLoad(*tab);
            tab->LoadTab();
        }
    }
}

}  // namespace vl
