/*
 * Runs the report methods of a remote server against a seeded print log and checks the rows each
 * report serves afterwards. Each test inserts jobs through AddJobs, logs in as administrator and
 * calls a TReportsClient method with start and stop bounds. It then fetches the result through
 * OpenProvider on DSP_Reports or DSP_CrossTableCount over the same connection, so the call must
 * come before the fetch. Table and Cell flatten a packet into "a|b|c" lines, so a whole report
 * compares as one string vector. The suite runs once per database kind.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "client/ClientDataSet.h"
#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/RemoteServerFixture.h"

namespace vl {
namespace {

// One print-log row, with only what the reports read.
struct Job {
    const char* User;
    const char* Group;
    const char* Printer;
    const char* Doc;
    int Pages;
    double Cost;
    // Submit time as "YYYY-MM-DD hh:mm:ss" text; the time reports group by its parts and the
    // bounds are compared against it.
    const char* Time;
    const char* Paper;
    // Y or N; the sum table puts N jobs in its M_ columns and Y jobs in its C_ columns, per paper
    // size.
    const char* Color;
};

// The main log: four jobs of 2021 and one of 2020 that the 2021 bounds leave out.
const std::vector<Job> kLog = {
    {"alice", "G1", "P1", "doc", 10, 1.0, "2021-03-02 09:15:00", "A4", "N"},
    {"alice", "G1", "P2", "xls", 5, 2.5, "2021-03-02 14:00:00", "A4", "Y"},
    {"bob", "G1", "P1", "doc", 3, 0.25, "2021-05-10 09:30:00", "A3", "N"},
    {"carol", "G2", "P1", "pdf", 20, 4.0, "2021-08-20 23:59:59", "A4", "N"},
    {"bob", "G1", "P2", "pdf", 1, 0.5, "2020-12-31 10:00:00", "A4", "N"},
};

// A real remote-method server on a set-up database, with administrator clients.
class ReportsTest : public test::RemoteServerTest {
  protected:
    // Each call opens a new administrator connection; the isolation test relies on getting
    // separate connections.
    std::unique_ptr<TRemoteConnection> Login() { return Connect("Admin", "secret"); }

    void AddJobs(const std::vector<Job>& jobs) {
        // All rows go in under one transaction, committed once after the loop.
        TTransaction tx(DM());
        for (const Job& j : jobs) {
            // DomainName and PrinterPort are fixed, which is why every group row shows CORP and
            // every printer row shows IP_10.0.0.1. Each row gets a new JobID.
            tx.Insert("PrintLogs", {{"JobID", NewGuidString()},
                                    {"UserName", j.User},
                                    {"GroupName", j.Group},
                                    {"DomainName", "CORP"},
                                    {"PrinterName", j.Printer},
                                    {"PrinterPort", "IP_10.0.0.1"},
                                    {"DocType", j.Doc},
                                    {"TotalPages", j.Pages},
                                    {"TotalCost", j.Cost},
                                    {"SubmitTime", j.Time},
                                    {"PaperSize", j.Paper},
                                    {"Color", j.Color}});
        }
        tx.Commit();
    }

    // Both must hold: the name is exactly 32 uppercase hex digits plus .png, and that file exists
    // under the server home's PicTemp folder.
    bool ChartExists(const std::string& png) {
        return std::regex_match(png, std::regex("[0-9A-F]{32}\\.png")) &&
               std::filesystem::exists(home_ / ("PicTemp/" + png));
    }
};

// Strings come back as they are and null as "null". Numbers go through %g, so 4.0 prints "4" and
// 3.5 prints "3.5". %g keeps six significant digits, so a sum like 6000000001 would print as
// 6e+09; the large-sum test reads such values directly instead.
std::string Cell(const json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%g", v.get<double>());
    return text;
}

// The packet's column names, then each row, as "a|b|c" texts.
std::vector<std::string> Table(const TDataPacket& p, size_t firstColumn = 0) {
    // firstColumn skips leading columns; callers pass 1 to drop the ID column, whose GUIDs differ
    // on each run. The first line always holds the names, so a report with no rows yields a
    // one-element vector.
    std::vector<std::string> lines;
    std::string names;
    for (size_t i = firstColumn; i < p.Fields.size(); ++i)
        names += (i > firstColumn ? "|" : "") + p.Fields[i].Name;
    lines.push_back(names);
    for (const auto& row : p.Rows) {
        std::string line;
        for (size_t i = firstColumn; i < row.size(); ++i)
            line.append(i > firstColumn ? "|" : "").append(Cell(row[i]));
        lines.push_back(line);
    }
    return lines;
}

using Lines = std::vector<std::string>;
using Method = bool (*)(TReportsClient&, std::string&, const std::string&, const std::string&);
// Wraps a report method in a captureless lambda so it converts to Method. Every wrapped call
// passes 1 as the leading argument.
#define VL_CALL(Name)                                                                     \
    [](TReportsClient& r, std::string& png, const std::string& a, const std::string& b) { \
        return r.Name(1, png, a, b);                                                      \
    }

// A report method paired with the table it must serve for the 2021 bounds of kLog.
struct SimpleCase {
    const char* Name;
    Method Call;
    Lines Expected;
};

// 2021 only: the 2020 job is left out. Rows by pages, high to low.
const SimpleCase kSimpleCases[] = {
    {"SortUser",
     VL_CALL(OutPutTable_CountSortUser),
     {"UserName|GroupName|PageCount|CostCount|JobCount", "carol|G2|20|4|1", "alice|G1|15|3.5|2",
      "bob|G1|3|0.25|1"}},
    {"SortGroup",
     VL_CALL(OutPutTable_CountSortGroup),
     {"groupname|DomainName|PageCount|CostCount|JobCount", "G2|CORP|20|4|1", "G1|CORP|18|3.75|3"}},
    {"SortPrinter",
     VL_CALL(OutPutTable_CountSortPrinter),
     {"PrinterName|PrinterPort|PageCount|CostCount|JobCount", "P1|IP_10.0.0.1|33|5.25|3",
      "P2|IP_10.0.0.1|5|2.5|1"}},
    {"TaskDocType",
     VL_CALL(OutPutTable_CountTaskDocType),
     {"DocType|PageCount|CostCount|JobCount", "pdf|20|4|1", "doc|13|1.25|2", "xls|5|2.5|1"}},
    {"TaskDocPage",
     VL_CALL(OutPutTable_CountTaskDocPage),
     {"TotalPages|PageCount|CostCount|JobCount", "20|20|4|1", "10|10|1|1", "5|5|2.5|1",
      "3|3|0.25|1"}},
    {"TaskPaperSize",
     VL_CALL(OutPutTable_CountTaskPaperSize),
     {"PaperSize|PageCount|CostCount|JobCount", "A4|35|7.5|3", "A3|3|0.25|1"}},
    {"TaskColor",
     VL_CALL(OutPutTable_CountTaskColor),
     {"Color|PageCount|CostCount|JobCount", "N|33|5.25|3", "Y|5|2.5|1"}},
    {"TimeHour",
     VL_CALL(OutPutTable_CountTimeHour),
     {"Hour|PageCount|CostCount|JobCount", "23|20|4|1", "9|13|1.25|2", "14|5|2.5|1"}},
    {"TimeDay",
     VL_CALL(OutPutTable_CountTimeDay),
     {"Day|PageCount|CostCount|JobCount", "20|20|4|1", "2|15|3.5|2", "10|3|0.25|1"}},
    // Weeks begin on Sunday; 2021-01-03 starts week 1.
    {"TimeWeek",
     VL_CALL(OutPutTable_CountTimeWeek),
     {"Week|PageCount|CostCount|JobCount", "33|20|4|1", "9|15|3.5|2", "19|3|0.25|1"}},
    {"TimeMonth",
     VL_CALL(OutPutTable_CountTimeMonth),
     {"Month|PageCount|CostCount|JobCount", "8|20|4|1", "3|15|3.5|2", "5|3|0.25|1"}},
    {"TimeQuarter",
     VL_CALL(OutPutTable_CountTimeQuarter),
     {"Quarter|PageCount|CostCount|JobCount", "3|20|4|1", "1|15|3.5|2", "2|3|0.25|1"}},
    {"TimeYear",
     VL_CALL(OutPutTable_CountTimeYear),
     {"Year|PageCount|CostCount|JobCount", "2021|38|7.75|4"}},
};

// The 2021 bounds drop bob's 2020 job, so SortUser sums alice's 10+5 into 15 pages at 3.5 and puts
// carol's 20 first. In TimeWeek, 2021-03-02 is day 61 and week 1 starts on day 3, so (61-3)/7
// rounds down to 8, giving week 9.
TEST_P(ReportsTest, SimpleReportsGroupSumAndSortByPages) {
    AddJobs(kLog);
    auto conn = Login();
    TReportsClient reports(conn.get());
    for (const SimpleCase& c : kSimpleCases) {
        std::string png;
        ASSERT_TRUE(c.Call(reports, png, "2021-01-01 00:00:00", "2021-12-31 23:59:59"))
            << c.Name << Log();
        EXPECT_TRUE(ChartExists(png)) << c.Name << " " << png;
        const Lines& expected = c.Expected;
        // The fetch reads whatever the last call on this connection left, so it must follow the
        // call.
        EXPECT_EQ(Table(conn->OpenProvider("TReports", "DSP_Reports")), expected) << c.Name;

        // Start after stop: no rows, still true, still a chart.
        ASSERT_TRUE(c.Call(reports, png, "2021-12-31 23:59:59", "2021-01-01 00:00:00")) << c.Name;
        EXPECT_TRUE(ChartExists(png));
        // Reversed bounds match nothing, yet the packet keeps its column names, so only the header
        // line remains.
        EXPECT_EQ(Table(conn->OpenProvider("TReports", "DSP_Reports")), Lines{expected[0]});
    }
}

TEST_P(ReportsTest, BoundsAreInclusiveAndCheckedAsTimeStampsOrDates) {
    AddJobs(kLog);
    auto conn = Login();
    TReportsClient reports(conn.get());
    // Rows counts users in the SortUser report for each pair of bounds.
    struct {
        const char *Start, *Stop;
        size_t Rows;  // of the user report
    } bounds[] = {
        {"2021-08-20 23:59:59", "2021-08-20 23:59:59", 1},  // both ends include the row
        {"2021-03-02 09:15:00", "2021-03-02 09:15:00", 1},
        {"2021-03-02", "2021-03-02", 0},  // a date is its midnight on every kind
        {"2021-03-02", "2021-05-10", 1},
        {"1900-01-01", "2099-12-31", 3},  // the home page's bounds
    };
    // A date alone means midnight. So 2021-03-02 to 2021-03-02 misses alice's 09:15 job, and
    // 2021-03-02 to 2021-05-10 keeps alice's March jobs but misses bob's 09:30 job: one user. The
    // wide bounds also take bob's 2020 job, giving three users.
    for (const auto& b : bounds) {
        std::string png;
        ASSERT_TRUE(reports.OutPutTable_CountSortUser(4, png, b.Start, b.Stop)) << b.Start;
        EXPECT_EQ(conn->OpenProvider("TReports", "DSP_Reports").Rows.size(), b.Rows) << b.Start;
    }

    // An impossible calendar day, hour 24, unpadded fields, a word, text with quotes and an empty
    // string must all be refused.
    const char* bad[] = {"2021-02-30 00:00:00", "2021-03-02 24:00:00",   "2021-3-2",
                         "yesterday",           "2021-01-01' OR '1'='1", ""};
    for (const char* text : bad) {
        std::string png = "kept";
        EXPECT_FALSE(reports.OutPutTable_CountSortUser(1, png, text, "2099-12-31")) << text;
        // A refused call leaves the chart-name argument untouched.
        EXPECT_EQ(png, "kept");
        // The same text is tried here as the stop bound, so both bounds are checked.
        EXPECT_FALSE(reports.OutPutTable_CountTimeYear(1, png, "2021-01-01", text)) << text;
        // A failed report serves nothing rather than an older report's rows.
        EXPECT_TRUE(conn->OpenProvider("TReports", "DSP_Reports").Rows.empty());
    }
    // Both event ids must appear in the fixture's log after the refused calls.
    EXPECT_NE(Log().find("[7100]"), std::string::npos);
    EXPECT_NE(Log().find("[7220]"), std::string::npos);
}

// Scope picks the period columns and Data the measure summed into them: pages, fees or job counts.
struct CrossCase {
    const char *Scope, *Start, *Stop, *Data;
    Lines Expected;  // without the ID column
};

TEST_P(ReportsTest, CrossTablePeriodColumns) {
    AddJobs({
        {"alice", "G1", "P1", "doc", 10, 1.0, "2010-06-01 08:00:00", "A4", "N"},
        {"alice", "G1", "P1", "doc", 7, 1.5, "2012-01-31 08:00:00", "A4", "N"},
        {"bob", "G2", "P1", "doc", 4, 0.5, "2011-02-14 08:00:00", "A4", "N"},
        // 2021-01-01 is a Friday: week 0 of its year (ISO would call it week 53).
        {"alice", "G1", "P1", "doc", 2, 0.25, "2021-01-01 10:00:00", "A4", "N"},
        {"alice", "G1", "P1", "doc", 3, 0.25, "2021-01-03 10:00:00", "A4", "N"},
        {"bob", "G2", "P1", "doc", 6, 0.25, "2021-01-20 10:00:00", "A4", "N"},
        {"bob", "G2", "P1", "doc", 8, 0.25, "2021-02-10 10:00:00", "A4", "N"},
        {"bob", "G2", "P1", "doc", 1, 0.25, "2021-08-31 10:00:00", "A4", "N"},
    });
    // Year columns run from the start's year to the stop's, one Field_ per period, with 0 where a
    // user has no job. bob's only job in 2010–2012 is 2011's 4 pages, so his row is 0|4|0. Quarter
    // bounds from February to August give Field_1 to Field_3 and count bob's February and August
    // jobs. 2021-01-20 is day 20, and (20-3)/7 rounds down to 2, so it falls in week 3.
    const CrossCase cases[] = {
        {"Year",
         "2010-01-01",
         "2012-12-31 23:59:59",
         "Page",
         {"UserName|GroupName|Field_2010|Field_2011|Field_2012", "alice|G1|10|0|7",
          "bob|G2|0|4|0"}},
        {"Year",
         "2010-01-01",
         "2012-12-31 23:59:59",
         "Fee",
         {"UserName|GroupName|Field_2010|Field_2011|Field_2012", "alice|G1|1|0|1.5",
          "bob|G2|0|0.5|0"}},
        {"Quarter",
         "2021-02-01",
         "2021-08-31 23:59:59",
         "Count",
         {"UserName|GroupName|Field_1|Field_2|Field_3", "bob|G2|1|0|1"}},
        {"Week",
         "2021-01-01",
         "2021-01-20 23:59:59",
         "Page",
         {"UserName|GroupName|Field_0|Field_1|Field_2|Field_3", "alice|G1|2|3|0|0",
          "bob|G2|0|0|0|6"}},
        {"Month",
         "2011-12-01",
         "2012-02-01",
         "Page",
         {"UserName|GroupName", "alice|G1"}},  // two years: no period column
        {"Month",
         "2030-01-01",
         "2030-03-01",
         "Page",
         {"UserName|GroupName|Field_1|Field_2|Field_3"}},
    };
    auto conn = Login();
    TReportsClient reports(conn.get());
    for (const CrossCase& c : cases) {
        std::string png = "kept";
        // Type is User in every case, so the keys are UserName and GroupName.
        ASSERT_TRUE(
            reports.OutPutTable_CountCrossTable(1, png, c.Start, c.Stop, "User", c.Data, c.Scope))
            << c.Scope << Log();
        EXPECT_EQ(png, "kept");  // the cross table draws no chart
        TDataPacket p = conn->OpenProvider("TReports", "DSP_CrossTableCount");
        ASSERT_FALSE(p.Fields.empty());
        // ID always comes first, and each row's ID is 32 uppercase hex digits; Table drops that
        // column before comparing.
        EXPECT_EQ(p.Fields[0].Name, "ID");
        for (const auto& row : p.Rows)
            EXPECT_TRUE(std::regex_match(row[0].get<std::string>(), std::regex("[0-9A-F]{32}")));
        EXPECT_EQ(Table(p, 1), c.Expected) << c.Scope << " " << c.Start << " " << c.Data;
    }
}

TEST_P(ReportsTest, SumTablePaperColumnsAndSummary) {
    AddJobs({
        {"alice", "G1", "P1", "doc", 10, 1.0, "2021-03-01 08:00:00", "A4", "N"},
        {"alice", "G1", "P2", "doc", 4, 2.0, "2021-03-02 08:00:00", "A4", "Y"},
        {"bob", "G2", "P1", "doc", 30, 3.0, "2021-03-03 08:00:00", "A3", "N"},
        {"bob", "G2", "P1", "doc", 2, 0.5, "2021-03-04 08:00:00", "A4", "Y"},
        {"alice", "G1", "P1", "doc", 1, 0.25, "2021-03-05 08:00:00", "A3", "Y"},
    });
    auto conn = Login();
    TReportsClient reports(conn.get());
    // bob's 30-page A3 N job fills M_A3 and his 2-page A4 Y job fills C_A4, so his Summary is 32.
    // In each case the expected row with the larger Summary comes first.
    struct {
        const char *Type, *Data;
        Lines Expected;
    } cases[] = {
        {"User",
         "Page",
         {"UserName|GroupName|M_A4|C_A4|M_A3|C_A3|Summary", "bob|G2|0|2|30|0|32",
          "alice|G1|10|4|0|1|15"}},
        {"Printer",
         "Fee",
         {"PrinterName|PrinterPort|M_A4|C_A4|M_A3|C_A3|Summary", "P1|IP_10.0.0.1|1|0.5|3|0.25|4.75",
          "P2|IP_10.0.0.1|0|2|0|0|2"}},
        {"Group",
         "Count",
         {"GroupName|DomainName|M_A4|C_A4|M_A3|C_A3|Summary", "G1|CORP|1|1|0|1|3",
          "G2|CORP|0|1|1|0|2"}},
    };
    // The stop is a bare date, so it means midnight of 2021-12-31. All these jobs fall in March,
    // so none is lost.
    for (const auto& c : cases) {
        std::string png;
        ASSERT_TRUE(reports.OutPutTable_CountUserPrinterSumTable(2, png, "2021-01-01", "2021-12-31",
                                                                 c.Type, c.Data))
            << c.Type << Log();
        EXPECT_TRUE(ChartExists(png));
        EXPECT_EQ(Table(conn->OpenProvider("TReports", "DSP_CrossTableCount"), 1), c.Expected)
            << c.Type;
    }

    // No row between the bounds: the keys only, an empty chart.
    std::string png;
    // With no rows there are no paper sizes to make columns from, so the packet holds only the ID
    // and key columns.
    ASSERT_TRUE(reports.OutPutTable_CountUserPrinterSumTable(1, png, "2030-01-01", "2030-12-31",
                                                             "User", "Page"));
    EXPECT_TRUE(ChartExists(png));
    EXPECT_EQ(Table(conn->OpenProvider("TReports", "DSP_CrossTableCount")),
              Lines{"ID|UserName|GroupName"});
}

// Names holding quotes, backslashes, semicolons and SQL words must be stored and read back as
// plain text. A paper size with such text must end up inside a column name.
TEST_P(ReportsTest, NamesAreDataNeverSQL) {
    const char* user = "O'Brien\\x\"; DROP TABLE PrintLogs; --";
    const char* paper = "A4') ; DELETE FROM PrintLogs; --";
    AddJobs({
        {user, "G'1", "\\\\srv\\it's", "doc", 3, 1.0, "2021-03-01 08:00:00", paper, "N"},
        {user, "G'1", "\\\\srv\\it's", "doc", 4, 1.0, "2021-04-01 08:00:00", paper, "Y"},
        // Names that differ only by letter case are one name, as the database compares them.
        {"ALICE", "g1", "p", "doc", 5, 1.0, "2021-03-01 09:00:00", "a3", "N"},
        {"alice", "G1", "p", "doc", 6, 1.0, "2021-05-01 09:00:00", "A3", "N"},
    });
    auto conn = Login();
    TReportsClient reports(conn.get());
    std::string png;
    // Month columns Field_1 to Field_5 span January to May. The merged alice name gets 5 pages in
    // March and 6 in May.
    ASSERT_TRUE(reports.OutPutTable_CountCrossTable(1, png, "2021-01-01", "2021-05-31", "User",
                                                    "Page", "Month"))
        << Log();
    Lines cross = Table(conn->OpenProvider("TReports", "DSP_CrossTableCount"), 1);
    ASSERT_EQ(cross.size(), 3u);
    EXPECT_EQ(cross[0], "UserName|GroupName|Field_1|Field_2|Field_3|Field_4|Field_5");
    EXPECT_EQ(cross[2], std::string(user) + "|G'1|0|0|3|4|0");
    // Either spelling of the merged name is accepted for its row.
    EXPECT_TRUE(cross[1] == "alice|G1|0|0|5|0|6" || cross[1] == "ALICE|g1|0|0|5|0|6") << cross[1];

    ASSERT_TRUE(reports.OutPutTable_CountUserPrinterSumTable(1, png, "2021-01-01", "2021-12-31",
                                                             "Printer", "Page"))
        << Log();
    TDataPacket sum = conn->OpenProvider("TReports", "DSP_CrossTableCount");
    // Eight fields: ID, two printer keys, M_ and C_ for each of the two paper sizes, and Summary.
    ASSERT_EQ(sum.Fields.size(), 8u);
    EXPECT_EQ(sum.Fields[3].Name, std::string("M_") + paper);
    EXPECT_EQ(sum.Fields[4].Name, std::string("C_") + paper);
    // a3 and A3 form one column: 5+6 = 11 pages, both with colour N.
    EXPECT_EQ(Table(sum, 1)[1], "p|IP_10.0.0.1|0|0|11|0|11");
    EXPECT_EQ(Table(sum, 1)[2], "\\\\srv\\it's|IP_10.0.0.1|3|4|0|0|7");

    ASSERT_TRUE(reports.OutPutTable_CountSortUser(1, png, "2021-01-01", "2021-12-31"));
    // Case merging leaves two users: the merged alice and the quoted name.
    EXPECT_EQ(conn->OpenProvider("TReports", "DSP_Reports").Rows.size(), 2u);
}

// Type, Data and Scope must match their expected words exactly, letter case included, and Day is
// not accepted as a scope. A mismatch returns false, leaves png alone and leaves the cross
// provider with no fields at all.
TEST_P(ReportsTest, WrongInputsAnswerFalseWithTheirEventIds) {
    AddJobs(kLog);
    auto conn = Login();
    TReportsClient reports(conn.get());
    struct {
        const char *Type, *Data, *Scope;
    } cases[] = {
        {"user", "Page", "Month"},  // letter case counts
        {"Users", "Page", "Month"}, {"User", "Pages", "Month"},
        {"User", "Page", "Day"},    {"User; DROP TABLE PrintLogs", "Page", "Year"},
    };
    for (const auto& c : cases) {
        std::string png = "kept";
        EXPECT_FALSE(reports.OutPutTable_CountCrossTable(1, png, "2021-01-01", "2021-12-31", c.Type,
                                                         c.Data, c.Scope))
            << c.Type << c.Data << c.Scope;
        // The sum table takes no scope, so it is tried only on the Month rows, where the wrong
        // part is Type or Data.
        if (std::string(c.Scope) == "Month") {
            EXPECT_FALSE(reports.OutPutTable_CountUserPrinterSumTable(
                1, png, "2021-01-01", "2021-12-31", c.Type, c.Data));
        }
        EXPECT_EQ(png, "kept");
        EXPECT_TRUE(conn->OpenProvider("TReports", "DSP_CrossTableCount").Fields.empty());
    }
    EXPECT_NE(Log().find("[7230]"), std::string::npos);
    EXPECT_NE(Log().find("[7240]"), std::string::npos);
}

// Sums of a 32-bit column pass 2^31: they stay whole numbers through the
// server's values, the wire and the client.
TEST_P(ReportsTest, PageSumsBeyond32BitsStayWhole) {
    // 2e9 + 2e9 + 2000000001 = 6000000001, above both 2^31 and 2^32. bob's 7 pages keep a second,
    // small row.
    AddJobs({{"alice", "G1", "P1", "doc", 2'000'000'000, 1.0, "2021-03-02 09:15:00", "A4", "N"},
             {"alice", "G1", "P1", "doc", 2'000'000'000, 1.0, "2021-03-03 09:15:00", "A4", "N"},
             {"alice", "G1", "P1", "doc", 2'000'000'001, 1.0, "2021-03-04 09:15:00", "A4", "Y"},
             {"bob", "G1", "P1", "doc", 7, 1.0, "2021-03-04 10:15:00", "A4", "N"}});
    auto conn = Login();
    TReportsClient reports(conn.get());
    std::string png;
    ASSERT_TRUE(reports.OutPutTable_CountSortUser(1, png, "2021-01-01", "2021-12-31")) << Log();
    EXPECT_TRUE(ChartExists(png));
    TClientDataSet rows;
    rows.RowsByPosition = true;
    rows.Open(*conn, "TReports", "DSP_Reports");
    ASSERT_EQ(rows.Rows().size(), 2u);
    const json pages = rows.Value(rows.Rows()[0], "PageCount");
    // Requiring an integer type makes any step that turned the sum into a floating-point value
    // fail here.
    ASSERT_TRUE(pages.is_number_integer()) << pages.dump();
    EXPECT_EQ(pages.get<std::int64_t>(), 6'000'000'001LL);
    EXPECT_EQ(rows.Value(rows.Rows()[1], "PageCount").get<std::int64_t>(), 7);

    ASSERT_TRUE(reports.OutPutTable_CountCrossTable(1, png, "2021-01-01", "2021-12-31", "User",
                                                    "Page", "Month"));
    TDataPacket packet = conn->OpenProvider("TReports", "DSP_CrossTableCount");
    // Field_3 is March. The value is read as a double, which holds 6000000001 exactly.
    EXPECT_EQ(packet.Rows[0][packet.FieldIndex("Field_3")].get<double>(), 6'000'000'001.0);
}

// A failed report query logs the bounds it was given, not empty texts.
TEST_P(ReportsTest, AFailedReportLogsItsRealBounds) {
    AddJobs(kLog);
    {
        // Renaming GroupName makes the group report's query fail. The session goes out of scope
        // before the clients log in.
        auto session = DM().Database().Acquire();
        *session << "ALTER TABLE PrintLogs RENAME COLUMN GroupName TO GroupNameGone";
    }
    auto conn = Login();
    TReportsClient reports(conn.get());
    std::string png;
    EXPECT_FALSE(reports.OutPutTable_CountSortGroup(1, png, "2021-01-01", "2021-06-30 12:00:00"));
    const std::string log = Log();
    // The bare-date start must appear in the log expanded to its midnight, 2021-01-01 00:00:00.
    EXPECT_NE(log.find("[7110] Error:"), std::string::npos) << log;
    // Read from the totals, the bounds are among the values of the statement.
    EXPECT_NE(log.find("=\"2021-01-01 00:00:00\""), std::string::npos) << log;
    EXPECT_NE(log.find("=\"2021-06-30 12:00:00\""), std::string::npos) << log;
}

// a and b are separate connections, and their calls are interleaved; neither may overwrite the
// other's last report.
TEST_P(ReportsTest, EachConnectionIsServedItsOwnRows) {
    AddJobs(kLog);
    auto a = Login();
    auto b = Login();
    TReportsClient ra(a.get()), rb(b.get());
    std::string png;
    // Method of one, method of the other, then both fetch.
    ASSERT_TRUE(ra.OutPutTable_CountSortUser(1, png, "2021-01-01", "2021-12-31"));
    ASSERT_TRUE(rb.OutPutTable_CountTaskColor(1, png, "2021-01-01", "2021-12-31"));
    ASSERT_TRUE(rb.OutPutTable_CountUserPrinterSumTable(1, png, "2021-01-01", "2021-12-31",
                                                        "Printer", "Page"));
    ASSERT_TRUE(ra.OutPutTable_CountCrossTable(1, png, "2021-01-01", "2021-12-31", "User", "Page",
                                               "Quarter"));
    // a still gets its SortUser rows even though b ran TaskColor later. kSimpleCases[0] and [6]
    // are those two reports.
    EXPECT_EQ(Table(a->OpenProvider("TReports", "DSP_Reports")), kSimpleCases[0].Expected);
    EXPECT_EQ(Table(b->OpenProvider("TReports", "DSP_Reports")), kSimpleCases[6].Expected);
    // a's quarter cross over all of 2021 has Field_1 to Field_4, while b's packet is the printer
    // sum table.
    EXPECT_EQ(Table(a->OpenProvider("TReports", "DSP_CrossTableCount"), 1)[0],
              "UserName|GroupName|Field_1|Field_2|Field_3|Field_4");
    EXPECT_EQ(Table(b->OpenProvider("TReports", "DSP_CrossTableCount"), 1)[0],
              "PrinterName|PrinterPort|M_A4|C_A4|M_A3|C_A3|Summary");

    // Many at once: every answer matches its own call.
    std::vector<std::thread> threads;
    // Shared by all threads, so it is atomic.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto conn = Login();
            TReportsClient r(conn.get());
            // Even threads run SortUser and odd ones TaskColor, so different reports run at the
            // same time on the server.
            const SimpleCase& c = kSimpleCases[t % 2 == 0 ? 0 : 6];
            for (int i = 0; i < 10; ++i) {
                std::string png;
                // A failed call, or rows that differ from this thread's own report, counts as
                // wrong.
                if (!c.Call(r, png, "2021-01-01", "2021-12-31 23:59:59") ||
                    Table(conn->OpenProvider("TReports", "DSP_Reports")) != c.Expected)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// Every test runs once on SQLite and once on MariaDB, with names given by TestDBName.
INSTANTIATE_TEST_SUITE_P(Kinds, ReportsTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
