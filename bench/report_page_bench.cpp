// The console's report pages and home page over report_bench's generated log
// (default 1,000,000 jobs), server, FTP service and console sessions in one
// process on loopback:
//   - "提交" on each report page (one type each) to the page showing its grid
//     and chart: the click, the wait for the report's long work to end, then
//     the one progress poll that applies it and renders the page; against
//     the same call, the rows' read and the chart's FTP fetch by the client
//     library, alternating; target within 1.2x. What a browser sees, with its
//     poll every progress interval, is printed beside;
//   - the home page's four charts against the four calls made at once on four
//     client-library connections, already open and with their logins (the
//     home page logs in four each time), the serial sum and the four logins
//     alone beside; target within 1.2x.
// SQLite always; MariaDB too with --mariadb-port P (user vltest, password
// vltest, as server/testsupport/mariadb-fixture sets up).

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchSupport.h"
#include "bench/LocalServer.h"
#include "bench/ReportLog.h"
#include "client/FtpClient.h"
#include "client/RemoteConnection.h"
#include "client/ServerConn.h"
#include "client/ServerProxyClass.h"
#include "server/data/LogSums.h"
#include "server/host/Setup.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/reports/FormChart_Unit.h"
#include "webconsole/pages/reports/ReportBaseForm_Unit.h"

namespace {

using vl::bench::Clock;
using vl::bench::Ms;

// One type per page, over the generated year.
struct TPageCase {
    const char* Page;
    int CountType;
    const char* Type;  // its "合计类型" text, for the table
};
const TPageCase kPages[] = {
    {"ReportSortCountForm", 0, "用户统计排名"}, {"ReportTaskCountForm", 2, "纸张大小"},
    {"ReportTimeCountForm", 3, "月"},           {"ReportCrossCountForm", 0, "用户 × 月 (页数)"},
    {"ReportUserCountForm", 0, "用户"},         {"ReportPrinterCountForm", 0, "打印机"},
};

// The home page's four rankings over the whole log.
using TReportMethod = vl::TRemoteMethod<VL_REPORT_SIG> vl::TReportsClient::*;
const TReportMethod kHomeCharts[] = {
    &vl::TReportsClient::OutPutTable_CountSortUser,
    &vl::TReportsClient::OutPutTable_CountSortGroup,
    &vl::TReportsClient::OutPutTable_CountSortPrinter,
    &vl::TReportsClient::OutPutTable_CountTaskPaperSize,
};

// A client library's connection pair, as a program of its own holds it.
struct TClient {
    vl::TRemoteConnection Conn;
    vl::TFtpClient Ftp;
    TClient(const vl::bench::TLocalConsole& local, const std::string& password) {
        Login(local, password);
        LoginFtp(local);
    }
    TClient() = default;
    void Login(const vl::bench::TLocalConsole& local, const std::string& password) {
        Conn.Open("127.0.0.1", local.Server.Port(),
                  {{"User_Name", "Admin"}, {"Password", password}});
    }
    void LoginFtp(const vl::bench::TLocalConsole& local) {
        Ftp.Connect("127.0.0.1", local.FtpPort(), vl::kFtpUserName,
                    vl::bench::TLocalConsole::kFtpPassword);
    }
    // Fetched and deleted, as the console does with a chart.
    size_t Chart(const std::string& png) {
        if (png.empty())
            return 0;
        const size_t n = Ftp.Get(png).size();
        Ftp.Delete(png);
        return n;
    }
};

// Runs f(0..n-1) on n threads at once; answers the time until all ended.
template <class F>
double AtOnce(size_t n, const F& f) {
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back(f, i);
    for (auto& t : threads)
        t.join();
    return Ms(t0, Clock::now());
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
    return text;
}

vl::TIWWorkProgress* Progress(vl::TIWAppForm& page, const std::string& name) {
    auto* p = dynamic_cast<vl::TIWWorkProgress*>(page.FindControl(name));
    if (!p)
        throw std::runtime_error("no progress line " + name);
    return p;
}

// The click's long work (every progress line's) waited for to its end, then
// the one poll the script makes: the result applied and the page rendered.
// Answers that render and adds its time to renders.
std::string ShowWhenDone(vl::TIWUserSession& session,
                         const std::vector<vl::TIWWorkProgress*>& lines,
                         std::vector<double>& renders) {
    for (auto* line : lines)
        if (!line->Work.Finish(std::chrono::minutes(10)))
            throw std::runtime_error("a report still runs after 10 minutes");
    const auto t0 = Clock::now();
    std::string html = session.ActiveForm()->Render();
    renders.push_back(Ms(t0, Clock::now()));
    return html;
}

// When a browser shows it: its script polls every interval ms from the
// click's answer, so a run is seen at the first poll after its end.
double BrowserMs(double ms, int interval) {
    return interval > 0 ? std::ceil(ms / interval) * interval : ms;
}

// A figure's rounds: the median, and the best beside it shows a wait that
// comes in some rounds only.
struct TTimes {
    std::vector<double> Ms;
    double Median() const { return vl::bench::Median(Ms); }
    double Best() const { return *std::min_element(Ms.begin(), Ms.end()); }
};

struct TPageFigures {
    TTimes Console, Client, Browser, Render;  // Render: the page's, within Console
    size_t Rows = 0, ChartBytes = 0;
    int Interval = 0;
};

TPageFigures RunPage(vl::TIWUserSession& session, TClient& client, const TPageCase& c, int rounds) {
    const vl::TReportPageDef& def = *vl::FindReportPage(c.Page);
    const std::string provider =
        def.Kind == vl::TReportKind::Simple ? "DSP_Reports" : "DSP_CrossTableCount";
    TPageFigures f;
    for (int r = 0; r < rounds; ++r) {
        auto page = std::make_unique<vl::TReportBaseForm>(session, def);
        vl::TReportBaseForm* form = page.get();
        form->CombCountType->Value = std::to_string(c.CountType);
        form->Range->StartDate->SetDate(2025, 1, 1);
        form->Range->StopDate->SetDate(2025, 12, 31);
        session.Show(std::move(page));
        session.ActiveForm()->Render();
        session.ResetAnswer();

        // The client library: the same call, its rows and its chart.
        vl::TReportChoices choices;
        choices.CountType = c.CountType;
        choices.Start = "2025-01-01 00:00:00";
        choices.Stop = "2025-12-31 23:59:59";
        choices.CountScope = def.Kind == vl::TReportKind::Cross ? vl::kCrossDefaultScope : 0;
        const vl::TReportCall call = vl::ChooseReportCall(def, choices);
        auto t0 = Clock::now();
        std::string png;
        if (!vl::CallReport(client.Conn, call, png))
            throw std::runtime_error(std::string(c.Page) + ": the report was refused");
        const size_t chart = client.Chart(png);
        std::vector<std::vector<vl::json>> rows;
        client.Conn.OpenProvider("TReports", provider, [&](vl::TDataPacket& packet) {
            for (auto& row : packet.Rows)
                rows.push_back(std::move(row));
        });
        f.Client.Ms.push_back(Ms(t0, Clock::now()));

        vl::TIWWorkProgress* line = Progress(*form, "WorkProgress");
        t0 = Clock::now();
        form->ButSubmitClick();
        const std::string html = ShowWhenDone(session, {line}, f.Render.Ms);
        const double ms = Ms(t0, Clock::now());
        f.Console.Ms.push_back(ms);
        f.Interval = line->Interval;
        f.Browser.Ms.push_back(BrowserMs(ms, line->Interval));
        if (!session.Answer().Alert.empty())
            throw std::runtime_error(std::string(c.Page) + ": " + session.Answer().Alert);
        if (form->Grid().DataSet.Rows().size() != rows.size() || rows.empty())
            throw std::runtime_error(std::string(c.Page) + ": the page shows " +
                                     std::to_string(form->Grid().DataSet.Rows().size()) +
                                     " rows, the client read " + std::to_string(rows.size()));
        if ((chart != 0) == form->ImageReportChart->Source.empty() ||
            html.find("vl-row") == std::string::npos)
            throw std::runtime_error(std::string(c.Page) + ": no grid or chart shown");
        f.Rows = rows.size();
        f.ChartBytes = chart;
    }
    session.Show(nullptr);
    return f;
}

struct THomeFigures {
    // The console's page; the four at once on open connections, and each
    // logging in first (and closing after, as the page's do); one after
    // another on open connections; the four logins alone (both channels,
    // the remote-method and the FTP login apart).
    TTimes Console, Browser, Render, AtOnce, AtOnceLogins, Serial, Logins, RemoteLogins, FtpLogins;
    int Interval = 0;
};

THomeFigures RunHome(vl::bench::TLocalConsole& local, vl::TIWUserSession& session,
                     const std::string& password, int rounds) {
    const size_t n = std::size(kHomeCharts);
    std::vector<std::unique_ptr<TClient>> clients;
    for (size_t i = 0; i < n; ++i)
        clients.push_back(std::make_unique<TClient>(local, password));
    auto chart = [&](TClient& client, size_t i) {
        std::string png;
        if (!(vl::TReportsClient(&client.Conn).*kHomeCharts[i])(1, png, "1900-01-01",
                                                                "2099-12-31") ||
            client.Chart(png) == 0)
            throw std::runtime_error("a home chart was refused");
    };
    THomeFigures f;
    for (int r = 0; r < rounds; ++r) {
        f.AtOnce.Ms.push_back(AtOnce(n, [&](size_t i) { chart(*clients[i], i); }));
        auto t0 = Clock::now();
        for (size_t i = 0; i < n; ++i)
            chart(*clients[i], i);
        f.Serial.Ms.push_back(Ms(t0, Clock::now()));
        f.AtOnceLogins.Ms.push_back(AtOnce(n, [&](size_t i) {
            TClient client(local, password);
            chart(client, i);
        }));
        f.Logins.Ms.push_back(AtOnce(n, [&](size_t) { TClient client(local, password); }));
        f.RemoteLogins.Ms.push_back(AtOnce(n, [&](size_t) {
            TClient client;
            client.Login(local, password);
        }));
        f.FtpLogins.Ms.push_back(AtOnce(n, [&](size_t) {
            TClient client;
            client.LoginFtp(local);
        }));

        session.ResetAnswer();
        t0 = Clock::now();
        session.Move(vl::NewFormChart);
        auto& home = dynamic_cast<vl::TFormChart&>(*session.ActiveForm());
        std::vector<vl::TIWWorkProgress*> lines;
        for (const char* image :
             {"ImageUserSort", "ImageGroupSort", "ImagePrinterSort", "ImagePaperSizeSort"})
            lines.push_back(Progress(home, std::string(image) + "Loading"));
        ShowWhenDone(session, lines, f.Render.Ms);
        const double ms = Ms(t0, Clock::now());
        f.Console.Ms.push_back(ms);
        f.Interval = lines[0]->Interval;
        f.Browser.Ms.push_back(BrowserMs(ms, f.Interval));
        if (home.Loading() || !session.Answer().Alert.empty() ||
            home.ImageUserSort->Source.empty() || home.ImagePaperSizeSort->Source.empty())
            throw std::runtime_error("the home page shows no charts: " + session.Answer().Alert);
        session.Show(nullptr);
    }
    return f;
}

// "name":median,"name_best":best
std::string Figure(const char* name, const TTimes& t) {
    char text[160];
    std::snprintf(text, sizeof text, ",\"%s_ms\":%.1f,\"%s_best_ms\":%.1f", name, t.Median(), name,
                  t.Best());
    return text;
}

std::string Ratios(const TTimes& console, const TTimes& client) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ",\"console_over_client\":%.2f,\"ratio_to_1_2\":%.2f,\"best_over_best\":%.2f",
                  console.Median() / client.Median(), console.Median() / client.Median() / 1.2,
                  console.Best() / client.Best());
    return text;
}

int RunKind(const vl::TConnData& settings, const std::string& home, int jobs, int rounds) {
    std::filesystem::create_directories(home);
    ::setenv("VL_HOME", home.c_str(), 1);
    if (!vl::bench::SetUpDatabase(settings, home)) {
        return 1;
    }
    // The server's own pool size, as VLServer opens it.
    vl::TDM dm(settings, vl::BuildSharedSettings(settings), home);
    auto t0 = Clock::now();
    vl::bench::FillReportLog(dm, jobs);
    {
        auto s = dm.Database().Acquire(vl::TDBWork::Long);
        vl::RebuildLogSums(*s, dm.Kind());
    }
    std::fprintf(stderr, "%s: %d jobs generated and summed in %.1f s\n", settings.DBType.c_str(),
                 jobs, Ms(t0, Clock::now()) / 1000);

    vl::bench::TLocalConsole local(dm, "bench", home, 100000);
    auto session = local.Login();
    TClient client(local, "bench");
    const std::string db = settings.DBType;
    for (const TPageCase& c : kPages) {
        const TPageFigures f = RunPage(*session, client, c, rounds);
        std::printf(
            "{\"db\":\"%s\",\"page\":\"%s\",\"type\":\"%s\",\"rounds\":%d,\"rows\":%zu,"
            "\"chart_bytes\":%zu%s%s%s%s,\"poll_interval_ms\":%d%s,\"load\":\"%s\"}\n",
            db.c_str(), c.Page, c.Type, rounds, f.Rows, f.ChartBytes,
            Figure("console", f.Console).c_str(), Figure("render", f.Render).c_str(),
            Figure("client", f.Client).c_str(), Ratios(f.Console, f.Client).c_str(), f.Interval,
            Figure("browser", f.Browser).c_str(), LoadAverage().c_str());
        std::fflush(stdout);
    }
    const THomeFigures h = RunHome(local, *session, "bench", rounds);
    const std::string logins =
        Figure("both", h.Logins) + Figure("remote", h.RemoteLogins) + Figure("ftp", h.FtpLogins);
    std::printf(
        "{\"db\":\"%s\",\"page\":\"FormChart\",\"rounds\":%d%s%s%s%s%s,\"logins\":{%s},"
        "\"over_open\":{%s},\"over_logins\":{%s},\"poll_interval_ms\":%d%s,"
        "\"load\":\"%s\"}\n",
        db.c_str(), rounds, Figure("console", h.Console).c_str(),
        Figure("render", h.Render).c_str(), Figure("at_once_open", h.AtOnce).c_str(),
        Figure("at_once_logins", h.AtOnceLogins).c_str(), Figure("serial", h.Serial).c_str(),
        logins.c_str() + 1, Ratios(h.Console, h.AtOnce).c_str() + 1,
        Ratios(h.Console, h.AtOnceLogins).c_str() + 1, h.Interval,
        Figure("browser", h.Browser).c_str(), LoadAverage().c_str());
    std::fflush(stdout);
    session.reset();
    local.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 1000000, rounds = 9;
    std::string mariadbPort;
    bool sqlite = true;
    vl::bench::TBenchOptions options("report_page_bench", argc, argv);
    while (options.Next()) {
        if (options.Switch("--help")) {
            std::cout << "Usage: report_page_bench [--jobs N] [--rounds R] "
                         "[--mariadb-port P] [--no-sqlite]\n";
            return 0;
        } else if (options.Switch("--no-sqlite")) {
            sqlite = false;
        } else if (!options.Value("--jobs", jobs) && !options.Value("--rounds", rounds) &&
                   !options.Value("--mariadb-port", mariadbPort)) {
            return options.Unknown();
        }
    }
    if (jobs < 1 || rounds < 1) {
        std::cerr << "report_page_bench: --jobs and --rounds are at least 1\n";
        return 2;
    }
    int status = 0;
    const auto tmp = std::filesystem::temp_directory_path();
    if (sqlite) {
        const std::string home = (tmp / ("vlbench-" + vl::NewGuidString())).string() + "/";
        vl::TConnData settings;
        settings.DBType = "SQLite";
        settings.ConnectString = "Data Source=bench.db";
        try {
            status |= RunKind(settings, home, jobs, rounds);
        } catch (const std::exception& e) {
            std::cerr << "SQLite: " << e.what() << "\n";
            status = 1;
        }
        std::filesystem::remove_all(home);
    }
    if (!mariadbPort.empty()) {
        const std::string home = (tmp / ("vlbench-" + vl::NewGuidString())).string() + "/";
        const std::string db = "vlbench_" + vl::NewGuidString();
        const std::string admin =
            "host=127.0.0.1 port=" + mariadbPort + " user=vltest password=vltest";
        soci::session(*soci::factory_mysql(), admin)
            << "CREATE DATABASE " + db + " CHARACTER SET utf8mb4";
        vl::TConnData settings;
        settings.DBType = "MySQL";
        settings.ConnectString =
            "Server=127.0.0.1;Port=" + mariadbPort + ";Database=" + db + ";Uid=vltest;Pwd=vltest";
        try {
            status |= RunKind(settings, home, jobs, rounds);
        } catch (const std::exception& e) {
            std::cerr << "MariaDB: " << e.what() << "\n";
            status = 1;
        }
        soci::session(*soci::factory_mysql(), admin) << "DROP DATABASE IF EXISTS " + db;
        std::filesystem::remove_all(home);
    }
    return status;
}
