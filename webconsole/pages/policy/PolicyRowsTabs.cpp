// The rows tabs of the printer page keyed by the subject's ConfigID:
// 页眉与文字水印, 图像水印 and 省墨. Each edits its table's rows one at a time
// through a record navigator on a hidden grid; each post and delete is
// applied at once, and the tab's "保存" serves only the inherit rule.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "common/Wire.h"
#include "webconsole/pages/policy/PolicyPictures.h"
#include "webconsole/pages/policy/PolicyTabs.h"
#include "webconsole/pages/policy/PolicyValues.h"
#include "webconsole/toolkit/DBNavigator.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// Linear lookup in a fixed table. An unknown name throws logic_error, so a misspelt entry in
// NavigatorButtons fails when the tab is built.
TNavButton ButtonOf(const std::string& name) {
    static const std::pair<const char*, TNavButton> buttons[] = {
        {"first", TNavButton::nbFirst},   {"prior", TNavButton::nbPrior},
        {"next", TNavButton::nbNext},     {"last", TNavButton::nbLast},
        {"insert", TNavButton::nbInsert}, {"delete", TNavButton::nbDelete},
        {"edit", TNavButton::nbEdit},     {"post", TNavButton::nbPost},
        {"cancel", TNavButton::nbCancel},
    };
    for (const auto& [n, b] : buttons) {
        if (name == n) {
            return b;
        }
    }
    throw std::logic_error("no navigator button " + name);
}

class TMarkTab : public TPolicyTab {
  public:
    TMarkTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        AddNote(page);
        // Relies on the navigator name starting with "DBNavigator", as MarkTab builds it:
        // "DBNavigatorInkSave" gives "InkSave", and so "RegionInkSaveFields" and "DBGridInkSave".
        const std::string name = def.Navigator.substr(std::string("DBNavigator").size());
        Fields = Add<TIWRegion>(page, "Region" + name + "Fields");
        Fields->CssClass = "vl-fields";
        Rows = Add<TTIWDBAdvWebGrid>(page, "DBGrid" + name, Session());
        Rows->Visible = false;  // the navigator shows one row at a time
        Nav = Add<TIWDBNavigator>(page, def.Navigator, *Rows);
        Nav->CssClass = "vl-navigator";
        // Only the declared buttons show, in declared order.
        Nav->VisibleButtons.clear();
        for (const std::string& b : def.NavigatorButtons) {
            Nav->VisibleButtons.push_back(ButtonOf(b));
        }
        // Throwing here refuses the insert when there is no ConfigID; otherwise every new row gets
        // a fresh GUID key and the form's ConfigID.
        Nav->OnNewRow = [this](std::map<std::string, json>& row) {
            if (Form.ConfigID().empty()) {
                throw TPageError(NoConfigAlert());
            }
            row[Def.KeyField] = NewGuidString();
            row["ConfigID"] = Form.ConfigID();
        };
        Nav->BeforePost = [this](TGridPost& post) { CheckRow(post); };
    }

  protected:
    // The declared inputs bound to the navigator's row, each with its label.
    void AddInputs() {
        // Bound keeps the declared order, so CheckRow reports the first failing input as it
        // appears on the page.
        for (const TBoundInput& input : Def.Inputs) {
            auto* line = Add<TIWRegion>(Fields, "Region" + input.Control);
            line->CssClass = "vl-line";
            AddLabel(line, input.Label, input.Caption);
            TIWDBControl* control;
            if (input.Kind == TBoundKind::Memo) {
                control = Add<TIWDBMemo>(line, input.Control, *Nav, input.Field);
                control->CssClass = "vl-memo";
            } else {
                control = Add<TIWDBEdit>(line, input.Control, *Nav, input.Field);
                control->CssClass = "vl-input";
                // Every non-Memo kind gets this filter, including Text.
                control->KeyFilter = "digits";
            }
            control->Caption = input.Caption;
            Bound.push_back({control, input.Kind});
        }
    }

    // Every input must hold a text, numbers by the number grammar: the row
    // is not sent otherwise and stays in edit mode.
    virtual void CheckRow(TGridPost& post) {
        for (const auto& [control, kind] : Bound) {
            const std::string text = control->Text();
            // Whitespace alone counts as empty.
            if (Trim(text).empty()) {
                throw TPageError(control->Caption + "：不能为空");
            }
            if (kind == TBoundKind::WholeNumber || kind == TBoundKind::Spin) {
                const auto n = ParsePolicyWholeNumber(text);
                if (!n) {
                    throw TPageError(WholeNumberAlert(control->Caption));
                }
                // The parsed number replaces the typed text only for new rows or for fields the
                // post already sends, so an untouched field of an edited row is not added.
                if (post.IsNew || post.Values.count(control->DataField) != 0) {
                    post.Values[control->DataField] = *n;
                }
            }
        }
    }

    // Ignores io. Without a ConfigID it returns false without calling the server; otherwise the
    // config counts as its own when the rows view is non-empty.
    bool Load(TPolicyIO&) override {
        if (Form.ConfigID().empty()) {
            return false;
        }
        OpenRows();
        return !Rows->View().empty();
    }

    void AfterLoad() override {
        if (Subject().IsGroup()) {
            SaveButton->Visible = false;  // it serves only the inherit rule
        }
        // Runs for groups and single subjects alike; the save button may already be hidden above.
        if (Form.ConfigID().empty()) {
            // No ConfigID: no row can be keyed, so nothing here can be edited.
            Nav->Visible = false;
            for (TIWControl* c :
                 {static_cast<TIWControl*>(InheritBox), static_cast<TIWControl*>(SaveButton)}) {
                if (c != nullptr) {
                    c->Visible = false;
                }
            }
        }
    }

    bool SavesUnticked() const override { return false; }

    // The save carries only the inherit rule; row edits were applied on each post and delete.
    bool Save(TPolicyIO& io) override {
        if (Form.ConfigID().empty()) {
            throw TPageError(NoConfigAlert());
        }
        const bool ok = SaveTable(Form.ConfigID(), io.Inherit());
        if (ok) {
            OpenRows();  // the rows are gone on the server: show what is stored
        }
        return ok;
    }

    // Any row left in edit is cancelled before the grid reopens, so unposted changes are dropped.
    void OpenRows() {
        OutPutTable(Form.ConfigID());
        Nav->Cancel();
        Rows->Open(Def.ServerClass, Def.Provider);
    }

    virtual void OutPutTable(const std::string& configID) = 0;
    virtual bool SaveTable(const std::string& configID, bool inherit) = 0;

    // For example "省墨：找不到配置编号，不能设置。".
    std::string NoConfigAlert() const { return Def.Title + "：找不到配置编号，不能设置。"; }

    TIWRegion* Fields;
    TTIWDBAdvWebGrid* Rows;
    TIWDBNavigator* Nav;
    std::vector<std::pair<TIWDBControl*, TBoundKind>> Bound;
};

// 页眉与文字水印: text marks with placeholders.
class TPageMarkTab : public TMarkTab {
  public:
    // AddInputs must run before FindControl, which looks up the memo it creates. Each list item's
    // value is its index into PageMarkPlaceholders.
    TPageMarkTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TMarkTab(form, def, page) {
        AddInputs();
        text_ = dynamic_cast<TIWDBMemo*>(Form.FindControl("DBEdtPageMarkText"));
        placeholders_ = Add<TIWListBox>(Fields, "ListboxDispPageMark");
        placeholders_->CssClass = "vl-listbox";
        placeholders_->Rows = static_cast<int>(PageMarkPlaceholders().size());
        for (size_t i = 0; i < PageMarkPlaceholders().size(); ++i) {
            placeholders_->Items.push_back({PageMarkPlaceholders()[i].Caption, std::to_string(i)});
        }
        placeholders_->Visible = false;
        placeholders_->OnClick = [this](const std::string&) { AppendPlaceholder(); };
        // The list shows only while a row is in edit and hides after post, delete or cancel.
        Nav->AfterEdit = [this] { placeholders_->Visible = true; };
        Nav->AfterPost = Nav->AfterDelete =
            Nav->AfterCancel = [this] { placeholders_->Visible = false; };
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
    // The chosen entry's text at the end of the mark's text.
    void AppendPlaceholder() {
        // A negative index means nothing is selected and the text is left unchanged; the list's
        // value is cleared after each pick.
        const int i = placeholders_->ItemIndex();
        if (i >= 0) {
            text_->SetValue(text_->Text() + PageMarkPlaceholders()[static_cast<size_t>(i)].Code);
        }
        placeholders_->Value.clear();
    }

    TIWDBMemo* text_;
    TIWListBox* placeholders_;
};

// 图像水印: pictures stored exactly as uploaded, JPEG by content.
class TWaterMarkTab : public TMarkTab {
  public:
    TWaterMarkTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TMarkTab(form, def, page) {
        AddInputs();
        auto* line = Add<TIWRegion>(Fields, "RegionFilePickerWaterMark");
        line->CssClass = "vl-line";
        AddLabel(line, "LabelWaterMarkFile", "图像文件");
        file_ = Add<TIWFileField>(line, "IWFilePickerWaterMark");
        file_->MaxBytes = kWatermarkBytesLimit;
        file_->LimitText = kWatermarkRefused;
        file_->Accept = ".jpg,.jpeg";
        file_->Hint = kWatermarkRefused;
        auto* image = Add<TIWDBImage>(Fields, "DBImageWaterMark", *Nav, "BmpFile", Session());
        image->CssClass = "vl-watermark";
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    // The base checks run first. Then a new row must pass three checks in order: a chosen file,
    // the field's byte limit and CheckWatermark. Only then are the uploaded bytes stored,
    // Base64-encoded, in BmpFile.
    void CheckRow(TGridPost& post) override {
        TMarkTab::CheckRow(post);
        if (!post.IsNew) {
            return;  // editing a row never changes its picture
        }
        if (!file_->Chosen()) {
            throw TPageError("图像文件：请选择图像文件");
        }
        if (file_->TooLarge()) {
            throw TPageError(kWatermarkRefused);
        }
        // A refused picture is told why: its bytes, its pixels or its decode.
        const TWatermarkCheck check = CheckWatermark(file_->Bytes());
        if (!check.Stored()) {
            throw TPageError(WatermarkAlert(check));
        }
        post.Values["BmpFile"] = Base64Encode(file_->Bytes());
    }
    void OutPutTable(const std::string& configID) override {
        TWaterMarkClient(&Connection()).OutPutTable(configID);
    }
    bool SaveTable(const std::string& configID, bool inherit) override {
        return TWaterMarkClient(&Connection()).Save(configID, inherit);
    }

  private:
    TIWFileField* file_;
};

// 省墨: one row per configuration, with a preview of the ink value.
class TInkSaveTab : public TMarkTab {
  public:
    TInkSaveTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TMarkTab(form, def, page) {
        AddInputs();
        // Found after AddInputs created it.
        spin_ = dynamic_cast<TIWDBEdit*>(Form.FindControl("SpinEditInkSaveValue"));
        spin_->CssClass = "vl-input vl-spin";
        Nav->EditInsertsWhenEmpty = true;
        // The base handler is copied and called first, so a new row is keyed and refused without a
        // ConfigID exactly as before; only then does it get the value 20.
        auto newRow = Nav->OnNewRow;
        Nav->OnNewRow = [newRow](std::map<std::string, json>& row) {
            newRow(row);
            row["InkGrayValue"] = 20;
        };
        Nav->AfterEdit = [this] {
            // An empty value becomes 20 at the start of an edit, matching the default of new rows.
            if (Trim(spin_->Text()).empty()) {
                spin_->SetValue("20");
            }
            DrawPreview();
        };
        Nav->AfterPost = Nav->AfterDelete = Nav->AfterScroll = [this] { DrawPreview(); };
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
    // Draws the preview even when the config has no row of its own.
    bool Load(TPolicyIO& io) override {
        const bool own = TMarkTab::Load(io);
        DrawPreview();
        return own;
    }

  private:
    // The value being typed while a row is edited, else the row's.
    void DrawPreview() {
        // Text that does not parse gives 0, and so a white preview. Example: 20 gives alpha 204.
        const int value = ParsePolicyWholeNumber(spin_->Text()).value_or(0);
        preview_->Source = Session().AddResource({"", InkPreviewPng(InkAlpha(value)), ""});
    }

    TIWDBEdit* spin_;
    TIWImage* preview_;
};

}  // namespace

// These three functions fit the TPolicyBody shape the tab definitions name as PageMarkBody,
// WaterMarkBody and InkSaveBody.
std::unique_ptr<TPolicyTab> PageMarkBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                         TIWRegion* page) {
    return std::make_unique<TPageMarkTab>(form, def, page);
}

std::unique_ptr<TPolicyTab> WaterMarkBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                          TIWRegion* page) {
    return std::make_unique<TWaterMarkTab>(form, def, page);
}

std::unique_ptr<TPolicyTab> InkSaveBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                        TIWRegion* page) {
    return std::make_unique<TInkSaveTab>(form, def, page);
}

}  // namespace vl
