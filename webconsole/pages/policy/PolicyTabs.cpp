/*
 * Builds the 限制打印时间 tab: a week grid of hours, plus a bar of four choice lists that marks one
 * day's span of hours with a type, and the load and save that move the grid to and from the
 * server. TimeBody hands the tab out as a TPolicyTab. Its constructor lays out the page, and Load
 * and Save are reached through the base class. Load fills the grid from the provider's rows only
 * when the subject has its own setting flagged "Y", and Save encodes the grid with TimeItemList.
 * PositionOf and CheckChoice are shared with the other tabs, and Apply uses both before it touches
 * the grid.
 */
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

// Reads a whole number from a JSON cell that holds either an integer or text; any other JSON type
// gives nothing. An integer must fit in int32, and text must be wholly an integer once trimmed.
// For example 7 or " 7 " gives 7, "7h" and "" give nothing, and 3000000000 gives nothing rather
// than a wrapped value.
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

// 限制打印时间: the week grid of blocked hours.
class TTimeTab : public TPolicyTab {
  public:
    // Lays out the heading, the grid and the tool bar, then the inherit box and the save button.
    // The week list's values are 1-based day numbers ("1" for the first entry of WeekDayNames),
    // both hour lists run from 0 to 23, and the stop list starts on the last hour.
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
    // Returns whether the subject has a time setting of its own, and fills the grid only when it
    // does and its flag is "Y". Rows are skipped when a column is missing or a day or hour is
    // unreadable. Each kept row sets a single hour, because start and stop are equal.
    bool Load(TPolicyIO& io) override {
        std::string flag;
        const bool own =
            TConfigTimeClient(io.Caller()).OutPutConfigTime(io.ID(), io.ForWho(), flag);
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
    // An empty grid is sent with flag "N" and an empty list; any blocked hour makes the flag "Y".
    bool Save(TPolicyIO& io) override {
        const std::string items = TimeItemList(*grid_);
        return TConfigTimeClient(io.Caller())
            .SaveConfigTime(io.ID(), io.ForWho(), items.empty() ? "N" : "Y", items, io.Inherit());
    }

  private:
    // All four lists are checked before anything changes, so an invalid choice throws TPageError
    // and leaves the grid as it was. Positions map to grid values: week position 2 is day 3, start
    // 8 and stop 17 are hours 8 to 17, and any type position other than 0 passes true, the same
    // flag Load sets for each stored hour.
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

}  // namespace

// A linear scan in which the first item with an equal value decides, so duplicate values resolve
// to the earliest position.
int PositionOf(const TIWComboBox* combo) {
    for (size_t i = 0; i < combo->Items.size(); ++i) {
        if (combo->Items[i].Value == combo->Value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Throws TPageError carrying the InvalidChoice alert for the field when the list's value is not
// one it offers, for instance a posted value that matches no item.
void CheckChoice(const TIWComboBox* combo, const std::string& field) {
    if (!combo->Offers(combo->Value)) {
        throw TPageError(InvalidChoice(field));
    }
}

std::unique_ptr<TPolicyTab> TimeBody(TPolicyFormBase& form, const TPolicyTabDef& def,
                                     TIWRegion* page) {
    return std::make_unique<TTimeTab>(form, def, page);
}

}  // namespace vl
