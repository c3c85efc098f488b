// The console's print-log query on a generated log of N jobs (default 1,000,000),
// through a real remote-method server and client on loopback:
//   - filtered: one user name (like-pattern) and a one-month SubmitTime range;
//     time to the first packet (OutPutTableQuery + open), target under 100 ms;
//   - whole log: every row streamed in packets, rows per second against reading
//     the same rows (same columns, same order) directly from the database in
//     one process; target at least 0.5 of that rate;
//   - the console's "查询" of the whole year: the grid dataset of a session
//     opening on DSP_PrintLogs as a grid page does (the listing call, the
//     first packet, the first screen rendered; the rest read as long work),
//     against OutPutTableQuery plus the first packet by the client library,
//     alternating in the same run; target within 1.5x. And the memory a
//     session takes holding 100,000 rows.
// SQLite always; MariaDB too with --mariadb-port P (user vltest, password vltest,
// as bench/printlog/run and server/testsupport/mariadb-fixture set up).

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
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
#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/classes/Listing.h"
#include "server/classes/PrintLogsClass.h"
#include "server/data/Condition.h"
#include "server/data/DataModule.h"
#include "server/data/Schema.h"
#include "server/ftp/FtpServerClass.h"
#include "server/host/ServerClasses.h"
#include "server/host/Setup.h"
#include "server/job/ServerContext.h"
#include "server/remote/RemoteServer.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/DBAdvWebGrid.h"
#include "webconsole/toolkit/LongWork.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace {

using vl::bench::Clock;
using vl::bench::Median;
using vl::bench::Ms;
using vl::bench::TLocalServer;

// The number of distinct user names Generate spreads jobs over; the filtered query in Run looks
// for user0042, which exists because 42 is below 1000.
const int kUsers = 1000;

// Fills PrintLogs with n jobs over the year 2026, 1000 users, in multi-row inserts.
void Generate(vl::TDM& dm, int n) {
    // The whole fill runs in one transaction on one session. It is committed only at the end; if
    // an insert throws first, soci's transaction destructor rolls every row back.
    auto session = dm.Database().Acquire();
    soci::transaction tx(*session);
    // Rows per INSERT statement. For example, n = 1,000,000 gives 2,000 statements.
    const int perStatement = 500;
    // 31,536,000 seconds. 2026 is not a leap year, which matches the 28 days of February in
    // monthDays below.
    const long long yearSeconds = 365LL * 24 * 3600;
    std::string sql;
    // The inner loop advances i, so the outer loop has no increment of its own; it only starts a
    // new statement.
    for (int i = 0; i < n;) {
        sql =
            "INSERT INTO PrintLogs (JobID, PrinterName, PrinterPort, Computer, UserName, "
            "UserFullName, GroupName, IP, Document, DocType, TotalBytes, TotalPages, Copies, "
            "SubmitTime, Orientation, PaperSize, Color, Duplex, UnitCost, TotalCost, "
            "ResultCode, UserID, ImgFileName) VALUES ";
        for (int k = 0; k < perStatement && i < n; ++k, ++i) {
            // The long long product keeps yearSeconds * i from overflowing int. For n = 1,000,000
            // and i = 500,000, s = 15,768,000, so day 182 and second 43,200. The month walk then
            // yields 2026-07-02 12:00:00.
            long long s = yearSeconds * i / n;  // oldest first, as the job road writes
            int day = static_cast<int>(s / 86400), sec = static_cast<int>(s % 86400);
            static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            int month = 0;
            // The day is always below 365 because s < yearSeconds. The walk therefore stops with
            // month at 11 or less and never reads past monthDays.
            while (day >= monthDays[month]) {
                day -= monthDays[month++];
            }
            char line[640];
            // 7919 is odd and not a multiple of 5, so it shares no factor with 1000. Each run of
            // 1,000 consecutive jobs therefore hits every user once, spread over the year: i = 1
            // gives user0919 and i = 2 gives user0838.
            int user = static_cast<int>((i * 7919LL) % kUsers);
            // Every row after the first in a statement starts with a comma. Color is Y on every
            // third job (i % 3 == 0). TotalCost is 0.2 times the pages 1..9. The printer literal
            // reaches the server as \\\\printsrv\\FloorN, which MySQL unescapes to
            // \\printsrv\FloorN.
            std::snprintf(
                line, sizeof line,
                "%s('J%08d','\\\\\\\\printsrv\\\\Floor%d','IP_10.0.9.%d','PC-%04d',"
                "'user%04d','User %04d','Finance','10.0.4.%d','Quarterly report %d.docx',"
                "'DOCX',%d,%d,1,'2026-%02d-%02d %02d:%02d:%02d','P','A4','%s','N',0.2,%.2f,"
                "'SUCCESS','U%04d','%08X.jpg')",
                k ? "," : "", i, i % 12, i % 250, user, user, user, i % 250, i, 40000 + i % 10000,
                1 + i % 9, month + 1, day + 1, sec / 3600, sec / 60 % 60, sec % 60,
                i % 3 ? "N" : "Y", 0.2 * (1 + i % 9), user, i);
            sql += line;
        }
        if (dm.Kind() == vl::TDBKind::SQLite) {
            // the backslashes above are MySQL escapes; SQLite takes them literally
            vl::ReplaceAllText(sql, "\\\\", "\\");
        }
        *session << sql;
    }
    // Commits once after every statement has run.
    tx.commit();
}

// The condition the page makes for the whole year.
const std::string kWholeYear =
    "Where SubmitTime >= $#$2026-01-01 00:00:00$#$ and SubmitTime <= $#$2026-12-31 "
    "23:59:59$#$";

// The database's plan of the statements DSP_PrintLogs runs for a condition:
// on MariaDB its first page and a page after a row of June; on SQLite its
// one statement.
void ExplainPlans(vl::TDM& dm, const std::string& conditionText) {
    // The page's condition text is parsed against the PrintLogs definition, the same way the
    // server reads it.
    const vl::TTableDef& table = vl::Table("PrintLogs");
    const vl::TCondition condition = vl::ParseCondition(conditionText, table);
    // Each plan's label and SQL travel with the binder that PageSql or Where filled. The query
    // below therefore binds exactly the parameters the SQL was built with.
    std::vector<std::pair<std::string, std::unique_ptr<vl::TBinder>>> statements;
    auto add = [&](const std::string& name, const vl::TKeysetCursor& cursor,
                   const std::vector<vl::TValue>* after, size_t limit) {
        auto binder = std::make_unique<vl::TBinder>(dm.Kind());
        std::string sql = cursor.PageSql(*binder, after, limit);
        statements.emplace_back(name + ": EXPLAIN " + sql, std::move(binder));
    };
    // The cursor is opened as DSP_PrintLogs opens it, only to learn which kind it is and what SQL
    // it would run. Its dynamic type chooses the branch below.
    std::unique_ptr<vl::TRowCursor> cursor =
        vl::OpenPrintLogCursor(dm, dm.Database().Acquire(vl::TDBWork::Long), table,
                               vl::PacketFields(table), condition, false);
    if (auto* pages = dynamic_cast<vl::TKeysetCursor*>(cursor.get())) {
        // A keyset position of submit time, user name and job ID, shaped like a row of June. Only
        // its shape matters to the plan.
        const std::vector<vl::TValue> after = {std::string("2026-06-30 12:00:00"),
                                               std::string("user0042"), std::string("J00500000")};
        add("first page", *pages, nullptr, vl::TKeysetCursor::kFirstPageRows);
        add("next page", *pages, &after, vl::TKeysetCursor::kPageRows);
    } else {
        // On the single-statement path the SQL is built here from the condition's WHERE and the
        // same ORDER BY, prefixed with SQLite's EXPLAIN QUERY PLAN.
        auto binder = std::make_unique<vl::TBinder>(dm.Kind());
        std::string where = condition.Where(*binder);
        statements.emplace_back("statement: EXPLAIN QUERY PLAN SELECT * FROM PrintLogs" + where +
                                    " ORDER BY SubmitTime DESC, UserName, rowid",
                                std::move(binder));
    }
    // The cursor was needed only for its SQL. It is released before the EXPLAIN statements acquire
    // sessions of their own.
    cursor.reset();
    std::fprintf(stderr, "%s: the plans of %s\n",
                 dm.Kind() == vl::TDBKind::MySQL ? "MariaDB" : "SQLite",
                 conditionText.empty() ? "the whole log" : conditionText.c_str());
    for (auto& [text, binder] : statements) {
        // Each text is "label: EXPLAIN ...". The labels hold no ": ", so the first one found
        // separates the label from the SQL to run.
        const size_t colon = text.find(": ");
        const std::string sql = text.substr(colon + 2);
        std::fprintf(stderr, "  %s\n", text.c_str());
        auto lease = dm.Database().Acquire();
        // Every plan column is read as text, up to twelve. Cells that are NULL print as NULL.
        vl::TQueryCursor plan(*lease, sql, std::move(binder),
                              std::vector<vl::TFieldType>(12, vl::TFieldType::Text));
        std::vector<vl::TValue> row;
        while (plan.Next(row)) {
            std::string line;
            for (const vl::TValue& v : row)
                line += (vl::IsNull(v) ? std::string("NULL") : vl::AsText(v)) + " ";
            std::fprintf(stderr, "    %s\n", line.c_str());
        }
    }
}

// The medians of Run's rounds. FilteredRows, WholeRows and Packets come from the last round only.
struct TResult {
    double FirstPacketMs, FilteredAllMs;
    size_t FilteredRows;
    double DirectRowsPerS, StreamRowsPerS;
    size_t WholeRows;
    int Packets;
};

// Starts a loopback server on dm and logs in as Admin. It times the filtered query for each round,
// optionally prints plans, and then alternates direct reads with streamed reads of the whole log.
TResult Run(vl::TDM& dm, const std::string& password, int rounds) {
    TLocalServer server(dm);
    server.Serve();

    vl::TRemoteConnection conn;
    conn.Open("127.0.0.1", server.Port(), {{"User_Name", "Admin"}, {"Password", password}});
    vl::TPrintLogsClient logs(&conn);
    TResult r{};

    // The page's condition for one user and one month.
    const std::string filtered =
        "Where UserName like '%user0042%' and SubmitTime >= $#$2026-06-01 00:00:00$#$ and "
        "SubmitTime <= $#$2026-06-30 23:59:59$#$";
    std::vector<double> first, all;
    // t1 marks the first packet and t2 the last. Both spans start before OutPutTableQuery, so
    // setting the condition counts in each.
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        // The condition is set on the server first; the provider opened next reads with it.
        if (!logs.OutPutTableQuery(filtered, false))
            throw std::runtime_error("the filtered query was refused");
        bool more = false;
        vl::TDataPacket packet = conn.OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
        auto t1 = Clock::now();
        while (more)
            conn.FetchPacket(packet, more);
        auto t2 = Clock::now();
        first.push_back(Ms(t0, t1));
        all.push_back(Ms(t0, t2));
        // The row count the packet holds once the fetch loop of the last round ends.
        r.FilteredRows = packet.Rows.size();
    }
    r.FirstPacketMs = Median(first);
    // Any value of VL_BENCH_EXPLAIN prints the plans to stderr. This runs between the timed loops,
    // so it falls outside every measured span.
    if (std::getenv("VL_BENCH_EXPLAIN")) {
        ExplainPlans(dm, filtered);
        ExplainPlans(dm, kWholeYear);
    }
    r.FilteredAllMs = Median(all);

    // The same columns and order, read directly in this process.
    const vl::TTableDef& table = vl::Table("PrintLogs");
    std::string columns;
    std::vector<vl::TFieldType> types;
    // The columns are taken in the table definition's order. Their types convert each cell to a
    // TValue, as the server does for a packet.
    for (const auto& f : table.Fields) {
        columns += (columns.empty() ? "" : ", ") + f.Name;
        types.push_back(f.Type);
    }
    std::vector<double> direct, stream;
    // Direct and streamed reads alternate within each round, so a change in the machine's load
    // falls on both rates.
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        size_t n = 0;
        {
            auto session = dm.Database().Acquire();
            soci::row row;
            soci::statement st =
                (session->prepare << "SELECT " + columns +
                                         " FROM PrintLogs ORDER BY SubmitTime DESC",
                 soci::into(row));
            st.execute();
            std::vector<vl::TValue> values;
            // Each row is converted and then dropped, which charges the direct rate with the same
            // per-cell conversion the stream pays.
            while (st.fetch()) {
                values.clear();
                for (size_t c = 0; c < types.size(); ++c)
                    values.push_back(vl::ReadValue(row, c, types[c]));
                ++n;
            }
        }
        auto t1 = Clock::now();
        // Rows per second is n divided by seconds. For example, 1,000,000 rows in 2,500 ms gives
        // 400,000 rows/s.
        direct.push_back(n / (Ms(t0, t1) / 1000));

        t0 = Clock::now();
        // An empty condition selects the whole log.
        if (!logs.OutPutTableQuery("", false))
            throw std::runtime_error("the whole-log query was refused");
        size_t rows = 0;
        int packets = 0;
        // A client that reads each packet into typed columns and drops it.
        conn.StreamRows("TPrintLogs", "DSP_PrintLogs", [&](vl::TRowPacket& packet) {
            rows += packet.Rows.Size();
            ++packets;
        });
        t1 = Clock::now();
        stream.push_back(rows / (Ms(t0, t1) / 1000));
        r.WholeRows = rows;
        r.Packets = packets;
        // The direct read has no WHERE, so with the empty condition both reads must count every
        // row of PrintLogs. A mismatch aborts the run.
        if (rows != n)
            throw std::runtime_error("streamed " + std::to_string(rows) + " of " +
                                     std::to_string(n) + " rows");
    }
    r.DirectRowsPerS = Median(direct);
    r.StreamRowsPerS = Median(stream);

    // The client connection closes before the server stops.
    conn.Close();
    server.Stop();
    return r;
}

// ClientMs and ConsoleMs are the medians of RunConsole's rounds. FirstRows and HeldRows come from
// its last round. MiBPerSession is the resident growth averaged over the held sessions.
struct TConsoleResult {
    double ClientMs, ConsoleMs;
    size_t FirstRows, HeldRows;
    double MiBPerSession;
};

// The second field of /proc/self/statm is resident pages; multiplied by the page size, it gives
// bytes. For example, 25,600 pages of 4,096 bytes is 100 MiB.
double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// A page as the print-log page holds its rows: a progress line and a grid
// with the log's columns.
vl::TTIWDBAdvWebGrid* ShowLogPage(vl::TIWUserSession& session) {
    // The page owns the progress line and the grid. The session takes the page, so the returned
    // grid pointer is valid only until the session shows another page.
    auto page = std::make_unique<vl::TIWAppForm>(session, "PrintLogsForm");
    auto* progress = page->Add<vl::TIWWorkProgress>(nullptr, "WorkProgress", session.Works);
    auto* grid = page->Add<vl::TTIWDBAdvWebGrid>(nullptr, "WebDBGrid", session);
    grid->Progress = progress;
    grid->DataButtons = false;
    for (const char* field :
         {"PrinterName", "Computer", "UserName", "GroupName", "Document", "TotalPages", "Copies",
          "SubmitTime", "PaperSize", "Color", "Duplex", "TotalCost", "ResultCode"}) {
        grid->AddColumn(field, field, vl::TColumnType::ctNormal, vl::TColumnAlign::taLeftJustify, 7,
                        vl::TEditorKind::None);
    }
    session.Show(std::move(page));
    return grid;
}

TConsoleResult RunConsole(vl::TDM& dm, const std::string& password, int rounds,
                          const std::string& home) {
    vl::bench::TLocalConsole local(dm, password, home, 100000);
    TLocalServer& server = local.Server;
    auto login = [&] { return local.Login(); };
    const std::string& whole = kWholeYear;

    // A separate library connection, distinct from the console session's own connection, so the
    // two paths never share a server session.
    vl::TRemoteConnection conn;
    conn.Open("127.0.0.1", server.Port(), {{"User_Name", "Admin"}, {"Password", password}});
    auto session = login();
    TConsoleResult r{};
    std::vector<double> client, console;
    // Each round times the client library first and the console second, alternating in the same
    // run.
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        if (!vl::TPrintLogsClient(&conn).OutPutTableQuery(whole, false))
            throw std::runtime_error("the whole-year query was refused");
        bool more = false;
        // The client's span ends at the first packet; later packets are not fetched.
        vl::TDataPacket packet = conn.OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
        client.push_back(Ms(t0, Clock::now()));
        r.FirstRows = packet.Rows.size();

        // The page is built before t0, so making the grid and its columns is left out of the
        // console's time.
        vl::TTIWDBAdvWebGrid* grid = ShowLogPage(*session);
        t0 = Clock::now();
        // The console sets the same whole-year condition through its session's own connection
        // before opening the grid.
        if (!vl::TPrintLogsClient(&session->Connection()).OutPutTableQuery(whole, false))
            throw std::runtime_error("the whole-year query was refused");
        grid->Open("TPrintLogs", "DSP_PrintLogs");
        // The console's span covers the condition, the grid's opening and the HTML of the first
        // screen.
        const std::string html = session->ActiveForm()->Render();
        console.push_back(Ms(t0, Clock::now()));
        // The row marker is checked after the clock stops, so the check adds nothing to the time.
        if (html.find("vl-row") == std::string::npos)
            throw std::runtime_error("the first screen shows no rows");
        // The reading ends before the next round starts.
        grid->FinishReading();
        // Counted after FinishReading, so this is every row the grid's dataset ended up holding.
        r.HeldRows = grid->DataSet.Rows().size();
        // Dropping the page frees the grid, so the pointer from ShowLogPage is not used after
        // this.
        session->Show(nullptr);
    }
    r.ClientMs = Median(client);
    r.ConsoleMs = Median(console);

    // Sessions each holding a page of 100,000 rows. The server runs in this
    // process: each session's next call ends its query there (MariaDB's client
    // holds a whole result), and freed memory goes back before each reading.
    session.reset();
    // The memory growth is divided by this count.
    const int held = 4;
    std::vector<std::unique_ptr<vl::TIWUserSession>> sessions;
    ::malloc_trim(0);
    const double before = ResidentMiB();
    for (int i = 0; i < held; ++i) {
        sessions.push_back(login());
        vl::TTIWDBAdvWebGrid* grid = ShowLogPage(*sessions.back());
        // Unlike the timed rounds, a refusal here is not checked.
        vl::TPrintLogsClient(&sessions.back()->Connection()).OutPutTableQuery(whole, false);
        grid->Open("TPrintLogs", "DSP_PrintLogs");
        grid->FinishReading();
        vl::TAdminsClient(&sessions.back()->Connection()).OutPutTable();
    }
    ::malloc_trim(0);
    // For example, a growth of 400 MiB across 4 sessions gives 100 MiB per session.
    r.MiBPerSession = (ResidentMiB() - before) / held;
    sessions.clear();

    conn.Close();
    local.Stop();
    return r;
}

}  // namespace

// For each database kind, main makes a fresh home and database, generates the log and runs both
// benchmarks. It prints one JSON line for each, then drops the database and removes the home.
int main(int argc, char** argv) {
    int rows = 1000000, rounds = 3;
    std::string mariadbPort;
    bool sqlite = true;
    vl::bench::TBenchOptions options("printlog_bench", argc, argv);
    // A token that matches neither switch nor any valued option is handed to Unknown, whose result
    // ends the program.
    while (options.Next()) {
        if (options.Switch("--help")) {
            std::cout << "Usage: printlog_bench [--rows N] [--rounds R] [--mariadb-port P] "
                         "[--no-sqlite]\n";
            return 0;
        } else if (options.Switch("--no-sqlite")) {
            sqlite = false;
        } else if (!options.Value("--rows", rows) && !options.Value("--rounds", rounds) &&
                   !options.Value("--mariadb-port", mariadbPort)) {
            return options.Unknown();
        }
    }
    // SQLite runs before MariaDB. With --no-sqlite and no port, nothing runs and the status stays
    // 0.
    std::vector<std::string> kinds;
    if (sqlite)
        kinds.push_back("SQLite");
    if (!mariadbPort.empty())
        kinds.push_back("MySQL");
    int status = 0;
    for (const std::string& kind : kinds) {
        // A unique home for each kind under the temp directory, ending in a slash. VL_HOME points
        // to it before the database is set up.
        std::string home =
            (std::filesystem::temp_directory_path() / ("vlbench-" + vl::NewGuidString())).string() +
            "/";
        std::filesystem::create_directories(home);
        ::setenv("VL_HOME", home.c_str(), 1);
        vl::TConnData settings;
        settings.DBType = kind;
        std::string dbName;
        if (kind == "SQLite") {
            settings.ConnectString = "Data Source=bench.db";
        } else {
            // A uniquely named MariaDB database is created through a separate admin session and
            // dropped again after the kind's run, even if that run threw.
            dbName = "vlbench_" + vl::NewGuidString();
            soci::session admin(*soci::factory_mysql(), "host=127.0.0.1 port=" + mariadbPort +
                                                            " user=vltest password=vltest");
            admin << "CREATE DATABASE " + dbName + " CHARACTER SET utf8mb4";
            settings.ConnectString = "Server=127.0.0.1;Port=" + mariadbPort +
                                     ";Database=" + dbName + ";Uid=vltest;Pwd=vltest";
        }
        // A setup failure returns 1 at once, before any later kind runs.
        if (!vl::bench::SetUpDatabase(settings, home)) {
            return 1;
        }
        try {
            vl::TDM dm(settings, vl::BuildSharedSettings(settings), home);
            // Generating is timed apart from both benchmarks.
            auto g0 = Clock::now();
            Generate(dm, rows);
            double generateS = Ms(g0, Clock::now()) / 1000;
            TResult r = Run(dm, "bench", rounds);
            // first_packet_over_target_100ms is milliseconds over 100, so 1.0 or below meets the
            // target. target_over_0_5 is the streamed/direct ratio over 0.5: for example, 300,000
            // against 500,000 rows/s gives 0.6, which prints as 1.20.
            std::printf(
                "{\"db\":\"%s\",\"rows\":%d,\"generate_s\":%.1f,\"filtered_rows\":%zu,"
                "\"filtered_first_packet_ms\":%.1f,\"first_packet_over_target_100ms\":%.2f,"
                "\"filtered_all_ms\":%.1f,\"whole_rows\":%zu,\"packets\":%d,"
                "\"direct_rows_per_s\":%.0f,\"streamed_rows_per_s\":%.0f,"
                "\"streamed_over_direct\":%.2f,\"target_over_0_5\":%.2f}\n",
                kind.c_str(), rows, generateS, r.FilteredRows, r.FirstPacketMs,
                r.FirstPacketMs / 100, r.FilteredAllMs, r.WholeRows, r.Packets, r.DirectRowsPerS,
                r.StreamRowsPerS, r.StreamRowsPerS / r.DirectRowsPerS,
                r.StreamRowsPerS / r.DirectRowsPerS / 0.5);
            // Flushing puts the first line out before the console benchmark starts.
            std::fflush(stdout);
            // The console comparison runs at least 9 rounds, so the default of 3 becomes 9.
            TConsoleResult c = RunConsole(dm, "bench", std::max(rounds, 9), home);
            // ratio_to_1_5 is console over client over 1.5, so 1.0 or below meets the target. For
            // example, 120 ms against 90 ms gives 1.33, which prints as 0.89.
            std::printf(
                "{\"db\":\"%s\",\"console_query_first_screen_ms\":%.1f,"
                "\"client_query_first_packet_ms\":%.1f,\"console_over_client\":%.2f,"
                "\"ratio_to_1_5\":%.2f,\"first_packet_rows\":%zu,\"held_rows\":%zu,"
                "\"mib_per_session_holding_rows\":%.1f}\n",
                kind.c_str(), c.ConsoleMs, c.ClientMs, c.ConsoleMs / c.ClientMs,
                c.ConsoleMs / c.ClientMs / 1.5, c.FirstRows, c.HeldRows, c.MiBPerSession);
            std::fflush(stdout);
        } catch (const std::exception& e) {
            std::cerr << kind << ": " << e.what() << "\n";
            status = 1;
        }
        // dbName stays empty for SQLite, so only MariaDB drops a database.
        if (!dbName.empty()) {
            soci::session admin(*soci::factory_mysql(), "host=127.0.0.1 port=" + mariadbPort +
                                                            " user=vltest password=vltest");
            admin << "DROP DATABASE IF EXISTS " + dbName;
        }
        std::filesystem::remove_all(home);
    }
    return status;
}
