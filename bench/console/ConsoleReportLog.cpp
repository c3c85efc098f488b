// Adds report_bench's generated year of jobs (2025) to the SQLite database of
// a server folder made by VLServer --setup, so bench/console/run's report
// sessions run over a log of that size. The totals are made afterwards by
// VLServer --rebuild-summary.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bench/ReportLog.h"
#include "server/base/Constant.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
        std::cout << "Usage: console_report_log SERVER_FOLDER JOBS\n"
                     "Writes JOBS generated print jobs of 2025 (2,000 users, 200 printers) into\n"
                     "SERVER_FOLDER/vellumark.db, a SQLite database VLServer --setup made.\n";
        return argc == 2 ? 0 : 2;
    }
    const std::string home = std::string(argv[1]) + "/";
    const int jobs = std::atoi(argv[2]);
    vl::TConnData settings;
    settings.DBType = "SQLite";
    settings.ConnectString = "Data Source=vellumark.db";
    vl::TDM dm(settings, vl::BuildSharedSettings(settings), home, 1);
    if (!dm.StartProblem().empty()) {
        std::cerr << "console_report_log: " << dm.StartProblem() << "\n";
        return 1;
    }
    vl::bench::FillReportLog(dm, jobs);
    return 0;
}
