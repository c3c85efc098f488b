#pragma once

#include <array>
#include <string>

#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/toolkit/LongWork.h"

namespace vl {

// The home page after the login: the four rankings over the whole log, each
// fetched as long work on a report connection of its own, all at once. The
// page shows at once, each slot marked as loading until its chart arrives; a
// failed chart leaves its slot empty, the others still load, and one alert
// names the failed ones.
class TFormChart : public TFormBase {
  public:
    explicit TFormChart(TIWUserSession& session);

    // Starts the four charts.
    void BgChart();
    bool Loading() const;

    TIWRegion* IWRegionChart = nullptr;
    TIWImage* ImageUserSort = nullptr;
    TIWImage* ImageGroupSort = nullptr;
    TIWImage* ImagePrinterSort = nullptr;
    TIWImage* ImagePaperSizeSort = nullptr;

  private:
    struct TSlot {
        TIWImage* Image = nullptr;
        TIWWorkProgress* Mark = nullptr;  // "…正在加载" while its chart runs
        const char* Caption = "";
        bool Done = false;
        bool Failed = false;
    };
    std::array<TSlot, 4> slots_;
    void Finish(TSlot& slot, bool failed);
};

}  // namespace vl
