// Rewrites the Printers snapshot of a 10,000-printer table and compares the time
// with the floor: reading the same rows from the database alone.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchSupport.h"
#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/data/DataModule.h"
#include "server/data/Schema.h"
#include "server/data/Snapshots.h"
#include "server/host/Setup.h"

using vl::bench::Clock;

// Each round times a plain read of every Printers row (the floor) and then a rewrite of the
// Printers snapshot, and prints the two medians with their ratio as one JSON line.
int main(int argc, char** argv) {
    int printers = 10000, rounds = 15;
    vl::bench::TBenchOptions options("snapshot_bench", argc, argv);
    while (options.Next()) {
        if (options.Switch("--help")) {
            std::cout << "Usage: snapshot_bench [--printers N] [--rounds R]\n"
                         "Times the rewrite of Printers.Dat and its CRC on an SQLite database of\n"
                         "N printers (default 10000) against reading the same rows alone.\n";
            return 0;
        } else if (!options.Value("--printers", printers) && !options.Value("--rounds", rounds)) {
            return options.Unknown();
        }
    }

    // A new GUID makes the folder unique to this run. The trailing slash is needed because the
    // snapshot file is later found as home + "Printers.Dat".
    std::string home =
        (std::filesystem::temp_directory_path() / ("vlbench-" + vl::NewGuidString())).string() +
        "/";
    std::filesystem::create_directories(home);
    ::setenv("VL_HOME", home.c_str(), 1);
    vl::TConnData settings;
    settings.DBType = "SQLite";
    settings.ConnectString = "Data Source=bench.db";
    if (!vl::bench::SetUpDatabase(settings, home)) {
        return 1;
    }
    vl::TDM dm(settings, vl::BuildSharedSettings(settings), home);
    vl::bench::AddPrinters(
        dm, printers,
        [](int i) {
            return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "&IP_10.1";
        },
        false);

    const vl::TTableDef& table = vl::Table("Printers");
    // The query lists every field of the table definition in order, and types is filled in the
    // same order so that Query can convert each column.
    std::string sql = "SELECT ";
    std::vector<vl::TFieldType> types;
    for (size_t i = 0; i < table.Fields.size(); ++i) {
        sql += (i ? ", " : "") + table.Fields[i].Name;
        types.push_back(table.Fields[i].Type);
    }
    sql += " FROM Printers ORDER BY rowid";

    std::vector<double> floor, rewrite;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        {
            auto session = dm.Database().Acquire();
            vl::TBinder none(dm.Kind());
            auto rows = vl::Query(*session, sql, none, types);
            // A row count other than the number of printers added ends the run with status 1
            // before anything is printed.
            if (rows.size() != static_cast<size_t>(printers))
                return 1;
        }
        auto t1 = Clock::now();
        // This call is timed from t1 to t2, so that span holds only the rewrite and none of the
        // read before it.
        dm.Snapshots().Rewrite(vl::TSnapshot::Printers);
        auto t2 = Clock::now();
        floor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        rewrite.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // Both figures are medians over the rounds. rewrite_over_target_50ms divides the rewrite
    // median by 50, so a 25 ms rewrite prints 0.50.
    double f = vl::bench::Median(floor), w = vl::bench::Median(rewrite);
    // The file size is read after the last round's rewrite.
    auto size = std::filesystem::file_size(home + "Printers.Dat");
    std::printf(
        "{\"printers\":%d,\"file_bytes\":%ju,\"read_rows_ms\":%.2f,\"rewrite_ms\":%.2f,"
        "\"rewrite_over_read\":%.2f,\"rewrite_over_target_50ms\":%.2f,\"crc\":\"%s\"}\n",
        printers, static_cast<uintmax_t>(size), f, w, w / f, w / 50.0,
        dm.Snapshots().CRCText(vl::TSnapshot::Printers).c_str());
    std::filesystem::remove_all(home);
    return 0;
}
