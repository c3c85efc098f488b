// vlagent: a workstation agent simulator. It talks to VLServer as the print
// agents do, one connection or many at once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/Discovery.h"
#include "common/IniFiles.h"
#include "common/Wire.h"

namespace {

// Drives a print server from the command line in one of five modes, picked by the first bare word:
// crc, job, and the three load modes load, poll and rate. main fills an Options from the
// arguments. Each mode then opens its own TRemoteConnection, sends the client user and password as
// connection properties, and prints a single JSON line. Load and Poll start threads that share
// only atomic counters and, in Poll, a latency list guarded by a mutex that each thread merges
// into once it ends. The exit code is 0 for no errors, 1 for a failed run or an exception, and 2
// for bad arguments.
const char* kUsage =
    "Usage: vlagent --server HOST:PORT [--user NAME] [--password P] COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  crc                         print the six configuration CRC texts as one JSON object\n"
    "  poll --agents N --seconds S hold N connections, each asking a CRC text once a second\n"
    "                              for S seconds; print one JSON line of results\n"
    "  job [job options]           report one print job: the check, the save and the message\n"
    "  load --agents N --jobs M [--new-ratio R] [job options]\n"
    "                              N agents each report M jobs; R of them (0 to 1) on a new\n"
    "                              printer by a new user; print one JSON line of results\n"
    "  rate --agents N --seconds S N connections asking CRC texts as fast as they can for S\n"
    "                              seconds; print one JSON line of results\n"
    "\n"
    "  --user NAME      the client user name (default WQZRTXK8305196)\n"
    "\n"
    "Job options (defaults in brackets): --job-user [zhangsan] --domain [CORP] --group [Staff]\n"
    "  --user-type [USER] --printer [HP4250] --port [IP_10.0.0.9] --computer [PC01]\n"
    "  --document [report.docx] --doctype [DOCX] --pages [1] --copies [1] --width [200]\n"
    "  --height [287] --orientation [P] --color [N] --duplex [N] --image []\n"
    "  --password P     the client password ([Security] ClientPassword of the server)\n";

// The fields of one reported print job. Each default matches the bracketed value in kUsage, and
// Load copies this struct and varies it per agent.
struct JobOptions {
    std::string User = "zhangsan", Domain = "CORP", Group = "Staff", UserType = "USER";
    std::string Printer = "HP4250", Port = "IP_10.0.0.9", Computer = "PC01";
    std::string Document = "report.docx", DocType = "DOCX";
    int Pages = 1, Copies = 1, Width = 200, Height = 287;
    std::string Orientation = "P", Color = "N", Duplex = "N", Image;
};

// Everything main parses. Agents, Seconds, Jobs and NewRatio are read only by the modes that take
// them. Server.Host stays empty unless --server is given, and main refuses to run then.
struct Options {
    vl::HostPort Server;
    std::string User = "WQZRTXK8305196";
    std::string Password;
    std::string Command;
    int Agents = 1;
    int Seconds = 10;
    int Jobs = 100;
    double NewRatio = 0;
    JobOptions Job;
};

// The outcome of RunJob. Check is what CheckPrintLimit returned, and that call also fills Monitor
// and Capture. Save is what Save returned. Notify is the text Notify returned, and Success is its
// out flag.
struct JobResult {
    bool Check = false, Monitor = false, Capture = false, Save = false, Success = false;
    std::string Notify;
};

// Reports one job on an already open connection through a fresh TJobClient, always in the order
// check, save, notify. The client IP, the MAC address and the other fields not in JobOptions are
// constants. The size field is 4096 bytes per page, so 3 pages send 12288. Exceptions from the
// connection are not caught here.
JobResult RunJob(vl::TRemoteConnection& conn, const JobOptions& j) {
    vl::TJobClient job(&conn);
    job.SetFields_PrintLogs(true, j.Computer, j.Domain, "10.0.0.17", "00-1A-2B-3C-4D-5E",
                            j.Document, j.DocType, 4096 * j.Pages, j.Pages, j.Copies, j.Width,
                            j.Height, 4960, 7016, j.Orientation, j.Color, j.Duplex, j.Image, "", 0,
                            "");
    job.SetFields_Users(j.User, j.UserType, "", j.User, "CHS", "");
    job.SetFields_Groups(j.Group, j.UserType, "");
    job.SetFields_Printers(j.Printer, j.Port, "", 600, "", "");
    JobResult r;
    r.Check = job.CheckPrintLimit(r.Monitor, r.Capture);
    r.Save = job.Save();
    r.Notify = job.Notify(r.Success);
    return r;
}

int Job(const Options& o) {
    vl::TRemoteConnection conn;
    conn.Open(o.Server.Host, o.Server.Port, {{"User_Name", o.User}, {"Password", o.Password}});
    JobResult r = RunJob(conn, o.Job);
    std::cout << vl::json({{"check", r.Check},
                           {"monitor", r.Monitor},
                           {"capture", r.Capture},
                           {"save", r.Save},
                           {"notify", r.Notify},
                           {"success", r.Success}})
                     .dump()
              << "\n";
    // Only Save decides the exit code: a refused check or a failed notify still exits 0 if the
    // save succeeded. Exceptions from Open or the job reach main and exit 1.
    return r.Save ? 0 : 1;
}

int Load(const Options& o) {
    using Clock = std::chrono::steady_clock;
    // jobs counts saved jobs; errors counts failed saves and thrown calls; refused counts jobs
    // whose check returned false. A refused job still counts in jobs if its save succeeds.
    std::atomic<long long> jobs{0}, errors{0}, refused{0};
    const auto start = Clock::now();
    std::vector<std::thread> agents;
    for (int a = 0; a < o.Agents; ++a) {
        // a is captured by value because the loop variable changes before the thread runs. The
        // counters and o are captured by reference, which stays valid because every thread is
        // joined before Load returns.
        agents.emplace_back([&, a] {
            try {
                vl::TRemoteConnection conn;
                conn.Open(o.Server.Host, o.Server.Port,
                          {{"User_Name", o.User}, {"Password", o.Password}});
                JobOptions j = o.Job;
                // Each agent reports as its own computer, PC0, PC1 and so on, but user names
                // repeat every 50 agents: with --job-user zhangsan, agent 57 reports as zhangsan7.
                j.Computer = "PC" + std::to_string(a);
                j.User = o.Job.User + std::to_string(a % 50);
                // every is 1/NewRatio rounded to the nearest whole number, with a minimum of 1.
                // R=0.25 gives 4, so jobs 0, 4, 8 and so on are new. R=0.3 gives 3.83, which
                // truncates to 3. R=1 makes every job new, and R=0 turns the feature off.
                const int every = o.NewRatio > 0 ? std::max(1, int(1 / o.NewRatio + 0.5)) : 0;
                for (int i = 0; i < o.Jobs; ++i) {
                    if (every > 0 && i % every == 0) {
                        // A printer and a user the server has not seen yet.
                        j.Port = "IP_10." + std::to_string(a % 250) + "." +
                                 std::to_string(i / 250 % 250) + "." + std::to_string(i % 250);
                        // Agent and job index together make the user name unique across the run,
                        // for example zhangsan-3-600.
                        j.User = o.Job.User + "-" + std::to_string(a) + "-" + std::to_string(i);
                    }
                    try {
                        JobResult r = RunJob(conn, j);
                        if (r.Save)
                            ++jobs;
                        else
                            ++errors;
                        // Counted separately from Save, so one job can be both refused and saved.
                        if (!r.Check)
                            ++refused;
                    } catch (const std::exception&) {
                        ++errors;
                        // If a thrown call also left the connection closed, this agent stops, and
                        // its remaining jobs are counted neither as jobs nor as errors.
                        if (!conn.IsOpen())
                            return;
                    }
                }
            } catch (const std::exception&) {
                // An exception outside the per-job try, such as a failed Open, charges the agent's
                // whole quota of jobs as errors. With --jobs 100 and one unreachable agent, errors
                // is 100.
                errors += o.Jobs;
            }
        });
    }
    for (auto& t : agents)
        t.join();
    // Elapsed time includes connecting and joining, so jobs_per_second includes connection setup.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << vl::json({{"agents", o.Agents},
                           {"jobs", jobs.load()},
                           {"errors", errors.load()},
                           {"refused", refused.load()},
                           {"seconds", elapsed},
                           {"jobs_per_second", jobs.load() / elapsed}})
                     .dump()
              << "\n";
    return errors.load() == 0 ? 0 : 1;
}

// The connection properties every mode except load and job builds through this helper: the client
// user and password.
std::map<std::string, std::string> Props(const Options& o) {
    return {{"User_Name", o.User}, {"Password", o.Password}};
}

// Makes six CRC calls in sequence on one connection. Any exception reaches main and exits 1.
int Crc(const Options& o) {
    vl::TRemoteConnection conn;
    conn.Open(o.Server.Host, o.Server.Port, Props(o));
    vl::TConfigChangeClient client(&conn);
    vl::json out = {{"CRC32_Printers", client.CRC32_Printers()},
                    {"CRC32_PrinterGroup", client.CRC32_PrinterGroup()},
                    {"CRC32_MonitorPort", client.CRC32_MonitorPort()},
                    {"CRC32_PageMark", client.CRC32_PageMark()},
                    {"CRC32_WaterMark", client.CRC32_WaterMark()},
                    {"CRC32_InkSave", client.CRC32_InkSave()}};
    std::cout << out.dump() << "\n";
    return 0;
}

// poll: each connection asks once a second; rate: each asks again at once.
int Poll(const Options& o, bool flatOut) {
    using Clock = std::chrono::steady_clock;
    // poll spreads the agents over at most 32 threads; rate gives each agent its own thread. With
    // 100 agents, poll uses 32 threads, and thread t serves agents t, t+32, t+64, plus t+96 when
    // t<4.
    const int threads = flatOut ? o.Agents : std::min(o.Agents, 32);
    // connectErrors counts failed Opens. Those agents are left out of the calls and are not
    // retried.
    std::atomic<long long> calls{0}, errors{0}, connectErrors{0};
    std::mutex latencyMutex;
    std::vector<double> latencies;
    const auto start = Clock::now();
    // All threads share one deadline. A round that has already started when the deadline passes is
    // finished first, so elapsed can exceed Seconds.
    const auto end = start + std::chrono::seconds(o.Seconds);

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<std::unique_ptr<vl::TRemoteConnection>> conns;
            for (int a = t; a < o.Agents; a += threads) {
                auto conn = std::make_unique<vl::TRemoteConnection>();
                try {
                    conn->Open(o.Server.Host, o.Server.Port, Props(o));
                    conns.push_back(std::move(conn));
                } catch (const std::exception&) {
                    ++connectErrors;
                }
            }
            std::vector<double> mine;
            // next advances by exactly one second per round, so the schedule does not drift by the
            // time the calls take. If a round runs past next, sleep_until returns at once.
            auto next = Clock::now();
            while (Clock::now() < end) {
                for (auto& conn : conns) {
                    // A connection closed by an earlier failure is skipped, not reopened.
                    if (!conn->IsOpen())
                        continue;
                    // Latency is measured in milliseconds, and only successful calls are recorded.
                    auto t0 = Clock::now();
                    try {
                        // A temporary TConfigChangeClient is built for each call around the
                        // existing connection.
                        vl::TConfigChangeClient(conn.get()).CRC32_Printers();
                        ++calls;
                        mine.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    } catch (const std::exception&) {
                        ++errors;
                    }
                }
                if (!flatOut) {
                    next += std::chrono::seconds(1);
                    // Capped at end so that no thread sleeps past the deadline.
                    std::this_thread::sleep_until(std::min(next, end));
                }
            }
            // Each thread collects latencies locally and merges them once under the mutex, so the
            // loop of calls never takes the lock.
            std::lock_guard lock(latencyMutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& th : pool)
        th.join();
    std::sort(latencies.begin(), latencies.end());
    // Picks the value at index p × size, clamped to the last index. With 10 samples, p50 is index
    // 5 and p99 is index 9. With no samples, the result is 0.
    auto pct = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))];
    };
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    vl::json out = {{"agents", o.Agents},
                    {"seconds", elapsed},
                    {"calls", calls.load()},
                    {"errors", errors.load()},
                    {"connect_errors", connectErrors.load()},
                    {"calls_per_second", calls.load() / elapsed},
                    {"p50_ms", pct(0.50)},
                    {"p99_ms", pct(0.99)},
                    {"max_ms", latencies.empty() ? 0.0 : latencies.back()}};
    std::cout << out.dump() << "\n";
    // Any failed call or failed connect makes the exit code 1.
    return errors.load() + connectErrors.load() == 0 ? 0 : 1;
}

}  // namespace

// Parses the arguments in one pass, and stops at the first bad argument with exit code 2.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing i, and throws when none is left, so a
        // value-taking option given last is reported instead of reading past argv.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        // Rejects text that TryStrToInt does not accept and values below least: --agents 0 fails,
        // while --width 0 passes.
        auto number = [&](int least) {
            const std::string text = value();
            int n = 0;
            if (!vl::TryStrToInt(text, n) || n < least)
                throw std::invalid_argument(a + " needs a whole number from " +
                                            std::to_string(least) + ", not \"" + text + "\"");
            return n;
        };
        try {
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--server") {
                const std::string text = value();
                if (!vl::ParseHostPort(text, o.Server))
                    throw std::invalid_argument("--server needs HOST:PORT, not \"" + text + "\"");
            } else if (a == "--user") {
                o.User = value();
            } else if (a == "--password") {
                o.Password = value();
            } else if (a == "--agents") {
                o.Agents = number(1);
            } else if (a == "--jobs") {
                o.Jobs = number(1);
            } else if (a == "--new-ratio") {
                const std::string text = value();
                char* end = nullptr;
                // strtod must consume the whole text, and the value must lie in [0, 1]. The
                // negated range test also rejects NaN. "0.5x" fails at *end, and an empty text
                // fails by the empty() check.
                o.NewRatio = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0' || !(o.NewRatio >= 0 && o.NewRatio <= 1))
                    throw std::invalid_argument("--new-ratio needs a number from 0 to 1, not \"" +
                                                text + "\"");
            } else if (a == "--job-user") {
                o.Job.User = value();
            } else if (a == "--domain") {
                o.Job.Domain = value();
            } else if (a == "--group") {
                o.Job.Group = value();
            } else if (a == "--user-type") {
                o.Job.UserType = value();
            } else if (a == "--printer") {
                o.Job.Printer = value();
            } else if (a == "--port") {
                o.Job.Port = value();
            } else if (a == "--computer") {
                o.Job.Computer = value();
            } else if (a == "--document") {
                o.Job.Document = value();
            } else if (a == "--doctype") {
                o.Job.DocType = value();
            } else if (a == "--pages") {
                o.Job.Pages = number(1);
            } else if (a == "--copies") {
                o.Job.Copies = number(1);
            } else if (a == "--width") {
                o.Job.Width = number(0);
            } else if (a == "--height") {
                o.Job.Height = number(0);
            } else if (a == "--orientation") {
                o.Job.Orientation = value();
            } else if (a == "--color") {
                o.Job.Color = value();
            } else if (a == "--duplex") {
                o.Job.Duplex = value();
            } else if (a == "--image") {
                o.Job.Image = value();
            } else if (a == "--seconds") {
                o.Seconds = number(1);
            } else if (o.Command.empty() && a.rfind("--", 0) != 0) {
                o.Command = a;
            } else {
                throw std::invalid_argument("unknown option " + a);
            }
        } catch (const std::exception& e) {
            // Any parse error, including an unknown option, exits 2 with a hint to run --help.
            std::cerr << "vlagent: " << e.what() << " (vlagent --help lists the options)\n";
            return 2;
        }
    }
    // Without a server or a command, the full usage goes to stderr.
    if (o.Server.Host.empty() || o.Command.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    // An exception from any mode exits 1. An unknown command word is only found here, after
    // parsing, and exits 2.
    try {
        if (o.Command == "crc")
            return Crc(o);
        if (o.Command == "poll")
            return Poll(o, false);
        if (o.Command == "rate")
            return Poll(o, true);
        if (o.Command == "job")
            return Job(o);
        if (o.Command == "load")
            return Load(o);
        std::cerr << "vlagent: unknown command " << o.Command << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vlagent: " << e.what() << "\n";
        return 1;
    }
}
