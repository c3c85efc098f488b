#include "webconsole/pages/TimeRange.h"

namespace vl {

TTimeRange::TTimeRange(TIWAppForm& form, TIWControl* parent) {
    auto bound = [&](const std::string& name, const std::string& caption, const char* time,
                     TIWDateSelector*& date, TIWTimeEdit*& edit) {
        date = form.Add<TIWDateSelector>(parent, name + "Date");
        date->Caption = caption + "日期";
        date->SetToday();
        edit = form.Add<TIWTimeEdit>(parent, name + "Time");
        edit->Caption = caption + "时间";
        edit->Text = time;
        edit->CssClass = "vl-time";
    };
    bound("Start", "开始", "0:00:00", StartDate, StartTime);
    bound("Stop", "结束", "23:59:59", StopDate, StopTime);
}

TTimeRangeTexts TTimeRange::Texts() const {
    TTimeRangeTexts t;
    t.Start = StartDate->DateText() + " " + StartTime->TimeText();
    t.Stop = StopDate->DateText() + " " + StopTime->TimeText();
    return t;
}

}  // namespace vl
