// Console latency under many browser sessions, speaking the console's event
// wire to a running VLWebServer (bench/console/run starts it):
//   1. S sessions open the login page and log in, then each sends a mix of
//      events with 0.5-1.5 s think time for T seconds; p50/p99 per kind, errors,
//      busy answers, the console's memory;
//   2. the same sessions without think time for a few seconds: events per second.
// Both timed phases alternate rounds without and with R report sessions that
// run reports one after another as a browser does: a report page opened, its
// choices set, "提交", the progress line polled at the page's interval until
// the grid and chart are shown, then the next page in turn, and now and then
// the home page's four charts (logged in again). Each kind's p50/p99 is
// printed for both sides of the same run.
// From the printer list a session opens printers' policy pages (policy-open),
// shows their tabs (policy-tab) and saves them (policy-save). The print log
// (log-open: today's jobs) runs "查询" for one user over the fixture's busy
// day (log-query); the clients page (clients-open) is refreshed by its timer
// (clients-refresh); the administrators are listed (admins).
// The "bare" kind is the console's own static style sheet from the same
// process under the same load: the floor the render-only kinds are held to.

#include "bench/console/ConsoleWire.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vl::bench::Encode;

struct TOptions {
    int Port = 0;
    std::string Password;
    int Sessions = 200;
    int Seconds = 60;
    int BusySeconds = 10;
    int Pid = 0;         // the console's, for its memory and CPU
    int ServerPid = 0;   // VLServer's, for its CPU
    std::string LogDay;  // "yyyy-mm-dd": the day log-query asks for
    int ReportSessions = 16;
    int TurnSeconds = 10;  // of each side's turn in the timed phases
    int HomeEvery = 6;     // a report session's home page after so many reports; 0: never
    int ReportYear = 0;    // the year the reports cover; 0: this year
};

struct TStats {
    std::mutex Mutex;
    std::map<std::string, std::vector<double>> Ms;
    std::map<std::string, int> Errors, Busy;
    std::map<int, int> ErrorStatus;  // -1: no answer
    void Add(const std::string& kind, double ms, int status) {
        std::lock_guard lock(Mutex);
        if (status == 200) {
            Ms[kind].push_back(ms);
        } else if (status == 429) {
            ++Busy[kind];
        } else {
            ++Errors[kind];
            ++ErrorStatus[status];
        }
    }
};

// The timed phases alternate turns without and with the report sessions. An
// event counts on the side its turn was on from its start to its end; the
// drain after a turn with reports (the last reports ending) counts on neither.
struct TSides {
    enum { Without, With, Neither };
    std::atomic<int> Side{Neither};
    std::atomic<bool> ReportsWanted{false};
    std::atomic<int> ReportsRunning{0};
    std::atomic<bool> Over{false};
    TStats Stats[2];
    // CPU seconds used on each side by the console, the server, this program
    // and the whole machine (every core; other work on it included).
    static constexpr const char* kCpuNames[] = {"console", "server", "bench", "machine"};
    int CpuPids[3] = {0, 0, 0};
    double Cpu[2][4] = {};
};

// CPU seconds a process has used (its user and system time), or with pid 0
// the busy time of every core of the machine.
double CpuSeconds(int pid) {
    static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (pid == 0) {
        std::ifstream in("/proc/stat");
        std::string cpu;
        long long user = 0, nice = 0, system = 0, idle = 0, wait = 0, irq = 0, soft = 0, steal = 0;
        in >> cpu >> user >> nice >> system >> idle >> wait >> irq >> soft >> steal;
        return (user + nice + system + irq + soft + steal) / tick;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    if (name == std::string::npos) {
        return 0;
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(name + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) {
        fields >> skip;
    }
    long long user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / tick;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

long RssKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// A browser of the mix: the console's wire with the run's options.
class TBrowser : public vl::bench::TConsoleBrowser {
  protected:
    explicit TBrowser(const TOptions& o) : TConsoleBrowser(o.Port, o.Password), options_(o) {}

    const TOptions& options_;
};

class TSession : public TBrowser {
  public:
    TSession(const TOptions& o, TStats& stats, unsigned seed)
        : TBrowser(o), stats_(&stats), random_(seed) {}

    void RecordInto(TStats& stats) {
        stats_ = &stats;
        sides_ = nullptr;
    }
    void RecordInto(TSides& sides) { sides_ = &sides; }

    bool Start() { return !LogIn().empty(); }

    // One event of the mix. On a list page a third of the events are the
    // grid's own: a grid page, a sort, a tick, a filter, an edit and its post.
    void Step() {
        if (sides_ != nullptr) {
            stepSide_ = sides_->Side;
        }
        const int pick = std::uniform_int_distribution<int>(0, 99)(random_);
        auto t0 = Clock::now();
        const bool list = !keys_.empty() && Filter() != nullptr;
        // One event in twenty on a page with events of its own goes back to
        // the frame, as a person moves on; otherwise the policy, print log
        // and clients pages would keep every session that reached them, and
        // the lists would be opened only at the start of a phase.
        const bool own = pick >= 5;
        if (form_ == "PrinterSetupForm" && own && pick < 50) {
            PolicyStep(pick, t0);
        } else if (form_ == "PrintLogsForm" && own && pick < 40 && !options_.LogDay.empty()) {
            // One user's jobs of the busy day.
            char user[16];
            std::snprintf(user, sizeof user, "user%04d", pick % 50);
            const std::string& day = options_.LogDay;
            auto res =
                Post("ButQuery", "",
                     "&v.StartDate=" + day + "&v.StartTime=" + Encode("0:00:00") +
                         "&v.StopDate=" + day + "&v.StopTime=" + Encode("23:59:59") +
                         "&v.CombQueryLimit=0&v.EdtQueryLimit=" + user + "&v.ComboBoxLogNum=15");
            // An answer without rows (an alert) measured nothing: an error.
            const bool rows = res && res->body.find("data-key") != std::string::npos;
            Record("log-query", t0, res ? (rows ? res->status : 0) : -1);
            if (res && res->status == 200) {
                Take(res->body);
            }
        } else if (form_ == "ClientInfoForm" && own && pick < 40) {
            auto res = Post("IWTimer1", "", "");
            Record("clients-refresh", t0, res ? res->status : -1);
            if (res && res->status == 200) {
                Take(res->body);
            }
        } else if (form_ == "PrinterForm" && !keys_.empty() && pick >= 34 && pick < 44) {
            // A printer's policy page: every tab loaded, the first shown.
            const std::string key =
                keys_[std::uniform_int_distribution<size_t>(0, keys_.size() - 1)(random_)];
            auto res = Post("WebDBGrid", "link:" + key + ":3", "");
            Record("policy-open", t0, res ? res->status : -1);
            if (res && res->status == 200) {
                Take(res->body);
            }
        } else if (list && pick < 34) {
            GridStep(pick, t0);
        } else if (pick < 20) {  // a page of the frame
            // Report pages run no report when made: navigate is a page made,
            // the connection tested, rendered. The others list at once.
            static const std::pair<const char*, const char*> entries[] = {{"3,0", "navigate"},
                                                                          {"3,1", "navigate"},
                                                                          {"2,0", "log-open"},
                                                                          {"4,0", "clients-open"},
                                                                          {"4,4", "admins"}};
            const auto& [entry, kind] = entries[pick % 5];
            auto res = Post("TIWSideNavBar1", entry, "");
            Record(kind, t0, res ? res->status : -1);
            if (res && res->status == 200) {
                Take(res->body);
            }
        } else if (pick < 40) {  // a list page: its rows fetched, the first grid page shown
            static const char* entries[] = {"0,0", "0,1", "1,0", "1,1"};
            auto res = Post("TIWSideNavBar1", entries[pick % 4], "");
            Record("open", t0, res ? res->status : -1);
            if (res && res->status == 200) {
                Take(res->body);
            }
        } else if (pick < 70) {  // "关于": the page rendered again, nothing else
            auto res = Post("TIWSideNavBar1", "5,1", "");
            Record("render", t0, res ? res->status : -1);
        } else if (pick < 85) {  // an event of a page no longer shown
            auto res = Post("TIWSideNavBar1", "0,0", "", "1");
            Record("stale", t0, res ? res->status : -1);
        } else {
            auto res = client_.Get("/vl.css");
            Record("bare", t0, res ? res->status : -1);
        }
    }

  private:
    // The filter field of the list page shown, or null.
    const char* Filter() const {
        if (form_ == "PrinterForm")
            return "EdtQueryLimitPrinterName";
        if (form_ == "UserForm")
            return "EdtQueryLimitUserName";
        if (form_ == "PrinterGroupForm" || form_ == "GroupForm")
            return "EdtQueryLimitGroupName";
        return nullptr;
    }

    void GridStep(int pick, Clock::time_point t0) {
        const std::string key =
            keys_[std::uniform_int_distribution<size_t>(0, keys_.size() - 1)(random_)];
        auto done = [&](const char* kind, const httplib::Result& res) {
            Record(kind, t0, res ? res->status : -1);
            if (res && res->status == 200) {
                Take(res->body);
            }
        };
        if (pick < 8) {
            done("pager", Post("WebDBGrid", "page:" + std::to_string(pick % 8), ""));
        } else if (pick < 14) {
            done("sort", Post("WebDBGrid", "sort:" + std::to_string(3 + pick % 5), ""));
        } else if (pick < 22) {
            done("tick", Post("WebDBGrid", "tick:" + key, ""));
        } else if (pick < 28) {
            static const char* texts[] = {"1", "", "2", "", "9", ""};
            done("filter", Post("ButQuery", "",
                                std::string("&v.") + Filter() + "=" + texts[pick % 6] +
                                    "&v.ComboBoxLogNum=" + (pick % 2 ? "15" : "30")));
        } else {
            done("edit", Post("WebDBGrid", "edit:" + key, ""));
            t0 = Clock::now();
            done("post", Post("WebDBGrid", "post:" + key,
                              "&v.WebDBGrid_TotalPages=" + std::to_string(pick * 7)));
        }
    }

    // On a printer's policy page: another tab shown, or a tab's "保存".
    void PolicyStep(int pick, Clock::time_point t0) {
        if (pick < 25) {
            auto res = Post("TabControlPrinterSetup", std::to_string(pick % 9), "");
            Record("policy-tab", t0, res ? res->status : -1);
            return;
        }
        static const char* saves[][2] = {
            {"ButSaveBaseInfo",
             "&v.CheckBoxInheritBaseInfo=0&v.CheckBoxIsMonitorPrinter=1&v.CheckBoxIsCapture=1"},
            {"ButSaveFee",
             "&v.CheckBoxInheritFee=0&v.RadioSimpleFee=1&v.RadioAreaFee=0&v.RadioAdvFee=0"
             "&v.EditSimpleGrayFee=0.15&v.EditSimpleColorFee=0.6"},
            {"ButTimeSave", "&v.CheckBoxInheritTime=0"},
        };
        const auto& save = saves[pick % 3];
        auto res = Post(save[0], "", save[1]);
        Record("policy-save", t0, res ? res->status : -1);
    }

    void Record(const std::string& kind, Clock::time_point t0, int status) override {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (sides_ == nullptr) {
            stats_->Add(kind, ms, status);
        } else if (stepSide_ != TSides::Neither && sides_->Side == stepSide_) {
            sides_->Stats[stepSide_].Add(kind, ms, status);
        }
    }

    TStats* stats_;
    TSides* sides_ = nullptr;
    int stepSide_ = TSides::Neither;
    std::mt19937 random_;
};

// The report pages in navigation order (报表's entries "3,0" to "3,5"): the
// name of their line in the figures, the page, how many "合计类型" entries it
// offers and whether it draws a chart.
struct TReportPage {
    const char* Kind;
    const char* Form;
    int Types;
    bool Chart;
};
const TReportPage kReportPages[] = {
    {"ranking", "ReportSortCountForm", 3, true},
    {"task", "ReportTaskCountForm", 4, true},
    {"time", "ReportTimeCountForm", 6, true},
    {"cross", "ReportCrossCountForm", 3, false},
    {"user-sum", "ReportUserCountForm", 2, true},
    {"printer-sum", "ReportPrinterCountForm", 1, true},
};

// A session that runs reports one after another as a browser does: a report
// page opened, its choices set, "提交", the progress line polled at the
// page's interval until the grid and chart are shown, the chart fetched as
// the script fetches pictures; then the next page in turn, each time round
// with other choices, and now and then the home page's four charts (logged
// out and in again, the only way back to it). Each report counts from
// "提交" (the home page from its login page) to everything shown.
class TReportSession : public TBrowser {
  public:
    TReportSession(const TOptions& o, TStats& stats, int index)
        : TBrowser(o), stats_(&stats), turn_(index) {}

    void RecordInto(TStats& stats) { stats_ = &stats; }

    // Logged in and the home page's charts shown.
    bool Start() { return Home(false); }

    void Next() {
        if (options_.HomeEvery > 0 && ++sinceHome_ > options_.HomeEvery) {
            sinceHome_ = 0;
            Home(true);
        } else {
            Report(turn_++);
        }
    }

  private:
    struct TAnswer {
        int Status = -1;
        std::string Html, Alert;
        bool Restart = false;
    };
    struct TShown {
        bool Ok = false;
        int Busy = 0;
        size_t Pictures = 0;
        std::string Html;
    };
    static constexpr auto kLongest = std::chrono::seconds(120);

    bool Home(bool again) {
        if (again) {
            // 退出系统
            const TAnswer exit = Send("exit", "TIWSideNavBar1", "6,0");
            if (!exit.Restart) {
                Record("home", Clock::now(), 0);
                return false;
            }
        }
        const auto t0 = Clock::now();
        values_.clear();
        const std::string login = LogIn();
        if (login.empty()) {
            Record("home", t0, 0);
            return false;
        }
        const TShown shown = Await(Parse(200, login));
        const bool ok = shown.Ok && shown.Pictures == 4;
        Record("home", t0, ok ? 200 : 0);
        Busy("home", shown.Busy);
        return ok;
    }

    void Report(int turn) {
        const TReportPage& page = kReportPages[turn % 6];
        const int round = turn / 6;
        const std::string navigate = "3," + std::to_string(turn % 6);
        const std::string year = std::to_string(options_.ReportYear);
        // Each time round: the next type, chart kind, data, period and range
        // (the whole year, or from a mid-month noon to a mid-month evening).
        static const char* disps[] = {"Page", "Fee", "Count"};
        static const char* scopes[] = {"Week", "Month", "Quarter", "Year"};
        const bool whole = round % 2 == 0;
        const std::pair<std::string, std::string> choices[] = {
            {"TIWSideNavBar1", "3"},
            {"CombCountType", std::to_string(round % page.Types)},
            {"CombGrapType", std::to_string(1 + round % 6)},
            {"CombDataDisp", disps[round % 3]},
            {"CombCountScope", scopes[round % 4]},
            {"StartDate", year + (whole ? "-1-1" : "-3-15")},
            {"StartTime", whole ? "0:00:00" : "12:00:00"},
            {"StopDate", year + (whole ? "-12-31" : "-9-20")},
            {"StopTime", whole ? "23:59:59" : "18:00:00"},
        };
        auto t0 = Clock::now();
        const TAnswer open = Send("report-open", "TIWSideNavBar1", navigate);
        if (open.Status != 200 || form_ != page.Form) {
            Record(page.Kind, t0, 0);
            return;
        }
        // What the page's controls send: the choices made on them.
        values_.clear();
        for (const auto& [id, value] : choices) {
            if (open.Html.find("id=\"" + id + "\"") != std::string::npos) {
                values_ += "&v." + id + "=" + Encode(value);
            }
        }
        t0 = Clock::now();
        const TShown shown = Await(Send("report-submit", "ButSubmit", ""));
        const bool rows = shown.Html.find("vl-row") != std::string::npos;
        const bool ok = shown.Ok && rows && shown.Pictures == (page.Chart ? 1u : 0u);
        Record(page.Kind, t0, ok ? 200 : 0);
        Busy(page.Kind, shown.Busy);
    }

    // From an answer on: polled as the page's timer does (one poll at a time,
    // the next one an interval after the last answer) until no progress line
    // is left, the pictures of every answer fetched as the script does.
    TShown Await(TAnswer answer) {
        TShown shown;
        const auto deadline = Clock::now() + kLongest;
        for (;;) {
            if (answer.Status == 429) {
                ++shown.Busy;  // the browser keeps its page
            } else if (answer.Status != 200 || answer.Restart) {
                return shown;
            } else {
                if (!answer.Alert.empty()) {
                    return shown;
                }
                if (!answer.Html.empty()) {
                    shown.Html = std::move(answer.Html);
                    shown.Pictures = FetchPictures(shown.Html);
                }
            }
            const auto [timer, interval] = TimerOf(shown.Html);
            if (timer.empty()) {
                shown.Ok = true;
                return shown;
            }
            if (Clock::now() > deadline) {
                return shown;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
            answer = Send("report-poll", timer, "");
        }
    }

    // An event of the page shown with its controls' values, timed as its kind.
    TAnswer Send(const std::string& kind, const std::string& event, const std::string& arg) {
        const auto t0 = Clock::now();
        auto res = Post(event, arg, values_);
        const int status = res ? res->status : -1;
        Record(kind, t0, status);
        if (status != 200) {
            TAnswer failed;
            failed.Status = status;
            return failed;
        }
        Take(res->body);
        return Parse(status, res->body);
    }

    static TAnswer Parse(int status, const std::string& body) {
        TAnswer a;
        const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
        if (!j.is_object()) {
            a.Status = 0;
            return a;
        }
        a.Status = status;
        a.Html = j.value("html", "");
        a.Alert = j.value("alert", "");
        a.Restart = j.value("restart", false);
        return a;
    }

    // The pictures a page shows, each fetched with the session's token;
    // answers how many came.
    size_t FetchPictures(const std::string& html) {
        static const std::string attr = "data-vl-src=\"";
        size_t fetched = 0;
        for (size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at)) {
            at += attr.size();
            const std::string src = html.substr(at, html.find('"', at) - at);
            const auto t0 = Clock::now();
            auto res = client_.Post("/" + src, "token=" + token_, "text/plain; charset=utf-8");
            const bool png = res && res->status == 200 && res->body.rfind("\x89PNG", 0) == 0;
            Record("report-chart", t0, res ? (png ? 200 : 0) : -1);
            fetched += png ? 1 : 0;
        }
        return fetched;
    }

    // The first element with a timer on the page (the script polls it) and
    // its interval in ms, or an empty name when none.
    static std::pair<std::string, int> TimerOf(const std::string& html) {
        static const std::string attr = "data-vl-timer=\"";
        const size_t timer = html.find(attr);
        if (timer == std::string::npos) {
            return {};
        }
        const size_t tag = html.rfind('<', timer);
        const size_t id = html.find(" id=\"", tag);
        if (tag == std::string::npos || id == std::string::npos || id > timer) {
            return {};
        }
        return {html.substr(id + 5, html.find('"', id + 5) - id - 5),
                std::atoi(html.c_str() + timer + attr.size())};
    }

    void Busy(const std::string& kind, int count) {
        for (int i = 0; i < count; ++i) {
            stats_->Add(kind, 0, 429);
        }
    }

    void Record(const std::string& kind, Clock::time_point t0, int status) override {
        stats_->Add(kind, std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                    status);
    }

    TStats* stats_;
    int turn_;
    int sinceHome_ = 0;
    std::string values_;  // of the page shown, as its next event sends them
};

void Print(TStats& stats, double seconds, const char* phase) {
    std::printf("\n%s\n%-15s %8s %9s %9s %9s %7s %6s\n", phase, "kind", "count", "p50 ms", "p99 ms",
                "p99/50ms", "errors", "busy");
    const double bare99 = Percentile(stats.Ms["bare"], 0.99);
    const double bare50 = Percentile(stats.Ms["bare"], 0.50);
    for (const auto& [kind, ms] : stats.Ms) {
        if (ms.empty()) {
            continue;
        }
        const double p99 = Percentile(ms, 0.99);
        std::printf("%-15s %8zu %9.2f %9.2f %9.3f %7d %6d", kind.c_str(), ms.size(),
                    Percentile(ms, 0.5), p99, p99 / 50.0, stats.Errors[kind], stats.Busy[kind]);
        if ((kind == "render" || kind == "stale") && bare99 > 0) {
            std::printf("   p50 %.2f x bare, p99 %.2f x bare", Percentile(ms, 0.5) / bare50,
                        p99 / bare99);
        }
        std::printf("\n");
    }
    size_t total = 0;
    for (const auto& [kind, ms] : stats.Ms) {
        total += ms.size();
    }
    std::printf("answers per second: %.0f\n", total / seconds);
    for (const auto& [status, count] : stats.ErrorStatus) {
        std::printf("errors with status %d: %d\n", status, count);
    }
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Each kind on both sides of the same phase: p50/p99, p99 as a share of the
// 50 ms target, and p99 with the report sessions over p99 without.
void PrintSides(TSides& sides, double sideSeconds, const std::string& phase) {
    TStats& a = sides.Stats[TSides::Without];
    TStats& b = sides.Stats[TSides::With];
    std::printf("\n%s\n%-15s %28s   %28s  %7s %13s %11s\n", phase.c_str(), "",
                "---- without reports ----", "------ with reports ------", "p99", "errors", "busy");
    std::printf("%-15s %6s %7s %7s %6s   %6s %7s %7s %6s  %7s %13s %11s\n", "kind", "count",
                "p50 ms", "p99 ms", "/50ms", "count", "p50 ms", "p99 ms", "/50ms", "with/wo",
                "without/with", "without/with");
    std::map<std::string, int> kinds;
    for (TStats* s : {&a, &b}) {
        for (const auto& [kind, ms] : s->Ms) {
            ++kinds[kind];
        }
    }
    for (const auto& [kind, n] : kinds) {
        const std::vector<double>& x = a.Ms[kind];
        const std::vector<double>& y = b.Ms[kind];
        const double p99x = Percentile(x, 0.99), p99y = Percentile(y, 0.99);
        std::printf(
            "%-15s %6zu %7.2f %7.2f %6.3f   %6zu %7.2f %7.2f %6.3f  %7.2f %6d/%-6d %5d/%-5d\n",
            kind.c_str(), x.size(), Percentile(x, 0.5), p99x, p99x / 50.0, y.size(),
            Percentile(y, 0.5), p99y, p99y / 50.0, p99x > 0 ? p99y / p99x : 0.0, a.Errors[kind],
            b.Errors[kind], a.Busy[kind], b.Busy[kind]);
    }
    for (TStats* s : {&a, &b}) {
        size_t total = 0;
        std::vector<double> all;
        for (const auto& [kind, ms] : s->Ms) {
            total += ms.size();
            all.insert(all.end(), ms.begin(), ms.end());
        }
        std::printf("%s: %.0f answers per second; every kind together p50 %.2f ms, p99 %.2f ms\n",
                    s == &a ? "without" : "with", total / sideSeconds, Percentile(all, 0.5),
                    Percentile(all, 0.99));
        for (const auto& [status, count] : s->ErrorStatus) {
            std::printf("  errors with status %d: %d\n", status, count);
        }
    }
    std::printf("CPU in use on average (cores), without / with reports:");
    for (int i = 0; i < 4; ++i) {
        if (i == 3 || sides.CpuPids[i] != 0) {
            std::printf(" %s %.2f / %.2f;", TSides::kCpuNames[i],
                        sides.Cpu[TSides::Without][i] / sideSeconds,
                        sides.Cpu[TSides::With][i] / sideSeconds);
        }
    }
    std::printf(" %u cores\n", std::thread::hardware_concurrency());
}

// The report sessions' reports (from "提交" to grid and chart shown), their
// own events, and all reports together.
void PrintReports(TStats& stats, const std::string& phase) {
    std::vector<double> all;
    int errors = 0, busy = 0;
    for (const TReportPage& page : kReportPages) {
        all.insert(all.end(), stats.Ms[page.Kind].begin(), stats.Ms[page.Kind].end());
        errors += stats.Errors[page.Kind];
        busy += stats.Busy[page.Kind];
    }
    Print(stats, 1, phase.c_str());
    std::printf(
        "reports completed %zu (p50 %.1f ms, p99 %.1f ms), failed %d, busy answers %d; "
        "home pages %zu\n",
        all.size(), Percentile(all, 0.5), Percentile(all, 0.99), errors, busy,
        stats.Ms["home"].size());
}

// A timed phase in turns without and with the report sessions, starting
// without; after a turn with them, the reports still running end before the
// next turn (bounded).
void RunTurns(TSides& sides, int seconds, int turnSeconds, double& sideSeconds) {
    int turns = std::max(2, (seconds + turnSeconds / 2) / std::max(1, turnSeconds));
    turns += turns % 2;
    const auto turn = std::chrono::milliseconds(seconds * 1000 / turns);
    sideSeconds = turns / 2 * std::chrono::duration<double>(turn).count();
    auto cpu = [&] {
        std::array<double, 4> used{};
        for (int i = 0; i < 3; ++i) {
            used[i] = sides.CpuPids[i] ? CpuSeconds(sides.CpuPids[i]) : 0;
        }
        used[3] = CpuSeconds(0);
        return used;
    };
    auto account = [&](int side, const std::array<double, 4>& before) {
        const std::array<double, 4> after = cpu();
        for (int i = 0; i < 4; ++i) {
            sides.Cpu[side][i] += after[i] - before[i];
        }
    };
    for (int t = 0; t < turns; ++t) {
        const auto before = cpu();
        if (t % 2 == 0) {
            sides.Side = TSides::Without;
            std::this_thread::sleep_for(turn);
            account(TSides::Without, before);
            continue;
        }
        sides.ReportsWanted = true;
        sides.Side = TSides::With;
        std::this_thread::sleep_for(turn);
        account(TSides::With, before);
        sides.Side = TSides::Neither;
        sides.ReportsWanted = false;
        const auto drain = Clock::now() + std::chrono::seconds(150);
        while (sides.ReportsRunning > 0 && Clock::now() < drain) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    sides.Side = TSides::Neither;
    sides.Over = true;
}

// The report sessions' threads for a phase: a report at a time while the
// turn wants them, each turn's first one a little apart from the others'.
std::vector<std::thread> RunReports(std::vector<std::unique_ptr<TReportSession>>& sessions,
                                    TSides& sides) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sessions.size(); ++i) {
        threads.emplace_back([&sides, &s = *sessions[i], i] {
            std::mt19937 random(500u + static_cast<unsigned>(i));
            bool wanted = false;
            while (!sides.Over) {
                if (sides.ReportsWanted && !wanted) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(
                        std::uniform_int_distribution<int>(0, 1000)(random)));
                }
                // Counted before the look, so a turn's end never misses it.
                ++sides.ReportsRunning;
                wanted = sides.ReportsWanted;
                if (wanted) {
                    s.Next();
                }
                --sides.ReportsRunning;
                if (!wanted) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
    }
    return threads;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        const std::pair<const char*, int*> numbers[] = {
            {"--port", &o.Port},
            {"--sessions", &o.Sessions},
            {"--seconds", &o.Seconds},
            {"--busy-seconds", &o.BusySeconds},
            {"--pid", &o.Pid},
            {"--server-pid", &o.ServerPid},
            {"--report-sessions", &o.ReportSessions},
            {"--turn-seconds", &o.TurnSeconds},
            {"--home-every", &o.HomeEvery},
            {"--report-year", &o.ReportYear},
        };
        auto number = std::find_if(std::begin(numbers), std::end(numbers),
                                   [&](const auto& n) { return a == n.first; });
        if (number != std::end(numbers))
            *number->second = std::stoi(next());
        else if (a == "--password")
            o.Password = next();
        else if (a == "--log-day")
            o.LogDay = next();
        else {
            std::cout
                << "Usage: console_bench --port P --password PW [--sessions 200] [--seconds 60]\n"
                   "         [--busy-seconds 10] [--pid PID] [--server-pid PID] [--log-day "
                   "yyyy-mm-dd]\n"
                   "         [--report-sessions 16] [--turn-seconds 10] [--home-every 6]\n"
                   "         [--report-year YYYY]\n"
                   "Logs in --sessions sessions that send a mix of events with 0.5-1.5 s think\n"
                   "time for --seconds, then 64 of them without think time for --busy-seconds.\n"
                   "Both phases alternate turns of about --turn-seconds without and with\n"
                   "--report-sessions more sessions that run reports one after another over\n"
                   "--report-year (default this year): each report page in turn, \"提交\", its\n"
                   "progress polled every 250 ms until grid and chart show, and after every\n"
                   "--home-every reports the home page's four charts (0: never). Prints p50/p99\n"
                   "per kind for both sides, the reports' own figures, the console's memory\n"
                   "(--pid), the CPU the console, the server (--server-pid), the bench and the\n"
                   "machine used on each side, and the load average.\n";
            return a == "--help" ? 0 : 2;
        }
    }
    if (o.Port == 0 || o.Password.empty()) {
        std::cerr << "console_bench: --port and --password are needed\n";
        return 2;
    }
    if (o.ReportYear == 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        o.ReportYear = 1900 + local.tm_year;
    }
    const long rssBefore = o.Pid ? RssKiB(o.Pid) : -1;
    std::printf("load average at the start: %s\n", LoadAverage().c_str());

    TStats loginStats, reportLogin;
    std::vector<std::unique_ptr<TSession>> sessions;
    for (int i = 0; i < o.Sessions; ++i) {
        sessions.push_back(std::make_unique<TSession>(o, loginStats, 1000u + i));
    }
    std::vector<std::unique_ptr<TReportSession>> reporters;
    for (int i = 0; i < o.ReportSessions; ++i) {
        reporters.push_back(std::make_unique<TReportSession>(o, reportLogin, i));
    }
    // Log in, 16 at a time; the report sessions also wait for their home
    // page's charts.
    std::atomic<int> next{0}, failed{0};
    const int logins = o.Sessions + o.ReportSessions;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            for (int i; (i = next++) < logins;) {
                const bool in =
                    i < o.Sessions ? sessions[i]->Start() : reporters[i - o.Sessions]->Start();
                if (!in) {
                    ++failed;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    threads.clear();
    std::printf(
        "%d sessions logged in (%d of them report sessions), %d failed; console memory %.1f MiB "
        "before, %.1f MiB after\n",
        logins - failed.load(), o.ReportSessions, failed.load(), rssBefore / 1024.0,
        o.Pid ? RssKiB(o.Pid) / 1024.0 : -1.0);
    Print(loginStats, 1, "Opening and login (16 at a time; the rate line means nothing here)");
    PrintReports(reportLogin, "The report sessions' login and home page (durations ms)");

    // With think time: every session its own thread, as its browser would be.
    TSides mixed, busy;
    for (TSides* sides : {&mixed, &busy}) {
        sides->CpuPids[0] = o.Pid;
        sides->CpuPids[1] = o.ServerPid;
        sides->CpuPids[2] = static_cast<int>(getpid());
    }
    TStats mixedReports;
    long peakRss = 0;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            if (o.Pid)
                peakRss = std::max(peakRss, RssKiB(o.Pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    for (auto& s : sessions) {
        s->RecordInto(mixed);
    }
    for (auto& r : reporters) {
        r->RecordInto(mixedReports);
    }
    for (int i = 0; i < o.Sessions; ++i) {
        threads.emplace_back([&, i] {
            TSession& s = *sessions[i];
            std::mt19937 think(77u + i);
            std::uniform_int_distribution<int> wait(500, 1500);
            while (!mixed.Over) {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait(think)));
                if (mixed.Over)
                    break;
                s.Step();
            }
        });
    }
    std::vector<std::thread> reportThreads = RunReports(reporters, mixed);
    std::string load = LoadAverage();
    double sideSeconds = 0;
    RunTurns(mixed, o.Seconds, o.TurnSeconds, sideSeconds);
    for (auto& t : threads)
        t.join();
    for (auto& t : reportThreads)
        t.join();
    threads.clear();
    done = true;
    sampler.join();
    PrintSides(mixed, sideSeconds,
               "With 0.5-1.5 s think time, " + std::to_string(o.Sessions) + " sessions, " +
                   std::to_string(static_cast<int>(sideSeconds)) +
                   " s on each side (load "
                   "average " +
                   load + " at the start, " + LoadAverage() + " at the end)");
    std::printf("console memory peak %.1f MiB\n", peakRss / 1024.0);
    PrintReports(mixedReports, "The " + std::to_string(o.ReportSessions) +
                                   " report sessions in the turns with them (durations ms)");

    // Without think time.
    TStats scratch, busyReports;
    std::vector<std::unique_ptr<TSession>> fast;
    const int busySessions = std::min(o.Sessions, 64);
    for (int i = 0; i < busySessions; ++i) {
        fast.push_back(std::make_unique<TSession>(o, scratch, 9000u + i));
        fast.back()->Start();
        fast.back()->RecordInto(busy);
    }
    for (auto& r : reporters) {
        r->RecordInto(busyReports);
    }
    // The sessions start spread over half a second, as the think time spreads
    // them above, and the first second counts on neither side: 64 sessions
    // sending their first event in the same millisecond measure that burst
    // (a list opened then waited up to 140 ms), not the pages.
    for (int i = 0; i < busySessions; ++i) {
        threads.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 500 / busySessions));
            while (!busy.Over)
                fast[i]->Step();
        });
    }
    reportThreads = RunReports(reporters, busy);
    load = LoadAverage();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    RunTurns(busy, o.BusySeconds, o.TurnSeconds, sideSeconds);
    for (auto& t : threads)
        t.join();
    for (auto& t : reportThreads)
        t.join();
    PrintSides(busy, sideSeconds,
               "Without think time, " + std::to_string(busySessions) + " sessions, " +
                   std::to_string(static_cast<int>(sideSeconds)) +
                   " s on each side (load "
                   "average " +
                   load + " at the start, " + LoadAverage() + " at the end)");
    PrintReports(busyReports, "The report sessions in the turns with them (durations ms)");
    return failed == 0 ? 0 : 1;
}
