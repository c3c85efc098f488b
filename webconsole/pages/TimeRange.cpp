/*
 * Builds the four controls of a start/stop range on a page and joins them back into two texts. The
 * constructor adds them start first and presets them to the whole current day; Texts reads their
 * current values.
 */
#include "webconsole/pages/TimeRange.h"

namespace vl {

TTimeRange::TTimeRange(TIWAppForm& form, TIWControl* parent) {
    StartDate = form.Add<TIWDateSelector>(parent, "StartDate");
    StartDate->Caption = "开始日期";
    StartDate->SetToday();
    StartTime = form.Add<TIWTimeEdit>(parent, "StartTime");
    StartTime->Caption = "开始时间";
    StartTime->Text = "0:00:00";
    StartTime->CssClass = "vl-time";
    StopDate = form.Add<TIWDateSelector>(parent, "StopDate");
    StopDate->Caption = "结束日期";
    StopDate->SetToday();
    StopTime = form.Add<TIWTimeEdit>(parent, "StopTime");
    StopTime->Caption = "结束时间";
    StopTime->Text = "23:59:59";
    StopTime->CssClass = "vl-time";
}

TTimeRangeTexts TTimeRange::Texts() const {
    TTimeRangeTexts t;
    // Each bound is the date's text, one space, then the time's text. Start and stop are read
    // independently of each other.
    t.Start = StartDate->DateText() + " " + StartTime->TimeText();
    t.Stop = StopDate->DateText() + " " + StopTime->TimeText();
    return t;
}

}  // namespace vl
