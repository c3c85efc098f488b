/*
 * Splits the time between two report bounds into parts in time order, each read from the print log
 * itself or from its kept day, month or year total rows, and turns those parts into one query. The
 * constructor does the splitting once, reading the month marker on the session. Sql then gives
 * each part its own grouped SELECT and joins them with UNION ALL, and FirstOfPaper walks the same
 * parts, earliest first, to find a paper size's first log row.
 */
#include "server/reports/ReportsSums.h"

#include <soci/soci.h>

#include <algorithm>
#include <cstdio>

#include "common/Clock.h"

namespace vl {

namespace {

struct TDate {
    int Year, Month, Day;
};

// Turns a day count from 1970-01-01 into a date, counting years from March so that a leap day
// falls last. For example, 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so the result is
// day 1, month 1, year 369 + 1600 + 1 = 1970.
TDate CivilFromDays(long long z) {
    z += 719468;
    // Floors the division for negative counts so that doe always lies in 0..146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

// Reads fixed positions, so it needs the "yyyy-mm-dd ..." shape that ReportBoundText gives.
long long DaysOf(const std::string& stamp) {
    return DaysFromCivil(std::stoi(stamp.substr(0, 4)),
                         static_cast<unsigned>(std::stoi(stamp.substr(5, 2))),
                         static_cast<unsigned>(std::stoi(stamp.substr(8, 2))));
}

// Uses the same text shape as the bounds, so plain string comparisons with start and stop order
// correctly.
std::string DayText(long long days) {
    const TDate d = CivilFromDays(days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d 00:00:00", d.Year, d.Month, d.Day);
    return text;
}

// Months counted from year 0.
long long MonthNo(const TDate& d) {
    // For example, March 2024 gives 2024 * 12 + 2 = 24290.
    return d.Year * 12LL + d.Month - 1;
}

// This is the inverse of MonthNo: 24290 gives year 2024, month 3, day 1.
long long FirstDayOfMonth(long long month) {
    return DaysFromCivil(month / 12, static_cast<unsigned>(month % 12 + 1), 1);
}

const char* const kTotals =
    ", SUM(Pages) AS Pages, SUM(Cost) AS Cost, SUM(Jobs) AS Jobs FROM PrintLogSums WHERE Shape = ";

}  // namespace

// Bit i-1 of Nulls marks Ki as null in the log, so K3 tests the mask 4. SQLite text compares
// without case here.
std::string SumKeyColumn(TDBKind kind, int i, bool number) {
    std::string k = "K";
    k += std::to_string(i);
    std::string value = k;
    if (number) {
        value = "CAST(" + k + (kind == TDBKind::MySQL ? " AS SIGNED)" : " AS INTEGER)");
    }
    return "CASE WHEN (Nulls & " + std::to_string(1 << (i - 1)) + ") <> 0 THEN NULL ELSE " + value +
           " END" + (!number && kind != TDBKind::MySQL ? " COLLATE NOCASE" : "");
}

void AllowReportGrouping(soci::session& session, TDBKind kind) {
    if (kind == TDBKind::MySQL) {
        session << "SET SESSION tmp_table_size = 268435456, max_heap_table_size = 268435456";
    }
}

TSumSource::TSumSource(soci::session& session, TDBKind kind, const std::string& start,
                       const std::string& stop)
    : kind_(kind) {
    // The first whole day is the start's own day only when the start is at midnight; otherwise it
    // is the next day. For example, "2024-03-05 08:00:00" gives 03-06. The last whole day needs
    // the stop to be at 23:59:59.
    const long long firstDay = DaysOf(start) + (start.compare(11, 8, "00:00:00") == 0 ? 0 : 1);
    const long long lastDay = DaysOf(stop) - (stop.compare(11, 8, "23:59:59") == 0 ? 0 : 1);
    // With no whole day, one log part covers both bounds, each included.
    if (firstDay > lastDay) {
        parts_.push_back({TPart::Log, start, stop, true});
        return;
    }
    // The partial head comes from the log, ending before the first whole day's midnight.
    if (DayText(firstDay) != start) {
        parts_.push_back({TPart::Log, start, DayText(firstDay), false});
    }
    // Whole months inside the whole days.
    const TDate first = CivilFromDays(firstDay), last = CivilFromDays(lastDay);
    // A month is whole only when it starts on or after firstDay and its last day is at most
    // lastDay, which is tested by whether the day after lastDay is a 1st.
    const long long month0 = MonthNo(first) + (first.Day == 1 ? 0 : 1);
    const long long month1 = MonthNo(last) - (CivilFromDays(lastDay + 1).Day == 1 ? 0 : 1);
    // Months from the marker on have day rows only; the years before the
    // marker's year have year rows.
    const std::string marker = LogSumMonthsBefore(session, kind);
    // Month parts must end before the marker's month, and year rows exist only for years before
    // the marker's year.
    long long lastMonth = month1, yearsBefore = 0;  // years counted from year 0
    if (!marker.empty()) {
        const long long markerMonth = MonthNo(CivilFromDays(DaysOf(marker)));
        lastMonth = std::min(lastMonth, markerMonth - 1);
        yearsBefore = markerMonth / 12;
    }
    if (month0 <= lastMonth) {
        const long long monthsFrom = FirstDayOfMonth(month0),
                        monthsTo = FirstDayOfMonth(lastMonth + 1) - 1;
        if (firstDay < monthsFrom) {
            parts_.push_back({TPart::Days, DayText(firstDay), DayText(monthsFrom - 1)});
        }
        // Whole years inside the whole months.
        const long long year0 = (month0 + 11) / 12;
        const long long year1 = std::min((lastMonth + 1) / 12, yearsBefore) - 1;
        if (year0 <= year1) {
            const long long yearsFrom = FirstDayOfMonth(year0 * 12),
                            yearsTo = FirstDayOfMonth((year1 + 1) * 12) - 1;
            // The whole months before the first whole year.
            if (monthsFrom < yearsFrom) {
                parts_.push_back({TPart::Months, DayText(monthsFrom), DayText(yearsFrom - 1)});
            }
            parts_.push_back({TPart::Years, DayText(yearsFrom), DayText(yearsTo)});
            // The whole months after the last whole year.
            if (yearsTo < monthsTo) {
                parts_.push_back({TPart::Months, DayText(yearsTo + 1), DayText(monthsTo)});
            }
        } else {
            parts_.push_back({TPart::Months, DayText(monthsFrom), DayText(monthsTo)});
        }
        // The whole days after the last whole month.
        if (monthsTo < lastDay) {
            parts_.push_back({TPart::Days, DayText(monthsTo + 1), DayText(lastDay)});
        }
    } else {
        // Whole days but no whole month form one day part.
        parts_.push_back({TPart::Days, DayText(firstDay), DayText(lastDay)});
    }
    // When the stop is at 23:59:59, the next midnight lies beyond it, so there is no tail part.
    if (DayText(lastDay + 1) <= stop) {
        parts_.push_back({TPart::Log, DayText(lastDay + 1), stop, true});
    }
}

std::string TSumSource::Sql(TSumShape shape, TSumRows coarsest, const std::vector<TSumKey>& keys,
                            TBinder& b) const {
    // Shapes without month rows are always read from day rows.
    if (!SumShapeHasMonths(shape)) {
        coarsest = TSumRows::Days;
    }
    std::string logKeys, sumKeys, group;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Appended piece by piece: GCC 12's -Wrestrict misreads the sums here.
        std::string c = "c";
        c += std::to_string(i);
        logKeys.append(i ? ", " : "").append(keys[i].Log).append(" AS ").append(c);
        sumKeys.append(i ? ", " : "").append(keys[i].Sum).append(" AS ").append(c);
        group.append(i ? ", " : " GROUP BY ").append(c);
    }
    // Each part is grouped first: the union the report then groups stays as
    // small as its result (MariaDB would spill a large one to disk).
    std::string sql;
    for (const TPart& p : parts_) {
        sql += sql.empty() ? "SELECT " : " UNION ALL SELECT ";
        if (p.From == TPart::Log) {
            sql += logKeys +
                   ", SUM(TotalPages) AS Pages, SUM(TotalCost) AS Cost, COUNT(JobID) AS Jobs FROM "
                   "PrintLogs WHERE SubmitTime >= " +
                   b.Add(TValue(p.Low)) + " AND SubmitTime " + (p.HighIncluded ? "<= " : "< ") +
                   b.Add(TValue(p.High)) + group;
            continue;
        }
        // A year part is read from the month rows of its months or the day
        // rows of its days where the report needs those; so is a month part.
        TSumRows rows = p.From == TPart::Years    ? TSumRows::Years
                        : p.From == TPart::Months ? TSumRows::Months
                                                  : TSumRows::Days;
        // The part's rows are limited to `coarsest`, so a year part may be read from its month or
        // day rows.
        rows = std::min(rows, coarsest);
        // When a part is read from month or year rows, its High is cut to the first day of its
        // month or year. For example, "2025-12-31 00:00:00" read from month rows becomes
        // "2025-12-01 00:00:00".
        const std::string high = rows == TSumRows::Years    ? p.High.substr(0, 5) + "01-01 00:00:00"
                                 : rows == TSumRows::Months ? p.High.substr(0, 8) + "01 00:00:00"
                                                            : p.High;
        // Total rows with no jobs are skipped.
        sql += sumKeys + kTotals + std::to_string(SumShapeCode(shape, rows)) +
               " AND Period >= " + b.Add(TValue(p.Low)) + " AND Period <= " + b.Add(TValue(high)) +
               " AND Jobs <> 0" + group;
    }
    return sql;
}

std::optional<std::pair<std::string, std::string>> TSumSource::FirstOfPaper(
    soci::session& session, const TValue& paper) const {
    // A null paper size matches nothing with "=", so it is tested through IS NULL in the log and
    // through the Nulls bit in the totals.
    const bool null = IsNull(paper);
    auto firstInLog = [&](const std::string& low, const std::string& high,
                          bool highIncluded) -> std::optional<std::pair<std::string, std::string>> {
        TBinder b(kind_);
        const std::string sql =
            "SELECT PaperSize, SubmitTime FROM PrintLogs WHERE SubmitTime >= " +
            b.Add(TValue(low)) + " AND SubmitTime " + (highIncluded ? "<= " : "< ") +
            b.Add(TValue(high)) + " AND " +
            (null ? std::string("PaperSize IS NULL") : "PaperSize = " + b.Add(paper)) +
            " ORDER BY SubmitTime LIMIT 1";
        auto rows = Query(session, sql, b, {TFieldType::Text, TFieldType::DateTime});
        if (rows.empty()) {
            return std::nullopt;
        }
        return std::make_pair(AsText(rows[0][0]), AsText(rows[0][1]));
    };
    // The parts run in time order, so the first match found is the earliest one.
    for (const TPart& p : parts_) {
        if (p.From == TPart::Log) {
            if (auto found = firstInLog(p.Low, p.High, p.HighIncluded)) {
                return found;
            }
            continue;
        }
        // The first day of the paper from the day totals, then its first row.
        TBinder b(kind_);
        // Finds the earliest day with this paper in the paper-and-colour day totals, where K1
        // holds the paper size.
        const std::string sql =
            "SELECT MIN(Period) FROM PrintLogSums WHERE Shape = " +
            std::to_string(SumShapeCode(TSumShape::PaperColor, TSumRows::Days)) +
            " AND Period >= " + b.Add(TValue(p.Low)) + " AND Period <= " + b.Add(TValue(p.High)) +
            " AND Jobs <> 0 AND " +
            (null ? std::string("(Nulls & 1) <> 0") : "(Nulls & 1) = 0 AND K1 = " + b.Add(paper));
        auto rows = Query(session, sql, b, {TFieldType::DateTime});
        // If no day is found, or the value is too short to be a date, the search moves on to the
        // next part.
        if (rows.empty() || IsNull(rows[0][0]) || AsText(rows[0][0]).size() < 10) {
            continue;
        }
        const std::string day = AsText(rows[0][0]).substr(0, 10) + " 00:00:00";
        // Scans only that one day of the log to get the exact first row.
        if (auto found = firstInLog(day, DayText(DaysOf(day) + 1), false)) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace vl
