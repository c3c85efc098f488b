// The tab bodies that hold rows: the fee tab's price grid, the exception
// lists of 限制用户, 限制打印机 and 限制文档类型, and the rows tabs.

#include <stdexcept>

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/policy/PolicyTabs.h"
#include "webconsole/pages/policy/PolicyValues.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/DBNavigator.h"
#include "webconsole/toolkit/GridDataSet.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// 计费: simple, area or advanced prices.
class TFeeTab : public TPolicyTab {
  public:
    // Builds the three mode lines with simple pricing ticked and filled with 0.2 and 0.5, the area
    // inputs empty and disabled, and the advanced grid hidden. After that, Mode is the only code
    // that changes which inputs are enabled and whether the grid shows.
    TFeeTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        // Each mode sits on its own region styled as one line, so a radio, its captions and its
        // inputs stay together.
        auto line = [&](const char* name) {
            auto* r = Add<TIWRegion>(page, name);
            r->CssClass = "vl-line";
            return r;
        };
        auto* simple = line("RegionSimpleFee");
        simple_ = AddRadio(simple, "RadioSimpleFee", "简单计费，灰色单价￥:", true);
        simpleGray_ = AddEdit(simple, "EditSimpleGrayFee", "0.2");
        AddLabel(simple, "IWLabel1", "彩色单价￥:");
        simpleColor_ = AddEdit(simple, "EditSimpleColorFee", "0.5");
        auto* area = line("RegionAreaFee");
        area_ = AddRadio(area, "RadioAreaFee",
                         "面积计费，按打印面积计算价格(平方分米) 灰色单价￥:", false);
        areaGray_ = AddEdit(area, "EditAreaGrayFee");
        AddLabel(area, "IWLabel2", "彩色单价￥:");
        areaColor_ = AddEdit(area, "EditAreaColorFee");
        // Disabled from the start because simple is the ticked mode; this is the same state
        // Mode(simple_) would give.
        areaGray_->Enabled = areaColor_->Enabled = false;
        adv_ = AddRadio(line("RegionAdvFeeChoice"), "RadioAdvFee",
                        "高级计费模式，每种纸张，色彩定义不同价格", false);
        LinkRadios({simple_, area_, adv_});
        // All four price inputs share the price styling and accept only numeric keys. The grid's
        // price cells get no such filter and depend on OnPost parsing instead.
        for (TPolicyEdit* e : {simpleGray_, simpleColor_, areaGray_, areaColor_}) {
            e->CssClass = "vl-input vl-price";
            e->KeyFilter = "number";
        }
        region_ = Add<TIWRegion>(page, "RegionAdvFee");
        region_->Visible = false;
        // The grid shows paper rows whose name and size columns are read-only; only the two price
        // columns get a text editor.
        items_ = Add<TTIWDBAdvWebGrid>(region_, "DBGridAdvFee", Session());
        items_->CssClass = "vl-grid-table vl-listgrid";
        items_->Ticks = false;
        items_->SortEnabled = false;
        items_->ApplyAtOnce = false;  // the prices go only into the fee item list
        using enum TColumnType;
        using enum TColumnAlign;
        items_->AddColumn("纸张类型", "PaperTypeName", ctNormal, taCenter, 20, TEditorKind::None);
        items_->AddColumn("宽度(mm)", "PaperWidth", ctNormal, taCenter, 19, TEditorKind::None);
        items_->AddColumn("高度(mm)", "PaperHeight", ctNormal, taCenter, 19, TEditorKind::None);
        // One column per price field, with the title picked by comparing the field name: GrayFee
        // gets the gray caption, ColorFee the colour caption.
        for (const char* field : {"GrayFee", "ColorFee"}) {
            TGridColumn& c =
                items_->AddColumn(std::string(field) == "GrayFee" ? "灰色单价(￥)" : "彩色单价(￥)",
                                  field, ctNormal, taCenter, 20, TEditorKind::Text);
            // A cell holding no number, such as a null price, shows as empty text; numbers go
            // through PriceText like the edits above.
            c.GetText = [](const json& v) {
                return v.is_number() ? PriceText(v.get<double>()) : "";
            };
        }
        // Remembers which row is in edit mode so Save can post it. A null row, passed when editing
        // ends, empties the key.
        items_->OnEditRow = [this](const TGridDataSet::Row* row) {
            editing_ = row == nullptr ? std::string() : row->Key;
        };
        // A price follows the number grammar; the shown text of an unchanged
        // price is never sent.
        items_->OnPost = [this](TGridPost& post) {
            // Only fields whose text was typed appear in post.Texts. Each is turned into a number
            // by PolicyAmount, with the column title as the caption for its message, and a parse
            // failure is rethrown as TPageError with the same text.
            for (auto& [field, text] : post.Texts) {
                try {
                    post.Values[field] =
                        PolicyAmount(text, field == "GrayFee" ? "灰色单价(￥)" : "彩色单价(￥)");
                } catch (const std::invalid_argument& e) {
                    throw TPageError(e.what());
                }
            }
        };
        // Clicking a radio calls its Choose method, which also refills that mode's default prices
        // or, for advanced, rebuilds the grid.
        simple_->OnClick = [this](const std::string&) { ChooseSimple(); };
        area_->OnClick = [this](const std::string&) { ChooseArea(); };
        adv_->OnClick = [this](const std::string&) { ChooseAdv(); };
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    // Asks the fee client for the subject's own configuration, and a false answer returns false at
    // once with every control untouched. A known mode ticks its radio and shows its two prices, or
    // for "Adv" loads the saved fee items. Any other mode string changes nothing but still returns
    // true.
    bool Load(TPolicyIO& io) override {
        std::string mode;
        double gray = 0, color = 0;
        const bool own =
            TConfigFeeClient(io.Caller()).OutPutConfigFee(io.ID(), io.ForWho(), mode, gray, color);
        if (!own) {
            return false;
        }
        if (mode == "Simple") {
            Mode(simple_);
            simpleGray_->Text = PriceText(gray);
            simpleColor_->Text = PriceText(color);
        } else if (mode == "Area") {
            Mode(area_);
            areaGray_->Text = PriceText(gray);
            areaColor_->Text = PriceText(color);
        } else if (mode == "Adv") {
            Mode(adv_);
            OpenItems("TConfigFee", "Dsp_ConfigFeeItem");
        }
        return true;
    }

    // Ticking the inherit box leaves the controls as they are; unticking starts the tab over in
    // simple mode with 0.2 and 0.5.
    void InheritClicked(bool ticked) override {
        if (ticked) {
            return;
        }
        ChooseSimple();
    }

    // When inheriting, mode and items stay empty and both prices stay 0, so the send carries the
    // inherit flag alone. Otherwise exactly one radio must be ticked: the bools add up, so none
    // ticked gives 0 and is refused.
    bool Save(TPolicyIO& io) override {
        std::string mode, items;
        double gray = 0, color = 0;
        if (!io.Inherit()) {
            const int ticked = simple_->Checked + area_->Checked + adv_->Checked;
            if (ticked != 1) {
                throw TPageError(InvalidChoice("计费模式"));
            }
            if (simple_->Checked) {
                mode = "Simple";
                // Prices are read from io by the edit's name, not from the edit objects.
                gray = io.Number("EditSimpleGrayFee");
                color = io.Number("EditSimpleColorFee");
            } else if (area_->Checked) {
                mode = "Area";
                gray = io.Number("EditAreaGrayFee");
                color = io.Number("EditAreaColorFee");
            } else {
                mode = "Adv";
                // A row still open in the grid is posted through the grid's own event first, so
                // its typed prices reach Items(); a price PolicyAmount rejects throws in OnPost.
                if (items_->Editing() && !editing_.empty()) {
                    items_->Event("post:" + editing_);  // a row in edit mode counts too
                    // If the grid is still editing after the post, the row was not taken, so Save
                    // returns false and no fee configuration is sent.
                    if (items_->Editing()) {
                        return false;
                    }
                }
                // Items() skips deleted rows, so the encoded list holds only live paper rows with
                // their prices.
                items = EncodeFeeItems(Items());
            }
        }
        // Mode, fee items, both prices and the inherit flag go out in one call, and its result is
        // Save's result.
        return TConfigFeeClient(io.Caller())
            .SaveConfigFee(io.ID(), io.ForWho(), mode, items, gray, color, io.Inherit());
    }

  private:
    // Ticks one mode; the inputs of the others are emptied and disabled.
    void Mode(TIWRadioButton* chosen) {
        // Only the chosen radio ends up checked, whatever the previous state.
        for (TIWRadioButton* r : {simple_, area_, adv_}) {
            r->Checked = r == chosen;
        }
        simpleGray_->Enabled = simpleColor_->Enabled = chosen == simple_;
        areaGray_->Enabled = areaColor_->Enabled = chosen == area_;
        // Emptying runs after the enabled flags are set, so only the inputs of unchosen modes lose
        // their text; for example, choosing area clears both simple prices.
        for (TIWEdit* e : {simpleGray_, simpleColor_, areaGray_, areaColor_}) {
            if (!e->Enabled) {
                e->Text.clear();
            }
        }
        // The fee grid is shown only in advanced mode.
        region_->Visible = chosen == adv_;
    }
    void ChooseSimple() {
        // Mode runs first, then the defaults are written over anything typed, so clicking the
        // simple radio again also resets its prices to 0.2 and 0.5.
        Mode(simple_);
        simpleGray_->Text = "0.2";
        simpleColor_->Text = "0.5";
    }
    void ChooseArea() {
        Mode(area_);
        areaGray_->Text = "0.2";
        areaColor_->Text = "0.5";
    }
    void ChooseAdv() {
        Mode(adv_);
        // The paper type table is produced on the server before the provider is opened, so the
        // grid is rebuilt from paper types, not from saved fee items.
        TPaperTypesClient(&Connection()).OutPutTable();
        OpenItems("TPaperTypes", "DSP_PaperTypes");
        // Every paper row starts at 0.2 gray and 0.5 colour, the same defaults the other modes
        // use.
        for (const auto& row : items_->DataSet.Rows()) {
            items_->DataSet.Edit(row.Key, {{"GrayFee", 0.2}, {"ColorFee", 0.5}});
        }
        items_->Changed();
    }
    // The rows held on the page in the order of their third field.
    void OpenItems(const std::string& serverClass, const std::string& provider) {
        // The opened rows are copied out and assigned back, so the grid holds its own reordered
        // copy. A dataset with fewer than three fields keeps the provider's order.
        items_->Open(serverClass, provider);
        std::vector<TDataPacket::Field> fields = items_->DataSet.Fields();
        std::vector<std::vector<json>> rows;
        for (const auto& row : items_->DataSet.Rows()) {
            rows.push_back(items_->DataSet.Values(row));
        }
        if (fields.size() >= 3) {
            std::vector<json> keys;
            for (const auto& r : rows) {
                keys.push_back(r[2]);
            }
            std::vector<std::vector<json>> sorted;
            // SortedOrder gives row indices ordered by the third field's values, compared by that
            // field's kind, and each row is moved into that order.
            for (size_t i : SortedOrder(keys, FieldKindOf(fields[2].Type), true)) {
                sorted.push_back(std::move(rows[i]));
            }
            rows = std::move(sorted);
        }
        items_->DataSet.Assign(std::move(fields), std::move(rows));
        items_->Changed();
        // Assign replaced every row, so a remembered edit key would name a row that is no longer
        // in edit mode.
        editing_.clear();
    }
    // Gives one fee item per live row: the paper type ID as text and both prices, where a missing
    // or non-numeric price counts as 0.0.
    std::vector<TFeeItem> Items() const {
        std::vector<TFeeItem> out;
        const TGridDataSet& data = items_->DataSet;
        for (const auto& row : data.Rows()) {
            if (row.Status == TGridDataSet::TStatus::Deleted) {
                continue;
            }
            auto price = [&](const char* field) {
                const json& v = data.Value(row, field);
                return v.is_number() ? v.get<double>() : 0.0;
            };
            out.push_back(
                {ValueText(data.Value(row, "PaperTypeID")), price("GrayFee"), price("ColorFee")});
        }
        return out;
    }

    TIWRadioButton *simple_, *area_, *adv_;
    TPolicyEdit *simpleGray_, *simpleColor_, *areaGray_, *areaColor_;
    TIWRegion* region_;
    TTIWDBAdvWebGrid* items_;
    std::string editing_;  // the key of the row in edit mode
};

// 监测端口: the printer's further port names, one grid row each, posted and
// deleted at once.
class TMonitorPortTab : public TPolicyTab {
  public:
    // Shows a note and one editable port column, and the navigator offers only insert and delete.
    // Each post is checked and completed before the row goes to the server.
    TMonitorPortTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        AddNote(page);
        grid_ = Add<TTIWDBAdvWebGrid>(page, def.RowsGrid, Session());
        grid_->CssClass = "vl-grid-table vl-listgrid";
        grid_->Ticks = false;
        grid_->RowSelect = true;
        grid_->AddColumn("端口名称", "PortName", TColumnType::ctNormal, TColumnAlign::taLeftJustify,
                         97, TEditorKind::Text);
        grid_->OnPost = [this](TGridPost& post) {
            auto name = post.Texts.find("PortName");
            // A new row must carry a port name, and any posted name must not be blank after
            // trimming. An existing row whose name was not typed has no PortName text and passes.
            if ((post.IsNew && name == post.Texts.end()) ||
                (name != post.Texts.end() && Trim(name->second).empty())) {
                throw TPageError("端口名称：不能为空");
            }
            // New rows get a fresh GUID as ID and the printer being edited as PrinterID.
            if (post.IsNew) {
                post.Values["ID"] = NewGuidString();
                post.Values["PrinterID"] = Subject().ID;
            }
        };
        nav_ = Add<TIWDBNavigator>(page, def.Navigator, *grid_);
        nav_->VisibleButtons = {TNavButton::nbInsert, TNavButton::nbDelete};
        nav_->OnNewRow = [](std::map<std::string, json>& row) { row["ID"] = NewGuidString(); };
        // A new port is typed in the grid's own new row. From the first
        // insert on, the page shows no row numbers (nor their links).
        nav_->AfterEdit = [this] {
            // The navigator's own edit is cancelled, and the grid appends its own new row, where
            // the name is typed.
            nav_->Cancel();
            grid_->RowNumbers = false;
            grid_->AppendRow();
        };
    }

  protected:
    bool Load(TPolicyIO& io) override {
        // The server builds the printer's monitor port table first; the grid then reads it through
        // the tab's declared class and provider.
        TPrintersClient(io.Caller()).OutPutTable_MonitorPort(io.ID());
        grid_->Open(Def.ServerClass, Def.Provider);
        return true;  // no inherit box
    }
    bool Save(TPolicyIO&) override { return false; }  // no "保存": rows go at once

  private:
    TTIWDBAdvWebGrid* grid_;
    TIWDBNavigator* nav_;
};

// The exception list of 限制用户, 限制打印机 and 限制文档类型: rows held on
// the page (never applied through a provider), added from a pick list of
// every entry not listed yet and sent by the tab's "保存" as an ID list.
class TListTab : public TPolicyTab {
  public:
    // L is a reference bound to *def.List, so the definition must have a list and must outlive the
    // tab.
    TListTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page), L(*def.List) {}

  protected:
    // The declared hooks read and send the rule and the rest; the list is
    // the body's.
    bool Load(TPolicyIO& io) override {
        // The base Load runs first because its result, whether the subject has its own settings,
        // decides whether LoadList reads the server list or starts empty.
        const bool own = TPolicyTab::Load(io);
        LoadList(own);
        return own;
    }
    bool Save(TPolicyIO& io) override {
        // The list keys are put on io before the base Save, which sends them together with the
        // rule.
        io.SetItems(Keys());
        return TPolicyTab::Save(io);
    }

    // The allow/deny pair the declaration names, linked.
    void AddRule(TIWControl* parent) {
        // The allow radio starts ticked and the deny radio does not.
        auto* allow = AddRadio(parent, Def.Rule.Allow, Def.Rule.AllowCaption, true);
        auto* deny = AddRadio(parent, Def.Rule.Deny, Def.Rule.DenyCaption, false);
        LinkRadios({allow, deny});
    }

    void AddList(TIWControl* parent) {
        // The list grid and the pick grid are built alike: ten rows, no data buttons, no applying
        // at once, and read-only columns from the list definition.
        auto grid = [&](TIWControl* in, const std::string& name) {
            auto* g = Add<TTIWDBAdvWebGrid>(in, name, Session());
            g->CssClass = "vl-grid-table vl-listgrid";
            g->RowCount = 10;
            g->DataButtons = false;
            g->ApplyAtOnce = false;
            for (const auto& c : L.Columns) {
                g->AddColumn(c.Title, c.Field, TColumnType::ctNormal,
                             c.Centre ? TColumnAlign::taCenter : TColumnAlign::taLeftJustify,
                             c.Width, TEditorKind::None);
            }
            return g;
        };
        list_ = grid(parent, L.Grid);
        auto* buttons = Add<TIWRegion>(parent, "Region" + L.AddButton);
        buttons->CssClass = "vl-line";
        AddButton(buttons, L.AddButton, "添加")->OnClick = [this](const std::string&) {
            ShowPick();
        };
        AddButton(buttons, L.DeleteButton, "删除")->OnClick = [this](const std::string&) {
            // Only ticked rows are deleted. Keys and Listed pass over deleted rows, so a removed
            // entry is neither saved nor kept out of the pick list.
            list_->DeleteTicked();
        };
        region_ = Add<TIWRegion>(parent, L.Region);
        region_->CssClass = "vl-pick";
        region_->Visible = false;
        pick_ = grid(region_, L.PickGrid);
        auto* pickButtons = Add<TIWRegion>(region_, "Region" + L.PickAdd);
        pickButtons->CssClass = "vl-line";
        AddButton(pickButtons, L.PickAdd, "添加")->OnClick = [this](const std::string&) { Pick(); };
        AddButton(pickButtons, L.PickCancel, "取消")->OnClick = [this](const std::string&) {
            region_->Visible = false;
            pickLoaded_ = false;  // the next "添加" reads every entry again
        };
    }

    // The subject's listed entries, or an empty list held on the page.
    void LoadList(bool own) {
        if (own) {
            list_->Open(L.ServerClass, L.Provider);
            return;
        }
        // Without own settings the list gets an empty dataset whose first field is the key, a
        // string of 50. A column marked Number becomes an integer field and any other a string of
        // 255, and these fields let Pick copy values in later.
        std::vector<TDataPacket::Field> fields = {{L.KeyField, "string", 50, true}};
        for (const auto& c : L.Columns) {
            fields.push_back({c.Field, c.Number ? "integer" : "string", c.Number ? 0 : 255, false});
        }
        list_->DataSet.Assign(std::move(fields), {});
        list_->Changed();
    }

    // The listed keys in list order, as the server takes them.
    std::string Keys() const {
        std::vector<std::string> keys;
        for (const auto& row : list_->DataSet.Rows()) {
            // Rows marked deleted stay in the dataset but are left out of the keys.
            if (row.Status != TGridDataSet::TStatus::Deleted) {
                keys.push_back(row.Key);
            }
        }
        return EncodeIdList(keys);
    }

  private:
    // Every entry, read without a condition, less those listed (ASCII case
    // ignored); entries picked stay out until "取消".
    void ShowPick() {
        // The entries are read only once, until "取消" resets pickLoaded_. Later "添加" clicks reuse
        // the pick grid, which has already lost the picked rows.
        if (!pickLoaded_) {
            // Any pick class other than TUsers or TPrinters reads the file types.
            if (L.PickClass == "TUsers") {
                // An empty condition asks for every entry.
                TUsersClient(&Connection()).OutPutTableQuery("");
            } else if (L.PickClass == "TPrinters") {
                TPrintersClient(&Connection()).OutPutTableQuery("");
            } else {
                TFileTypesClient(&Connection()).OutPutTableQuery("");
            }
            pick_->Open(L.PickClass, L.PickProvider);
            // Keys to drop are gathered first and deleted afterwards, so the rows are not changed
            // while they are being walked.
            std::vector<std::string> listed;
            for (const auto& row : pick_->DataSet.Rows()) {
                if (Listed(row.Key)) {
                    listed.push_back(row.Key);
                }
            }
            for (const auto& key : listed) {
                pick_->DataSet.Delete(key);
            }
            pick_->Changed();
            pickLoaded_ = true;
        }
        region_->Visible = true;
    }
    // Compares keys with ASCII case ignored, against live list rows only; for example, a pick key
    // "ab" counts as listed when the list holds "AB".
    bool Listed(const std::string& key) const {
        for (const auto& row : list_->DataSet.Rows()) {
            if (row.Status != TGridDataSet::TStatus::Deleted && SameTextAscii(row.Key, key)) {
                return true;
            }
        }
        return false;
    }
    // Exactly the ticked rows of the pick list move to the list.
    void Pick() {
        // A ticked key is skipped when its pick row is gone or the key is already listed, so the
        // same entry is never added twice.
        const auto& fields = list_->DataSet.Fields();
        for (const std::string& key : pick_->Ticked()) {
            const TGridDataSet::Row* row = pick_->DataSet.Find(key);
            if (row == nullptr || Listed(key)) {
                continue;
            }
            std::map<std::string, json> values;
            // Values are copied for every list field, and a list field the pick dataset lacks gets
            // null.
            for (const auto& f : fields) {
                values[f.Name] = pick_->DataSet.FieldIndex(f.Name) < 0
                                     ? json()
                                     : pick_->DataSet.Value(*row, f.Name);
            }
            list_->DataSet.Append(values);
            // The entry leaves the pick list at once, so it cannot be picked again before "取消".
            pick_->DataSet.Delete(key);
        }
        list_->Changed();
        pick_->Changed();
        region_->Visible = false;
    }

    const TExceptListDef& L;
    TTIWDBAdvWebGrid* list_ = nullptr;
    TTIWDBAdvWebGrid* pick_ = nullptr;
    TIWRegion* region_ = nullptr;
    bool pickLoaded_ = false;
};

// 限制用户 and 限制打印机: allow or deny everyone but the listed entries.
class TExceptListTab : public TListTab {
  public:
    // Lays out, in this order, the heading, the default rule line, the exception list, the inherit
    // box and the save button.
    TExceptListTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TListTab(form, def, page) {
        AddLabel(page, "GradientLabelPrinter", "打印机设置", "vl-heading");
        auto* rule = Add<TIWRegion>(page, "Region" + def.Rule.Allow);
        rule->CssClass = "vl-line";
        AddLabel(rule, "LabelDefaultMode", "默认情况");
        AddRule(rule);
        AddLabel(page, "LabelListPrinterExcept", "以下列表除外");
        AddList(page);
        AddInheritBox(page);
        AddSaveButton(page);
    }
};

// 限制文档类型: the rule over document types with its exception list, the
// limits of one job and the refused kinds of job.
class TFileTypeTab : public TListTab {
  public:
    // Lays out the rule and its exception list, then four one-line limits and three refusal
    // choices, each line a region with its label and control.
    TFileTypeTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TListTab(form, def, page) {
        AddLabel(page, "GradientLabelFileType", "文档类型设置", "vl-heading");
        auto* rule = Add<TIWRegion>(page, "RegionFileTypeRule");
        rule->CssClass = "vl-line";
        AddLabel(rule, "LabelDefaultMode1", "默认情况");
        AddRule(rule);
        AddLabel(page, "LabelListPrinterExcept1", "以下列表除外");
        AddList(page);
        // Builds one line of caption, edit with its starting text and description label, and
        // returns the edit.
        auto line = [&](const char* region, const char* label, const char* caption,
                        const char* edit, const char* text, const char* descName,
                        const char* desc) {
            auto* r = Add<TIWRegion>(page, region);
            r->CssClass = "vl-line";
            AddLabel(r, label, caption);
            auto* e = AddEdit(r, edit, text);
            AddLabel(r, descName, desc, "vl-desc");
            return e;
        };
        TPolicyEdit* pages = line("RegionFileTypeLimitPage", "LabelFileTypeLimitPage",
                                  "页数不得超过 ", "EditFileTypeLimitPage", "0",
                                  "LabelFileTypeLimitPageDesc", "(0 表示不限制最大打印页数) ");
        TPolicyEdit* cost = line("RegionFileTypeLimitFee", "LabelFileTypeLimitFee",
                                 "任务费用不得超过", "EditFileTypeLimitFee", "0",
                                 "LabelFileTypeLimitFeeDesc", " (0 表示不限制最大打印费用) ");
        line("RegionFileTypeLimitDocuName", "LabelFileTypeLimitDocuName",
             "文档名称不得包含以下关键字", "EditFileTypeLimitDocuName", "",
             "LabelFileTypeLimitDocuNameDesc",
             " (空值表示不对文档名称进行检查，多个以英文分号分隔) ");
        line("RegionFileTypeLimitPaperTypes", "LabelFileTypeLimitPaperTypes",
             "不得包含以下纸张类型", "EditFileTypeLimitPaperTypes", "",
             "LabelFileTypeLimitPaperTypesDesc",
             " (空值表示不对纸张类型进行检查，多个以英文分号分隔) ");
        // Only the page and fee limits can get the number key filter, and only when the definition
        // asks for it; the keyword and paper type inputs take semicolon-separated lists.
        if (def.FilterNumbers) {
            pages->KeyFilter = cost->KeyFilter = "number";
        }
        // Builds a captioned line holding a choice control filled from the given list.
        auto choice = [&](const char* region, const char* label, const char* caption,
                          const char* name, const std::vector<TPolicyChoice>& choices) {
            auto* r = Add<TIWRegion>(page, region);
            r->CssClass = "vl-line";
            AddLabel(r, label, caption);
            return AddChoices(r, name, choices);
        };
        choice("RegionFileTypeLimitColor", "LabelFileTypeLimitColor", "拒绝打印色彩",
               "CombFileTypeLimitColor", DenyColorChoices());
        choice("RegionFileTypeLimitOrientation", "LabelFileTypeLimitOrientation", "拒绝打印方向",
               "CombFileTypeLimitOrientation", DenyOrientationChoices());
        choice("RegionFileTypeLimitDuplex", "LabelFileTypeLimitDuplex", "拒绝打印单双面",
               "CombFileTypeLimitDuplex", DenyDuplexChoices());
        AddInheritBox(page);
        AddSaveButton(page);
    }
};

}  // namespace

// Each factory hands back a tab body that the caller owns through unique_ptr.
std::unique_ptr<TPolicyTab> FeeBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                    TIWRegion* page) {
    return std::make_unique<TFeeTab>(form, def, page);
}

std::unique_ptr<TPolicyTab> ExceptListBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                           TIWRegion* page) {
    return std::make_unique<TExceptListTab>(form, def, page);
}

std::unique_ptr<TPolicyTab> FileTypeBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                         TIWRegion* page) {
    return std::make_unique<TFileTypeTab>(form, def, page);
}

std::unique_ptr<TPolicyTab> MonitorPortBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                            TIWRegion* page) {
    return std::make_unique<TMonitorPortTab>(form, def, page);
}

}  // namespace vl
