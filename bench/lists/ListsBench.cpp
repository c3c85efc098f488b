// Lists against jobs and logins, on a running VLServer (bench/lists/run starts
// it, each build's in turn): agents print, each job on a new connection, and
// an administrator logs in every 200 ms, first alone, then beside one of
//   holders  administrators' lists of every user left after their first
//            packet, and more opens of the same list sent after them;
//   idle     lists of the print log's year left after their first packet, and
//            one more opened after them (its first packet timed);
//   console  console sessions browsing the print log's year through a running
//            VLWebServer: "查询" of the whole year, then grid pages.
// Prints one JSON line per phase: the jobs (done, lost, p50/p99/max ms), the
// logins (agents' and the administrator's, max ms) and the lists' own figures.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/console/ConsoleWire.h"
#include "client/RemoteConnection.h"
#include "client/ServerConn.h"
#include "client/ServerProxyClass.h"
#include "common/IniFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Printed to stdout for --help, and to stderr with exit code 2 when the options are missing or
// wrong.
const char* const kUsage =
    "Usage: lists_bench --port P --password PW --client-password CP CASE [options]\n"
    "Cases: holders (--holders 8 --openers 32), idle (--holders 8),\n"
    "       console (--web-port W --sessions 64)\n"
    "Options: --agents 8 --seconds 15 --year 2026\n"
    "Runs the agents and an administrator's logins alone for --seconds, then beside\n"
    "the case's lists (holders and idle: from the moment their opens are sent;\n"
    "console: while the sessions browse), and prints one JSON line per phase.\n";

// Port and WebPort left at 0 mean not given; main rejects a zero Port, and a zero WebPort only for
// the console case.
struct TOptions {
    int Port = 0, WebPort = 0;
    std::string Password, ClientPassword, Case;
    int Holders = 8, Openers = 32, Sessions = 64, Agents = 8, Seconds = 15, Year = 2026;
};

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes a copy, sorts it and picks the nearest rank by rounding p·(n−1). E.g. with 10 values, p =
// 0.5 picks index 5 and p = 0.99 picks index 9, the largest. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// An empty list reports a count of 0 and all three times as 0.
json Figures(const std::vector<double>& ms) {
    return {{"count", ms.size()},
            {"p50_ms", Percentile(ms, 0.5)},
            {"p99_ms", Percentile(ms, 0.99)},
            {"max_ms", ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end())}};
}

// Shared by many threads; every member is read or written only under Mutex, Json included.
struct TTimes {
    std::mutex Mutex;
    std::vector<double> Ms;
    int Failed = 0;
    std::string FirstError;
    void Add(double ms) {
        std::lock_guard lock(Mutex);
        Ms.push_back(ms);
    }
    void Fail(const std::string& why) {
        std::lock_guard lock(Mutex);
        // True only for the first failure, so FirstError keeps the earliest reason and later ones
        // are only counted.
        if (Failed++ == 0) {
            FirstError = why;
        }
    }
    json Json() {
        std::lock_guard lock(Mutex);
        json out = Figures(Ms);
        out["failed"] = Failed;
        if (Failed > 0) {
            out["first_error"] = FirstError;
        }
        return out;
    }
};

// Callers treat an exception thrown from here as a failed login.
std::unique_ptr<vl::TRemoteConnection> Connect(const TOptions& o, const std::string& user,
                                               const std::string& password) {
    auto c = std::make_unique<vl::TRemoteConnection>();
    c->Open("127.0.0.1", o.Port, {{"User_Name", user}, {"Password", password}});
    return c;
}

std::unique_ptr<vl::TRemoteConnection> Admin(const TOptions& o) {
    return Connect(o, "Admin", o.Password);
}

// One job as an agent reports it: the setters, the check, the save and the
// message; true when it was saved.
bool RunJob(vl::TRemoteConnection& conn, int agent, int n) {
    // Agents share eight printers by agent % 8, e.g. agent 11 prints on "Printer 3" at
    // IP_10.0.0.3. The PC name, user and file name differ per agent and job.
    vl::TJobClient job(&conn);
    job.SetFields_PrintLogs(true, "PC" + std::to_string(agent), "CORP", "10.0.0.17",
                            "00-1A-2B-3C-4D-5E", "job " + std::to_string(n) + ".docx", "DOCX", 4096,
                            1, 1, 210, 297, 4960, 7016, "P", "N", "N", "", "", 0, "");
    job.SetFields_Users("agent" + std::to_string(agent), "USER", "", "agent", "CHS", "");
    job.SetFields_Groups("Staff", "USER", "");
    job.SetFields_Printers("Printer " + std::to_string(agent % 8),
                           "IP_10.0.0." + std::to_string(agent % 8), "", 600, "", "");
    bool monitor = false, capture = false, success = false;
    job.CheckPrintLimit(monitor, capture);
    const bool saved = job.Save();
    job.Notify(success);
    return saved;
}

// Agents printing, each job on a connection of its own, and an administrator
// logging in every 200 ms, until stop.
struct TPrinting {
    // Jobs times only the job after login, while AgentLogins and AdminLogins time the connection's
    // opening.
    TTimes Jobs, AgentLogins, AdminLogins;
    // Checked by every thread once per loop; a thread finishes its current login or job before it
    // sees the change.
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Threads;

    // The threads capture o by reference, so the options must outlive Finish. There is one thread
    // per agent plus one for the administrator.
    void Start(const TOptions& o) {
        for (int a = 0; a < o.Agents; ++a) {
            Threads.emplace_back([this, &o, a] {
                for (int n = 0; !Stop; ++n) {
                    const auto t0 = Clock::now();
                    std::unique_ptr<vl::TRemoteConnection> conn;
                    try {
                        conn = Connect(o, vl::kClientUserName, o.ClientPassword);
                        AgentLogins.Add(Ms(t0, Clock::now()));
                    } catch (const std::exception& e) {
                        AgentLogins.Fail(e.what());
                        // A failed login is counted both as a failed login and as a lost job, and
                        // the agent retries at once with the next n, without a pause.
                        Jobs.Fail(std::string("login: ") + e.what());
                        continue;
                    }
                    const auto t1 = Clock::now();
                    try {
                        if (RunJob(*conn, a, n)) {
                            Jobs.Add(Ms(t1, Clock::now()));
                        } else {
                            Jobs.Fail("not saved");
                        }
                    } catch (const std::exception& e) {
                        Jobs.Fail(e.what());
                    }
                }
            });
        }
        Threads.emplace_back([this, &o] {
            while (!Stop) {
                const auto t0 = Clock::now();
                try {
                    // The returned connection is dropped at the end of the statement, so each
                    // iteration is a bare log-in and log-out.
                    Admin(o);
                    AdminLogins.Add(Ms(t0, Clock::now()));
                } catch (const std::exception& e) {
                    AdminLogins.Fail(e.what());
                }
                // Keeps a 200 ms cadence from each login's start; a login that takes longer than
                // 200 ms is followed by the next one at once.
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(200));
            }
        });
    }
    // Joining waits for each thread's current job or login to end, so this can return later than
    // the moment Stop is set.
    json Finish() {
        Stop = true;
        for (auto& t : Threads) {
            t.join();
        }
        return {{"jobs", Jobs.Json()},
                {"agent_logins", AgentLogins.Json()},
                {"admin_logins", AdminLogins.Json()}};
    }
};

json PrintFor(const TOptions& o) {
    TPrinting printing;
    printing.Start(o);
    std::this_thread::sleep_for(std::chrono::seconds(o.Seconds));
    return printing.Finish();
}

// E.g. 2026 gives the span from 2026-01-01 00:00:00 to 2026-12-31 23:59:59, both ends included.
std::string YearCondition(int year) {
    const std::string y = std::to_string(year);
    return "Where SubmitTime >= $#$" + y + "-01-01 00:00:00$#$ and SubmitTime <= $#$" + y +
           "-12-31 23:59:59$#$";
}

// A list opened and left after its first packet: the users, or the log's year.
std::unique_ptr<vl::TRemoteConnection> Holder(const TOptions& o, bool log) {
    auto c = Admin(o);
    bool more = false;
    if (log) {
        vl::TPrintLogsClient(c.get()).OutPutTableQuery(YearCondition(o.Year), false);
        c->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
    } else {
        vl::TUsersClient(c.get()).OutPutTable("");
        c->OpenProviderFirst("TUsers", "DSP_Users", more);
    }
    // The case needs lists that are still open after their first packet, so a list that fits in
    // one packet stops the whole run.
    if (!more) {
        throw std::runtime_error("a held list ended after its first packet");
    }
    return c;
}

// What the held lists' next fetch says: how many were given back meanwhile.
int GivenBack(std::vector<std::unique_ptr<vl::TRemoteConnection>>& holders) {
    // A holder whose next fetch throws counts as given back; a fetch that succeeds counts as still
    // held.
    int back = 0;
    for (auto& h : holders) {
        vl::TDataPacket packet;
        bool more = false;
        try {
            h->FetchPacket(packet, more);
        } catch (const std::exception&) {
            ++back;
        }
    }
    return back;
}

// holders, or idle with one opener that reads the first packet only.
json Holders(const TOptions& o, bool idle) {
    std::vector<std::unique_ptr<vl::TRemoteConnection>> holders;
    // Holders are opened one after another before any opener starts, and a holder that fails
    // throws up to main, which then exits with 1.
    for (int i = 0; i < o.Holders; ++i) {
        holders.push_back(Holder(o, idle));
    }
    const int openers = idle ? 1 : o.Openers;
    TTimes opens;
    // Counts openers that have sent their table request or failed before it. The printing phase
    // starts only once all of them have.
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < openers; ++i) {
        threads.emplace_back([&] {
            try {
                auto c = Admin(o);
                if (idle) {
                    vl::TPrintLogsClient(c.get()).OutPutTableQuery(YearCondition(o.Year), false);
                } else {
                    vl::TUsersClient(c.get()).OutPutTable("");
                }
                ++sent;
                // Only the open is timed, not the request before it: idle reads the first packet,
                // while holders reads the whole users list.
                const auto t0 = Clock::now();
                bool more = false;
                const size_t rows =
                    idle ? c->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more).Rows.size()
                         : c->OpenProvider("TUsers", "DSP_Users").Rows.size();
                if (rows == 0) {
                    opens.Fail("no rows");
                } else {
                    opens.Add(Ms(t0, Clock::now()));
                }
            } catch (const std::exception& e) {
                // Counted here as well, so the wait below ends even when an opener fails before
                // its request goes out.
                ++sent;
                opens.Fail(e.what());
            }
        });
    }
    while (sent < openers) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Opens still waiting when the phase ends finish during the join below, and their times are
    // still recorded.
    json out = PrintFor(o);
    for (auto& t : threads) {
        t.join();
    }
    out["opens"] = opens.Json();
    // Checked after the phase, so this shows how many held lists the server closed while the
    // agents printed.
    out["held_given_back"] = GivenBack(holders);
    return out;
}

// A console session on the print log: "查询" of the year, then grid pages.
class TLogBrowser : public vl::bench::TConsoleBrowser {
  public:
    TLogBrowser(const TOptions& o, TTimes& queries, TTimes& pages)
        : TConsoleBrowser(o.WebPort, o.Password), o_(o), queries_(queries), pages_(pages) {}

    // Succeeds only if the login returns something, and the side-bar post "2,0" answers 200 and
    // lands on PrintLogsForm.
    bool Start() {
        if (LogIn().empty()) {
            return false;
        }
        auto res = Post("TIWSideNavBar1", "2,0", "");
        return res && res->status == 200 && Take(res->body) && form_ == "PrintLogsForm";
    }

    void Step(int n) {
        const auto t0 = Clock::now();
        // Every fourth step, from step 0, queries the whole year; the steps between ask for grid
        // pages 1 to 3. E.g. n = 5 asks for page:1, and n = 8 queries again.
        if (n % 4 == 0) {
            const std::string y = std::to_string(o_.Year);
            auto res =
                Post("ButQuery", "",
                     "&v.StartDate=" + y + "-01-01&v.StartTime=" + vl::bench::Encode("0:00:00") +
                         "&v.StopDate=" + y + "-12-31&v.StopTime=" + vl::bench::Encode("23:59:59") +
                         "&v.CombQueryLimit=0&v.EdtQueryLimit=&v.ComboBoxLogNum=15");
            Done(queries_, t0, res, true);
        } else {
            Done(pages_, t0, Post("WebDBGrid", "page:" + std::to_string(n % 4), ""), false);
        }
    }

  private:
    // A missing answer or a status other than 200 is a failure. For a query, a page with no
    // "data-key" is also a failure, but it is still taken as the session's new page.
    void Done(TTimes& times, Clock::time_point t0, const httplib::Result& res, bool rows) {
        if (!res || res->status != 200) {
            times.Fail(res ? "HTTP " + std::to_string(res->status) : "no answer");
            return;
        }
        // A query answered without rows (an alert) read nothing.
        if (rows && res->body.find("data-key") == std::string::npos) {
            times.Fail("an answer without rows");
        } else {
            times.Add(Ms(t0, Clock::now()));
        }
        Take(res->body);
    }
    // Left empty because every time is recorded through Done into the shared queries and pages.
    void Record(const std::string&, Clock::time_point, int) override {}

    // A reference to main's options, which outlive every browser.
    const TOptions& o_;
    TTimes& queries_;
    TTimes& pages_;
};

json Console(const TOptions& o) {
    TTimes queries, pages;
    std::vector<std::unique_ptr<TLogBrowser>> sessions;
    int failed = 0;
    // Sessions start one after another before any browsing. A session that fails to start is only
    // counted and left out.
    for (int i = 0; i < o.Sessions; ++i) {
        auto s = std::make_unique<TLogBrowser>(o, queries, pages);
        if (s->Start()) {
            sessions.push_back(std::move(s));
        } else {
            ++failed;
        }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sessions.size(); ++i) {
        threads.emplace_back([&, i] {
            // Each session steps with no pause between steps until stop is set.
            for (int n = 0; !stop; ++n) {
                sessions[i]->Step(n);
            }
        });
    }
    json out = PrintFor(o);
    // Set only after the printing phase, so browsing covers the whole phase. Each thread ends
    // after finishing its current step.
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    out["sessions"] = sessions.size();
    out["sessions_not_started"] = failed;
    out["year_queries"] = queries.Json();
    out["grid_pages"] = pages.Json();
    return out;
}

}  // namespace

// Exits 2 on a usage error and 1 when a phase throws. Otherwise it prints the alone phase and then
// the case's phase, one JSON line each.
int main(int argc, char** argv) {
    TOptions o;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Moves i past the value it returns, so the loop does not read that value again as an
            // option.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            auto number = [&] {
                int n = 0;
                const std::string text = value();
                // Only whole numbers of 0 or more are taken, e.g. "-1" or "8x" stop the run with
                // exit code 2.
                if (!vl::TryStrToInt(text, n) || n < 0)
                    throw std::invalid_argument(a + " needs a whole number, not \"" + text + "\"");
                return n;
            };
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--port") {
                o.Port = number();
            } else if (a == "--web-port") {
                o.WebPort = number();
            } else if (a == "--password") {
                o.Password = value();
            } else if (a == "--client-password") {
                o.ClientPassword = value();
            } else if (a == "--holders") {
                o.Holders = number();
            } else if (a == "--openers") {
                o.Openers = number();
            } else if (a == "--sessions") {
                o.Sessions = number();
            } else if (a == "--agents") {
                o.Agents = number();
            } else if (a == "--seconds") {
                o.Seconds = number();
            } else if (a == "--year") {
                o.Year = number();
            } else if (o.Case.empty() && a.rfind("--", 0) != 0) {
                o.Case = a;
            } else {
                throw std::invalid_argument("unknown option " + a);
            }
        }
        // Also rejects an empty case, since an empty case is none of the three names.
        if (o.Port == 0 || (o.Case == "console" && o.WebPort == 0) ||
            (o.Case != "holders" && o.Case != "idle" && o.Case != "console")) {
            std::cerr << kUsage;
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "lists_bench: " << e.what() << "\n" << kUsage;
        return 2;
    }
    try {
        // The agents and logins run alone first, giving the baseline the case's phase is measured
        // against.
        json alone = PrintFor(o);
        alone["phase"] = "alone";
        std::cout << alone.dump() << std::endl;
        json beside = o.Case == "console" ? Console(o) : Holders(o, o.Case == "idle");
        beside["phase"] = o.Case;
        std::cout << beside.dump() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lists_bench: " << e.what() << "\n";
        return 1;
    }
}
