// Console latency under many browser sessions, speaking the console's event
// wire to a running VLWebServer (bench/console/run starts it):
//   1. S sessions open the login page and log in, then each sends a mix of
//      events with 0.5-1.5 s think time for T seconds; p50/p99 per kind, errors,
//      busy answers, the console's memory;
//   2. the same sessions without think time for a few seconds: events per second.
// From the printer list a session opens printers' policy pages (policy-open),
// shows their tabs (policy-tab) and saves them (policy-save). The print log
// (log-open: today's jobs) runs "查询" for one user over the fixture's busy
// day (log-query); the clients page (clients-open) is refreshed by its timer
// (clients-refresh); the administrators are listed (admins).
// The "bare" kind is the console's own static style sheet from the same
// process under the same load: the floor the render-only kinds are held to.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
    int Port = 0;
    std::string Password;
    int Sessions = 200;
    int Seconds = 60;
    int BusySeconds = 10;
    int Pid = 0;         // the console's, for its memory
    std::string LogDay;  // "yyyy-mm-dd": the day log-query asks for
};

std::string Encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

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

class TSession {
  public:
    TSession(const TOptions& o, TStats& stats, unsigned seed)
        : options_(o), stats_(&stats), random_(seed), client_("127.0.0.1", o.Port) {
        client_.set_connection_timeout(10);
        client_.set_read_timeout(30);
    }

    void RecordInto(TStats& stats) { stats_ = &stats; }

    bool Start() {
        auto t0 = Clock::now();
        auto res = client_.Get("/");
        Record("page", t0, res ? res->status : -1);
        if (!res || res->status != 200 || !Take(res->body)) {
            return false;
        }
        t0 = Clock::now();
        auto login = Post("ButLogin", "",
                          "&v.EditLoginUserName=Admin&v.EditLoginPWD=" + Encode(options_.Password));
        Record("login", t0, login ? login->status : -1);
        return login && login->status == 200 && Take(login->body) &&
               login->body.find("FormChart") != std::string::npos;
    }

    // One event of the mix. On a list page a third of the events are the
    // grid's own: a grid page, a sort, a tick, a filter, an edit and its post.
    void Step() {
        const int pick = std::uniform_int_distribution<int>(0, 99)(random_);
        auto t0 = Clock::now();
        const bool list = !keys_.empty() && Filter() != nullptr;
        if (form_ == "PrinterSetupForm" && pick < 50) {
            PolicyStep(pick, t0);
        } else if (form_ == "PrintLogsForm" && pick < 40 && !options_.LogDay.empty()) {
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
        } else if (form_ == "ClientInfoForm" && pick < 40) {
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

  private:
    bool Take(const std::string& body) {
        static const std::regex form(R"re(class=\\?"vl-form\\?" id=\\?"(\w+))re");
        static const std::regex key(R"re(data-key=\\?"([^"\\]+))re");
        static const std::regex token(R"re(vl_token\\?" value=\\?"([0-9a-f]{32}))re");
        static const std::regex page(R"re(vl_page\\?" value=\\?"([0-9]+))re");
        std::smatch m;
        if (std::regex_search(body, m, token)) {
            token_ = m[1];
        }
        if (std::regex_search(body, m, page)) {
            page_ = m[1];
        }
        if (std::regex_search(body, m, form)) {
            form_ = m[1];
            keys_.clear();
            for (std::sregex_iterator it(body.begin(), body.end(), key), end; it != end; ++it) {
                if ((*it)[1] != "new")
                    keys_.push_back((*it)[1]);
            }
        }
        return !token_.empty();
    }

    httplib::Result Post(const std::string& event, const std::string& arg,
                         const std::string& values, const std::string& page = "") {
        std::string body =
            "token=" + token_ + "&page=" + (page.empty() ? page_ : page) + "&event=" + event;
        if (!arg.empty()) {
            body += "&arg=" + Encode(arg);
        }
        body += values;
        return client_.Post("/event", body, "text/plain; charset=utf-8");
    }

    void Record(const std::string& kind, Clock::time_point t0, int status) {
        stats_->Add(kind, std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                    status);
    }

    const TOptions& options_;
    TStats* stats_;
    std::mt19937 random_;
    httplib::Client client_;
    std::string token_, page_, form_;
    std::vector<std::string> keys_;  // of the grid page shown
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

}  // namespace

int main(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port")
            o.Port = std::stoi(next());
        else if (a == "--password")
            o.Password = next();
        else if (a == "--sessions")
            o.Sessions = std::stoi(next());
        else if (a == "--seconds")
            o.Seconds = std::stoi(next());
        else if (a == "--busy-seconds")
            o.BusySeconds = std::stoi(next());
        else if (a == "--pid")
            o.Pid = std::stoi(next());
        else if (a == "--log-day")
            o.LogDay = next();
        else {
            std::cout << "Usage: console_bench --port P --password PW [--sessions 200] "
                         "[--seconds 60] [--busy-seconds 10] [--pid PID] [--log-day yyyy-mm-dd]\n";
            return a == "--help" ? 0 : 2;
        }
    }
    if (o.Port == 0 || o.Password.empty()) {
        std::cerr << "console_bench: --port and --password are needed\n";
        return 2;
    }
    const long rssBefore = o.Pid ? RssKiB(o.Pid) : -1;

    TStats loginStats;
    std::vector<std::unique_ptr<TSession>> sessions;
    for (int i = 0; i < o.Sessions; ++i) {
        sessions.push_back(std::make_unique<TSession>(o, loginStats, 1000u + i));
    }
    // Log in, 16 at a time.
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            for (int i; (i = next++) < o.Sessions;) {
                if (!sessions[i]->Start()) {
                    ++failed;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    threads.clear();
    std::printf(
        "%d sessions logged in, %d failed; console memory %.1f MiB before, %.1f MiB after\n",
        o.Sessions - failed.load(), failed.load(), rssBefore / 1024.0,
        o.Pid ? RssKiB(o.Pid) / 1024.0 : -1.0);

    // With think time: every session its own thread, as its browser would be.
    TStats mixed;
    const auto end = Clock::now() + std::chrono::seconds(o.Seconds);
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
    for (int i = 0; i < o.Sessions; ++i) {
        threads.emplace_back([&, i] {
            TSession& s = *sessions[i];
            std::mt19937 think(77u + i);
            std::uniform_int_distribution<int> wait(500, 1500);
            while (Clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait(think)));
                if (Clock::now() >= end)
                    break;
                s.Step();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    threads.clear();
    done = true;
    sampler.join();
    Print(loginStats, 1, "Opening and login (16 at a time; the rate line means nothing here)");
    Print(mixed, o.Seconds, "With 0.5-1.5 s think time");
    std::printf("console memory peak %.1f MiB\n", peakRss / 1024.0);

    // Without think time.
    TStats busy, scratch;
    std::vector<std::unique_ptr<TSession>> fast;
    const int busySessions = std::min(o.Sessions, 64);
    for (int i = 0; i < busySessions; ++i) {
        fast.push_back(std::make_unique<TSession>(o, scratch, 9000u + i));
        fast.back()->Start();
        fast.back()->RecordInto(busy);
    }
    const auto busyEnd = Clock::now() + std::chrono::seconds(o.BusySeconds);
    for (int i = 0; i < busySessions; ++i) {
        threads.emplace_back([&, i] {
            while (Clock::now() < busyEnd)
                fast[i]->Step();
        });
    }
    for (auto& t : threads)
        t.join();
    Print(busy, o.BusySeconds,
          ("Without think time (" + std::to_string(busySessions) + " sessions)").c_str());
    return failed == 0 ? 0 : 1;
}
