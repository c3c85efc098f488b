/*
 * Builds the chart home page: four image slots laid out from kCharts, each with a progress mark,
 * and one long work per slot started as the constructor ends. Each work uses its own leased
 * connection: it asks the reports client for its ranking picture, fetches the picture's bytes and
 * closes the SQL connection. Its result is applied later on a page request, which shows the
 * picture and calls Finish. Finish records each slot's outcome, and once no slot is loading it
 * raises a single alert naming the failed charts. slots_ and kCharts are matched by index, so
 * their orders must agree.
 */
#include "webconsole/pages/reports/FormChart_Unit.h"

#include "client/ServerProxyClass.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/toolkit/LongWork.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// The whole log: date texts without a time.
constexpr const char* kFirstDay = "1900-01-01";
constexpr const char* kLastDay = "2099-12-31";

// One chart: the image control's name, and its caption, which also serves as the alt text and the
// name in the failure alert. Then the TReportsClient method that makes the ranking, and the slot's
// top-left position in pixels.
struct TChartDef {
    const char* Image;
    const char* Caption;
    TRemoteMethod<VL_REPORT_SIG> TReportsClient::*Method;
    int Left, Top;
};

// In the places user, group, printer, paper size.
const TChartDef kCharts[] = {
    {"ImageUserSort", "用户统计排名", &TReportsClient::OutPutTable_CountSortUser, 0, 0},
    {"ImageGroupSort", "组统计排名", &TReportsClient::OutPutTable_CountSortGroup, 410, 0},
    {"ImagePrinterSort", "打印机统计排名", &TReportsClient::OutPutTable_CountSortPrinter, 0, 300},
    {"ImagePaperSizeSort", "纸张大小统计排名", &TReportsClient::OutPutTable_CountTaskPaperSize, 410,
     300},
};

}  // namespace

// Images are 400 by 250, so the offsets of 410 and 300 in kCharts leave gaps of 10 and 50 pixels.
// Each mark sits 115 pixels below its image's top, near the middle of the slot.
TFormChart::TFormChart(TIWUserSession& session) : TFormBase(session, "FormChart") {
    IWRegionChart = Add<TIWRegion>(Content, "IWRegionChart");
    IWRegionChart->CssClass = "vl-chart";
    IWRegionChart->Resize.CentreLess = 205;
    IWRegionChart->Resize.CentreMinus = 205;
    for (size_t i = 0; i < slots_.size(); ++i) {
        const TChartDef& def = kCharts[i];
        TSlot& slot = slots_[i];
        slot.Caption = def.Caption;
        slot.Image = Add<TIWImage>(IWRegionChart, def.Image);
        slot.Image->Left = def.Left;
        slot.Image->Top = def.Top;
        slot.Image->Width = 400;
        slot.Image->Height = 250;
        slot.Image->CssClass = "vl-chartslot";
        slot.Image->AltText = def.Caption;
        slot.Mark =
            Add<TIWWorkProgress>(IWRegionChart, std::string(def.Image) + "Loading", Session.Works);
        slot.Mark->CssClass = "vl-chartloading";
        slot.Mark->Left = def.Left;
        slot.Mark->Top = def.Top + 115;
        slot.Mark->Width = 400;
        slot.Mark->Interval = 250;
    }
    // The script polls one line at a time and each answer starts the timers
    // anew: a poll of any slot applies every chart that is in, or four charts
    // ready at once would show one per interval.
    for (TSlot& slot : slots_) {
        slot.Mark->OnClick = [this](const std::string&) {
            for (TSlot& s : slots_) {
                s.Mark->Work.Poll();
            }
        };
    }
    // These follow the order of kCharts: index 0 is the user ranking and index 3 the paper size
    // one.
    ImageUserSort = slots_[0].Image;
    ImageGroupSort = slots_[1].Image;
    ImagePrinterSort = slots_[2].Image;
    ImagePaperSizeSort = slots_[3].Image;
    BgChart();
}

// True while any slot is unfinished; success and failure both count as finished.
bool TFormChart::Loading() const {
    for (const TSlot& slot : slots_) {
        if (!slot.Done) {
            return true;
        }
    }
    return false;
}

// Returns early while any slot is still loading, so only the call that finishes the last slot
// builds the alert. If the group and printer charts failed, it reads 这些图表没有取到：组统计排名、打印机统计排名。; when
// none failed, nothing is set.
void TFormChart::Finish(TSlot& slot, bool failed) {
    slot.Done = true;
    slot.Failed = failed;
    if (Loading()) {
        return;
    }
    std::string names;
    for (const TSlot& s : slots_) {
        if (s.Failed) {
            names += (names.empty() ? "" : "、") + std::string(s.Caption);
        }
    }
    if (!names.empty()) {
        Session.Answer().Alert = "这些图表没有取到：" + names + "。";
    }
}

// A slot whose lease cannot be had is marked failed at once and gets no work, while the others
// still start. If every lease fails, the alert is set before the constructor returns. The work
// holds the lease by shared pointer and the slot by reference into slots_.
void TFormChart::BgChart() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        TSlot& slot = slots_[i];
        std::shared_ptr<TConnectionLease> lease;
        try {
            lease = Session.LeaseConnection();
        } catch (const std::exception&) {
            Finish(slot, true);
            continue;
        }
        const auto method = kCharts[i].Method;
        slot.Mark->Work.Start(std::string(slot.Caption) + "：正在加载",
                              [this, &slot, lease, method](TWorkProgress& p) {
                                  lease->AbortWith(p);
                                  // The bytes live in a shared string, so the apply step, which
                                  // runs after this lambda returns, can still read them. An empty
                                  // string is what marks the slot as failed.
                                  auto bytes = std::make_shared<std::string>();
                                  try {
                                      // Every chart starts from an empty name: a
                                      // failed one never shows another's.
                                      TReportsClient reports(&lease->Connection());
                                      std::string png;
                                      if ((reports.*method)(1, png, kFirstDay, kLastDay)) {
                                          *bytes = FetchServerPicture(lease->FtpClient(), png);
                                      }
                                  } catch (const std::exception&) {
                                      // Any exception in the call or the fetch ends with empty
                                      // bytes and so counts as a failed chart. A false answer from
                                      // the report method leaves them empty as well.
                                      bytes->clear();
                                  }
                                  // The charts come once: their connections
                                  // go back closed rather than kept idle.
                                  lease->Server().SQLConn.Close();
                                  // Shows the picture only when it has bytes. Finish is called
                                  // either way, so the slot always leaves the loading state.
                                  return TLongWork::TApply([this, &slot, bytes] {
                                      if (!bytes->empty()) {
                                          ShowServerPicture(Session, *slot.Image, *bytes);
                                      }
                                      Finish(slot, bytes->empty());
                                  });
                              });
    }
}

std::unique_ptr<TIWAppForm> NewFormChart(TIWUserSession& session) {
    return std::make_unique<TFormChart>(session);
}

}  // namespace vl
