#pragma once

#include <array>
#include <string>

#include "webconsole/pages/FormBase_Unit.h"

namespace vl {

// The home page after the login: the four rankings over the whole log. The
// page shows at once, each slot marked as loading until its chart arrives; a
// failed chart leaves its slot empty and the others still load.
class TFormChart : public TFormBase {
  public:
    explicit TFormChart(TIWUserSession& session);

    // Loads the next chart not loaded yet (the timer's tick).
    void BgChart();
    bool Loading() const;

    TIWRegion* IWRegionChart = nullptr;
    TIWImage* ImageUserSort = nullptr;
    TIWImage* ImageGroupSort = nullptr;
    TIWImage* ImagePrinterSort = nullptr;
    TIWImage* ImagePaperSizeSort = nullptr;
    TIWTimer* TimerCharts = nullptr;

  private:
    struct TSlot {
        TIWImage* Image = nullptr;
        TIWLabel* Mark = nullptr;  // "正在加载…" until the chart is in
        const char* Caption = "";
        bool Done = false;
        bool Failed = false;
    };
    std::array<TSlot, 4> slots_;
    void Finish(TSlot& slot, bool failed);
};

}  // namespace vl
