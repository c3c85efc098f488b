// Runs every report over a generated print log and compares each with its bare
// grouped query run directly on the same database, side by side, alternating.

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchSupport.h"
#include "bench/ReportLog.h"
#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/data/DataModule.h"
#include "server/data/LogSums.h"
#include "server/host/Setup.h"
#include "server/job/ServerContext.h"
#include "server/reports/ReportsClass.h"

namespace {

using vl::bench::Clock;
using vl::bench::Median;
using vl::bench::Ms;

// Report runs one report method on whichever TReports it is given, before or after. Bare runs the
// matching grouped query and returns its row count.
struct TCase {
    std::string Name;
    std::function<bool(vl::TReports&)> Report;
    std::function<size_t()> Bare;
    bool Home = false;  // one of the console home page's four rankings
};

// Returns 0 when every case ran, and 1 when setup or any report call failed.
int RunKind(const vl::TConnData& settings, const std::string& home, int jobs, int rounds,
            bool totalsOnly) {
    std::filesystem::create_directories(home);
    if (!vl::bench::SetUpDatabase(settings, home)) {
        return 1;
    }
    vl::TDM dm(settings, vl::BuildSharedSettings(settings), home, 4);
    auto t0 = Clock::now();
    vl::bench::FillReportLog(dm, jobs);
    std::fprintf(stderr, "%s: %d jobs generated in %.1f s\n", settings.DBType.c_str(), jobs,
                 Ms(t0, Clock::now()) / 1000);
    // The log was written behind the totals' back: made from it, as
    // VLServer --rebuild-summary does.
    t0 = Clock::now();
    {
        // The rebuild runs on a long-work session, and the scope returns that session before the
        // count below.
        auto s = dm.Database().Acquire(vl::TDBWork::Long);
        vl::RebuildLogSums(*s, dm.Kind());
    }
    const double rebuildMs = Ms(t0, Clock::now());
    long long sumRows = 0;
    {
        auto s = dm.Database().Acquire();
        *s << "SELECT COUNT(*) FROM PrintLogSums", soci::into(sumRows);
    }

    // The two TReports share one admin session and differ only in Source: the log for before, the
    // totals for after.
    vl::TServerContext context;
    context.DM = &dm;
    vl::bench::TBenchSession session(context, vl::TConnectionRole::Admin, "bench");
    vl::TReports before(session), after(session);
    before.Source = vl::TReportSource::Log;
    after.Source = vl::TReportSource::Sums;
    // all0..all1 spans every job, and year0..year1 is the whole of 2025.
    const std::string all0 = "1900-01-01", all1 = "2099-12-31";
    const std::string year0 = "2025-01-01 00:00:00", year1 = "2025-12-31 23:59:59";
    // Partial first and last days and months: read from the log and the day rows.
    const std::string part0 = "2025-03-15 12:00:00", part1 = "2025-09-20 18:00:00";
    const vl::TDBKind kind = dm.Kind();

    // Each bare query binds a and b through ReportBoundText, in the order of the :a and :b
    // placeholders. Returning the row count forces every row to be read as text.
    auto bare = [&](const std::string& sql, const std::string& a, const std::string& b,
                    size_t columns) {
        // The closure is stored in cases and outlives bare's call, so the SQL, bounds and column
        // count are copied; dm is captured by reference and outlives the cases.
        return [&dm, sql, a, b, columns] {
            auto s = dm.Database().Acquire(vl::TDBWork::Long);
            vl::TBinder binder(dm.Kind());
            binder.Add(vl::TValue(vl::ReportBoundText(a, "a")));
            binder.Add(vl::TValue(vl::ReportBoundText(b, "b")));
            return vl::Query(*s, sql, binder,
                             std::vector<vl::TFieldType>(columns, vl::TFieldType::Text))
                .size();
        };
    };

    std::vector<TCase> cases;
    using M = bool (vl::TReports::*)(int, std::string&, const std::string&, const std::string&);
    // The index i selects both the method from this table and, cast to TSimpleReport, the query
    // text below, so this table keeps the enumeration's order.
    const std::pair<const char*, M> simple[] = {
        {"CountSortUser", &vl::TReports::OutPutTable_CountSortUser},
        {"CountSortGroup", &vl::TReports::OutPutTable_CountSortGroup},
        {"CountSortPrinter", &vl::TReports::OutPutTable_CountSortPrinter},
        {"CountTaskDocType", &vl::TReports::OutPutTable_CountTaskDocType},
        {"CountTaskDocPage", &vl::TReports::OutPutTable_CountTaskDocPage},
        {"CountTaskPaperSize", &vl::TReports::OutPutTable_CountTaskPaperSize},
        {"CountTaskColor", &vl::TReports::OutPutTable_CountTaskColor},
        {"CountTimeHour", &vl::TReports::OutPutTable_CountTimeHour},
        {"CountTimeDay", &vl::TReports::OutPutTable_CountTimeDay},
        {"CountTimeWeek", &vl::TReports::OutPutTable_CountTimeWeek},
        {"CountTimeMonth", &vl::TReports::OutPutTable_CountTimeMonth},
        {"CountTimeQuarter", &vl::TReports::OutPutTable_CountTimeQuarter},
        {"CountTimeYear", &vl::TReports::OutPutTable_CountTimeYear},
    };
    for (int i = 0; i < vl::kSimpleReportCount; ++i) {
        M method = simple[i].second;
        cases.push_back({simple[i].first,
                         [method, all0, all1](vl::TReports& r) {
                             std::string png;
                             return (r.*method)(1, png, all0, all1);
                         },
                         bare(before.QueryText(static_cast<vl::TSimpleReport>(i)), all0, all1, 5),
                         i <= 2 || i == 5});
    }
    // Mid-day bounds make the first and last days partial. This case leaves Home false.
    cases.push_back({"CountSortUser, Mar 15 noon-Sep 20",
                     [part0, part1](vl::TReports& r) {
                         std::string png;
                         return r.OutPutTable_CountSortUser(1, png, part0, part1);
                     },
                     bare(before.QueryText(vl::TSimpleReport::SortUser), part0, part1, 5)});
    // The FROM, WHERE and GROUP BY fragment shared by the hand-written grouped queries; bare binds
    // :a and :b.
    const std::string between =
        " FROM PrintLogs WHERE SubmitTime >= :a AND SubmitTime <= :b GROUP BY ";
    // The bare query groups by user, group and the database's month expression of SubmitTime, and
    // returns four columns.
    cases.push_back({"CountCrossTable User/Page/Month",
                     [year0, year1](vl::TReports& r) {
                         std::string png;
                         return r.OutPutTable_CountCrossTable(1, png, year0, year1, "User", "Page",
                                                              "Month");
                     },
                     bare("SELECT UserName, GroupName, " +
                              vl::TimePartExpr(kind, vl::TTimePart::Month, "SubmitTime") +
                              ", SUM(TotalPages)" + between + "UserName, GroupName, " +
                              vl::TimePartExpr(kind, vl::TTimePart::Month, "SubmitTime"),
                          year0, year1, 4)});
    cases.push_back({"CountCrossTable Printer/Fee/Week",
                     [year0, year1](vl::TReports& r) {
                         std::string png;
                         return r.OutPutTable_CountCrossTable(1, png, year0, year1, "Printer",
                                                              "Fee", "Week");
                     },
                     bare("SELECT PrinterName, PrinterPort, " +
                              vl::TimePartExpr(kind, vl::TTimePart::Week, "SubmitTime") +
                              ", SUM(TotalCost)" + between + "PrinterName, PrinterPort, " +
                              vl::TimePartExpr(kind, vl::TTimePart::Week, "SubmitTime"),
                          year0, year1, 4)});
    // Groups by user, group, paper size and color over every job.
    cases.push_back({"CountUserPrinterSumTable User/Page",
                     [all0, all1](vl::TReports& r) {
                         std::string png;
                         return r.OutPutTable_CountUserPrinterSumTable(1, png, all0, all1, "User",
                                                                       "Page");
                     },
                     bare("SELECT UserName, GroupName, PaperSize, Color, SUM(TotalPages)" +
                              between + "UserName, GroupName, PaperSize, Color",
                          all0, all1, 5)});
    cases.push_back({"SumTable Printer/Fee, Mar 15 noon-Sep 20",
                     [part0, part1](vl::TReports& r) {
                         std::string png;
                         return r.OutPutTable_CountUserPrinterSumTable(1, png, part0, part1,
                                                                       "Printer", "Fee");
                     },
                     bare("SELECT PrinterName, PrinterPort, PaperSize, Color, SUM(TotalCost)" +
                              between + "PrinterName, PrinterPort, PaperSize, Color",
                          part0, part1, 5)});

    std::printf(
        "\n%s, %d jobs, median of %d rounds; before (the log), after (the totals) and "
        "the bare grouped query alternating\n",
        settings.DBType.c_str(), jobs, rounds);
    std::printf("totals made from the log in %.1f s, %lld rows\n", rebuildMs / 1000, sumRows);
    // speed-up is before over after; "of 1 s" is after in seconds, the share of the one-second
    // target.
    std::printf("%-40s %10s %10s %10s %8s %8s\n", "report", "before ms", "after ms", "bare ms",
                "speed-up", "of 1 s");
    double slowest = 0, slowestHome = 0;
    for (const TCase& c : cases) {
        std::vector<double> was, is, floor;
        // Each round times before, after and bare back to back, so the three see the same machine
        // state.
        for (int r = 0; r < rounds; ++r) {
            auto a = Clock::now();
            // With totalsOnly, the before and bare steps are skipped; their near-empty spans are
            // never printed.
            if (!totalsOnly && !c.Report(before)) {
                std::cerr << c.Name << " failed; see " << home << "Logs/Logs.txt\n";
                return 1;
            }
            auto b = Clock::now();
            // A failed report stops the whole kind; the server's log under home holds the reason.
            if (!c.Report(after)) {
                std::cerr << c.Name << " failed; see " << home << "Logs/Logs.txt\n";
                return 1;
            }
            auto d = Clock::now();
            if (!totalsOnly) {
                c.Bare();
            }
            auto e = Clock::now();
            was.push_back(Ms(a, b));
            is.push_back(Ms(b, d));
            floor.push_back(Ms(d, e));
        }
        const double bm = Median(was), am = Median(is), fm = Median(floor);
        // Only the after medians feed the summary. Home cases also raise slowestHome.
        slowest = std::max(slowest, am);
        if (c.Home) {
            slowestHome = std::max(slowestHome, am);
        }
        if (totalsOnly) {
            std::printf("%-40s %10s %10.1f %10s %8s %8.2f\n", c.Name.c_str(), "-", am, "-", "-",
                        am / 1000);
        } else {
            // For example, before at 850 ms and after at 17 ms print a speed-up of 50.0 and 0.02
            // of 1 s.
            std::printf("%-40s %10.1f %10.1f %10.1f %8.1f %8.2f\n", c.Name.c_str(), bm, am, fm,
                        bm / am, am / 1000);
        }
    }
    std::printf(
        "slowest report %.0f ms (target 1000), slowest home-page ranking %.0f ms "
        "(target 300 on SQLite)\n",
        slowest, slowestHome);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 1000000, rounds = 3;
    bool totalsOnly = false;
    std::string kinds = "both", mariadbDir;
    vl::bench::TBenchOptions options("report_bench", argc, argv);
    while (options.Next()) {
        if (options.Switch("--help")) {
            std::cout
                << "Usage: report_bench [--jobs N] [--rounds R] [--kind sqlite|mariadb|both]\n"
                   "                    [--mariadb-dir DIR] [--totals-only]\n"
                   "Generates a print log of N jobs (default 1000000), makes its totals, and\n"
                   "times every report method reading the log (before) and the totals (after)\n"
                   "against the bare grouped query on the same database, alternating, R rounds\n"
                   "each (default 3); prints medians and ratios. For MariaDB it starts\n"
                   "a private server with server/testsupport/mariadb-fixture in a temporary "
                   "folder\n"
                   "and stops it at the end, unless --mariadb-dir names a running one.\n"
                   "--totals-only times the reports from the totals alone (for logs too long\n"
                   "to read again and again).\n";
            return 0;
        } else if (options.Value("--rounds", rounds)) {
            rounds = std::max(1, rounds);
        } else if (options.Switch("--totals-only")) {
            totalsOnly = true;
        } else if (!options.Value("--jobs", jobs) && !options.Value("--kind", kinds) &&
                   !options.Value("--mariadb-dir", mariadbDir)) {
            return options.Unknown();
        }
    }

    // One home serves both kinds; RunKind creates the directory for each.
    const std::string home =
        (std::filesystem::temp_directory_path() / ("vlbench-" + vl::NewGuidString())).string() +
        "/";
    ::setenv("VL_HOME", home.c_str(), 1);
    int rc = 0;
    // Any --kind other than sqlite, mariadb or both runs nothing and returns 0.
    if (kinds == "sqlite" || kinds == "both") {
        vl::TConnData settings;
        settings.DBType = "SQLite";
        settings.ConnectString = "Data Source=bench.db";
        rc |= RunKind(settings, home, jobs, rounds, totalsOnly);
    }
    // MariaDB runs only if SQLite succeeded or was not asked for.
    if (rc == 0 && (kinds == "mariadb" || kinds == "both")) {
        // RunOnMariaDB receives the fixture path and mariadbDir, and calls the lambda with the
        // connection settings of the server it uses.
        rc |= vl::bench::RunOnMariaDB(
            "report_bench", VL_SOURCE_DIR "/server/testsupport/mariadb-fixture", mariadbDir, home,
            [&](const vl::TConnData& s) { return RunKind(s, home, jobs, rounds, totalsOnly); });
    }
    // The home is removed once, after both kinds have run.
    std::filesystem::remove_all(home);
    return rc;
}
