#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "server/data/DBValues.h"
#include "server/data/Database.h"

namespace soci {
class session;
}

namespace vl {

// Totals of the print log per day and per month, kept in the table
// PrintLogSums so that reports over long ranges read a few thousand rows
// instead of the log. Derived data only: every row is the sum of log rows,
// and a rebuild makes it again from the log alone.
//
// Each row belongs to one shape, the columns one kind of report groups by,
// held in K1..K4 ('' where the log holds null, with bit i of Nulls set for
// Ki, so null and empty stay apart as they do in the log). Period is the
// first moment of the row's local day or month, as SubmitTime's text has it.
inline constexpr const char* kLogSumsTable = "PrintLogSums";

enum class TSumShape {
    User = 1,      // UserName, GroupName
    Group,         // GroupName, DomainName
    Printer,       // PrinterName, PrinterPort
    DocType,       // DocType
    Pages,         // TotalPages
    PaperColor,    // PaperSize, Color
    Hour,          // hour of SubmitTime; day rows only
    UserPaper,     // UserName, GroupName, PaperSize, Color
    GroupPaper,    // GroupName, DomainName, PaperSize, Color
    PrinterPaper,  // PrinterName, PrinterPort, PaperSize, Color
};
inline constexpr int kSumShapeCount = 10;

// The rows of a shape: per day, per month, per year.
enum class TSumRows { Days, Months, Years };
// The Shape column's value of a shape's rows of that kind.
int SumShapeCode(TSumShape shape, TSumRows rows);
// Whether the shape also has month and year rows.
bool SumShapeHasMonths(TSumShape shape);
// The log columns a shape's K1.. hold ("" for the hour).
std::vector<std::string> SumShapeColumns(TSumShape shape);

// Whether the database has the table.
bool HasLogSums(soci::session& session);

// The first month without month rows, as the marker holds it; "" for none
// (every month has them).
std::string LogSumMonthsBefore(soci::session& session, TDBKind kind);

// "yyyy-mm-01 00:00:00" of the local month now.
std::string CurrentLogSumMonth();

// Month and year rows are not written by each job: a month gets them from its
// day rows once it is over, a year from its month rows, in the first
// transaction that writes totals after that. The marker row (Shape 0) holds
// the first month without month rows; the years before its year have year
// rows. Writes change the month and year rows of those months and years only.
// A table without the marker (made before) holds month rows of every month
// and no year rows.
class TLogSumMonths {
  public:
    // The first month without month rows as the database holds it; "" for
    // none (every month has them) or before Load.
    std::string MonthsBefore() const;
    void Load(soci::session& session, TDBKind kind);

  private:
    friend class TLogSumDeltas;
    friend class TLogSumWriteHold;
    // The writers of totals share the lock from their choice of month rows to
    // the end of their commit; closing months takes it alone, so a month is
    // made from day rows no uncommitted write will change. The turnstile lets
    // a closing wait for the writers under way without new ones overtaking it.
    std::mutex turnstile_;
    std::shared_mutex lock_;
    mutable std::mutex textMutex_;
    std::string monthsBefore_;
};

// What a write of totals holds until its transaction has ended; Committed
// once the commit succeeded.
class TLogSumWriteHold {
  public:
    TLogSumWriteHold() = default;
    void Committed();

  private:
    friend class TLogSumDeltas;
    std::shared_lock<std::shared_mutex> shared_;
    std::unique_lock<std::shared_mutex> alone_;  // while this transaction closes months
    TLogSumMonths* months_ = nullptr;
    std::string closedBefore_;  // the marker this transaction wrote
};

// Changes to the totals, gathered in memory by a transaction that writes
// print-log rows and written by it, in the same transaction, just before its
// commit: one statement for every row of a job, or of a batch of jobs.
class TLogSumDeltas {
  public:
    // A print-log row, as its fields' values; sign +1 adds it, -1 takes it away.
    void AddLogRow(const TFieldValues& row, int sign);
    // Adds to one day row (its Shape code, Period and keys as the table holds them).
    void AddDayTotals(int shapeCode, const std::string& day, int nulls,
                      const std::string (&keys)[4], long long jobs, long long pages, double cost);
    void Merge(TLogSumDeltas&& other);
    bool Empty() const { return rows_.empty(); }
    void Clear() { rows_.clear(); }
    // Writes the changes and forgets them; first closes the months that are
    // over when the marker is behind. Keep what it answers until the commit
    // has ended, and tell it when the commit succeeded. With alone, no other
    // writer of totals in this process writes between its choice of rows and
    // its commit (a repair's large writes then never meet a job's in the
    // database's locks).
    [[nodiscard]] TLogSumWriteHold Write(soci::session& session, TDBKind kind,
                                         TLogSumMonths& months, bool alone = false);

  private:
    using TKey = std::tuple<int, std::string, int, std::string, std::string, std::string,
                            std::string>;  // Shape, Period, Nulls, K1..K4
    struct TTotals {
        long long Jobs = 0, Pages = 0;
        double Cost = 0;
    };
    // The steps of Write. HoldMonths takes the lock (alone while it closes
    // the months that are over) and answers the marker: months before it
    // have month rows.
    std::string HoldMonths(soci::session& session, TDBKind kind, TLogSumMonths& months,
                           TLogSumWriteHold& hold, bool alone);
    std::map<TKey, TTotals> MonthRows(const std::string& before) const;
    void WriteRows(soci::session& session, TDBKind kind,
                   const std::map<TKey, TTotals>& monthRows) const;
    std::map<TKey, TTotals> rows_;
};

// The print-log fields a change of totals needs, in this order, for reading a
// row before it is deleted or changed.
const std::vector<std::string>& LogSumFields();

// Makes the totals again from the log, in one transaction, creating the
// table first when the database has none; progress lines go to `progress`
// when it is set. Months before `monthsBefore` get month rows, the years
// before its year year rows (by default those before the current month);
// "" makes the table of the version before: month rows of every month, no
// year rows and no marker.
void RebuildLogSums(soci::session& session, TDBKind kind,
                    const std::function<void(const std::string&)>& progress = {},
                    const std::string& monthsBefore = CurrentLogSumMonth());

// Compares each month's jobs, pages and cost in the log with the day totals,
// in one statement (one grouped query over the log), so that it reads both as
// of one moment while jobs are saved. Rows written beside the job road (a
// restore, an import, an SQL purge) show here.
struct TUnlikeMonths {
    std::vector<std::string> Months;  // "yyyy-mm-01 00:00:00", oldest first
    long long Jobs = 0;               // log rows in those months
    long long LogJobs = 0;            // log rows in every month
};
TUnlikeMonths LogSumMonthsUnlikeLog(soci::session& session, TDBKind kind);

// "yyyy-mm-01 00:00:00" of the month after the one of `month`.
std::string NextLogSumMonth(const std::string& month);

// What the day rows of one shape lack against the log's rows from `from` to
// before `before` ("" for no bound): for each day row that differs, what must
// be added to it. One statement reads the log and the totals as of one moment;
// jobs saved after it add to both alike, so the corrections stay right while
// jobs go on. Handed to `chunk` at most chunkRows rows at a time, to be
// written (TTransaction::CorrectLogSums) before the next are read.
void ReadLogSumCorrections(soci::session& session, TDBKind kind, TSumShape shape,
                           const std::string& from, const std::string& before, size_t chunkRows,
                           const std::function<void(TLogSumDeltas&&)>& chunk);

// Compares the totals with the log: the number of rows that differ (missing,
// extra or with other totals; costs within a millionth).
long long CheckLogSums(soci::session& session, TDBKind kind);

}  // namespace vl
