/*
 * Fills and hosts the print log that the report benchmarks read. FillReportLog inserts a seeded,
 * repeatable set of jobs spread over one calendar year, in multi-row INSERT statements inside a
 * single transaction, and then analyzes the table. RunOnMariaDB creates a database with a unique
 * name on a MariaDB server, which is either one already running in a given folder or one it starts
 * and stops through the fixture script. It hands the callback connection settings for that
 * database and then drops it. The callback's return value becomes the result, or 1 when a database
 * step throws.
 */
#pragma once

// The print log the report benchmarks run over.

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/TextRoutines.h"
#include "server/base/ConnDataClass.h"
#include "server/data/DBValues.h"
#include "server/data/DataModule.h"

namespace vl::bench {

// One year of jobs (2025), so the cross table by month covers all of them.
inline void FillReportLog(TDM& dm, int jobs) {
    // A fixed seed repeats the same sequence of draws on every run, so every row value built from
    // rng comes out the same each time.
    std::mt19937 rng(42);
    const char* papers[] = {"A4", "A3", "Letter", "B5"};
    const char* docs[] = {"doc", "docx", "xls", "xlsx", "pdf", "ppt", "txt", "jpg", "png", "htm"};
    const std::string columns =
        "JobID, UserName, GroupName, DomainName, PrinterName, PrinterPort, DocType, TotalPages, "
        "TotalCost, SubmitTime, PaperSize, Color";
    // Rows per INSERT statement; the last batch takes what is left, so 450 jobs make batches of
    // 200, 200 and 50.
    const int batch = 200;
    auto session = dm.Database().Acquire();
    soci::transaction tx(*session);
    for (int done = 0; done < jobs;) {
        // A new binder for each statement, so each INSERT carries only its own bound values.
        TBinder binder(dm.Kind());
        std::string sql = "INSERT INTO PrintLogs (" + columns + ") VALUES ";
        const int n = std::min(batch, jobs - done);
        // done advances here, once per row, which is why the outer loop has no increment of its
        // own.
        for (int i = 0; i < n; ++i, ++done) {
            const int user = static_cast<int>(rng() % 2000),
                      printer = static_cast<int>(rng() % 200);
            const int pages = 1 + static_cast<int>(rng() % 50);
            // A second within a 365-day year, from which day and month follow. For example, second
            // 3000000 gives day 34 and month 34*12/365 = 1, which prints as month 02, day 05,
            // 17:20:00.
            const int second = static_cast<int>(rng() % (365 * 86400));
            const int day = second / 86400, month = day * 12 / 365;
            char time[32];
            // The day of the month is folded into 1..28, so every month gets a valid day, February
            // included.
            std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d:%02d", month + 1,
                          1 + (day - month * 365 / 12) % 28, (second / 3600) % 24,
                          (second / 60) % 60, second % 60);
            // About one job in four is colour, and it costs 0.5 per page against 0.1 for grey.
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
            // Every row after the first is separated from the previous one by a comma.
            sql += i ? ",(" : "(";
            for (size_t v = 0; v < values.size(); ++v) {
                // binder.Add returns the text that stands for the value in the statement, so
                // values are not formatted into the SQL here.
                sql += (v ? ", " : "") + binder.Add(values[v]);
            }
            sql += ")";
        }
        Execute(*session, sql, binder);
    }
    // One commit covers all batches; if an INSERT throws first, the uncommitted soci transaction
    // rolls back when tx is destroyed.
    tx.commit();
    // Statistics for the planners, as any database of this size has.
    *session << "ANALYZE " + std::string(dm.Kind() == TDBKind::MySQL ? "TABLE " : "") + "PrintLogs";
}

// Runs on a new database of a MariaDB server: the one whose fixture folder is
// given, else one the fixture script starts in home and stops after. program
// names the benchmark in its messages.
inline int RunOnMariaDB(const std::string& program, const std::string& fixture,
                        std::string mariadbDir, const std::string& home,
                        const std::function<int(const TConnData&)>& run) {
    // An empty folder means no server is running yet, so this call starts one under home and is
    // also the one to stop it.
    const bool own = mariadbDir.empty();
    if (own) {
        mariadbDir = home + "mariadb";
        // A non-zero exit from the fixture script ends the call before any connection is tried.
        if (std::system((fixture + " start " + mariadbDir + " >/dev/null").c_str()) != 0) {
            std::cerr << program << ": MariaDB did not start\n";
            return 1;
        }
    }
    // The port is the first word of the folder's port file; if the file is missing, port stays
    // empty.
    std::string port;
    {
        std::ifstream in(mariadbDir + "/port");
        in >> port;
    }
    int rc = 0;
    // The name is unique to each call, so runs that share one server never touch each other's
    // tables.
    const std::string name = "vlbench_" + NewGuidString();
    try {
        soci::session admin(*soci::factory_mysql(),
                            "host=127.0.0.1 port=" + port + " user=vltest password=vltest");
        admin << "CREATE DATABASE " + name + " CHARACTER SET utf8mb4";
        TConnData settings;
        settings.DBType = "MySQL";
        settings.ConnectString =
            "Server=127.0.0.1;Port=" + port + ";Database=" + name + ";Uid=vltest;Pwd=vltest";
        // The callback gets only connection settings for the new database, and its return value
        // becomes this function's result when nothing throws.
        rc = run(settings);
        admin << "DROP DATABASE IF EXISTS " + name;
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        rc = 1;
    }
    // A server this call started is stopped on success and on failure alike, and the result of the
    // stop command is ignored.
    if (own) {
        (void)std::system((fixture + " stop " + mariadbDir).c_str());
    }
    return rc;
}

}  // namespace vl::bench
