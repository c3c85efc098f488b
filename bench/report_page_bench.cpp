// The console's report pages and home page over report_bench's generated log
// (default 1,000,000 jobs), server, FTP service and console sessions in one
// process on loopback:
//   - "提交" on each report page (one type each) until the page shows its grid
//     and chart, polled as the page's script polls its progress line, against
//     the same call, the rows' read and the chart's FTP fetch by the client
//     library, alternating; target within 1.2x;
//   - the home page's four charts against the four calls made at once on four
//     client-library connections (the serial sum beside); target within 1.2x.
// SQLite always; MariaDB too with --mariadb-port P (user vltest, password
// vltest, as server/testsupport/mariadb-fixture sets up).

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LocalServer.h"
#include "bench/ReportLog.h"
#include "client/CheckServerOnLine.h"
#include "client/FtpClient.h"
#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "server/data/LogSums.h"
#include "server/host/Setup.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/reports/FormChart_Unit.h"
#include "webconsole/pages/reports/ReportBaseForm_Unit.h"

namespace {

using vl::bench::Clock;
using vl::bench::Median;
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
        Conn.Open("127.0.0.1", local.Server.Port(),
                  {{"User_Name", "Admin"}, {"Password", password}});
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

vl::TIWWorkProgress* Progress(vl::TIWAppForm& page, const std::string& name) {
    auto* p = dynamic_cast<vl::TIWWorkProgress*>(page.FindControl(name));
    if (!p)
        throw std::runtime_error("no progress line " + name);
    return p;
}

// The page's script: every pollMs a poll of each running progress line and
// the page rendered again, until none runs.
std::string PollUntilDone(vl::TIWUserSession& session,
                          const std::vector<vl::TIWWorkProgress*>& lines, int pollMs) {
    std::string html = session.ActiveForm()->Render();
    for (;;) {
        bool running = false;
        for (auto* line : lines)
            running = line->Work.Poll() || running;
        html = session.ActiveForm()->Render();
        if (!running)
            return html;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

// Median and best of the rounds: a best beside a median shows a wait that
// comes in some rounds only.
struct TPageFigures {
    double ConsoleMs = 0, ClientMs = 0, ConsoleBestMs = 0, ClientBestMs = 0;
    size_t Rows = 0, ChartBytes = 0;
};

TPageFigures RunPage(vl::TIWUserSession& session, TClient& client, const TPageCase& c, int rounds,
                     int pollMs) {
    const vl::TReportPageDef& def = *vl::FindReportPage(c.Page);
    const std::string provider =
        def.Kind == vl::TReportKind::Simple ? "DSP_Reports" : "DSP_CrossTableCount";
    TPageFigures f;
    std::vector<double> console, lib;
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
        lib.push_back(Ms(t0, Clock::now()));

        t0 = Clock::now();
        form->ButSubmitClick();
        const std::string html = PollUntilDone(session, {Progress(*form, "WorkProgress")}, pollMs);
        console.push_back(Ms(t0, Clock::now()));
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
    f.ConsoleMs = Median(console);
    f.ClientMs = Median(lib);
    f.ConsoleBestMs = *std::min_element(console.begin(), console.end());
    f.ClientBestMs = *std::min_element(lib.begin(), lib.end());
    return f;
}

struct THomeFigures {
    double ConsoleMs = 0, ClientMs = 0, SerialMs = 0, ConsoleBestMs = 0, ClientBestMs = 0;
};

THomeFigures RunHome(vl::bench::TLocalConsole& local, vl::TIWUserSession& session,
                     const std::string& password, int rounds, int pollMs) {
    std::vector<std::unique_ptr<TClient>> clients;
    for (size_t i = 0; i < std::size(kHomeCharts); ++i)
        clients.push_back(std::make_unique<TClient>(local, password));
    auto chart = [&](size_t i) {
        std::string png;
        if (!(vl::TReportsClient(&clients[i]->Conn).*kHomeCharts[i])(1, png, "1900-01-01",
                                                                     "2099-12-31") ||
            clients[i]->Chart(png) == 0)
            throw std::runtime_error("a home chart was refused");
    };
    THomeFigures f;
    std::vector<double> console, atOnce, serial;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        {
            std::vector<std::thread> threads;
            for (size_t i = 0; i < std::size(kHomeCharts); ++i)
                threads.emplace_back(chart, i);
            for (auto& t : threads)
                t.join();
        }
        atOnce.push_back(Ms(t0, Clock::now()));

        t0 = Clock::now();
        for (size_t i = 0; i < std::size(kHomeCharts); ++i)
            chart(i);
        serial.push_back(Ms(t0, Clock::now()));

        session.ResetAnswer();
        t0 = Clock::now();
        session.Move(vl::NewFormChart);
        auto& home = dynamic_cast<vl::TFormChart&>(*session.ActiveForm());
        std::vector<vl::TIWWorkProgress*> lines;
        for (const char* image :
             {"ImageUserSort", "ImageGroupSort", "ImagePrinterSort", "ImagePaperSizeSort"})
            lines.push_back(Progress(home, std::string(image) + "Loading"));
        PollUntilDone(session, lines, pollMs);
        console.push_back(Ms(t0, Clock::now()));
        if (home.Loading() || !session.Answer().Alert.empty() ||
            home.ImageUserSort->Source.empty() || home.ImagePaperSizeSort->Source.empty())
            throw std::runtime_error("the home page shows no charts: " + session.Answer().Alert);
        session.Show(nullptr);
    }
    f.ConsoleMs = Median(console);
    f.ClientMs = Median(atOnce);
    f.SerialMs = Median(serial);
    f.ConsoleBestMs = *std::min_element(console.begin(), console.end());
    f.ClientBestMs = *std::min_element(atOnce.begin(), atOnce.end());
    return f;
}

int RunKind(const vl::TConnData& settings, const std::string& home, int jobs, int rounds,
            int pollMs) {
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
    for (const TPageCase& c : kPages) {
        const TPageFigures f = RunPage(*session, client, c, rounds, pollMs);
        std::printf(
            "{\"db\":\"%s\",\"page\":\"%s\",\"type\":\"%s\",\"rows\":%zu,\"chart_bytes\":%zu,"
            "\"console_ms\":%.1f,\"client_ms\":%.1f,\"console_over_client\":%.2f,"
            "\"ratio_to_1_2\":%.2f,\"console_best_ms\":%.1f,\"client_best_ms\":%.1f,"
            "\"best_over_best\":%.2f}\n",
            settings.DBType.c_str(), c.Page, c.Type, f.Rows, f.ChartBytes, f.ConsoleMs, f.ClientMs,
            f.ConsoleMs / f.ClientMs, f.ConsoleMs / f.ClientMs / 1.2, f.ConsoleBestMs,
            f.ClientBestMs, f.ConsoleBestMs / f.ClientBestMs);
        std::fflush(stdout);
    }
    const THomeFigures h = RunHome(local, *session, "bench", rounds, pollMs);
    std::printf(
        "{\"db\":\"%s\",\"page\":\"FormChart\",\"console_ms\":%.1f,\"client_at_once_ms\":%.1f,"
        "\"client_serial_ms\":%.1f,\"console_over_client\":%.2f,\"ratio_to_1_2\":%.2f,"
        "\"console_best_ms\":%.1f,\"client_best_ms\":%.1f,\"best_over_best\":%.2f}\n",
        settings.DBType.c_str(), h.ConsoleMs, h.ClientMs, h.SerialMs, h.ConsoleMs / h.ClientMs,
        h.ConsoleMs / h.ClientMs / 1.2, h.ConsoleBestMs, h.ClientBestMs,
        h.ConsoleBestMs / h.ClientBestMs);
    std::fflush(stdout);
    session.reset();
    local.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 1000000, rounds = 5, pollMs = 5;
    std::string mariadbPort;
    bool sqlite = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << "Usage: report_page_bench [--jobs N] [--rounds R] [--poll-ms MS] "
                         "[--mariadb-port P] [--no-sqlite]\n";
            return 0;
        } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--poll-ms") == 0 && i + 1 < argc) {
            pollMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--mariadb-port") == 0 && i + 1 < argc) {
            mariadbPort = argv[++i];
        } else if (std::strcmp(argv[i], "--no-sqlite") == 0) {
            sqlite = false;
        } else {
            std::cerr << "report_page_bench: unknown option " << argv[i] << "\n";
            return 2;
        }
    }
    int status = 0;
    const auto tmp = std::filesystem::temp_directory_path();
    if (sqlite) {
        const std::string home = (tmp / ("vlbench-" + vl::NewGuidString())).string() + "/";
        vl::TConnData settings;
        settings.DBType = "SQLite";
        settings.ConnectString = "Data Source=bench.db";
        try {
            status |= RunKind(settings, home, jobs, rounds, pollMs);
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
            status |= RunKind(settings, home, jobs, rounds, pollMs);
        } catch (const std::exception& e) {
            std::cerr << "MariaDB: " << e.what() << "\n";
            status = 1;
        }
        soci::session(*soci::factory_mysql(), admin) << "DROP DATABASE IF EXISTS " + db;
        std::filesystem::remove_all(home);
    }
    return status;
}
