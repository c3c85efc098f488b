#pragma once

// The time range of the pages that read the log by time: a start and a stop,
// each a date selector and a time edit with seconds.

#include <string>

#include "webconsole/toolkit/IWInputs.h"

namespace vl {

class TIWAppForm;

struct TTimeRangeTexts {
    std::string Start, Stop;  // "yyyy-mm-dd hh:mm:ss"
};

class TTimeRange {
  public:
    // StartDate, StartTime, StopDate and StopTime under parent (nullptr: the
    // page), set to today 0:00:00 and today 23:59:59.
    TTimeRange(TIWAppForm& form, TIWControl* parent);

    // Both bounds after checking every control; TPageError names the one
    // that holds no date or time. A stop before the start is no error.
    TTimeRangeTexts Texts() const;

    TIWDateSelector* StartDate = nullptr;
    TIWTimeEdit* StartTime = nullptr;
    TIWDateSelector* StopDate = nullptr;
    TIWTimeEdit* StopTime = nullptr;
};

}  // namespace vl
