// Renders one 400 x 250 report bar chart with 12 points and saves it as PNG, many
// rounds, and compares the median with the 20 ms target and with the floor:
// encoding a blank 400 x 250 PNG with cairo alone.

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "common/TextRoutines.h"
#include "server/chart/VLChartClass.h"
#include "server/reports/ReportChart.h"

namespace {

using Clock = std::chrono::steady_clock;
// The median chart time is divided by this to give ratio_to_target; a value above 1 means slower
// than the target, so 25 ms gives 1.25.
constexpr double kTargetMs = 20.0;

// Takes the vector by value, so sorting leaves the caller's samples untouched. For an even count
// it picks the upper middle, so of 4 samples it takes the third smallest. main's at least one
// round keeps the vector non-empty.
double MedianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds from `from` until now, as a double, so times under a millisecond keep their
// fraction.
double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The report chart's appearance with twelve points of one month's pages.
void DrawAndSave(const std::string& folder, const std::string& name) {
    // Six colours cycle over the twelve points, with point i taking kColors[i % 6].
    static const char* const kColors[] = {"FF0000", "FFFF00", "000066",
                                          "00FF00", "00FFFF", "2C672D"};
    vl::TPPChart chart;
    vl::CheckChart(chart.BeginComChart());
    vl::ConfigureReportChart(chart, {{"Month", "PageCount"}, {}}, 1, 1, 0, "月打印分析统计排名");
    // Values fall by 37 per month, from 1200 for the first point down to 1200 - 37*11 = 793 for
    // the twelfth.
    for (int i = 0; i < 12; ++i) {
        vl::CheckChart(
            chart.AddValueWithColor(1200 - 37 * i, std::to_string(i + 1) + "月", kColors[i % 6]));
    }
    vl::CheckChart(chart.Set_TempDir(folder));
    vl::CheckChart(chart.SaveToPng(name));
    vl::CheckChart(chart.EndComChart());
}

// A white surface the size of the chart, encoded to PNG with no drawing, so the chart's time over
// this shows what drawing and layout add.
void BlankPng(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 250);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 300;
    vl::bench::TBenchOptions options("chart_bench", argc, argv);
    while (options.Next()) {
        if (options.Switch("--help")) {
            std::cout << "Usage: chart_bench [--rounds R]\n"
                         "Draws a 400 x 250 bar chart of 12 points and saves it as PNG, R rounds\n"
                         "(default 300), and prints one JSON line: the median time, its ratio to\n"
                         "the 20 ms target, and the floor of encoding a blank PNG with cairo.\n";
            return 0;
        } else if (options.Value("--rounds", rounds)) {
            // Rounds below 1 become 1, so each median has at least one sample.
            rounds = std::max(1, rounds);
        } else {
            return options.Unknown();
        }
    }
    // A fresh temporary folder for each run, removed on both the success path and the exception
    // path.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("vlchartbench-" + vl::NewGuidString())).string();
    std::filesystem::create_directories(folder);
    try {
        // Both paths run once untimed, so first-call costs stay out of the medians.
        DrawAndSave(folder, "warm.png");  // fonts are loaded once per process and thread
        BlankPng(folder + "/blank-warm.png");
        std::vector<double> chart, blank;
        // Chart and blank alternate within each round, so both are measured under the same machine
        // conditions.
        for (int r = 0; r < rounds; ++r) {
            auto t0 = Clock::now();
            DrawAndSave(folder, "chart.png");
            chart.push_back(Ms(t0));
            t0 = Clock::now();
            BlankPng(folder + "/blank.png");
            blank.push_back(Ms(t0));
        }
        const double chartMs = MedianMs(chart), blankMs = MedianMs(blank);
        // The size of the last round's chart, since every round overwrites chart.png.
        const auto bytes = std::filesystem::file_size(folder + "/chart.png");
        // %ju paired with the uintmax_t cast prints the size whatever integer type file_size
        // returns.
        std::printf(
            "{\"bench\":\"chart_png\",\"rounds\":%d,\"points\":12,\"median_ms\":%.3f,"
            "\"target_ms\":%.1f,\"ratio_to_target\":%.3f,\"blank_png_ms\":%.3f,"
            "\"ratio_to_blank\":%.2f,\"png_bytes\":%ju}\n",
            rounds, chartMs, kTargetMs, chartMs / kTargetMs, blankMs, chartMs / blankMs,
            static_cast<std::uintmax_t>(bytes));
    } catch (const std::exception& e) {
        std::cerr << "chart_bench: " << e.what() << "\n";
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
