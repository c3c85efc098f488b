// The floor of the job road: the same checks and saves as VLServer runs for an
// agent, called directly in one process with no network, one job at a time.

#include <chrono>
#include <iostream>
#include <string>

#include "bench/BenchOptions.h"
#include "bench/BenchSupport.h"
#include "common/AppPath.h"
#include "common/Wire.h"
#include "server/base/ConnDataClass.h"
#include "server/base/Constant.h"
#include "server/data/DataModule.h"
#include "server/job/JobClass.h"
#include "server/job/ServerContext.h"

// Two modes share one TDM, session and TJob: with --new-vs-known above zero it times rounds of
// known, new and snapshot-waiting jobs and prints medians, otherwise it times a stream of jobs and
// prints jobs per second. Each mode exits 1 if any job was not saved.
int main(int argc, char** argv) {
    int jobs = 2000, printers = 0, pairs = 0;
    double newRatio = 0.1;
    vl::bench::TBenchOptions options("job_floor", argc, argv);
    // Each argument is tried first as --help, then as each value option in turn.
    while (options.Next()) {
        if (options.Switch("--help")) {
            std::cout
                << "Usage: job_floor [--jobs N] [--new-ratio R]\n"
                   "       job_floor --printers P --new-vs-known K\n"
                   "Runs N print jobs (R of them on a new printer by a new user) directly on\n"
                   "the database of Config.ini in VL_HOME, without the network; prints one\n"
                   "JSON line with jobs per second.\n"
                   "With --new-vs-known, first adds P printers, then times K rounds of three\n"
                   "jobs: on a known printer, on a new printer, and on a new printer waiting\n"
                   "for its snapshot rewrite as a job did before the rewrite left the job's\n"
                   "path; prints the median of each and their ratios as one JSON line.\n";
            return 0;
        } else if (!options.Value("--jobs", jobs) && !options.Value("--printers", printers) &&
                   !options.Value("--new-vs-known", pairs) &&
                   !options.Value("--new-ratio", newRatio)) {
            // Reached only when the argument is none of the four value options, and whatever
            // Unknown returns becomes the exit code.
            return options.Unknown();
        }
    }
    const std::string home = vl::GetAppPath();
    vl::TConnData settings = vl::LoadConnData(home);
    // The database opened here is the one named by the settings found under the application path,
    // so runs write into that database.
    vl::TDM dm(settings, vl::BuildSharedSettings(settings), home);
    vl::TServerContext context;
    context.DM = &dm;
    context.Settings = settings;
    vl::bench::TBenchSession session(context, vl::TConnectionRole::Client, "floor");
    // One job object, bound to the single session, is refilled and reused for every run.
    vl::TJob job(session);
    // Every field is fixed except the user and the printer port, so the modes differ only in
    // whether the printer or user is new to the database.
    auto run = [&](const std::string& user, const std::string& port) {
        job.SetFields_PrintLogs(true, "PC0", "CORP", "10.0.0.17", "MAC", "report.docx", "DOCX",
                                4096, 1, 1, 200, 287, 4960, 7016, "P", "N", "N", "", "", 0, "");
        job.SetFields_Users(user, "USER", "", user, "CHS", "");
        job.SetFields_Groups("Staff", "USER", "");
        job.SetFields_Printers("HP4250", port, "", 600, "", "");
        bool monitor = false, capture = false, success = false;
        // Takes the context's job lock for this session's client ID, with a callback that does
        // nothing, before the check and the save.
        context.JobLock.Acquire(session.ClientID(), [] {});
        job.CheckPrintLimit(monitor, capture);
        const bool saved = job.Save();
        job.Notify(success);
        return saved;
    };
    if (pairs > 0) {
        vl::bench::AddPrinters(
            dm, printers,
            [](int i) {
                return "10.202." + std::to_string(i / 250) + "." + std::to_string(i % 250);
            },
            true);
        // Waiting here keeps the rewrite for the added printers out of the first timed round.
        dm.Snapshots().WaitIdle();
        // An untimed job on the port the known rounds use, so the first timed known job finds its
        // printer already in the database.
        run("floor", "IP_10.202.0.1");
        std::vector<double> known, fresh, waited;
        bool failed = false;
        auto timed = [&](std::vector<double>& into, auto&& job) {
            auto a = std::chrono::steady_clock::now();
            // Once any job returns false, failed stays true for the rest of the rounds.
            failed = !job() || failed;
            into.push_back(vl::bench::Ms(a, std::chrono::steady_clock::now()));
        };
        for (int i = 0; i < pairs; ++i) {
            const std::string host = std::to_string(i / 250) + "." + std::to_string(i % 250);
            timed(known, [&] { return run("floor", "IP_10.202.0.1"); });
            timed(fresh, [&] { return run("floor", "IP_10.203." + host); });
            timed(waited, [&] {
                const bool saved = run("floor", "IP_10.204." + host);
                // The wait falls inside the timed span, so this figure includes the snapshot
                // rewrite the new printer set off.
                dm.Snapshots().WaitIdle();
                return saved;
            });
        }
        // Lets the last rounds' rewrites finish before failures are judged and the process
        // returns.
        dm.Snapshots().WaitIdle();
        if (failed) {
            std::cerr << "job_floor: a job was not saved; see Logs/Logs.txt\n";
            return 1;
        }
        const double k = vl::bench::Median(known), n = vl::bench::Median(fresh),
                     w = vl::bench::Median(waited);
        std::cout << vl::json({{"printers", printers},
                               {"rounds", pairs},
                               {"known_ms", k},
                               {"new_ms", n},
                               {"new_waiting_for_snapshot_ms", w},
                               {"new_over_known", n / k},
                               {"waiting_over_known", w / k}})
                         .dump()
                  << "\n";
        return 0;
    }
    // Rounds 1/R to the nearest whole number, e.g. R = 0.1 gives 10 and R = 0.3 gives 3. A ratio
    // above 1 still gives 1, and a ratio of 0 or less gives 0, which turns new printers off.
    const int every = newRatio > 0 ? std::max(1, int(1 / newRatio + 0.5)) : 0;
    std::string port = "IP_10.200.0.1", user = "floor";
    int saved = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < jobs; ++i) {
        if (every > 0 && i % every == 0) {
            port = "IP_10.201." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250);
            user = "floor-" + std::to_string(i);
        }
        // A true save adds 1, so saved counts only the jobs that were stored.
        saved += run(user, port);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << vl::json(
                     {{"jobs", saved}, {"seconds", seconds}, {"jobs_per_second", saved / seconds}})
                     .dump()
              << "\n";
    return saved == jobs ? 0 : 1;
}
