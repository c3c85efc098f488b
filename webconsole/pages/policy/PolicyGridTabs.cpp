// The tab types that hold rows: the fee tab's price grid, the exception
// lists of 限制用户, 限制打印机 and 限制文档类型, and the rows tabs.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/GridDataSet.h"
#include "webconsole/ServerController.h"
#include "webconsole/UserSessionUnit.h"
#include "webconsole/pages/policy/PolicyTabs.h"
#include "webconsole/pages/policy/PolicyValues.h"

namespace vl {

namespace {

// 计费: simple, area or advanced prices.
class TFeeTab : public TPolicyTab {
  public:
    TFeeTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        auto line = [&](const char* name) {
            auto* r = Add<TIWRegion>(page, name);
            r->CssClass = "vl-line";
            return r;
        };
        auto* simple = line("RegionSimpleFee");
        simple_ = AddRadio(simple, "RadioSimpleFee", "Fee", "简单计费，灰色单价￥:", true);
        simpleGray_ = AddEdit(simple, "EditSimpleGrayFee", "0.2");
        AddLabel(simple, "IWLabel1", "彩色单价￥:");
        simpleColor_ = AddEdit(simple, "EditSimpleColorFee", "0.5");
        auto* area = line("RegionAreaFee");
        area_ = AddRadio(area, "RadioAreaFee", "Fee",
                         "面积计费，按打印面积计算价格(平方分米) 灰色单价￥:", false);
        areaGray_ = AddEdit(area, "EditAreaGrayFee");
        AddLabel(area, "IWLabel2", "彩色单价￥:");
        areaColor_ = AddEdit(area, "EditAreaColorFee");
        areaGray_->Enabled = areaColor_->Enabled = false;
        adv_ = AddRadio(line("RegionAdvFeeChoice"), "RadioAdvFee", "Fee",
                        "高级计费模式，每种纸张，色彩定义不同价格", false);
        for (TIWEdit* e : {simpleGray_, simpleColor_, areaGray_, areaColor_}) {
            e->CssClass = "vl-input vl-price";
        }
        region_ = Add<TIWRegion>(page, "RegionAdvFee");
        region_->Visible = false;
        simple_->OnClick = [this](const std::string&) { ChooseSimple(); };
        area_->OnClick = [this](const std::string&) { ChooseArea(); };
        adv_->OnClick = [this](const std::string&) { ChooseAdv(); };
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    bool Load() override {
        std::string mode;
        double gray = 0, color = 0;
        const bool own = TConfigFeeClient(&Connection())
                             .OutPutConfigFee(Subject().ID, Subject().ForWho, mode, gray, color);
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

    void InheritClicked(bool ticked) override {
        if (ticked) {
            return;
        }
        ChooseSimple();
    }

    bool Save(bool inherit) override {
        std::string mode, items;
        double gray = 0, color = 0;
        if (!inherit) {
            const int ticked = simple_->Checked + area_->Checked + adv_->Checked;
            if (ticked != 1) {
                throw TPageError(InvalidChoice("计费模式"));
            }
            if (simple_->Checked) {
                mode = "Simple";
                gray = PolicyNumberOf(simpleGray_, "简单计费 灰色单价");
                color = PolicyNumberOf(simpleColor_, "简单计费 彩色单价");
            } else if (area_->Checked) {
                mode = "Area";
                gray = PolicyNumberOf(areaGray_, "面积计费 灰色单价");
                color = PolicyNumberOf(areaColor_, "面积计费 彩色单价");
            } else {
                mode = "Adv";
                items = FeeItemList(Items());
            }
        }
        return TConfigFeeClient(&Connection())
            .SaveConfigFee(Subject().ID, Subject().ForWho, mode, items, gray, color, inherit);
    }

  private:
    // Ticks one mode; the inputs of the others are emptied and disabled.
    void Mode(TIWRadioButton* chosen) {
        for (TIWRadioButton* r : {simple_, area_, adv_}) {
            r->Checked = r == chosen;
        }
        simpleGray_->Enabled = simpleColor_->Enabled = chosen == simple_;
        areaGray_->Enabled = areaColor_->Enabled = chosen == area_;
        for (TIWEdit* e : {simpleGray_, simpleColor_, areaGray_, areaColor_}) {
            if (!e->Enabled) {
                e->Text.clear();
            }
        }
        region_->Visible = chosen == adv_;
    }
    void ChooseSimple() {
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
        TPaperTypesClient(&Connection()).OutPutTable();
        OpenItems("TPaperTypes", "DSP_PaperTypes");
        for (const auto& row : items_.Rows()) {
            items_.Edit(row.Key, {{"GrayFee", 0.2}, {"ColorFee", 0.5}});
        }
    }
    void OpenItems(const std::string& serverClass, const std::string& provider) {
        items_.Open(Connection(), serverClass, provider, Session().Config().MaxRows);
    }
    std::vector<TFeeItem> Items() const {
        std::vector<TFeeItem> out;
        for (const auto& row : items_.Rows()) {
            auto price = [&](const char* field) {
                const json& v = items_.Value(row, field);
                return v.is_number() ? v.get<double>() : 0.0;
            };
            out.push_back(
                {ValueText(items_.Value(row, "PaperTypeID")), price("GrayFee"), price("ColorFee")});
        }
        return out;
    }

    TIWRadioButton *simple_, *area_, *adv_;
    TIWEdit *simpleGray_, *simpleColor_, *areaGray_, *areaColor_;
    TIWRegion* region_;
    TGridDataSet items_;
};

// A tab still to come: its caption only.
class TPendingTab : public TPolicyTab {
  public:
    TPendingTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {}

  protected:
    bool Load() override { return true; }
    bool Save(bool) override { return false; }
};

}  // namespace

std::unique_ptr<TPolicyTab> MakeGridTab(TPolicyFormBase& form, const TPolicyTabDef& def,
                                        TIWRegion* page) {
    switch (def.Kind) {
        case TTabKind::Fee:
            return std::make_unique<TFeeTab>(form, def, page);
        default:
            return std::make_unique<TPendingTab>(form, def, page);
    }
}

}  // namespace vl
