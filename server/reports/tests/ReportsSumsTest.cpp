// Every report read from the kept totals answers what its own query over the
// log answers, cell by cell, over random logs; and the totals follow the log
// through inserts, changes and deletes, and are repaired when they do not.

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>

#include "common/Clock.h"
#include "common/TextRoutines.h"
#include "server/data/LogSums.h"
#include "server/host/LogSumsSetup.h"
#include "server/host/Setup.h"
#include "server/job/ServerContext.h"
#include "server/reports/ReportsClass.h"
#include "server/testsupport/DatabaseFixture.h"

namespace vl {
namespace {

class TTestSession : public TSessionContext {
  public:
    explicit TTestSession(TServerContext& server) : server_(server) {}
    TServerContext& Server() override { return server_; }
    TConnectionRole Role() const override { return TConnectionRole::Admin; }
    const std::string& UserName() const override { return name_; }
    const std::string& ClientID() const override { return name_; }

  private:
    TServerContext& server_;
    std::string name_ = "oracle";
};

// Names with quotes, backslashes, letter-case twins and both spellings of a
// paper size, as logs hold them.
const char* const kUsers[] = {"alice",      "ALICE",       "bob", "O'Brien",
                              "say \"hi\"", "back\\slash", "张三"};
const char* const kGroups[] = {"G1", "g1", "Sales 'A'", "研发"};
const char* const kPrinters[] = {"\\\\srv\\P1", "P2", "p2", "Hall's"};
const char* const kPapers[] = {"A4", "a4", "Letter", "A3"};
const char* const kDocs[] = {"doc", "pdf", "xls"};

std::string Stamp(int year, int month, int day, int hour, int minute, int second) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return text;
}

class ReportsSumsTest : public test::DatabaseTest {
  protected:
    // Jobs over 2019 to 2022, a tenth of them on the first or last second of a day.
    void AddRandomJobs(int count, unsigned seed) {
        std::mt19937 rng(seed);
        auto pick = [&](const auto& list) {
            return std::string(list[rng() % (sizeof(list) / sizeof(list[0]))]);
        };
        for (int done = 0; done < count;) {
            TTransaction tx(DM());
            for (int i = 0; i < 500 && done < count; ++i, ++done) {
                const int year = 2019 + static_cast<int>(rng() % 4),
                          month = 1 + static_cast<int>(rng() % 12),
                          day = 1 + static_cast<int>(rng() % 28);
                std::string time =
                    Stamp(year, month, day, static_cast<int>(rng() % 24),
                          static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
                if (rng() % 10 == 0) {
                    time = Stamp(year, month, day, 0, 0, 0);
                } else if (rng() % 10 == 0) {
                    time = Stamp(year, month, day, 23, 59, 59);
                }
                const int pages = 1 + static_cast<int>(rng() % 20);
                const double unit[] = {0.1, 0.25, 0.35};
                // Keys from the seed too: which jobs the deletes take follows
                // their order, and so does whether each range keeps jobs.
                char key[33];
                std::snprintf(key, sizeof key, "%08X%08X%08X%08X", static_cast<unsigned>(rng()),
                              static_cast<unsigned>(rng()), static_cast<unsigned>(rng()),
                              static_cast<unsigned>(done));
                tx.Insert("PrintLogs", {{"JobID", std::string(key)},
                                        {"UserName", pick(kUsers)},
                                        {"GroupName", pick(kGroups)},
                                        {"DomainName", rng() % 2 ? "CORP" : "LAB"},
                                        {"PrinterName", pick(kPrinters)},
                                        {"PrinterPort", rng() % 2 ? "IP_10.0.0.1" : "USB001"},
                                        {"DocType", pick(kDocs)},
                                        {"TotalPages", pages},
                                        {"TotalCost", pages * unit[rng() % 3]},
                                        {"SubmitTime", time},
                                        {"PaperSize", pick(kPapers)},
                                        {"Color", rng() % 4 == 0 ? "Y" : "N"}});
            }
            tx.Commit();
        }
    }

    std::vector<std::string> JobIDs() {
        auto session = DM().Database().Acquire();
        TBinder b(DM().Kind());
        std::vector<std::string> ids;
        for (const auto& r :
             Query(*session, "SELECT JobID FROM PrintLogs ORDER BY JobID", b, {TFieldType::Text})) {
            ids.push_back(AsText(r[0]));
        }
        return ids;
    }

    // Deletes every n-th job and moves or changes every m-th, as the console does.
    void DeleteAndChange(size_t n, size_t m) {
        const auto ids = JobIDs();
        TTransaction tx(DM());
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % n == 0) {
                tx.Delete("PrintLogs", ids[i]);
            } else if (i % m == 0) {
                tx.Modify("PrintLogs", ids[i],
                          {{"SubmitTime", "2020-02-29 23:59:59"},
                           {"TotalPages", static_cast<int>(i % 7)},
                           {"UserName", "moved"}});
            }
        }
        tx.Commit();
    }

    long long Differing() {
        auto session = DM().Database().Acquire();
        return CheckLogSums(*session, DM().Kind());
    }
};

// A cell as compared: text without letter case (twins are one row whose
// spelling the database picks), numbers within a millionth.
bool SameCell(const TValue& a, const TValue& b) {
    if (IsNull(a) || IsNull(b))
        return IsNull(a) == IsNull(b);
    if (std::holds_alternative<std::string>(a) || std::holds_alternative<std::string>(b))
        return UpperCaseAscii(AsText(a)) == UpperCaseAscii(AsText(b));
    return std::fabs(AsDouble(a) - AsDouble(b)) <= 1e-6 * (1 + std::fabs(AsDouble(a)));
}

std::string RowText(const std::vector<TValue>& row, size_t from) {
    std::string text;
    for (size_t i = from; i < row.size(); ++i)
        text += AsText(row[i]) + "|";
    return text;
}

// Rows of equal keys in the same order; simple reports only promise the order
// of their value column, so those rows are compared by key.
void ExpectSame(TReportData log, TReportData sums, size_t from, int sortedBy,
                const std::string& what) {
    ASSERT_EQ(log.Fields.size(), sums.Fields.size()) << what;
    for (size_t i = from; i < log.Fields.size(); ++i) {
        EXPECT_TRUE(SameTextAscii(log.Fields[i].Name, sums.Fields[i].Name))
            << what << ": column " << log.Fields[i].Name << " / " << sums.Fields[i].Name;
    }
    ASSERT_EQ(log.Rows.size(), sums.Rows.size()) << what;
    if (sortedBy >= 0) {
        for (TRows* rows : {&log.Rows, &sums.Rows}) {
            for (size_t i = 1; i < rows->size(); ++i) {
                ASSERT_GE(AsDouble((*rows)[i - 1][sortedBy]), AsDouble((*rows)[i][sortedBy]))
                    << what;
            }
            std::stable_sort(rows->begin(), rows->end(), [&](const auto& a, const auto& b) {
                return UpperCaseAscii(AsText(a[0])) + "|" + UpperCaseAscii(AsText(a[1])) <
                       UpperCaseAscii(AsText(b[0])) + "|" + UpperCaseAscii(AsText(b[1]));
            });
        }
    }
    for (size_t r = 0; r < log.Rows.size(); ++r) {
        for (size_t i = from; i < log.Rows[r].size(); ++i) {
            ASSERT_TRUE(SameCell(log.Rows[r][i], sums.Rows[r][i]))
                << what << ": row " << r << "\nlog:  " << RowText(log.Rows[r], from)
                << "\nsums: " << RowText(sums.Rows[r], from);
        }
    }
}

// Whole log, the home page's bounds, years, months, days at their first and
// last second, parts of days, one second, and a start after the stop.
const std::pair<const char*, const char*> kRanges[] = {
    {"1900-01-01", "2099-12-31"},
    {"2020-01-01 00:00:00", "2020-12-31 23:59:59"},
    {"2019-03-15 12:00:00", "2021-07-02 08:30:00"},
    {"2021-02-01 00:00:00", "2021-02-28 23:59:59"},
    {"2021-02-01 00:00:01", "2021-03-31 23:59:58"},
    {"2022-05-10", "2022-05-11"},
    {"2022-06-03 23:59:59", "2022-06-04 00:00:00"},
    {"2022-06-03 10:00:00", "2022-06-03 18:00:00"},
    {"2020-12-31 23:59:59", "2020-01-01 00:00:00"},
};

TEST_P(ReportsSumsTest, EveryReportReadsTheSameFromTheTotalsAsFromTheLog) {
    // Months before July 2020 have month rows as the jobs arrive; the year
    // after gets them from its day rows when July 2021 comes, before the
    // deletes and changes; the months after have day rows only.
    {
        std::optional<test::FixedClock> clock(std::in_place, LocalDateTime{2020, 7, 15, 12, 0, 0});
        {
            auto session = DM().Database().Acquire();
            RebuildLogSums(*session, DM().Kind(), {}, "2020-07-01 00:00:00");
        }
        RestartDataModule();
        AddRandomJobs(3000, 7);
        clock.reset();
        test::FixedClock later(LocalDateTime{2021, 7, 10, 8, 0, 0});
        DeleteAndChange(13, 17);
    }
    ASSERT_TRUE(DM().HasLogSums());
    ASSERT_EQ(Differing(), 0);
    {
        auto session = DM().Database().Acquire();
        EXPECT_EQ(LogSumMonthsBefore(*session, DM().Kind()), "2021-07-01 00:00:00");
    }

    TServerContext context;
    context.DM = &DM();
    TTestSession session(context);
    TReports log(session), sums(session);
    log.Source = TReportSource::Log;
    sums.Source = TReportSource::Sums;

    using M = bool (TReports::*)(int, std::string&, const std::string&, const std::string&);
    const M simple[] = {
        &TReports::OutPutTable_CountSortUser,    &TReports::OutPutTable_CountSortGroup,
        &TReports::OutPutTable_CountSortPrinter, &TReports::OutPutTable_CountTaskDocType,
        &TReports::OutPutTable_CountTaskDocPage, &TReports::OutPutTable_CountTaskPaperSize,
        &TReports::OutPutTable_CountTaskColor,   &TReports::OutPutTable_CountTimeHour,
        &TReports::OutPutTable_CountTimeDay,     &TReports::OutPutTable_CountTimeWeek,
        &TReports::OutPutTable_CountTimeMonth,   &TReports::OutPutTable_CountTimeQuarter,
        &TReports::OutPutTable_CountTimeYear,
    };
    size_t nonEmpty = 0;
    for (const auto& [start, stop] : kRanges) {
        const std::string range = std::string(start) + " .. " + stop;
        for (size_t i = 0; i < std::size(simple); ++i) {
            std::string png;
            ASSERT_TRUE((log.*simple[i])(1, png, start, stop)) << Log();
            ASSERT_TRUE((sums.*simple[i])(1, png, start, stop)) << Log();
            const int keys = i < 3 ? 2 : 1;
            ExpectSame(log.Reports(), sums.Reports(), 0, keys,
                       "simple report " + std::to_string(i) + ", " + range);
            nonEmpty += log.Reports().Rows.empty() ? 0 : 1;
        }
        for (const char* type : {"User", "Group", "Printer"}) {
            for (const char* disp : {"Page", "Fee", "Count"}) {
                for (const char* scope : {"Week", "Month", "Quarter", "Year"}) {
                    std::string png;
                    ASSERT_TRUE(
                        log.OutPutTable_CountCrossTable(1, png, start, stop, type, disp, scope))
                        << Log();
                    ASSERT_TRUE(
                        sums.OutPutTable_CountCrossTable(1, png, start, stop, type, disp, scope))
                        << Log();
                    ExpectSame(log.CrossTableCount(), sums.CrossTableCount(), 1, -1,
                               std::string("cross table ") + type + "/" + disp + "/" + scope +
                                   ", " + range);
                }
                std::string png;
                ASSERT_TRUE(
                    log.OutPutTable_CountUserPrinterSumTable(1, png, start, stop, type, disp))
                    << Log();
                ASSERT_TRUE(
                    sums.OutPutTable_CountUserPrinterSumTable(1, png, start, stop, type, disp))
                    << Log();
                ExpectSame(log.CrossTableCount(), sums.CrossTableCount(), 1, -1,
                           std::string("sum table ") + type + "/" + disp + ", " + range);
            }
        }
    }
    // Most ranges hold jobs (78 of the 117 reports with this seed): the
    // comparison is not of empty answers.
    EXPECT_GT(nonEmpty, 60u);
}

TEST_P(ReportsSumsTest, TotalsFollowTheLogAndAreRepairedWhenTheyDoNot) {
    AddRandomJobs(600, 11);
    EXPECT_EQ(Differing(), 0);
    DeleteAndChange(5, 7);
    EXPECT_EQ(Differing(), 0);
    {
        // A change to the log behind the server's back.
        auto session = DM().Database().Acquire();
        *session << "UPDATE PrintLogs SET TotalPages = TotalPages + 1 WHERE UserName = 'bob'";
    }
    EXPECT_GT(Differing(), 0);

    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(RunSetup(settings_, home_.Path() + "/", in, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("totals were made again"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("month totals by"), std::string::npos) << err.str();
    EXPECT_NE(Log().find("7251"), std::string::npos) << Log();
    EXPECT_EQ(Differing(), 0);

    // Deleting every job leaves no totals a report could read.
    {
        TTransaction tx(DM());
        for (const std::string& id : JobIDs()) {
            tx.Delete("PrintLogs", id);
        }
        tx.Commit();
    }
    EXPECT_EQ(Differing(), 0);
    auto session = DM().Database().Acquire();
    long long left = -1;
    *session << "SELECT COUNT(*) FROM PrintLogSums WHERE Jobs <> 0 OR Pages <> 0", soci::into(left);
    EXPECT_EQ(left, 0);
}

// Rows written into the log beside the job road (a restore, rows brought over
// from another system) and an SQL purge of old rows are in the totals after the
// next start, which names the months it made again.
TEST_P(ReportsSumsTest, RowsWrittenBesideTheServerAreCountedAtTheNextStart) {
    // The start mends the totals beside the jobs: its line comes when that ends.
    const std::string made = "differed from the log and were made again";
    auto restart = [&] {
        RestartDataModule();
        DM().WaitLogSumsCheck();
    };
    AddRandomJobs(400, 3);
    restart();
    EXPECT_EQ(Log().find("7251"), std::string::npos) << "nothing differed: " << Log();

    const std::string now = NowText();
    {
        // 2020-03 and 2021-11 have month and year rows, the current month day rows only.
        auto session = DM().Database().Acquire();
        for (const std::string& time :
             {std::string("2020-03-04 10:00:00"), std::string("2021-11-30 23:59:59"), now}) {
            *session << "INSERT INTO PrintLogs (JobID, UserName, GroupName, DomainName, "
                        "PrinterName, PrinterPort, DocType, TotalPages, TotalCost, SubmitTime, "
                        "PaperSize, Color) VALUES ('" +
                            NewGuidString() +
                            "', 'carol', 'Imported', 'OLD', 'P9', 'USB009', 'doc', 3, 0.75, '" +
                            time + "', 'A4', 'N')";
        }
        *session << "DELETE FROM PrintLogs WHERE SubmitTime < '2019-03-01 00:00:00'";
    }
    ASSERT_GT(Differing(), 0);
    restart();
    EXPECT_EQ(Differing(), 0);
    const std::string events = Log();
    const size_t event = events.find(made);
    ASSERT_NE(event, std::string::npos) << events;
    const std::string line = events.substr(event, events.find('\n', event) - event);
    for (const std::string& month :
         {std::string("2019-01"), std::string("2019-02"), std::string("2020-03"),
          std::string("2021-11"), now.substr(0, 7)}) {
        EXPECT_NE(line.find(month), std::string::npos) << month << " in " << line;
    }
    EXPECT_EQ(line.find("2019-03"), std::string::npos) << line;

    TServerContext context;
    context.DM = &DM();
    TTestSession session(context);
    TReports log(session), sums(session);
    log.Source = TReportSource::Log;
    sums.Source = TReportSource::Sums;
    for (const auto& [start, stop] :
         {std::pair<std::string, std::string>{"1900-01-01", "2099-12-31"},
          {"2020-01-01 00:00:00", "2020-12-31 23:59:59"},
          {"2019-01-01 00:00:00", "2019-03-31 23:59:59"}}) {
        std::string png;
        ASSERT_TRUE(log.OutPutTable_CountSortUser(1, png, start, stop)) << Log();
        ASSERT_TRUE(sums.OutPutTable_CountSortUser(1, png, start, stop)) << Log();
        ExpectSame(log.Reports(), sums.Reports(), 0, 2, "users, " + start + " .. " + stop);
        ASSERT_TRUE(log.OutPutTable_CountTimeYear(1, png, start, stop)) << Log();
        ASSERT_TRUE(sums.OutPutTable_CountTimeYear(1, png, start, stop)) << Log();
        ExpectSame(log.Reports(), sums.Reports(), 0, -1, "years, " + start + " .. " + stop);
    }
    std::string png;
    ASSERT_TRUE(sums.OutPutTable_CountSortUser(1, png, "1900-01-01", "2099-12-31"));
    const auto& rows = sums.Reports().Rows;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](const auto& row) { return AsText(row[0]) == "carol"; }));

    // A start with nothing changed makes nothing again.
    restart();
    EXPECT_EQ(Log().find("7251", event + 1), std::string::npos) << Log();

    // A purge of most of the log: its months are made again, each from the
    // few rows it has left.
    {
        auto session = DM().Database().Acquire();
        *session << "DELETE FROM PrintLogs WHERE SubmitTime < '2022-01-01 00:00:00'";
    }
    restart();
    EXPECT_EQ(Differing(), 0);
    const size_t purged = Log().find(made, event + 1);
    ASSERT_NE(purged, std::string::npos) << Log();
    EXPECT_EQ(Log().find("every total", purged), std::string::npos) << Log();

    // Totals that lost most of the log's rows (a database restored with an
    // older table of totals): every total is made again at once.
    {
        auto session = DM().Database().Acquire();
        *session << "DELETE FROM PrintLogSums WHERE Shape <> 0";
    }
    restart();
    EXPECT_EQ(Differing(), 0);
    EXPECT_NE(Log().find("(every total, as most of the log differed)", purged), std::string::npos)
        << Log();
}

TEST_P(ReportsSumsTest, ATableOfTheVersionBeforeIsMovedOnByTheFirstWrite) {
    AddRandomJobs(400, 5);
    {
        // Month rows of every month, the current one too; no year rows, no marker.
        auto session = DM().Database().Acquire();
        RebuildLogSums(*session, DM().Kind(), {}, "");
        EXPECT_EQ(LogSumMonthsBefore(*session, DM().Kind()), "");
    }
    RestartDataModule();
    EXPECT_EQ(Differing(), 0);
    test::FixedClock clock(LocalDateTime{2022, 3, 9, 10, 0, 0});
    AddRandomJobs(50, 6);  // March 2022 and later: day rows only from now on
    EXPECT_EQ(Differing(), 0);
    auto session = DM().Database().Acquire();
    EXPECT_EQ(LogSumMonthsBefore(*session, DM().Kind()), "2022-03-01 00:00:00");
    // The month rows of the current month and after are gone; 2021 has year rows.
    long long months = -1, years = -1;
    *session << "SELECT COUNT(*) FROM PrintLogSums WHERE Shape > 100 AND Shape < 200 AND "
                "Period >= '2022-03-01 00:00:00'",
        soci::into(months);
    *session
        << "SELECT COUNT(*) FROM PrintLogSums WHERE Shape > 200 AND Period = '2021-01-01 00:00:00'",
        soci::into(years);
    EXPECT_EQ(months, 0);
    EXPECT_GT(years, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReportsSumsTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
