#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"
#include "server/chart/HTMLColorConversions.h"
#include "server/chart/VLChartModel.h"

namespace vl {

struct TChartDrawn;

// What every chart operation answers: success, or a failure with the message
// of the error that happened inside it. No operation throws.
struct TChartStatus {
    bool Ok = true;
    std::string Message;

    static TChartStatus Failure(std::string message) { return {false, std::move(message)}; }
    explicit operator bool() const { return Ok; }
};

// Throws EChartError with the status's message when it is a failure.
void CheckChart(const TChartStatus& status);

// The chart lock: one for the process, held only while the shared font set-up
// is made (see VLChartFonts.cpp); drawings and exports of separate charts need
// no lock.
std::mutex& ChartLock();

// ---- Routines of the unit ----

std::string GetSystemTempPath();                   // with a trailing "/"
std::string IncludeBackslash(std::string folder);  // ensures the trailing "/"
TColor ParseChartColor(std::string_view text);     // trimmed, then HtmlColorToColor
std::string FontNameOrArial(std::string_view name);
std::string DateToYmd(const LocalDateTime& t);  // "yyyymmdd"

// Files younger than this survive a purge: another connection's chart may
// still wait for its fetch.
inline constexpr std::chrono::hours kChartFileMinAge{1};

// Deletes every entry of the folder except subfolders named in keep and files
// younger than minAge (at every depth); a subfolder goes when it ends up empty.
// Symbolic links are removed, never followed. The folder itself stays.
void PurgeFolder(const std::string& folder, const std::vector<std::string>& keep,
                 std::chrono::seconds minAge = kChartFileMinAge);
// On one call in about seven (a draw of 1000..2999 divisible by 7) purges the
// folder keeping today's and yesterday's "yyyymmdd" subfolders; then creates it.
void PrepareTempDir(const std::string& folder);
// The same with the draw given, for tests.
void PrepareTempDir(const std::string& folder, int draw);

// ---- The chart component ----

// One chart drawing: BeginComChart, settings and points, Set_TempDir, a save,
// EndComChart. An instance is used by one thread at a time; separate instances
// draw in parallel. Sizes are pixels; font sizes points.
class TPPChart {
  public:
    TPPChart();
    ~TPPChart();
    TPPChart(const TPPChart&) = delete;
    TPPChart& operator=(const TPPChart&) = delete;

    TChartStatus Set_Title(std::string_view text);
    TChartStatus BeginComChart();
    TChartStatus EndComChart();
    TChartStatus SaveToJpeg(std::string_view fileName);
    TChartStatus SaveToBmp(std::string_view fileName);
    TChartStatus Get_TempDir(std::string& folder);
    TChartStatus Set_TempDir(std::string_view folder);
    TChartStatus SaveToPng(std::string_view fileName);
    TChartStatus Get_AddValue(double value, std::string_view label, std::string& color);
    TChartStatus AddSeries(int kind, std::string_view title, int ignored = 0);
    TChartStatus Get_NewID(std::string& id);
    TChartStatus Set_LanguageType(std::string_view language);
    TChartStatus Set_TitleAlign(int code);
    TChartStatus Set_FootAlign(int code);
    TChartStatus Set_Height(int pixels);
    TChartStatus Set_Width(int pixels);
    TChartStatus Set_ViewAxis(bool on);
    TChartStatus Set_BgColor(std::string_view color);
    TChartStatus Set_HText(std::string_view text);
    TChartStatus Set_VText(std::string_view text);
    TChartStatus Set_BackImage(std::string_view fileName);
    TChartStatus Set_View3D(bool on);
    TChartStatus Set_Percent3D(int percent);
    TChartStatus Set_SetTitleFont(int, std::string_view, int, std::string_view);
    TChartStatus Set_LegendAlign(int code);
    TChartStatus Set_LegendStyle(int code);
    TChartStatus Set_ViewClipped(bool on);
    TChartStatus Set_ViewMarks(bool on);
    TChartStatus Set_ViewStairs(bool on);
    TChartStatus Set_MarksLength(int pixels);
    TChartStatus Set_SetMultipleStyle(int);
    TChartStatus DefaultProperties();
    TChartStatus SetGradientColor(int direction, std::string_view start, std::string_view end);
    TChartStatus Set_SetElevation(int value);
    TChartStatus Set_SetPerspective(int value);
    TChartStatus Set_View3DWall(bool on);
    TChartStatus Set_SetOrthogoanl(bool on);
    TChartStatus SetHWall(int size, bool dark, bool ignored, std::string_view color);
    TChartStatus SetVWall(int size, bool dark, bool ignored, std::string_view color);
    TChartStatus SetHAxisStyle(int width, std::string_view color);
    TChartStatus SetVAxisStyle(int width, std::string_view color);
    TChartStatus SetHGridStyle(int width, std::string_view color);
    TChartStatus SetVGridStyle(int width, std::string_view color);
    TChartStatus SetHLabelStyle(int code, bool onAxis);
    TChartStatus SetVLabelStyle(int code, bool onAxis);
    TChartStatus SetHNum(double minimum, double maximum);
    TChartStatus SetVNum(double minimum, double maximum);
    TChartStatus SetFootFont(int size, std::string_view name, int style, std::string_view color);
    TChartStatus SetTitleFont(int size, std::string_view name, int style, std::string_view color);
    TChartStatus SetHLabelFont(int size, std::string_view name, int style, std::string_view color);
    TChartStatus SetHTextFont(int size, std::string_view name, int style, std::string_view color);
    TChartStatus SetVLabelFont(int size, std::string_view name, int style, std::string_view color);
    TChartStatus SetVTextFont(int size, std::string_view name, int style, std::string_view color);
    TChartStatus Set_ViewLegend(bool on);
    TChartStatus SetLegendColor(int width, std::string_view color);
    TChartStatus SetLegendShadow(int size, std::string_view color);
    TChartStatus SetFrameStyle(int size, std::string_view color);
    TChartStatus SetMarksFont(int size, std::string_view name, int style, std::string_view color,
                              std::string_view backColor);
    TChartStatus SetMarksStyle(int code, bool transparent);
    TChartStatus SetLegendFont(int size, std::string_view name, int style, std::string_view color);
    TChartStatus SetBorderStyle(int width, int line, std::string_view color);
    TChartStatus SetMarksBorderStyle(int width, std::string_view color);
    TChartStatus SetBarStyle(int shape, int brush, std::string_view color);
    TChartStatus SetPointStyle(int symbol, int width, int height);
    TChartStatus SetHideBarStyle(int shape, int brush, std::string_view color);
    TChartStatus SetHideHorBarStyle(int shape, int brush, std::string_view color);
    TChartStatus SetHideLineStyle(int symbol, int width, int height);
    TChartStatus SetHideAreaStyle(int symbol, int width, int height);
    TChartStatus SetHidePointerStyle(int symbol, int width, int height);
    TChartStatus AddValueWithColor(double value, std::string_view label, std::string_view color);
    TChartStatus AddNullValue(std::string_view label);
    TChartStatus Get_AddedDir(std::string& ymd);

    // Between BeginComChart and EndComChart.
    bool Begun() const { return model_ != nullptr; }
    // The settings; only valid while Begun().
    const TChartModel& Model() const;
    // Draws the chart at its current size, telling drawn (when given) where its
    // texts went; throws EChartError before BeginComChart.
    TChartImage Render(TChartDrawn* drawn = nullptr) const;

  private:
    template <typename F>
    TChartStatus Run(F&& f);
    template <typename F>
    TChartStatus RunOnFirstSeries(F&& f);
    TChartStatus Save(std::string_view fileName, int format);

    std::unique_ptr<TChartModel> model_;            // the drawing chart; none outside Begin/End
    std::shared_ptr<const TChartImage> backImage_;  // decoded Set_BackImage picture
    std::string FTempDir;
};

}  // namespace vl
