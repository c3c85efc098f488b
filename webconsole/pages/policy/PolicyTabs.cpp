#include "webconsole/pages/policy/PolicyTabs.h"

#include <charconv>
#include <stdexcept>

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/policy/PolicyValues.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/GridDataSet.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

std::optional<int> WholeOf(const json& v) {
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        if (n >= INT32_MIN && n <= INT32_MAX) {
            return static_cast<int>(n);
        }
        return std::nullopt;
    }
    if (v.is_string()) {
        const std::string s(Trim(v.get<std::string>()));
        int n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) {
            return n;
        }
    }
    return std::nullopt;
}

// 基本信息: monitoring and capture.
class TBaseInfoTab : public TPolicyTab {
  public:
    TBaseInfoTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        AddLabel(page, "GradientLabelBaseInfo", "基本信息", "vl-heading");
        monitor_ = AddCheckBox(page, def.MonitorBox, def.MonitorCaption, true);
        capture_ = AddCheckBox(page, "CheckBoxIsCapture", "截取打印内容", true);
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    bool Load() override {
        std::string isMonitor, isCapture;
        const bool own = TConfigMonitorCaptureClient(&Connection())
                             .OutPutConfig(Subject().ID, Subject().ForWho, isMonitor, isCapture);
        if (own) {
            monitor_->Checked = isMonitor == "Y";
            capture_->Checked = isCapture == "Y";
        }
        return own;
    }
    bool Save(bool inherit) override {
        return TConfigMonitorCaptureClient(&Connection())
            .SaveConfig(Subject().ID, Subject().ForWho, monitor_->Checked ? "Y" : "N",
                        capture_->Checked ? "Y" : "N", inherit);
    }

  private:
    TIWCheckBox* monitor_;
    TIWCheckBox* capture_;
};

// 限制打印时间: the week grid of blocked hours.
class TTimeTab : public TPolicyTab {
  public:
    TTimeTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        AddLabel(page, "GradientLabelTime", "打印时间设置", "vl-heading");
        grid_ = Add<TIWWeekGrid>(page, "IWGridTime");
        grid_->CssClass = "vl-week";
        auto* bar = Add<TIWRegion>(page, "RegionTimeBar");
        bar->CssClass = "vl-bar";
        AddLabel(bar, "LabelTimeType", "类型");
        type_ = AddChoices(bar, "ComboBoxTimeType", {{"允许", "0"}, {"拒绝", "1"}});
        AddLabel(bar, "LabelTimeWeek", "周");
        std::vector<TPolicyChoice> days;
        for (size_t i = 0; i < WeekDayNames().size(); ++i) {
            days.push_back({WeekDayNames()[i], std::to_string(i + 1)});
        }
        week_ = AddChoices(bar, "ComboBoxTimeWeek", days);
        AddLabel(bar, "LabelTimeScope", "区间");
        std::vector<TPolicyChoice> hours;
        for (int h = 0; h < 24; ++h) {
            hours.push_back({std::to_string(h), std::to_string(h)});
        }
        start_ = AddChoices(bar, "ComboBoxTimeStart", hours);
        AddLabel(bar, "LabelTimeTo", "----");
        stop_ = AddChoices(bar, "ComboBoxTimeStop", hours);
        stop_->Value = "23";
        auto* apply = AddButton(bar, "ButTimeApp", "应用");
        apply->OnClick = [this](const std::string&) { Apply(); };
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    bool Load() override {
        std::string flag;
        const bool own =
            TConfigTimeClient(&Connection()).OutPutConfigTime(Subject().ID, Subject().ForWho, flag);
        if (own && flag == "Y") {
            const TDataPacket items = Connection().OpenProvider("TConfigTime", "Dsp_ConfigTime");
            const int day = items.FieldIndex("WeekDay"), hour = items.FieldIndex("ItemTime");
            for (const auto& row : items.Rows) {
                const auto d = day < 0 ? std::nullopt : WholeOf(row[day]);
                const auto h = hour < 0 ? std::nullopt : WholeOf(row[hour]);
                if (d && h) {
                    grid_->SetHours(*d, *h, *h, true);  // outside the grid: ignored
                }
            }
        }
        return own;
    }
    bool Save(bool inherit) override {
        const std::string items = TimeItemList(*grid_);
        return TConfigTimeClient(&Connection())
            .SaveConfigTime(Subject().ID, Subject().ForWho, items.empty() ? "N" : "Y", items,
                            inherit);
    }

  private:
    void Apply() {
        CheckChoice(type_, "类型");
        CheckChoice(week_, "周");
        CheckChoice(start_, "区间");
        CheckChoice(stop_, "区间");
        grid_->SetHours(PositionOf(week_) + 1, PositionOf(start_), PositionOf(stop_),
                        PositionOf(type_) != 0);
    }

    TIWWeekGrid* grid_;
    TIWComboBox *type_, *week_, *start_, *stop_;
};

// 配额 of the user page.
class TQuotaTab : public TPolicyTab {
  public:
    TQuotaTab(TPolicyFormBase& form, const TPolicyTabDef& def, TIWRegion* page)
        : TPolicyTab(form, def, page) {
        AddLabel(page, "GradientLabelQuota", "用户配额设置", "vl-heading");
        AddLabel(page, "LabelQuota", "用户配额");
        quota_ = AddEdit(page, "EditQuota");
        quota_->KeyFilter = "number";
        auto* box = Add<TIWRegion>(page, "RegionConfigQuota");
        box->CssClass = "vl-radiogroup";
        AddLabel(box, "LabelConfigQuota", "配额周期类型", "vl-legend");
        types_ = Add<TIWRadioGroup>(box, "RadioGroupConfigQuota");
        for (const auto& c : QuotaTypeChoices()) {
            types_->Items.push_back({c.Caption, c.Code});
        }
        types_->Value = QuotaTypeChoices().front().Code;
        AddInheritBox(page);
        AddSaveButton(page);
    }

  protected:
    bool Load() override {
        double value = 0;
        std::string type;
        const bool own = TConfigQuotaClient(&Connection())
                             .OutPutConfigQuota(Subject().ID, Subject().ForWho, value, type);
        if (own) {
            quota_->Text = PlainNumber(value);
            if (ChoicePosition(QuotaTypeChoices(), type) >= 0) {
                types_->Value = type;  // any other type leaves the choice
            }
        }
        return own;
    }
    bool Save(bool inherit) override {
        double value = 100;  // with inherit the server deletes the row; 100 stands
        if (!inherit) {
            value = PolicyNumberOf(quota_, "用户配额");
        } else if (auto v = ParsePolicyNumber(quota_->Text)) {
            value = *v;
        }
        // No choice sends an empty type; a choice not offered never got here.
        return TConfigQuotaClient(&Connection())
            .SaveConfigQuota(Subject().ID, Subject().ForWho, value, types_->Value, inherit);
    }

  private:
    TPolicyEdit* quota_;
    TIWRadioGroup* types_;
};

}  // namespace

std::string InvalidChoice(const std::string& field) {
    return field + "：无效的选择";
}

double PolicyNumberOf(const TIWEdit* edit, const std::string& field) {
    try {
        return PolicyAmount(edit->Text, field);
    } catch (const std::invalid_argument& e) {
        throw TPageError(e.what());
    }
}

int PositionOf(const TIWComboBox* combo) {
    for (size_t i = 0; i < combo->Items.size(); ++i) {
        if (combo->Items[i].Value == combo->Value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TRadioPair::Link() {
    LinkRadios({Allow, Deny});
}

void TRadioPair::Choose(bool allow) {
    (allow ? Allow : Deny)->Check();
}

bool TRadioPair::Allows(const std::string& field) const {
    if (Allow->Checked == Deny->Checked) {
        throw TPageError(InvalidChoice(field));
    }
    return Allow->Checked;
}

void CheckChoice(const TIWComboBox* combo, const std::string& field) {
    if (!combo->Offers(combo->Value)) {
        throw TPageError(InvalidChoice(field));
    }
}

std::unique_ptr<TPolicyTab> MakePolicyTab(TPolicyFormBase& form, const TPolicyTabDef& def,
                                          TIWRegion* page) {
    switch (def.Kind) {
        case TTabKind::BaseInfo:
            return std::make_unique<TBaseInfoTab>(form, def, page);
        case TTabKind::Time:
            return std::make_unique<TTimeTab>(form, def, page);
        case TTabKind::Quota:
            return std::make_unique<TQuotaTab>(form, def, page);
        default:
            break;
    }
    return MakeGridTab(form, def, page);
}

}  // namespace vl
