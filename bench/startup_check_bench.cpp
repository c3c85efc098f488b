// The start-up comparison of the print log with its totals over a large log:
// the check alone, a whole data-module start with it, and a start that finds
// rows written beside the server in two months and mends those months (the
// start itself, and until the totals are whole), beside a rebuild of every
// total (VLServer --rebuild-summary). The comparison and the mending run
// beside the jobs: a data module is ready before they end.

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchSupport.h"
#include "bench/ReportLog.h"
#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/data/DataModule.h"
#include "server/data/LogSums.h"

namespace {

using vl::bench::Clock;
using vl::bench::Median;
using vl::bench::Ms;

// A fresh run first builds the database and its log. A reused run only counts the log's rows. Both
// then time starts and checks over rounds, and finally one start that has to mend months changed
// beside it.
int RunKind(const vl::TConnData& settings, const std::string& home, int jobs, int rounds,
            bool reuse) {
    const vl::TSharedSettings shared = vl::BuildSharedSettings(settings);
    const char* kind = settings.DBType.c_str();
    // These stay at -1 for a reused folder, where neither is measured, and are printed as -1 ms.
    double rebuildMs = -1, allMonthsMs = -1;
    if (!reuse) {
        std::filesystem::create_directories(home);
        if (!vl::bench::SetUpDatabase(settings, home)) {
            return 1;
        }
        {
            // The scope closes this data module once the log is generated, so the next module
            // starts against a finished log.
            vl::TDM dm(settings, shared, home, 4);
            auto t0 = Clock::now();
            vl::bench::FillReportLog(dm, jobs);
            std::fprintf(stderr, "%s: %d jobs generated in %.1f s\n", kind, jobs,
                         Ms(t0, Clock::now()) / 1000);
        }
        {
            // The log was written beside the totals: every month is made again.
            auto t0 = Clock::now();
            vl::TDM dm(settings, shared, home, 4);
            // The time covers construction and the wait together, with every month to be remade,
            // so it is the cost of mending the whole year.
            dm.WaitLogSumsCheck();
            allMonthsMs = Ms(t0, Clock::now());
            t0 = Clock::now();
            auto s = dm.Database().Acquire(vl::TDBWork::Long);
            vl::RebuildLogSums(*s, dm.Kind());
            rebuildMs = Ms(t0, Clock::now());
        }
    }
    if (reuse) {
        // The row count replaces --jobs, so the printed job count describes the reused log.
        vl::TDM dm(settings, shared, home, 1);
        auto s = dm.Database().Acquire(vl::TDBWork::Long);
        long long rows = 0;
        *s << "SELECT COUNT(*) FROM PrintLogs", soci::into(rows);
        jobs = static_cast<int>(rows);
    }
    std::vector<double> check, start;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        // A new data module each round makes every round a full start. The check is then timed on
        // its own against totals that should already be in step.
        vl::TDM dm(settings, shared, home, 4);
        dm.WaitLogSumsCheck();
        start.push_back(Ms(t0, Clock::now()));
        auto s = dm.Database().Acquire(vl::TDBWork::Long);
        t0 = Clock::now();
        const auto months = vl::LogSumMonthsUnlikeLog(*s, dm.Kind());
        check.push_back(Ms(t0, Clock::now()));
        // Any month still unlike the log after a start ends the run with status 1.
        if (!months.Months.empty()) {
            std::cerr << kind << ": the totals differ from the log after a start\n";
            return 1;
        }
    }
    double repairStartMs = 0, repairedMs = 0;
    {
        {
            // The rows go in through a separate data module that is closed before the timed start.
            // That start then finds them as rows written without it.
            vl::TDM dm(settings, shared, home, 1);
            auto s = dm.Database().Acquire();
            // Two rows fall in March and one in August, so exactly two months differ. The time
            // 23:59:59 on 30 August still lies inside August.
            for (const char* time :
                 {"2025-03-04 10:00:00", "2025-03-05 11:00:00", "2025-08-30 23:59:59"}) {
                *s << std::string(
                          "INSERT INTO PrintLogs (JobID, UserName, TotalPages, TotalCost, "
                          "SubmitTime) VALUES ('") +
                          vl::NewGuidString() + "', 'beside', 2, 0.2, '" + time + "')";
            }
        }
        auto t0 = Clock::now();
        vl::TDM dm(settings, shared, home, 4);
        // repairStartMs is construction alone, and repairedMs adds the wait for the mending, both
        // measured from the same t0.
        repairStartMs = Ms(t0, Clock::now());
        dm.WaitLogSumsCheck();
        repairedMs = Ms(t0, Clock::now());
        auto s = dm.Database().Acquire(vl::TDBWork::Long);
        // Two checks must both find nothing after mending: no month unlike the log, and
        // CheckLogSums returning 0.
        if (!vl::LogSumMonthsUnlikeLog(*s, dm.Kind()).Months.empty() ||
            vl::CheckLogSums(*s, dm.Kind()) != 0) {
            std::cerr << kind << ": the start did not mend the two months\n";
            return 1;
        }
    }
    // Check and start are medians over the rounds. The repair, all-months and rebuild figures come
    // from a single run each.
    std::printf(
        "%s, %d jobs over 12 months, median of %d:\n"
        "  the check alone (one grouped query over the log):   %8.0f ms\n"
        "  a data-module start, totals in step, check ended:    %8.0f ms\n"
        "  a start that finds 3 rows beside: ready after         %7.0f ms\n"
        "    and the 2 months mended after                      %8.0f ms\n"
        "  a start that finds all 12 months unlike the log, mended: %5.0f ms\n"
        "  every total made again (--rebuild-summary):          %8.0f ms\n",
        kind, jobs, rounds, Median(check), Median(start), repairStartMs, repairedMs, allMonthsMs,
        rebuildMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 10000000, rounds = 3;
    std::string kinds = "sqlite", mariadbDir, reuse;
    vl::bench::TBenchOptions options("startup_check_bench", argc, argv);
    while (options.Next()) {
        if (options.Switch("--help")) {
            std::cout << "Usage: startup_check_bench [--jobs N] [--rounds R] [--reuse-sqlite DIR]\n"
                         "                           [--kind sqlite|mariadb|both] [--mariadb-dir "
                         "DIR]\n"
                         "Generates a print log of N jobs (default 10000000) and its totals, then\n"
                         "times the start-up comparison of the log with its totals (R rounds,\n"
                         "default 3), a start that mends two months, and a whole rebuild.\n"
                         "For MariaDB it starts a private server with\n"
                         "server/testsupport/mariadb-fixture unless --mariadb-dir names one.\n"
                         "--reuse-sqlite DIR times the SQLite log an earlier, stopped run left\n"
                         "in DIR, without generating it again.\n";
            return 0;
        } else if (options.Value("--rounds", rounds)) {
            // Rounds are raised to at least 1, so each median has a value to take.
            rounds = std::max(1, rounds);
        } else if (options.Value("--reuse-sqlite", reuse)) {
            // The slash matches the fresh home folder's form, since paths are made by appending
            // names to home.
            reuse += "/";
        } else if (!options.Value("--jobs", jobs) && !options.Value("--kind", kinds) &&
                   !options.Value("--mariadb-dir", mariadbDir)) {
            return options.Unknown();
        }
    }
    const std::string home =
        reuse.empty()
            ? (std::filesystem::temp_directory_path() / ("vlbench-" + vl::NewGuidString()))
                      .string() +
                  "/"
            : reuse;
    ::setenv("VL_HOME", home.c_str(), 1);
    int rc = 0;
    // A reused folder returns here. This ignores --kind and skips the removal at the end, so the
    // folder and its log are kept.
    if (!reuse.empty()) {
        // The folder of an earlier run's SQLite log (kept when it was stopped):
        // its log and totals are timed as they are, then the folder is kept.
        vl::TConnData settings;
        settings.DBType = "SQLite";
        settings.ConnectString = "Data Source=bench.db";
        return RunKind(settings, home, jobs, rounds, true);
    }
    if (kinds == "sqlite" || kinds == "both") {
        vl::TConnData settings;
        settings.DBType = "SQLite";
        settings.ConnectString = "Data Source=bench.db";
        rc |= RunKind(settings, home, jobs, rounds, false);
    }
    // MariaDB runs only when the SQLite run, if any, ended with status 0, and it is given the same
    // home folder.
    if (rc == 0 && (kinds == "mariadb" || kinds == "both")) {
        rc |= vl::bench::RunOnMariaDB(
            "startup_check_bench", VL_SOURCE_DIR "/server/testsupport/mariadb-fixture", mariadbDir,
            home, [&](const vl::TConnData& s) { return RunKind(s, home, jobs, rounds, false); });
    }
    // Reached only by fresh runs, so only a generated temporary folder is removed.
    std::filesystem::remove_all(home);
    return rc;
}
