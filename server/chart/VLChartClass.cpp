/*
 * Drives a chart through a single TChartModel. BeginComChart creates the model and applies the
 * defaults, the setters change it, the Save methods render it and write an image file, and
 * EndComChart drops it. Every setter goes through Run, which returns a failure status instead of
 * throwing when no model exists or any std::exception is raised. RunOnFirstSeries also requires a
 * series and touches only the first one. Small tables map the caller's integer codes to styles,
 * with a default for unknown codes. Preparing the image folder purges entries on about one call in
 * seven, sparing today's and yesterday's date folders and recent files.
 */
#include "server/chart/VLChartClass.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "common/TextRoutines.h"
#include "server/chart/VLChartDraw.h"

namespace vl {

namespace fs = std::filesystem;

void CheckChart(const TChartStatus& status) {
    // Turns a failed drawing status into an EChartError, so Run and Save report it like any other
    // exception.
    if (!status.Ok) {
        throw EChartError(status.Message);
    }
}

std::mutex& ChartLock() {
    // One process-wide mutex, created on first use; BeginComChart holds it while the shared fonts
    // are set up.
    static std::mutex lock;
    return lock;
}

TColor TChartImage::PixelAt(int x, int y) const {
    // Coordinates outside the image throw rather than read outside Data.
    if (x < 0 || y < 0 || x >= Width || y >= Height) {
        throw std::out_of_range("pixel outside the chart image");
    }
    std::uint32_t px;
    // Each row starts Stride bytes after the previous one, and each pixel takes 4 bytes. The word
    // holds red in bits 16 to 23, green in bits 8 to 15 and blue in bits 0 to 7, and RgbToColor
    // masks each one. So 0x00FF8000 gives red 255, green 128, blue 0.
    std::memcpy(&px, Data.data() + static_cast<std::size_t>(y) * Stride + x * 4, 4);
    return RgbToColor(px >> 16, px >> 8, px);
}

// ---- Routines of the unit ----

std::string GetSystemTempPath() {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    // If the temporary folder cannot be found, /tmp is used; the result always ends with "/".
    return IncludeBackslash(ec ? std::string("/tmp") : tmp.string());
}

std::string IncludeBackslash(std::string folder) {
    // An empty folder becomes "/".
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

TColor ParseChartColor(std::string_view text) {
    TColor color = 0;
    // Surrounding spaces are trimmed. A text that is neither hexadecimal nor a known colour name
    // leaves black.
    HtmlColorToColor(Trim(text), color);
    return color;
}

std::string FontNameOrArial(std::string_view name) {
    auto trimmed = Trim(name);
    return trimmed.empty() ? std::string("Arial") : std::string(trimmed);
}

std::string DateToYmd(const LocalDateTime& t) {
    char text[16];
    // Eight digits: the year padded to four, the month and day to two each, matching the date
    // folders PrepareTempDir keeps.
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.Year, t.Month, t.Day);
    return text;
}

namespace {

LocalDateTime DayBefore(const LocalDateTime& t) {
    using namespace std::chrono;
    const year_month_day ymd{year{t.Year}, month{static_cast<unsigned>(t.Month)},
                             day{static_cast<unsigned>(t.Day)}};
    // Calendar arithmetic carries across months and years, so day 1 of a month gives the last day
    // of the month before. The time fields are copied unchanged.
    const year_month_day before{sys_days{ymd} - days{1}};
    LocalDateTime out = t;
    out.Year = static_cast<int>(before.year());
    out.Month = static_cast<int>(static_cast<unsigned>(before.month()));
    out.Day = static_cast<int>(static_cast<unsigned>(before.day()));
    return out;
}

// Lets the owner delete what the folder holds, as clearing attributes would.
void MakeWritable(const fs::path& folder) {
    std::error_code ec;
    // Errors are ignored; the removals below then fail, and the entries count as left.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
}

// Answers whether anything was left in the folder.
bool PurgeEntries(const fs::path& folder, const std::vector<std::string>* keep,
                  std::chrono::seconds minAge, fs::file_time_type now) {
    bool left = false;
    std::error_code ec;
    MakeWritable(folder);
    fs::directory_iterator it(folder, ec);
    // An unreadable folder counts as not emptied, so its parent does not try to remove it.
    if (ec) {
        return true;
    }
    for (const auto& entry : it) {
        std::error_code eec;
        // symlink_status looks at the entry itself, so a link to a folder is removed as a link and
        // its target is never entered.
        const auto status = entry.symlink_status(eec);
        const auto name = entry.path().filename().string();
        if (fs::is_directory(status)) {
            // keep applies only at the top level. Recursive calls pass null and so purge
            // subfolders of any name.
            if (keep != nullptr && std::find(keep->begin(), keep->end(), name) != keep->end()) {
                left = true;
                continue;
            }
            // A subfolder is removed only when its own purge left nothing; otherwise remove is not
            // tried.
            if (PurgeEntries(entry.path(), nullptr, minAge, now) ||
                !fs::remove(entry.path(), eec)) {
                left = true;
            }
            continue;
        }
        if (!fs::is_symlink(status)) {
            const auto written = fs::last_write_time(entry.path(), eec);
            // A file written within minAge of now is kept. If its time cannot be read, it is
            // removed anyway. Symlinks skip the age test.
            if (!eec && written > now - minAge) {
                left = true;
                continue;
            }
        }
        if (!fs::remove(entry.path(), eec)) {
            left = true;
        }
    }
    return left;
}

int DrawPurgeNumber() {
    // Each thread seeds its own engine once, from the random device mixed with the steady clock.
    thread_local std::mt19937 engine([] {
        std::random_device device;
        return device() ^
               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    }());
    // There are 2000 possible values, and 286 of them are multiples of 7 (1001 to 2996).
    // PrepareTempDir therefore purges on about 14 percent of calls.
    return std::uniform_int_distribution<int>(1000, 2999)(engine);
}

}  // namespace

void PurgeFolder(const std::string& folder, const std::vector<std::string>& keep,
                 std::chrono::seconds minAge) {
    std::error_code ec;
    // A missing path, a plain file or a symlink to a folder is left alone.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        return;
    }
    PurgeEntries(folder, &keep, minAge, fs::file_time_type::clock::now());
}

void PrepareTempDir(const std::string& folder, int draw) {
    // Any draw divisible by 7 purges, for example 1001; 1000 skips the purge.
    if (draw % 7 == 0) {
        const auto today = Now();
        // Today's and yesterday's date folders are kept. A folder named by Get_AddedDir just
        // before midnight therefore survives a purge just after it.
        PurgeFolder(folder, {DateToYmd(today), DateToYmd(DayBefore(today))});
    }
    std::error_code ec;
    // Creates the folder and any missing parents; a folder that already exists is not an error.
    fs::create_directories(folder, ec);
    if (ec) {
        throw EChartError("cannot create the folder " + folder + ": " + ec.message());
    }
}

void PrepareTempDir(const std::string& folder) {
    PrepareTempDir(folder, DrawPurgeNumber());
}

// ---- Code tables ----

namespace {

// 1 is left and 3 is right; every other code, 2 included, centres.
TChartAlign AlignOf(int code) {
    switch (code) {
        case 1:
            return TChartAlign::Left;
        case 3:
            return TChartAlign::Right;
        default:
            return TChartAlign::Center;
    }
}

// 0 and codes above 4 give automatic labels.
TAxisLabelStyle LabelStyleOf(int code) {
    switch (code) {
        case 1:
            return TAxisLabelStyle::Text;
        case 2:
            return TAxisLabelStyle::Mark;
        case 3:
            return TAxisLabelStyle::Value;
        case 4:
            return TAxisLabelStyle::None;
        default:
            return TAxisLabelStyle::Automatic;
    }
}

// 1 and any unknown code give vertical bars.
TSeriesKind SeriesKindOf(int code) {
    switch (code) {
        case 2:
            return TSeriesKind::HorizBar;
        case 3:
            return TSeriesKind::Line;
        case 4:
            return TSeriesKind::Pie;
        case 5:
            return TSeriesKind::Point;
        case 6:
            return TSeriesKind::Area;
        default:
            return TSeriesKind::Bar;
    }
}

TMarksStyle MarksStyleOf(int code) {
    static constexpr TMarksStyle table[] = {
        TMarksStyle::Value,        TMarksStyle::Percent,           TMarksStyle::Label,
        TMarksStyle::LabelPercent, TMarksStyle::LabelValue,        TMarksStyle::Legend,
        TMarksStyle::PercentTotal, TMarksStyle::LabelPercentTotal, TMarksStyle::XValue};
    // Codes 1 to 9 index the table from its start, so 3 gives Label and 9 gives XValue. Anything
    // else gives Percent.
    return code >= 1 && code <= 9 ? table[code - 1] : TMarksStyle::Percent;
}

TPenStyle PenStyleOf(int code) {
    static constexpr TPenStyle table[] = {TPenStyle::Dash, TPenStyle::Dot, TPenStyle::DashDot,
                                          TPenStyle::DashDotDot, TPenStyle::Clear};
    // Codes 2 to 6 index the table at code minus 2: 2 is Dash and 6 is Clear. 1 and any other code
    // give Solid.
    return code >= 2 && code <= 6 ? table[code - 2] : TPenStyle::Solid;
}

TGradientDirection GradientOf(int code) {
    static constexpr TGradientDirection table[] = {
        TGradientDirection::FromBottomLeft, TGradientDirection::FromCenter,
        TGradientDirection::FromTopLeft,    TGradientDirection::LeftRight,
        TGradientDirection::RightLeft,      TGradientDirection::TopBottom};
    // 2 gives FromBottomLeft and 7 gives TopBottom; 1 and out-of-range codes give BottomTop.
    return code >= 2 && code <= 7 ? table[code - 2] : TGradientDirection::BottomTop;
}

TBarShape BarShapeOf(int code) {
    static constexpr TBarShape table[] = {TBarShape::Gradient,   TBarShape::Pyramid,
                                          TBarShape::InvPyramid, TBarShape::Cylinder,
                                          TBarShape::Ellipse,    TBarShape::Arrow};
    // Codes 2 to 7 pick a shape; 1 and any other code give Rectangle.
    return code >= 2 && code <= 7 ? table[code - 2] : TBarShape::Rectangle;
}

TBrushStyle BrushOf(int code) {
    static constexpr TBrushStyle table[] = {TBrushStyle::Clear,     TBrushStyle::Horizontal,
                                            TBrushStyle::Vertical,  TBrushStyle::FDiagonal,
                                            TBrushStyle::BDiagonal, TBrushStyle::Cross,
                                            TBrushStyle::DiagCross};
    // Codes 2 to 8 pick a brush, 2 being Clear; 1 and any other code give Solid.
    return code >= 2 && code <= 8 ? table[code - 2] : TBrushStyle::Solid;
}

TPointerStyle PointerOf(int code) {
    static constexpr TPointerStyle table[] = {TPointerStyle::Circle,       TPointerStyle::Triangle,
                                              TPointerStyle::DownTriangle, TPointerStyle::Cross,
                                              TPointerStyle::DiagCross,    TPointerStyle::Star,
                                              TPointerStyle::Diamond,      TPointerStyle::SmallDot};
    // Codes 2 to 9 pick a symbol; 1 and any other code give Rectangle.
    return code >= 2 && code <= 9 ? table[code - 2] : TPointerStyle::Rectangle;
}

// Style code 0 keeps the style; otherwise the style becomes that one attribute.
void ApplyFont(TChartFont& font, int size, std::string_view name, int style,
               std::string_view color) {
    font.Size = size;
    // An empty or blank name becomes Arial.
    font.Name = FontNameOrArial(name);
    switch (style) {
        case 0:
            break;
        case 2:
            font.Style = TFontStyle::Italic;
            break;
        case 3:
            font.Style = TFontStyle::Underline;
            break;
        case 4:
            font.Style = TFontStyle::StrikeOut;
            break;
        // 1 and any unknown code give Bold.
        default:
            font.Style = TFontStyle::Bold;
    }
    font.Color = ParseChartColor(color);
}

void ApplyWall(TChartWall& wall, int size, bool dark, std::string_view color) {
    wall.Size = size;
    // The dark edge needs a wall of positive size. Dark also makes the wall clear, and a later
    // call with dark false leaves Clear as it was.
    wall.Dark3D = size > 0 && dark;
    if (dark) {
        wall.Clear = true;
    }
    wall.Color = ParseChartColor(color);
}

void ApplyAxisLine(TChartAxis& axis, int width, std::string_view color) {
    // A width of 0 or less hides the axis line and keeps its last width and colour.
    if (width <= 0) {
        axis.Visible = false;
        return;
    }
    axis.Visible = true;
    axis.Width = width;
    axis.Color = ParseChartColor(color);
}

void ApplyGrid(TChartAxis& axis, int width, std::string_view color) {
    // The same rule applies to the grid: a width of 0 or less hides it and keeps its settings.
    if (width <= 0) {
        axis.GridVisible = false;
        return;
    }
    axis.GridVisible = true;
    axis.GridWidth = width;
    axis.GridColor = ParseChartColor(color);
}

bool IsBar(TSeriesKind kind) {
    return kind == TSeriesKind::Bar || kind == TSeriesKind::HorizBar;
}

bool HasPointer(TSeriesKind kind) {
    return kind == TSeriesKind::Line || kind == TSeriesKind::Point || kind == TSeriesKind::Area;
}

void ApplyBarStyle(TChartSeries& series, int shape, int brush, std::string_view color) {
    if (!IsBar(series.Kind)) {
        // Throws when the first series is not a bar series. SetBarStyle checks the kind first and
        // so silently skips other kinds. The SetHide methods let the throw become a failure
        // status.
        throw EChartError("the first series is not a bar series");
    }
    series.BarShape = BarShapeOf(shape);
    series.BarBrush = BrushOf(brush);
    series.Color = ParseChartColor(color);
}

void ApplyPointer(TChartSeries& series, int symbol, int width, int height) {
    // The same split as ApplyBarStyle, here for line, point and area series.
    if (!HasPointer(series.Kind)) {
        throw EChartError("the first series has no point symbols");
    }
    // A symbol of 0 or less hides the symbols and keeps their shape and size.
    if (symbol <= 0) {
        series.PointerVisible = false;
        return;
    }
    series.PointerVisible = true;
    series.Pointer = PointerOf(symbol);
    series.PointerWidth = width;
    series.PointerHeight = height;
}

// Colours that points added without one take, in turn.
constexpr std::uint32_t kAutoPalette[] = {0xFF0000, 0x00A000, 0xFFD700, 0x0000FF,
                                          0xFF8C00, 0x808080, 0xFF00FF, 0x008080,
                                          0x000080, 0x800000, 0x00FF00, 0x808000};

}  // namespace

// ---- The component ----

TPPChart::TPPChart() = default;
TPPChart::~TPPChart() = default;

template <typename F>
TChartStatus TPPChart::Run(F&& f) {
    try {
        // Every setter fails here until BeginComChart has run, and again after EndComChart.
        if (!model_) {
            throw EChartError("no chart: BeginComChart was not called");
        }
        // f runs before Run returns, so lambdas that capture the caller's arguments by reference
        // stay valid.
        f(*model_);
        return {};
    } catch (const std::exception& e) {
        // Any std::exception, including range and allocation errors, becomes a failure status
        // carrying its message.
        return TChartStatus::Failure(e.what());
    }
}

template <typename F>
TChartStatus TPPChart::RunOnFirstSeries(F&& f) {
    return Run([&](TChartModel& m) {
        // Series beyond the first are kept, but no method here reaches them.
        if (m.Series.empty()) {
            throw EChartError("the chart has no series");
        }
        f(m.Series.front());
    });
}

const TChartModel& TPPChart::Model() const {
    if (!model_) {
        throw EChartError("no chart: BeginComChart was not called");
    }
    return *model_;
}

TChartImage TPPChart::Render(TChartDrawn* drawn) const {
    // backImage_ may be null when no background picture was set.
    return RenderChart(Model(), backImage_.get(), drawn);
}

TChartStatus TPPChart::Set_Title(std::string_view text) {
    return Run([&](TChartModel& m) { m.Title.Text = text; });
}

TChartStatus TPPChart::BeginComChart() {
    try {
        // The shared font set-up is made once, under the chart lock.
        {
            std::lock_guard guard(ChartLock());
            // If font set-up throws, the previous model is left untouched.
            PrepareChartFonts();
        }
        // Replaces any chart left from an earlier call, along with its series and background.
        model_ = std::make_unique<TChartModel>();
        backImage_.reset();
        // The defaults reach the fresh model through the same Run path as the other setters.
        return DefaultProperties();
    } catch (const std::exception& e) {
        return TChartStatus::Failure(e.what());
    }
}

TChartStatus TPPChart::EndComChart() {
    // After this, the setters, Render and Save fail until BeginComChart runs again; FTempDir is
    // kept.
    model_.reset();
    backImage_.reset();
    return {};
}

TChartStatus TPPChart::Save(std::string_view fileName, int format) {
    std::string path;
    try {
        if (!model_) {
            throw EChartError("no chart: BeginComChart was not called");
        }
        // The folder is set only by a successful Set_TempDir.
        if (FTempDir.empty()) {
            throw EChartError("no chart folder: Set_TempDir was not called");
        }
        if (!IsSafeFileName(fileName)) {
            throw EChartError("not a plain file name: " + std::string(fileName));
        }
        // Rendering happens before path is set, so a drawing failure removes no file.
        const TChartImage image = Render();
        // Only a file this call began to write is removed on failure.
        path = IncludeBackslash(FTempDir) + std::string(fileName);
        // 0 writes PNG, 1 writes JPEG at quality 100, and anything else writes BMP.
        switch (format) {
            case 0:
                WriteChartPng(image, path);
                break;
            case 1:
                WriteChartJpeg(image, path, 100);
                break;
            default:
                WriteChartBmp(image, path);
        }
        return {};
    } catch (const std::exception& e) {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
        return TChartStatus::Failure(e.what());
    }
}

TChartStatus TPPChart::SaveToPng(std::string_view fileName) {
    return Save(fileName, 0);
}

TChartStatus TPPChart::SaveToJpeg(std::string_view fileName) {
    return Save(fileName, 1);
}

TChartStatus TPPChart::SaveToBmp(std::string_view fileName) {
    return Save(fileName, 2);
}

TChartStatus TPPChart::Get_TempDir(std::string& folder) {
    folder = FTempDir;
    return {};
}

TChartStatus TPPChart::Set_TempDir(std::string_view folder) {
    try {
        const std::string path(folder);
        PrepareTempDir(path);
        // FTempDir changes only after PrepareTempDir succeeds, so a failure keeps the previous
        // folder.
        FTempDir = IncludeBackslash(path);
        std::error_code ec;
        fs::create_directories(FTempDir, ec);
        if (ec) {
            throw EChartError("cannot create the folder " + FTempDir + ": " + ec.message());
        }
        return {};
    } catch (const std::exception& e) {
        return TChartStatus::Failure(e.what());
    }
}

TChartStatus TPPChart::Get_AddValue(double value, std::string_view label, std::string& color) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        // Colours cycle through the 12 palette entries by point count, so the 13th point takes the
        // first colour again.
        const std::uint32_t rgb = kAutoPalette[s.Points.size() % std::size(kAutoPalette)];
        const TColor c = RgbToColor(rgb >> 16, rgb >> 8, rgb);
        // The final false marks a real value, unlike the points AddNullValue adds.
        s.Points.push_back({value, std::string(label), c, false});
        char text[8];
        // The chosen colour goes back to the caller as six upper-case hexadecimal digits of the
        // TColor value.
        std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
        color = text;
    });
}

TChartStatus TPPChart::AddSeries(int kind, std::string_view title, int) {
    return Run([&](TChartModel& m) {
        TChartSeries series;
        series.Kind = SeriesKindOf(kind);
        series.Title = title;
        // Each point keeps its own colour rather than sharing one colour for the whole series.
        series.ColorEachPoint = true;
        // Lines, areas and points show their symbols until told otherwise; a
        // points series has nothing else to show.
        series.PointerVisible = series.Kind == TSeriesKind::Point;
        m.Series.push_back(std::move(series));
    });
}

TChartStatus TPPChart::Get_NewID(std::string& id) {
    try {
        // This needs no chart, so it works before BeginComChart.
        id = NewGuidString();
        return {};
    } catch (const std::exception& e) {
        return TChartStatus::Failure(e.what());
    }
}

TChartStatus TPPChart::Set_LanguageType(std::string_view) {
    // The language text is not read. The foot is shown only when the width set so far is above 300
    // pixels, so Set_Width must come first for a new width to count.
    return Run([&](TChartModel& m) { m.Foot.Visible = m.Width > 300; });
}

TChartStatus TPPChart::Set_TitleAlign(int code) {
    return Run([&](TChartModel& m) { m.Title.Align = AlignOf(code); });
}

TChartStatus TPPChart::Set_FootAlign(int code) {
    return Run([&](TChartModel& m) { m.Foot.Align = AlignOf(code); });
}

namespace {
// Beyond this a drawing would only exhaust memory.
constexpr int kMaxChartSide = 8192;

void CheckSide(int pixels) {
    // Valid sides run from 1 to 8192 pixels; anything else fails the setter and leaves the side
    // unchanged.
    if (pixels <= 0 || pixels > kMaxChartSide) {
        throw EChartError("chart size out of range: " + std::to_string(pixels));
    }
}
}  // namespace

TChartStatus TPPChart::Set_Height(int pixels) {
    return Run([&](TChartModel& m) {
        CheckSide(pixels);
        m.Height = pixels;
    });
}

TChartStatus TPPChart::Set_Width(int pixels) {
    return Run([&](TChartModel& m) {
        CheckSide(pixels);
        m.Width = pixels;
    });
}

TChartStatus TPPChart::Set_ViewAxis(bool on) {
    return Run([&](TChartModel& m) { m.AxisVisible = on; });
}

TChartStatus TPPChart::Set_BgColor(std::string_view color) {
    return Run([&](TChartModel& m) { m.BgColor = ParseChartColor(color); });
}

TChartStatus TPPChart::Set_HText(std::string_view text) {
    return Run([&](TChartModel& m) { m.BottomAxis.Title = Trim(text); });
}

TChartStatus TPPChart::Set_VText(std::string_view text) {
    return Run([&](TChartModel& m) { m.LeftAxis.Title = Trim(text); });
}

TChartStatus TPPChart::Set_BackImage(std::string_view fileName) {
    return Run([&](TChartModel& m) {
        // The picture is read first, so if reading throws, neither the model's file name nor
        // backImage_ changes.
        auto picture = std::make_shared<TChartImage>(ReadChartPicture(std::string(fileName)));
        m.BackImage = fileName;
        backImage_ = std::move(picture);
    });
}

TChartStatus TPPChart::Set_View3D(bool on) {
    return Run([&](TChartModel& m) { m.View3D = on; });
}

TChartStatus TPPChart::Set_Percent3D(int percent) {
    return Run([&](TChartModel& m) { m.Percent3D = percent; });
}

TChartStatus TPPChart::Set_SetTitleFont(int, std::string_view, int, std::string_view) {
    return {};
}

TChartStatus TPPChart::Set_LegendAlign(int code) {
    return Run([&](TChartModel& m) {
        // 1 is bottom, 2 is left and 4 is top; 3 and every other code give right.
        switch (code) {
            case 1:
                m.Legend.Align = TLegendAlign::Bottom;
                break;
            case 2:
                m.Legend.Align = TLegendAlign::Left;
                break;
            case 4:
                m.Legend.Align = TLegendAlign::Top;
                break;
            default:
                m.Legend.Align = TLegendAlign::Right;
        }
    });
}

TChartStatus TPPChart::Set_LegendStyle(int code) {
    return Run([&](TChartModel& m) {
        // 2 lists the series and 3 the values; any other code is automatic.
        m.Legend.Style = code == 2   ? TLegendStyle::Series
                         : code == 3 ? TLegendStyle::Values
                                     : TLegendStyle::Automatic;
    });
}

TChartStatus TPPChart::Set_ViewClipped(bool on) {
    return Run([&](TChartModel& m) { m.ClipPoints = on; });
}

TChartStatus TPPChart::Set_ViewMarks(bool on) {
    // Marks are switched on the first series only.
    return RunOnFirstSeries([&](TChartSeries& s) { s.Marks.Visible = on; });
}

TChartStatus TPPChart::Set_ViewStairs(bool) {
    return {};
}

TChartStatus TPPChart::Set_MarksLength(int pixels) {
    return RunOnFirstSeries([&](TChartSeries& s) { s.Marks.ArrowLength = pixels; });
}

TChartStatus TPPChart::Set_SetMultipleStyle(int) {
    return {};
}

TChartStatus TPPChart::DefaultProperties() {
    // BeginComChart runs this on each new model. Calling it later resets these fields, which also
    // turns the gradient off.
    return Run([&](TChartModel& m) {
        m.Foot.Align = TChartAlign::Center;
        m.Title.Align = TChartAlign::Center;
        m.View3D = false;
        m.BevelOuter = false;
        m.BevelWidth = 1;
        m.GradientVisible = false;
    });
}

TChartStatus TPPChart::SetGradientColor(int direction, std::string_view start,
                                        std::string_view end) {
    return Run([&](TChartModel& m) {
        // Setting the colours turns the gradient on; only DefaultProperties turns it off again.
        m.GradientVisible = true;
        m.GradientDirection = GradientOf(direction);
        m.GradientStart = ParseChartColor(start);
        m.GradientEnd = ParseChartColor(end);
    });
}

TChartStatus TPPChart::Set_SetElevation(int value) {
    return Run([&](TChartModel& m) { m.Elevation = value; });
}

TChartStatus TPPChart::Set_SetPerspective(int value) {
    return Run([&](TChartModel& m) { m.Perspective = value; });
}

TChartStatus TPPChart::Set_View3DWall(bool on) {
    return Run([&](TChartModel& m) { m.View3DWalls = on; });
}

TChartStatus TPPChart::Set_SetOrthogoanl(bool on) {
    return Run([&](TChartModel& m) { m.Orthogonal = on; });
}

TChartStatus TPPChart::SetHWall(int size, bool dark, bool, std::string_view color) {
    return Run([&](TChartModel& m) { ApplyWall(m.BottomWall, size, dark, color); });
}

TChartStatus TPPChart::SetVWall(int size, bool dark, bool, std::string_view color) {
    return Run([&](TChartModel& m) { ApplyWall(m.LeftWall, size, dark, color); });
}

TChartStatus TPPChart::SetHAxisStyle(int width, std::string_view color) {
    return Run([&](TChartModel& m) { ApplyAxisLine(m.BottomAxis, width, color); });
}

TChartStatus TPPChart::SetVAxisStyle(int width, std::string_view color) {
    return Run([&](TChartModel& m) { ApplyAxisLine(m.LeftAxis, width, color); });
}

TChartStatus TPPChart::SetHGridStyle(int width, std::string_view color) {
    return Run([&](TChartModel& m) { ApplyGrid(m.BottomAxis, width, color); });
}

TChartStatus TPPChart::SetVGridStyle(int width, std::string_view color) {
    return Run([&](TChartModel& m) { ApplyGrid(m.LeftAxis, width, color); });
}

TChartStatus TPPChart::SetHLabelStyle(int code, bool onAxis) {
    return Run([&](TChartModel& m) {
        m.BottomAxis.LabelStyle = LabelStyleOf(code);
        m.BottomAxis.LabelsOnAxis = onAxis;
    });
}

TChartStatus TPPChart::SetVLabelStyle(int code, bool onAxis) {
    return Run([&](TChartModel& m) {
        m.LeftAxis.LabelStyle = LabelStyleOf(code);
        m.LeftAxis.LabelsOnAxis = onAxis;
    });
}

TChartStatus TPPChart::SetHNum(double minimum, double maximum) {
    return Run([&](TChartModel& m) {
        // Fixes the range and turns off automatic scaling; nothing here turns it back on.
        m.BottomAxis.Automatic = false;
        m.BottomAxis.Minimum = minimum;
        m.BottomAxis.Maximum = maximum;
    });
}

TChartStatus TPPChart::SetVNum(double minimum, double maximum) {
    return Run([&](TChartModel& m) {
        m.LeftAxis.Automatic = false;
        m.LeftAxis.Minimum = minimum;
        m.LeftAxis.Maximum = maximum;
    });
}

TChartStatus TPPChart::SetFootFont(int size, std::string_view name, int style,
                                   std::string_view color) {
    return Run([&](TChartModel& m) { ApplyFont(m.Foot.Font, size, name, style, color); });
}

TChartStatus TPPChart::SetTitleFont(int size, std::string_view name, int style,
                                    std::string_view color) {
    return Run([&](TChartModel& m) { ApplyFont(m.Title.Font, size, name, style, color); });
}

TChartStatus TPPChart::SetHLabelFont(int size, std::string_view name, int style,
                                     std::string_view color) {
    return Run(
        [&](TChartModel& m) { ApplyFont(m.BottomAxis.LabelFont, size, name, style, color); });
}

TChartStatus TPPChart::SetHTextFont(int size, std::string_view name, int style,
                                    std::string_view color) {
    return Run(
        [&](TChartModel& m) { ApplyFont(m.BottomAxis.TitleFont, size, name, style, color); });
}

TChartStatus TPPChart::SetVLabelFont(int size, std::string_view name, int style,
                                     std::string_view color) {
    return Run([&](TChartModel& m) { ApplyFont(m.LeftAxis.LabelFont, size, name, style, color); });
}

TChartStatus TPPChart::SetVTextFont(int size, std::string_view name, int style,
                                    std::string_view color) {
    return Run([&](TChartModel& m) { ApplyFont(m.LeftAxis.TitleFont, size, name, style, color); });
}

TChartStatus TPPChart::Set_ViewLegend(bool on) {
    return Run([&](TChartModel& m) { m.Legend.Visible = on; });
}

TChartStatus TPPChart::SetLegendColor(int width, std::string_view color) {
    return Run([&](TChartModel& m) {
        m.Legend.SymbolWidth = width;
        m.Legend.FrameColor = ParseChartColor(color);
    });
}

TChartStatus TPPChart::SetLegendShadow(int size, std::string_view color) {
    return Run([&](TChartModel& m) {
        m.Legend.ShadowSize = size;
        m.Legend.ShadowColor = ParseChartColor(color);
    });
}

TChartStatus TPPChart::SetFrameStyle(int size, std::string_view color) {
    return Run([&](TChartModel& m) {
        m.BackWallSize = size;
        m.BackWallColor = ParseChartColor(color);
    });
}

TChartStatus TPPChart::SetMarksFont(int size, std::string_view name, int style,
                                    std::string_view color, std::string_view backColor) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        ApplyFont(s.Marks.Font, size, name, style, color);
        s.Marks.BackColor = ParseChartColor(backColor);
    });
}

TChartStatus TPPChart::SetMarksStyle(int code, bool transparent) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        s.Marks.Transparent = transparent;
        s.Marks.Style = MarksStyleOf(code);
    });
}

TChartStatus TPPChart::SetLegendFont(int size, std::string_view name, int style,
                                     std::string_view color) {
    return Run([&](TChartModel& m) { ApplyFont(m.Legend.Font, size, name, style, color); });
}

TChartStatus TPPChart::SetBorderStyle(int width, int line, std::string_view color) {
    return Run([&](TChartModel& m) {
        // A width of 0 or less hides the border and keeps the other border fields.
        if (width <= 0) {
            m.BorderVisible = false;
            return;
        }
        m.BorderVisible = true;
        m.BorderWidth = width;
        m.BorderStyle = PenStyleOf(line);
        m.BorderColor = ParseChartColor(color);
    });
}

TChartStatus TPPChart::SetMarksBorderStyle(int width, std::string_view color) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        if (width <= 0) {
            s.Marks.FrameVisible = false;
            return;
        }
        s.Marks.FrameVisible = true;
        s.Marks.FrameWidth = width;
        s.Marks.FrameColor = ParseChartColor(color);
    });
}

TChartStatus TPPChart::SetBarStyle(int shape, int brush, std::string_view color) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        // Other series kinds are skipped, and the call still succeeds.
        if (IsBar(s.Kind)) {
            ApplyBarStyle(s, shape, brush, color);
        }
    });
}

TChartStatus TPPChart::SetPointStyle(int symbol, int width, int height) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        if (HasPointer(s.Kind)) {
            ApplyPointer(s, symbol, width, height);
        }
    });
}

TChartStatus TPPChart::SetHideBarStyle(int shape, int brush, std::string_view color) {
    // Unlike SetBarStyle, this fails when the first series is not a bar series.
    return RunOnFirstSeries([&](TChartSeries& s) { ApplyBarStyle(s, shape, brush, color); });
}

TChartStatus TPPChart::SetHideHorBarStyle(int shape, int brush, std::string_view color) {
    return RunOnFirstSeries([&](TChartSeries& s) { ApplyBarStyle(s, shape, brush, color); });
}

TChartStatus TPPChart::SetHideLineStyle(int symbol, int width, int height) {
    // Fails unless the first series is a line, point or area series.
    return RunOnFirstSeries([&](TChartSeries& s) { ApplyPointer(s, symbol, width, height); });
}

TChartStatus TPPChart::SetHideAreaStyle(int symbol, int width, int height) {
    return RunOnFirstSeries([&](TChartSeries& s) { ApplyPointer(s, symbol, width, height); });
}

TChartStatus TPPChart::SetHidePointerStyle(int symbol, int width, int height) {
    return RunOnFirstSeries([&](TChartSeries& s) { ApplyPointer(s, symbol, width, height); });
}

TChartStatus TPPChart::AddValueWithColor(double value, std::string_view label,
                                         std::string_view color) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        // An unknown colour text gives a black point; the label is kept untrimmed.
        s.Points.push_back({value, std::string(label), ParseChartColor(color), false});
    });
}

TChartStatus TPPChart::AddNullValue(std::string_view label) {
    return RunOnFirstSeries([&](TChartSeries& s) {
        // A null point has value 0, colour 0 and its null flag set, with the label trimmed.
        s.Points.push_back({0, std::string(Trim(label)), 0, true});
    });
}

TChartStatus TPPChart::Get_AddedDir(std::string& ymd) {
    // Today's date folder name, in the same form PrepareTempDir spares.
    ymd = DateToYmd(Now());
    return {};
}

}  // namespace vl
