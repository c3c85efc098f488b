#pragma once

// The print log the report benchmarks run over.

#include <soci/soci.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/TextRoutines.h"
#include "server/data/DBValues.h"
#include "server/data/DataModule.h"

namespace vl::bench {

// One year of jobs (2025), so the cross table by month covers all of them.
inline void FillReportLog(TDM& dm, int jobs) {
    std::mt19937 rng(42);
    const char* papers[] = {"A4", "A3", "Letter", "B5"};
    const char* docs[] = {"doc", "docx", "xls", "xlsx", "pdf", "ppt", "txt", "jpg", "png", "htm"};
    const std::string columns =
        "JobID, UserName, GroupName, DomainName, PrinterName, PrinterPort, DocType, TotalPages, "
        "TotalCost, SubmitTime, PaperSize, Color";
    const int batch = 200;
    auto session = dm.Database().Acquire();
    soci::transaction tx(*session);
    for (int done = 0; done < jobs;) {
        TBinder binder(dm.Kind());
        std::string sql = "INSERT INTO PrintLogs (" + columns + ") VALUES ";
        const int n = std::min(batch, jobs - done);
        for (int i = 0; i < n; ++i, ++done) {
            const int user = static_cast<int>(rng() % 2000),
                      printer = static_cast<int>(rng() % 200);
            const int pages = 1 + static_cast<int>(rng() % 50);
            const int second = static_cast<int>(rng() % (365 * 86400));
            const int day = second / 86400, month = day * 12 / 365;
            char time[32];
            std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d:%02d", month + 1,
                          1 + (day - month * 365 / 12) % 28, (second / 3600) % 24,
                          (second / 60) % 60, second % 60);
            const bool color = rng() % 4 == 0;
            std::vector<TValue> values = {NewGuidString(),
                                          "user" + std::to_string(user),
                                          "group" + std::to_string(user % 50),
                                          user % 2 ? "CORP" : "LAB",
                                          "\\\\printsrv\\printer " + std::to_string(printer),
                                          "IP_10.1.0." + std::to_string(printer),
                                          docs[rng() % 10],
                                          pages,
                                          pages * (color ? 0.5 : 0.1),
                                          time,
                                          papers[rng() % 4],
                                          color ? "Y" : "N"};
            sql += i ? ",(" : "(";
            for (size_t v = 0; v < values.size(); ++v) {
                sql += (v ? ", " : "") + binder.Add(values[v]);
            }
            sql += ")";
        }
        Execute(*session, sql, binder);
    }
    tx.commit();
    // Statistics for the planners, as any database of this size has.
    *session << "ANALYZE " + std::string(dm.Kind() == TDBKind::MySQL ? "TABLE " : "") + "PrintLogs";
}

}  // namespace vl::bench
