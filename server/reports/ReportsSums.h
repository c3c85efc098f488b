#pragma once

// The print log between two bounds read from its kept totals: whole months
// from month rows, the other whole days from day rows, the partial first and
// last day from the log itself.

#include <optional>
#include <string>
#include <vector>

#include "server/data/DBValues.h"
#include "server/data/LogSums.h"

namespace soci {
class session;
}

namespace vl {

// One column of the reduced rows: its expression over the log's columns and
// over the totals' columns (K1..K4, Period).
struct TSumKey {
    std::string Log, Sum;
};

// The totals' key column Ki (1-based) as the log held it: null where the log
// was null, a number for a number column, text compared as the log compares it.
std::string SumKeyColumn(TDBKind kind, int i, bool number = false);

// MariaDB groups the reduced rows in a temporary table that goes to disk
// beyond 16 MiB (a key of four names takes 2.5 KB a row there): a report's
// connection lets it keep 256 MiB in memory. Nothing on SQLite.
void AllowReportGrouping(soci::session& session, TDBKind kind);

class TSumSource {
  public:
    // Bounds as ReportBoundText answers them; which months have month rows
    // is read on the session.
    TSumSource(soci::session& session, TDBKind kind, const std::string& start,
               const std::string& stop);

    // A query of the rows between the bounds reduced to the keys: columns c0,
    // c1, ... then Pages, Cost and Jobs, which sum to the log's
    // SUM(TotalPages), SUM(TotalCost) and COUNT(JobID) per key. Rows no
    // coarser than `coarsest` are read (the keys may group by their Period),
    // month and year rows where the shape has them.
    std::string Sql(TSumShape shape, TSumRows coarsest, const std::vector<TSumKey>& keys,
                    TBinder& b) const;

    // The first print-log row between the bounds with this paper size (as
    // the log compares it): its paper size text and time, or nothing.
    std::optional<std::pair<std::string, std::string>> FirstOfPaper(soci::session& session,
                                                                    const TValue& paper) const;

  private:
    struct TPart {
        enum { Log, Days, Months, Years } From;
        std::string Low, High;  // Low included; High included but for a log part ending at a day
        bool HighIncluded = true;
    };
    TDBKind kind_;
    std::vector<TPart> parts_;  // in time order
};

}  // namespace vl
