#pragma once

#include <string>
#include <vector>

#include "server/data/Database.h"
#include "server/remote/ServerClass.h"

namespace vl {

class TDM;

// The rows one report call left, with their columns, held by the calling
// connection's instance until its next report.
struct TReportData {
    std::vector<TPacketField> Fields;
    TRows Rows;
};

// The thirteen simple reports, in the order of their methods.
enum class TSimpleReport {
    SortUser,
    SortGroup,
    SortPrinter,
    TaskDocType,
    TaskDocPage,
    TaskPaperSize,
    TaskColor,
    TimeHour,
    TimeDay,
    TimeWeek,
    TimeMonth,
    TimeQuarter,
    TimeYear,
};
inline constexpr int kSimpleReportCount = 13;

// Where a report reads the print log: the log itself with the report's own
// query text, or its kept totals (LogSums.h) for whole days and months and the
// log for the rest. Both answer the same rows.
enum class TReportSource { Log, Sums };

// Report methods over the print log. Each connection has its own instance, so
// what DSP_Reports and DSP_CrossTableCount serve is always the last report of
// the same connection: another console's report in between changes nothing.
class TReports : public TServerObject {
  public:
    explicit TReports(TSessionContext& session);

    bool OutPutTable_CountSortUser(int DispStyle, std::string& Png, const std::string& StartTime,
                                   const std::string& StopTime);
    bool OutPutTable_CountSortGroup(int DispStyle, std::string& Png, const std::string& StartTime,
                                    const std::string& StopTime);
    bool OutPutTable_CountSortPrinter(int DispStyle, std::string& Png, const std::string& StartTime,
                                      const std::string& StopTime);
    bool OutPutTable_CountTaskDocType(int DispStyle, std::string& Png, const std::string& StartTime,
                                      const std::string& StopTime);
    bool OutPutTable_CountTaskDocPage(int DispStyle, std::string& Png, const std::string& StartTime,
                                      const std::string& StopTime);
    bool OutPutTable_CountTaskPaperSize(int DispStyle, std::string& Png,
                                        const std::string& StartTime, const std::string& StopTime);
    bool OutPutTable_CountTaskColor(int DispStyle, std::string& Png, const std::string& StartTime,
                                    const std::string& StopTime);
    bool OutPutTable_CountTimeHour(int DispStyle, std::string& Png, const std::string& StartTime,
                                   const std::string& StopTime);
    bool OutPutTable_CountTimeDay(int DispStyle, std::string& Png, const std::string& StartTime,
                                  const std::string& StopTime);
    bool OutPutTable_CountTimeWeek(int DispStyle, std::string& Png, const std::string& StartTime,
                                   const std::string& StopTime);
    bool OutPutTable_CountTimeMonth(int DispStyle, std::string& Png, const std::string& StartTime,
                                    const std::string& StopTime);
    bool OutPutTable_CountTimeQuarter(int DispStyle, std::string& Png, const std::string& StartTime,
                                      const std::string& StopTime);
    bool OutPutTable_CountTimeYear(int DispStyle, std::string& Png, const std::string& StartTime,
                                   const std::string& StopTime);

    // CountType "User", "Group" or "Printer"; DataDisp "Page", "Fee" or
    // "Count"; CountScope "Week", "Month", "Quarter" or "Year". Draws no chart.
    bool OutPutTable_CountCrossTable(int DispStyle, std::string& Png, const std::string& StartTime,
                                     const std::string& StopTime, const std::string& CountType,
                                     const std::string& DataDisp, const std::string& CountScope);
    bool OutPutTable_CountUserPrinterSumTable(int DispStyle, std::string& Png,
                                              const std::string& StartTime,
                                              const std::string& StopTime,
                                              const std::string& CountType,
                                              const std::string& DataDisp);

    // The query text of a simple report on this connection's database; empty
    // for a time report when the database kind has no time texts.
    std::string QueryText(TSimpleReport report) const;

    // The six time-report texts of the database kind, chosen at creation.
    std::string SCount_TimeHour, SCount_TimeDay, SCount_TimeWeek, SCount_TimeMonth,
        SCount_TimeQuarter, SCount_TimeYear;

    // Sums is used only where the database keeps the totals.
    TReportSource Source = TReportSource::Sums;

    const TReportData& Reports() const { return reports_; }
    const TReportData& CrossTableCount() const { return crossTableCount_; }

  private:
    TReportSource SourceOf(const TDM& dm) const;
    bool Simple(TSimpleReport report, int DispStyle, std::string& Png, const std::string& StartTime,
                const std::string& StopTime);

    TReportData reports_;          // DSP_Reports
    TReportData crossTableCount_;  // DSP_CrossTableCount
};

TServerClassDef ReportsClassDef();

// The parts of a time the time reports and the cross table group by.
enum class TTimePart { Hour, Day, Week, Month, Quarter, Year };
// The database's expression for that part of x, a fixed column name: MySQL's
// own functions, and on SQLite the same numbers (the week is MySQL's default
// week: weeks begin on Sunday, days before the year's first Sunday are week 0).
std::string TimePartExpr(TDBKind kind, TTimePart part, const std::string& x);

// A bound as the database compares it: "yyyy-mm-dd hh:mm:ss", or a date
// "yyyy-mm-dd" meaning its midnight. Throws std::invalid_argument for any
// other text or an impossible date or time.
std::string ReportBoundText(const std::string& text, const char* what);

// The cross table and the sum table, as the methods build them; exposed for
// the benchmarks. Throw on a bad input or a database error.
TReportData BuildCrossTable(soci::session& session, TDBKind kind, const std::string& StartTime,
                            const std::string& StopTime, const std::string& CountType,
                            const std::string& DataDisp, const std::string& CountScope,
                            TReportSource source = TReportSource::Log);
TReportData BuildSumTable(soci::session& session, TDBKind kind, const std::string& StartTime,
                          const std::string& StopTime, const std::string& CountType,
                          const std::string& DataDisp, TReportSource source = TReportSource::Log);

}  // namespace vl
