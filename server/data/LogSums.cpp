/*
 * Keeps a table of print-log totals (jobs, pages, cost) grouped by sets of log columns, as day
 * rows, month rows (code +100) and year rows (code +200), so that reports can sum a few rows
 * instead of scanning the log. RebuildLogSums fills the table wholesale from PrintLogs, and
 * TLogSumDeltas gathers each saved or removed log row as signed day-row changes that Write adds in
 * with an upsert. A marker row of shape 0 holds the first month that has no month rows yet. When a
 * month ends, HoldMonths takes TLogSumMonths' lock alone, rolls the ended months and years up from
 * the day rows and moves the marker, which Committed then copies into TLogSumMonths' cached text.
 * CheckLogSums, LogSumMonthsUnlikeLog and ReadLogSumCorrections compare the table with the log,
 * and the last gives the differences as deltas to write back.
 */
#include "server/data/LogSums.h"

#include <soci/soci.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>

#include "common/Clock.h"
#include "common/TextRoutines.h"

namespace vl {

namespace {

// One grouping of the totals: up to four log columns become K1..K4, and Months says whether month
// and year rows are kept besides day rows.
struct TShapeDef {
    TSumShape Shape;
    std::vector<std::string> Columns;  // "" is the hour of SubmitTime
    bool Months;
};

// ShapeDef indexes this list by the enum's value minus one, so the entries must stay in the enum's
// order, starting at value 1.
const std::vector<TShapeDef>& Shapes() {
    static const std::vector<TShapeDef> shapes = {
        {TSumShape::User, {"UserName", "GroupName"}, true},
        {TSumShape::Group, {"GroupName", "DomainName"}, true},
        {TSumShape::Printer, {"PrinterName", "PrinterPort"}, true},
        {TSumShape::DocType, {"DocType"}, true},
        {TSumShape::Pages, {"TotalPages"}, true},
        {TSumShape::PaperColor, {"PaperSize", "Color"}, true},
        {TSumShape::Hour, {""}, false},
        {TSumShape::UserPaper, {"UserName", "GroupName", "PaperSize", "Color"}, true},
        {TSumShape::GroupPaper, {"GroupName", "DomainName", "PaperSize", "Color"}, true},
        {TSumShape::PrinterPaper, {"PrinterName", "PrinterPort", "PaperSize", "Color"}, true},
    };
    return shapes;
}

const TShapeDef& ShapeDef(TSumShape shape) {
    return Shapes()[static_cast<int>(shape) - 1];
}

// A shape's day rows use its enum value as Shape, its month rows that value plus 100 and its year
// rows plus 200. For example, a shape of value 3 has rows 3, 103 and 203, so "Shape > 100" selects
// every month and year row.
constexpr int kMonthCode = 100;
constexpr int kYearCode = 200;
constexpr int kMarkerShape = 0;  // Period: the first month without month rows
// The primary key: a period and its keys have one row per shape code, which the upserts in
// WriteRows rely on.
const char* const kKeyColumns = "Shape, Period, Nulls, K1, K2, K3, K4";
const char* const kColumns = "Shape, Period, Nulls, K1, K2, K3, K4, Jobs, Pages, Cost";

// On MySQL, the key columns take the print log's collation so that names group as they do in the
// log. On SQLite they are NOCASE and Period is TEXT, so periods compare as "YYYY-MM-DD hh:mm:ss"
// text, which sorts by time. The C++ comparisons of period strings depend on that same fixed
// format.
std::string CreateStatement(TDBKind kind, const std::string& name, const std::string& collation) {
    if (kind == TDBKind::MySQL) {
        return "CREATE TABLE " + name +
               " (Shape INT NOT NULL, Period DATETIME NOT NULL, Nulls INT NOT NULL, K1 "
               "VARCHAR(255) NOT NULL, K2 VARCHAR(255) NOT NULL, K3 VARCHAR(100) NOT NULL, K4 "
               "VARCHAR(10) NOT NULL, Jobs BIGINT NOT NULL, Pages BIGINT NOT NULL, Cost DOUBLE "
               "NOT NULL, PRIMARY KEY (" +
               kKeyColumns + ")) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=" + collation;
    }
    const std::string text = " TEXT COLLATE NOCASE NOT NULL";
    return "CREATE TABLE " + name +
           " (Shape INTEGER NOT NULL, Period TEXT NOT NULL, Nulls INTEGER NOT NULL, K1" + text +
           ", K2" + text + ", K3" + text + ", K4" + text +
           ", Jobs INTEGER NOT NULL, Pages INTEGER NOT NULL, Cost REAL NOT NULL, PRIMARY KEY (" +
           kKeyColumns + ")) WITHOUT ROWID";
}

// The print log's collation on MySQL, so that the totals group names as the
// log's own queries do.
std::string LogCollation(soci::session& session) {
    std::string collation;
    session << "SELECT TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
               "DATABASE() AND TABLE_NAME = 'PrintLogs'",
        soci::into(collation);
    // If the read gives an empty name, utf8mb4_general_ci is used.
    return collation.empty() ? std::string("utf8mb4_general_ci") : collation;
}

// The log expression of one key column, as the table holds it.
std::string KeyExpr(TDBKind kind, const std::string& column) {
    const bool mysql = kind == TDBKind::MySQL;
    // The hour column is stored without a leading zero: an hour of 07 becomes "7" on both kinds,
    // which matches the key AddLogRow builds from characters 11 and 12 of the stamp.
    if (column.empty()) {
        return mysql ? "CAST(HOUR(SubmitTime) AS CHAR)"
                     : "CAST(CAST(substr(SubmitTime, 12, 2) AS INTEGER) AS TEXT)";
    }
    if (column == "TotalPages") {
        return std::string("COALESCE(CAST(TotalPages AS ") + (mysql ? "CHAR" : "TEXT") + "), '')";
    }
    // NULL becomes '' so that the key columns can be NOT NULL. Nulls records which columns were
    // NULL, so that NULL and '' stay separate rows.
    return "COALESCE(" + column + ", '')" + (mysql ? "" : " COLLATE NOCASE");
}

std::string DayOf(TDBKind kind, const std::string& x) {
    return kind == TDBKind::MySQL ? "DATE_FORMAT(" + x + ", '%Y-%m-%d 00:00:00')"
                                  : "substr(" + x + ", 1, 10) || ' 00:00:00'";
}

std::string MonthOf(TDBKind kind, const std::string& x) {
    return kind == TDBKind::MySQL ? "DATE_FORMAT(" + x + ", '%Y-%m-01 00:00:00')"
                                  : "substr(" + x + ", 1, 7) || '-01 00:00:00'";
}

std::string YearOf(TDBKind kind, const std::string& x) {
    return kind == TDBKind::MySQL ? "DATE_FORMAT(" + x + ", '%Y-01-01 00:00:00')"
                                  : "substr(" + x + ", 1, 4) || '-01-01 00:00:00'";
}

// The first moment of the year of a time-stamp text; "" stays "".
std::string YearStart(const std::string& stamp) {
    // Example: a stamp whose year is 2030 gives "2030-01-01 00:00:00". Any text shorter than four
    // characters gives "", which sorts before every stamp.
    return stamp.size() < 4 ? std::string() : stamp.substr(0, 4) + "-01-01 00:00:00";
}

// " AND column >= from AND column < before", each bound left out when empty.
std::string PeriodRange(TBinder& b, const char* column, const std::string& from,
                        const std::string& before) {
    // The bounds are bound as DateTime parameters through b, so the same binder must be passed to
    // the statement that uses the returned text.
    const TFieldDef field{column, TFieldType::DateTime};
    std::string range;
    if (!from.empty()) {
        range += std::string(" AND ") + column + " >= " + b.Add(field, from);
    }
    if (!before.empty()) {
        range += std::string(" AND ") + column + " < " + b.Add(field, before);
    }
    return range;
}

// Month rows of `table` from its day rows (or year rows from its month rows)
// of the periods from `from` ("" for the first) to before `before` ("" for
// none after).
void RollUp(soci::session& session, TDBKind kind, const std::string& table, TSumShape shape,
            TSumRows rows, const std::string& from, const std::string& before) {
    // A plain INSERT with no conflict clause: the month or year rows of the chosen periods must
    // not exist yet, or the key clashes. The month rows in a range are therefore made once, when
    // that range closes.
    const bool years = rows == TSumRows::Years;
    TBinder b(kind);
    const std::string range = PeriodRange(b, "Period", from, before);
    // Columns 2 to 7 are period, Nulls and K1..K4, so the day rows of one month (or the month rows
    // of one year) that share keys add up into one row.
    Execute(session,
            "INSERT INTO " + table + " (" + kColumns + ") SELECT " +
                std::to_string(SumShapeCode(shape, rows)) + ", " +
                (years ? YearOf(kind, "Period") : MonthOf(kind, "Period")) +
                ", Nulls, K1, K2, K3, K4, SUM(Jobs), SUM(Pages), SUM(Cost) FROM " + table +
                " WHERE Shape = " +
                std::to_string(SumShapeCode(shape, years ? TSumRows::Months : TSumRows::Days)) +
                range + " GROUP BY 2, 3, 4, 5, 6, 7",
            b);
}

void WriteMarker(soci::session& session, TDBKind kind, const std::string& table,
                 const std::string& monthsBefore) {
    // At most one marker is kept: the old one is deleted before the new one is inserted.
    session << "DELETE FROM " + table + " WHERE Shape = " + std::to_string(kMarkerShape);
    TBinder b(kind);
    static const TFieldDef period{"Period", TFieldType::DateTime};
    Execute(session,
            "INSERT INTO " + table + " (" + kColumns + ") VALUES (" + std::to_string(kMarkerShape) +
                ", " + b.Add(period, monthsBefore) + ", 0, '', '', '', '', 0, 0, 0)",
            b);
}

// The marker's month; "" without one. `latest` reads past the transaction's
// snapshot (MySQL), as a write that follows must.
std::string ReadMarker(soci::session& session, TDBKind kind, bool latest) {
    TBinder b(kind);
    // FOR UPDATE also locks the marker row on MySQL, so two transactions cannot both see an old
    // marker and roll up the same month.
    auto rows = Query(session,
                      std::string("SELECT Period FROM ") + kLogSumsTable +
                          " WHERE Shape = " + std::to_string(kMarkerShape) +
                          (latest && kind == TDBKind::MySQL ? " FOR UPDATE" : ""),
                      b, {TFieldType::DateTime});
    return rows.empty() || IsNull(rows[0][0]) ? std::string() : AsText(rows[0][0]);
}

// The select list of a shape's day rows from the log, after Shape: Period,
// Nulls, K1..K4, Jobs, Pages, Cost.
std::string DayRowsFromLog(TDBKind kind, const TShapeDef& s) {
    // Nulls sets bit i when key column i is NULL. For UserName and GroupName, a row with only
    // GroupName NULL gets 2. The hour column cannot be NULL here, and unused keys are ''.
    std::string nulls = "0", keys;
    for (size_t i = 0; i < 4; ++i) {
        if (i < s.Columns.size()) {
            keys += ", " + KeyExpr(kind, s.Columns[i]);
            if (!s.Columns[i].empty()) {
                nulls += " + (CASE WHEN " + s.Columns[i] + " IS NULL THEN " +
                         std::to_string(1 << i) + " ELSE 0 END)";
            }
        } else {
            keys += ", ''";
        }
        keys += " AS K" + std::to_string(i + 1);
    }
    return DayOf(kind, "SubmitTime") + " AS Period, " + nulls + " AS Nulls" + keys +
           ", COUNT(*) AS Jobs, COALESCE(SUM(TotalPages), 0) AS Pages, COALESCE(SUM(TotalCost), "
           "0) AS Cost";
}

// Fills `table` from the log: day rows from the log, month rows from the day
// rows of the months before `monthsBefore` ("" for all), year rows from the
// month rows of the years before its year (none for "").
void FillFromLog(soci::session& session, TDBKind kind, const std::string& table,
                 const std::function<void(const std::string&)>& progress,
                 const std::string& monthsBefore) {
    // The total number of steps counts three for each shape with months and one for the others, so
    // that progress reads "step/total". The year step is counted even when there are no year rows
    // to write.
    int steps = 0, step = 0;
    for (const TShapeDef& s : Shapes()) {
        steps += s.Months ? 3 : 1;
    }
    auto say = [&](const std::string& what) {
        ++step;
        if (progress) {
            progress(std::to_string(step) + "/" + std::to_string(steps) + " " + what);
        }
    };
    for (const TShapeDef& s : Shapes()) {
        const std::string names = JoinStrings(s.Columns, ", ");
        say("day totals by " + (names.empty() ? std::string("hour") : names));
        TBinder b(kind);
        // Rows without SubmitTime are left out, as AddLogRow also leaves them out, so the table
        // and the log count the same rows.
        Execute(session,
                "INSERT INTO " + table + " (" + kColumns + ") SELECT " +
                    std::to_string(SumShapeCode(s.Shape, TSumRows::Days)) + ", " +
                    DayRowsFromLog(kind, s) +
                    " FROM PrintLogs WHERE SubmitTime IS NOT NULL GROUP BY 2, 3, 4, 5, 6, 7",
                b);
        if (s.Months) {
            say("month totals by " + names);
            // With monthsBefore empty there is no upper bound, so every month, the current one
            // included, gets month rows. No year rows are written and no marker is set.
            RollUp(session, kind, table, s.Shape, TSumRows::Months, "", monthsBefore);
            say("year totals by " + names);
            if (!monthsBefore.empty()) {
                RollUp(session, kind, table, s.Shape, TSumRows::Years, "", YearStart(monthsBefore));
            }
        }
    }
}

// BEGIN IMMEDIATE takes SQLite's write lock at the start, so a transaction that reads before it
// writes cannot fail later when it first writes.
void Begin(soci::session& session, TDBKind kind) {
    if (kind == TDBKind::SQLite) {
        session << "BEGIN IMMEDIATE";
    } else {
        session.begin();
    }
}

}  // namespace

int SumShapeCode(TSumShape shape, TSumRows rows) {
    // Day rows keep the shape's value. Months add 100 and years add 200.
    return static_cast<int>(shape) + (rows == TSumRows::Years    ? kYearCode
                                      : rows == TSumRows::Months ? kMonthCode
                                                                 : 0);
}

bool SumShapeHasMonths(TSumShape shape) {
    return ShapeDef(shape).Months;
}

std::vector<std::string> SumShapeColumns(TSumShape shape) {
    return ShapeDef(shape).Columns;
}

std::string LogSumMonthsBefore(soci::session& session, TDBKind kind) {
    return ReadMarker(session, kind, false);
}

std::string CurrentLogSumMonth() {
    // The current local month as a period text, the value compared with the marker to tell whether
    // a month has ended.
    LocalDateTime month = Now();
    month.Day = 1;
    month.Hour = month.Minute = month.Second = 0;
    return TimeStampText(month);
}

std::string TLogSumMonths::MonthsBefore() const {
    std::lock_guard lock(textMutex_);
    return monthsBefore_;
}

// Refreshes the cached marker from the database; the read runs outside textMutex_.
void TLogSumMonths::Load(soci::session& session, TDBKind kind) {
    const std::string marker = LogSumMonthsBefore(session, kind);
    std::lock_guard lock(textMutex_);
    monthsBefore_ = marker;
}

// Publishes the marker this write moved once its transaction has committed. A hold that did not
// close a month has an empty closedBefore_ and leaves the cache as it is.
void TLogSumWriteHold::Committed() {
    if (months_ != nullptr && !closedBefore_.empty()) {
        std::lock_guard lock(months_->textMutex_);
        months_->monthsBefore_ = closedBefore_;
    }
}

// A statement that reads no rows: it fails, and the answer is false, only when the table cannot be
// read.
bool HasLogSums(soci::session& session) {
    try {
        session << std::string("SELECT COUNT(*) FROM ") + kLogSumsTable + " WHERE 1=0";
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const std::vector<std::string>& LogSumFields() {
    static const std::vector<std::string> fields = {
        "SubmitTime", "UserName",   "GroupName", "DomainName", "PrinterName", "PrinterPort",
        "DocType",    "TotalPages", "PaperSize", "Color",      "TotalCost"};
    return fields;
}

void TLogSumDeltas::AddLogRow(const TFieldValues& row, int sign) {
    // Field names match ASCII-case-insensitively; a field missing from the row counts as an empty
    // value.
    auto value = [&](const std::string& name) -> TValue {
        for (const auto& [field, v] : row) {
            if (SameTextAscii(field, name)) {
                return v;
            }
        }
        return {};
    };
    const std::string time = AsText(value("SubmitTime"));
    // Characters 11 and 12 must be the digits of the hour, as in "YYYY-MM-DD hh...". Anything
    // shorter or different is skipped, just as the SQL fills skip rows without SubmitTime.
    if (time.size() < 13 || !std::isdigit(static_cast<unsigned char>(time[11])) ||
        !std::isdigit(static_cast<unsigned char>(time[12]))) {
        return;  // no time stamp: in no report's range
    }
    const std::string day = time.substr(0, 10) + " 00:00:00";
    const TValue pages = value("TotalPages");
    // sign is +1 for a row being added and -1 for one being removed, so removing a row cancels
    // what adding it counted.
    const TTotals totals{sign, sign * AsInt64(pages), sign * AsDouble(value("TotalCost"))};
    for (const TShapeDef& s : Shapes()) {
        int nulls = 0;
        std::string k[4];
        for (size_t i = 0; i < s.Columns.size(); ++i) {
            if (s.Columns[i].empty()) {
                // Hour digits "0" and "7" give 0*10+7, so the key is "7", the same text KeyExpr
                // produces.
                k[i] = std::to_string((time[11] - '0') * 10 + (time[12] - '0'));
                continue;
            }
            const TValue v = s.Columns[i] == "TotalPages" ? pages : value(s.Columns[i]);
            if (IsNull(v)) {
                nulls |= 1 << i;
            } else {
                k[i] = AsText(v);
            }
        }
        // Month rows follow from these when written (Write).
        TTotals& t =
            rows_[TKey{SumShapeCode(s.Shape, TSumRows::Days), day, nulls, k[0], k[1], k[2], k[3]}];
        t.Jobs += totals.Jobs;
        t.Pages += totals.Pages;
        t.Cost += totals.Cost;
    }
}

void TLogSumDeltas::Merge(TLogSumDeltas&& other) {
    // Adds the other collection's totals into this one key by key, then empties the other.
    for (auto& [key, t] : other.rows_) {
        TTotals& mine = rows_[key];
        mine.Jobs += t.Jobs;
        mine.Pages += t.Pages;
        mine.Cost += t.Cost;
    }
    other.rows_.clear();
}

void TLogSumDeltas::AddDayTotals(int shapeCode, const std::string& day, int nulls,
                                 const std::string (&keys)[4], long long jobs, long long pages,
                                 double cost) {
    // The caller gives the shape code (a day code, so that Write can derive month rows from it)
    // and the keys as the table stores them.
    TTotals& t = rows_[TKey{shapeCode, day, nulls, keys[0], keys[1], keys[2], keys[3]}];
    t.Jobs += jobs;
    t.Pages += pages;
    t.Cost += cost;
}

TLogSumWriteHold TLogSumDeltas::Write(soci::session& session, TDBKind kind, TLogSumMonths& months,
                                      bool alone) {
    TLogSumWriteHold hold;
    // With nothing to write, no lock is taken and the empty hold commits nothing.
    if (rows_.empty()) {
        return hold;
    }
    // The locks taken here stay in the returned hold, so the caller must keep it until its
    // transaction commits, then call Committed.
    const std::string before = HoldMonths(session, kind, months, hold, alone);
    WriteRows(session, kind, MonthRows(before));
    rows_.clear();
    return hold;
}

std::string TLogSumDeltas::HoldMonths(soci::session& session, TDBKind kind, TLogSumMonths& months,
                                      TLogSumWriteHold& hold, bool alone) {
    hold.months_ = &months;
    const std::string now = CurrentLogSumMonth();
    // Usual path: a shared lock, so many writers can go on together while the cached marker is
    // still at or after the current month.
    if (!alone) {
        {
            // The turnstile is held while the lock is waited for. A writer that waits for
            // exclusive use holds the turnstile, so new shared takers queue behind it instead of
            // starving it.
            std::lock_guard turn(months.turnstile_);
            hold.shared_ = std::shared_lock(months.lock_);
        }
        const std::string before = months.MonthsBefore();
        // The marker is at or after this month, so no month has closed. The shared lock stays held
        // in the hold.
        if (!before.empty() && before >= now) {
            return before;
        }
        // A month is over: this transaction closes it, alone.
        hold.shared_.unlock();
    }
    {
        // Exclusive use: no other writer adds rows while months are rolled up and the marker
        // moves.
        std::lock_guard turn(months.turnstile_);
        hold.alone_ = std::unique_lock(months.lock_);
    }
    // The marker is read again from the database, since another process or an earlier holder may
    // already have closed the month.
    std::string before = ReadMarker(session, kind, true);
    if (before.empty() || before < now) {
        if (before.empty()) {
            // A table from before the marker: month rows of every month.
            TBinder b(kind);
            static const TFieldDef period{"Period", TFieldType::DateTime};
            Execute(session,
                    std::string("DELETE FROM ") + kLogSumsTable + " WHERE Shape > " +
                        std::to_string(kMonthCode) + " AND Period >= " + b.Add(period, now),
                    b);
        }
        for (const TShapeDef& s : Shapes()) {
            if (!s.Months) {
                continue;
            }
            // Example: with the marker at a month of year Y and now the next month of Y, that one
            // month is rolled up and no year is. With the marker at December of Y and now January
            // of Y+1, December's month rows come first, then Y's year row from all twelve month
            // rows.
            if (!before.empty()) {
                RollUp(session, kind, kLogSumsTable, s.Shape, TSumRows::Months, before, now);
            }
            // An empty marker gives YearStart "", so every year before the current one is rolled
            // up from the month rows already there.
            if (YearStart(before) < YearStart(now)) {
                RollUp(session, kind, kLogSumsTable, s.Shape, TSumRows::Years, YearStart(before),
                       YearStart(now));
            }
        }
        // The marker moves to this month, inside the same transaction as the roll-ups, so a
        // rollback undoes both.
        WriteMarker(session, kind, kLogSumsTable, now);
        before = now;
    }
    hold.closedBefore_ = before;
    return before;
}

// The month and year rows of the months and years that have them, from the
// day rows.
std::map<TLogSumDeltas::TKey, TLogSumDeltas::TTotals> TLogSumDeltas::MonthRows(
    const std::string& before) const {
    const std::string yearsBefore = YearStart(before);
    std::map<TKey, TTotals> monthRows;
    // Month and year rows keep the day row's Nulls and keys; only the shape code and the period
    // change.
    auto add = [&](int shape, std::string period, const TKey& key, const TTotals& t) {
        const auto& [s, day, nulls, k1, k2, k3, k4] = key;
        TTotals& m = monthRows[TKey{shape, std::move(period), nulls, k1, k2, k3, k4}];
        m.Jobs += t.Jobs;
        m.Pages += t.Pages;
        m.Cost += t.Cost;
    };
    for (const auto& [key, t] : rows_) {
        const int shape = std::get<0>(key);
        const std::string& day = std::get<1>(key);
        // The day code equals the shape's enum value, so the cast recovers the shape. Shapes
        // without months, the hour shape among them, add no month rows.
        if (!SumShapeHasMonths(static_cast<TSumShape>(shape))) {
            continue;
        }
        std::string month = day.substr(0, 7) + "-01 00:00:00";
        // Only months that are already closed get month rows from a change. Open months get theirs
        // when they close, from day rows that include this change.
        if (month < before) {
            add(shape + kMonthCode, std::move(month), key, t);
        }
        std::string year = YearStart(day);
        // A year gets its year row change only if it ends before the marker's year. Example: a
        // change to a closed month of the marker's own year adds to the month row but not to a
        // year row, which is made later.
        if (year < yearsBefore) {
            add(shape + kYearCode, std::move(year), key, t);
        }
    }
    return monthRows;
}

void TLogSumDeltas::WriteRows(soci::session& session, TDBKind kind,
                              const std::map<TKey, TTotals>& monthRows) const {
    std::vector<std::pair<const TKey*, const TTotals*>> rows;
    for (const auto* map : {&rows_, &monthRows}) {
        for (const auto& [key, t] : *map) {
            // Changes that cancel out to zero are not written. Rows whose totals reach zero stay
            // in the table, and the checks treat them as absent.
            if (t.Jobs != 0 || t.Pages != 0 || t.Cost != 0) {
                rows.emplace_back(&key, &t);
            }
        }
    }
    // Each row adds into an existing row with the same key, or is inserted when no such row
    // exists, so negative changes subtract.
    const std::string conflict =
        kind == TDBKind::MySQL
            ? " ON DUPLICATE KEY UPDATE Jobs = Jobs + VALUES(Jobs), Pages = Pages + "
              "VALUES(Pages), Cost = Cost + VALUES(Cost)"
            : std::string(" ON CONFLICT (") + kKeyColumns +
                  ") DO UPDATE SET Jobs = Jobs + excluded.Jobs, Pages = Pages + excluded.Pages, "
                  "Cost = Cost + excluded.Cost";
    static const TFieldDef period{"Period", TFieldType::DateTime};
    // A few fixed statement sizes, so that each connection prepares few texts.
    size_t at = 0;
    while (at < rows.size()) {
        size_t n = 1;
        // Takes the largest batch of 64, 16 or 4 that the remaining rows fill, otherwise 1.
        // Example: 90 rows go as 64, 16, 4, 4, 1 and 1.
        for (size_t size : {64, 16, 4}) {
            if (rows.size() - at >= size) {
                n = size;
                break;
            }
        }
        TBinder b(kind);
        std::string sql =
            std::string("INSERT INTO ") + kLogSumsTable + " (" + kColumns + ") VALUES ";
        for (size_t i = 0; i < n; ++i, ++at) {
            const auto& [shape, when, nulls, k1, k2, k3, k4] = *rows[at].first;
            const TTotals& t = *rows[at].second;
            sql += (i ? ", (" : "(") + b.Add(TValue(static_cast<long long>(shape))) + ", " +
                   b.Add(period, when) + ", " + b.Add(TValue(static_cast<long long>(nulls))) +
                   ", " + b.Add(TValue(k1)) + ", " + b.Add(TValue(k2)) + ", " + b.Add(TValue(k3)) +
                   ", " + b.Add(TValue(k4)) + ", " + b.Add(TValue(t.Jobs)) + ", " +
                   b.Add(TValue(t.Pages)) + ", " + b.Add(TValue(t.Cost)) + ")";
        }
        Execute(session, sql + conflict, b);
    }
}

void RebuildLogSums(soci::session& session, TDBKind kind,
                    const std::function<void(const std::string&)>& progress,
                    const std::string& monthsBefore) {
    // Creating, clearing, filling and setting the marker run as one transaction. Any failure rolls
    // back and is thrown again, and a failed rollback is ignored.
    Begin(session, kind);
    try {
        if (!HasLogSums(session)) {
            session << CreateStatement(kind, kLogSumsTable,
                                       kind == TDBKind::MySQL ? LogCollation(session) : "");
        }
        // Every row, the marker among them, is removed before filling. FillFromLog's plain inserts
        // need an empty table.
        session << std::string("DELETE FROM ") + kLogSumsTable;
        FillFromLog(session, kind, kLogSumsTable, progress, monthsBefore);
        // Without monthsBefore, the fill wrote month rows for every month and no marker.
        // HoldMonths handles that case later.
        if (!monthsBefore.empty()) {
            WriteMarker(session, kind, kLogSumsTable, monthsBefore);
        }
        session.commit();
    } catch (...) {
        try {
            session.rollback();
        } catch (...) {
        }
        throw;
    }
}

long long CheckLogSums(soci::session& session, TDBKind kind) {
    // A table of its own, not a temporary one: MySQL cannot read a temporary
    // table in a statement that writes it, as the month rows do.
    const std::string expected = "PrintLogSumsCheck";
    // A leftover copy from an earlier check is dropped before it is made again.
    session << "DROP TABLE IF EXISTS " + expected;
    session << CreateStatement(kind, expected, kind == TDBKind::MySQL ? LogCollation(session) : "");
    long long differing = 0;
    try {
        Begin(session, kind);
        // The expected rows are built with the table's own marker, so that both have month and
        // year rows for the same periods.
        FillFromLog(session, kind, expected, {}, ReadMarker(session, kind, false));
        session.commit();
        std::string on;
        for (const char* c : {"Shape", "Period", "Nulls", "K1", "K2", "K3", "K4"}) {
            on += std::string(on.empty() ? "" : " AND ") + "s." + c + " = e." + c;
        }
        long long wrong = 0, missing = 0;
        // Counts table rows with jobs that have no matching expected row or differ. Pages and jobs
        // must be equal, and cost may differ by 1e-6*(1+|cost|): for an expected cost of 1000, up
        // to 0.001001.
        session << std::string("SELECT COUNT(*) FROM ") + kLogSumsTable + " s LEFT JOIN " +
                       expected + " e ON " + on +
                       " WHERE s.Jobs <> 0 AND (e.Shape IS NULL OR s.Jobs <> e.Jobs OR s.Pages "
                       "<> e.Pages OR ABS(s.Cost - e.Cost) > 0.000001 * (1 + ABS(e.Cost)))",
            soci::into(wrong);
        // Counts expected rows that the table lacks or holds with zero jobs. The sum of the two
        // counts is the answer, and 0 means the table matches the log.
        session << "SELECT COUNT(*) FROM " + expected + " e LEFT JOIN " + kLogSumsTable + " s ON " +
                       on + " WHERE s.Shape IS NULL OR s.Jobs = 0",
            soci::into(missing);
        differing = wrong + missing;
    } catch (...) {
        try {
            // The copy table is dropped on failure too, and a failed drop does not hide the first
            // error.
            session << "DROP TABLE IF EXISTS " + expected;
        } catch (...) {
        }
        throw;
    }
    session << "DROP TABLE IF EXISTS " + expected;
    return differing;
}

std::string NextLogSumMonth(const std::string& month) {
    // Reads the year from characters 0 to 3 and the month from 5 and 6. A month of 12 turns into
    // 01 of the next year. Text that is too short or not numeric makes std::stoi or substr throw.
    int year = std::stoi(month.substr(0, 4)), number = std::stoi(month.substr(5, 2)) + 1;
    if (number > 12) {
        number = 1;
        ++year;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-01 00:00:00", year, number);
    return text;
}

TUnlikeMonths LogSumMonthsUnlikeLog(soci::session& session, TDBKind kind) {
    // One statement, so that the log and its totals are read as of one moment
    // while jobs write both. Of the totals, the day rows of one shape, in
    // which every dated log row is counted once.
    const std::string sql =
        "SELECT Month, SUM(LogJobs), SUM(LogPages), SUM(LogCost), SUM(Jobs), SUM(Pages), "
        "SUM(Cost) FROM (SELECT " +
        MonthOf(kind, "SubmitTime") +
        " AS Month, COUNT(*) AS LogJobs, COALESCE(SUM(TotalPages), 0) AS LogPages, "
        "COALESCE(SUM(TotalCost), 0) AS LogCost, 0 AS Jobs, 0 AS Pages, 0.0 AS Cost FROM "
        "PrintLogs WHERE SubmitTime IS NOT NULL GROUP BY 1 UNION ALL SELECT " +
        MonthOf(kind, "Period") + ", 0, 0, 0.0, SUM(Jobs), SUM(Pages), SUM(Cost) FROM " +
        kLogSumsTable +
        " WHERE Shape = " + std::to_string(SumShapeCode(TSumShape::Pages, TSumRows::Days)) +
        " GROUP BY 1) m GROUP BY Month ORDER BY Month";
    // Every column but the month is read as a double, so the counts of both sides compare as one
    // type.
    std::vector<TFieldType> types(7, TFieldType::Double);
    types[0] = TFieldType::Text;
    TUnlikeMonths unlike;
    TBinder b(kind);
    QueryEach(session, sql, b, types, [&](std::vector<TValue>& row) {
        const double logJobs = AsDouble(row[1]), logCost = AsDouble(row[3]);
        unlike.LogJobs += static_cast<long long>(logJobs);
        // Jobs and pages must match exactly, and cost within 1e-6*(1+|log cost|). A month found
        // only in the table has a log count of 0 and counts as unlike if its totals are not zero.
        if (logJobs != AsDouble(row[4]) || AsDouble(row[2]) != AsDouble(row[5]) ||
            std::fabs(logCost - AsDouble(row[6])) > 0.000001 * (1 + std::fabs(logCost))) {
            unlike.Months.push_back(AsText(row[0]));
            unlike.Jobs += static_cast<long long>(logJobs);
        }
    });
    return unlike;
}

void ReadLogSumCorrections(soci::session& session, TDBKind kind, TSumShape shape,
                           const std::string& from, const std::string& before, size_t chunkRows,
                           const std::function<void(TLogSumDeltas&&)>& chunk) {
    const TShapeDef& s = ShapeDef(shape);
    // Only day rows are compared. Month and year rows follow from the corrections when they are
    // written through Write.
    const std::string code = std::to_string(SumShapeCode(shape, TSumRows::Days));
    TBinder b(kind);
    const std::string logRange = PeriodRange(b, "SubmitTime", from, before);
    const std::string sumsRange = PeriodRange(b, "Period", from, before);
    // The keys group as the table's key compares them (SQLite: without letter case).
    std::string keys;
    for (const char* k : {"K1", "K2", "K3", "K4"}) {
        // The outer grouping uses the same case rule as the table key. Without it, SQLite would
        // keep "Ann" and "ANN" apart while the key treats them as one row.
        keys += std::string(", ") + k + (kind == TDBKind::SQLite ? " COLLATE NOCASE" : "");
    }
    // One statement: the log and the totals as of one moment. Jobs saved
    // after it add to both alike, so what it finds missing stays missing.
    const std::string sql =
        "SELECT Shape, Period, Nulls, K1, K2, K3, K4, SUM(Jobs), SUM(Pages), SUM(Cost) FROM "
        "(SELECT " +
        code + " AS Shape, " + DayRowsFromLog(kind, s) +
        ", COALESCE(SUM(TotalCost), 0) AS LogCost FROM PrintLogs WHERE SubmitTime IS NOT NULL" +
        logRange + " GROUP BY 2, 3, 4, 5, 6, 7 UNION ALL SELECT Shape, " + DayOf(kind, "Period") +
        ", Nulls, K1, K2, K3, K4, -Jobs, -Pages, -Cost, 0.0 FROM " + kLogSumsTable +
        " WHERE Shape = " + code + sumsRange + ") d GROUP BY Shape, Period, Nulls" + keys +
        " HAVING SUM(Jobs) <> 0 OR SUM(Pages) <> 0 OR ABS(SUM(Cost)) > 0.000001 * (1 + "
        "ABS(SUM(LogCost)))";
    const std::vector<TFieldType> types = {
        TFieldType::Integer, TFieldType::Text,  TFieldType::Integer, TFieldType::Text,
        TFieldType::Text,    TFieldType::Text,  TFieldType::Text,    TFieldType::Integer,
        TFieldType::Integer, TFieldType::Double};
    TLogSumDeltas rows;
    size_t held = 0;
    QueryEach(session, sql, b, types, [&](std::vector<TValue>& row) {
        const std::string k[4] = {AsText(row[3]), AsText(row[4]), AsText(row[5]), AsText(row[6])};
        rows.AddDayTotals(static_cast<int>(AsInt64(row[0])), AsText(row[1]),
                          static_cast<int>(AsInt64(row[2])), k, AsInt64(row[7]), AsInt64(row[8]),
                          AsDouble(row[9]));
        // Every chunkRows rows go to chunk as one collection. A chunkRows of 0 never matches, so
        // everything goes in the single final chunk.
        if (++held == chunkRows) {
            chunk(std::move(rows));
            rows.Clear();
            held = 0;
        }
    });
    // The last partial chunk is delivered. An empty result calls chunk not at all.
    if (held > 0) {
        chunk(std::move(rows));
    }
}

}  // namespace vl
