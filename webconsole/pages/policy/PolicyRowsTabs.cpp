// The rows tabs of the printer page keyed by the subject's ConfigID:
// 页眉与文字水印, 图像水印 and 省墨. Each edits its table's rows one at a time
// through a record navigator; its "保存" serves only the inherit rule.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/policy/PolicyNavigator.h"
#include "webconsole/pages/policy/PolicyPictures.h"
#include "webconsole/pages/policy/PolicyTabs.h"
#include "webconsole/pages/policy/PolicyValues.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

class TMarkTab : public TPolicyTab {
  public:
    TMarkTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        auto* note = Add<TIWMemo>(page, def.NoteMemo);
        note->Lines = def.Note;
        note->CssClass = "vl-note";
        Fields = Add<TIWRegion>(page, "Region" + def.Navigator.substr(11) + "Fields");
        Fields->CssClass = "vl-fields";
        Nav = Add<TPolicyNavigator>(page, def.Navigator);
        Nav->CssClass = "vl-navigator";
        Nav->Buttons = def.NavigatorButtons;
        Nav->OnClick = [this](const std::string& button) { Nav->Click(button); };
        Nav->OnNewRow = [this](std::map<std::string, json>& row) {
            if (Form.ConfigID().empty()) {
                throw TPageError(NoConfigAlert());
            }
            row[Def.KeyField] = NewGuidString();
            row["ConfigID"] = Form.ConfigID();
        };
    }

  protected:
    // The bound inputs of the declaration, each with its label.
    void AddInputs() {
        for (const TBoundInput& input : Def.Inputs) {
            auto* line = Add<TIWRegion>(Fields, "Region" + input.Control);
            line->CssClass = "vl-line";
            AddLabel(line, input.Label, input.Caption);
            TIWControl* control;
            if (input.Kind == TBoundKind::Memo) {
                auto* memo = Add<TIWMemo>(line, input.Control);
                memo->ReadOnly = false;
                memo->CssClass = "vl-memo";
                control = memo;
            } else {
                control = AddEdit(line, input.Control);
            }
            control->Enabled = false;
            Nav->Inputs.push_back(
                {control, input.Field, input.Caption,
                 input.Kind != TBoundKind::Memo && input.Kind != TBoundKind::Text});
        }
    }

    bool Load() override {
        if (Form.ConfigID().empty()) {
            return false;
        }
        OutPutTable(Form.ConfigID());
        Nav->Open(Connection(), Def.ServerClass, Def.Provider, Session().Config().MaxRows);
        bool any = false;
        for (const auto& row : Nav->Data().Rows()) {
            any = any || row.Status != TGridDataSet::TStatus::Deleted;
        }
        return any;
    }

    void AfterLoad() override {
        if (Form.ConfigID().empty()) {
            // No ConfigID: no row can be keyed, so nothing here can be edited.
            Nav->Visible = false;
            if (InheritBox != nullptr) {
                InheritBox->Visible = false;
            }
            if (SaveButton != nullptr) {
                SaveButton->Visible = false;
            }
        }
    }

    bool SavesUnticked() const override { return false; }

    bool Save(bool inherit) override {
        if (Form.ConfigID().empty()) {
            throw TPageError(NoConfigAlert());
        }
        const bool ok = SaveTable(Form.ConfigID(), inherit);
        if (ok) {
            // The rows are gone on the server: show what is stored.
            Nav->Open(Connection(), Def.ServerClass, Def.Provider, Session().Config().MaxRows);
        }
        return ok;
    }

    virtual void OutPutTable(const std::string& configID) = 0;
    virtual bool SaveTable(const std::string& configID, bool inherit) = 0;

    std::string NoConfigAlert() const { return Def.Title + "：找不到配置编号，不能设置。"; }

    TIWRegion* Fields;
    TPolicyNavigator* Nav;
};

// 页眉与文字水印: text marks with placeholders.
class TPageMarkTab : public TMarkTab {
  public:
    TPageMarkTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TMarkTab(form, def, page) {
        AddInputs();
        text_ = dynamic_cast<TIWMemo*>(Form.FindControl("DBEdtPageMarkText"));
        placeholders_ = Add<TIWListbox>(Fields, "ListboxDispPageMark");
        placeholders_->CssClass = "vl-listbox";
        for (const auto& p : PageMarkPlaceholders()) {
            placeholders_->Items.push_back(p.Caption);
        }
        placeholders_->Visible = false;
        placeholders_->OnClick = [this](const std::string& arg) { AppendPlaceholder(arg); };
        Nav->OnRowShown = [this] {
            placeholders_->Visible = Nav->Mode() != TPolicyNavigator::TMode::Browse;
        };
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    void OutPutTable(const std::string& configID) override {
        TPageMarkClient(&Connection()).OutPutTable(configID);
    }
    bool SaveTable(const std::string& configID, bool inherit) override {
        return TPageMarkClient(&Connection()).Save(configID, inherit);
    }

  private:
    void AppendPlaceholder(const std::string& arg) {
        const auto& entries = PageMarkPlaceholders();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (arg == std::to_string(i)) {
                text_->Text += entries[i].Code;
                return;
            }
        }
        throw TPageError(InvalidChoice("显示文字"));
    }

    TIWMemo* text_;
    TIWListbox* placeholders_;
};

// 省墨: one row per configuration, with a preview of the ink value.
class TInkSaveTab : public TMarkTab {
  public:
    TInkSaveTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TMarkTab(form, def, page) {
        AddInputs();
        spin_ = dynamic_cast<TIWEdit*>(Form.FindControl("SpinEditInkSaveValue"));
        spin_->CssClass = "vl-input vl-spin";
        auto newRow = Nav->OnNewRow;
        Nav->OnNewRow = [newRow](std::map<std::string, json>& row) {
            newRow(row);
            row["InkGrayValue"] = 20;
        };
        Nav->OnRowShown = [this] {
            if (Nav->Mode() == TPolicyNavigator::TMode::Edit && Trim(spin_->Text).empty()) {
                spin_->Text = "20";
            }
            DrawPreview();
        };
        auto* show = AddButton(Fields, "ButDispPic", "查看效果");
        show->OnClick = [this](const std::string&) { DrawPreview(); };
        preview_ = Add<TIWImage>(Fields, "ImageInkSaveDemo");
        preview_->CssClass = "vl-preview";
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    void OutPutTable(const std::string& configID) override {
        TInkSaveClient(&Connection()).OutPutTable(configID);
    }
    bool SaveTable(const std::string& configID, bool inherit) override {
        return TInkSaveClient(&Connection()).Save(configID, inherit);
    }

  private:
    // The value typed while a row is edited, else the row's.
    void DrawPreview() {
        int value = 0;
        if (Nav->Mode() != TPolicyNavigator::TMode::Browse) {
            value = ParsePolicyWholeNumber(spin_->Text).value_or(0);
        } else if (const json v = Nav->Value("InkGrayValue"); v.is_number_integer()) {
            value = v.get<int>();
        }
        preview_->Source =
            Session().AddResource({"image/png", InkPreviewPng(InkAlpha(value)), {}, {}});
    }

    TIWEdit* spin_;
    TIWImage* preview_;
};

}  // namespace

std::unique_ptr<TPolicyTab> MakeRowsTab(TPolicyFormBase& form, const TPolicyTabDef& def,
                                        TIWRegion* page) {
    if (def.ServerClass == "TPageMark") {
        return std::make_unique<TPageMarkTab>(form, def, page);
    }
    if (def.ServerClass == "TInkSave") {
        return std::make_unique<TInkSaveTab>(form, def, page);
    }
    return nullptr;
}

}  // namespace vl
