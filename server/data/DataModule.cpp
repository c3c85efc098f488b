/*
 * Opens the database named by the settings, brings its columns up to date, checks its tables,
 * loads the print-log totals and rewrites the configuration snapshots. A start that fails stays
 * pending, and RetryStart runs the same set-up again. When the totals table exists, a background
 * thread compares the monthly totals with the log and writes corrections in batches, one
 * transaction per batch; the destructor interrupts it and joins it. TTransaction holds one pooled
 * connection; on SQLite it first takes a write turn and begins at once with relaxed syncing, which
 * Commit and the destructor restore to full. Insert, Modify and Delete keep the totals and the
 * pending snapshot rewrites in step with each change, and Commit runs these follow-ups only after
 * the connection is handed back.
 */
#include "server/data/DataModule.h"

#include <soci/soci.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "common/EventLogs.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/data/Schema.h"

namespace vl {

namespace {

// Twice the hardware threads, at least 8: two threads give 8 and sixteen give 32; an unknown count
// (0) gives 8.
size_t DefaultPoolSize() {
    return std::max(8u, 2 * std::thread::hardware_concurrency());
}

// Tables whose rows reach the agents; the set-up cannot go on without them.
const char* const kCoreTables[] = {"Groups",      "Users",    "Printers",  "PrinterGroup",
                                   "MonitorPort", "PageMark", "WaterMark", "InkSave"};

}  // namespace

// A connect string that cannot be resolved leaves db_ and snapshots_ null, so Database() and
// Snapshots() throw TNoDatabase with the reason kept here. A database that is only unreachable
// still gets its pool.
TDM::TDM(const TConnData& settings, const TSharedSettings& shared, std::string appPath,
         size_t poolSize)
    : appPath_(std::move(appPath)),
      contentPath_(ResolveContentPath(shared.PrintContentPath, appPath_)) {
    TDBTarget target;
    try {
        target = ResolveConnectString(DBKindOf(settings.DBType), settings.ConnectString, appPath_);
    } catch (const std::exception& e) {
        noDatabaseReason_ = e.what();
        WriteErrorLog(kEvtLoadSettings, std::string("Database not opened: ") + e.what());
        startProblem_ = "[DataBase] DBType=" + settings.DBType + ": " + e.what() +
                        "; every database call fails until it is corrected and the server "
                        "restarted";
        return;
    }
    // A database that cannot be reached now may come back: the pool connects
    // anew on every use, and RetryStart finishes the set-up.
    db_ = std::make_unique<TDatabase>(std::move(target), poolSize ? poolSize : DefaultPoolSize());
    snapshots_ = std::make_unique<TConfigSnapshots>(*db_, appPath_);
    // The first attempt logs its failures; pending_ tells RetryStart that the set-up is still to
    // be done.
    pending_ = !Open(true);
}

std::string TDM::StartProblem() const {
    // RetryStart may rewrite startProblem_ on another thread, so it is read under the same mutex.
    std::lock_guard lock(startMutex_);
    return startProblem_;
}

bool TDM::RetryStart() {
    // Once the start is done, the answer comes without the lock. pending_ is checked again under
    // the lock, so two callers never both run the set-up.
    if (!pending_) {
        return true;
    }
    std::lock_guard lock(startMutex_);
    // Retries pass log=false, so a lasting outage does not log the same open and table failures on
    // every attempt.
    if (pending_ && Open(false)) {
        pending_ = false;
    }
    return !pending_;
}

bool TDM::Open(bool log) {
    try {
        // Check tests the connection; the hint added to startProblem_ depends on the database
        // kind.
        db_->Check();
    } catch (const std::exception& e) {
        if (log) {
            WriteErrorLog(kEvtLoadSettings, std::string("Database not opened: ") + e.what());
        }
        startProblem_ = "the database " + db_->DatabaseName() + " cannot be opened: " + e.what() +
                        (db_->Kind() == TDBKind::SQLite
                             ? "; check that its folder exists and the server may write there, "
                               "and [DataBase] ConnectString"
                             : "; check that the database server runs and takes this user, and "
                               "[DataBase] ConnectString");
        return false;
    }
    return SetUp(log);
}

bool TDM::SetUp(bool log) {
    // The schema changes of an upgrade come first: a table being changed
    // elsewhere blocks reads of it, which would time out. A failure leaves the
    // start pending (jobs refused); it is tried again.
    try {
        // A connection outside the pool's share, as the check thread uses for its long statements.
        auto session = db_->ConnectUnbounded();
        // Each line the migration reports goes both to standard error and to the event log.
        MigrateColumns(*session, db_->Kind(), [](const std::string& line) {
            std::cerr << "VLServer: " << line << std::endl;
            WriteErrorLog(kEvtDataModule, line);
        });
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtDataModule, std::string("Columns not upgraded: ") + e.what());
        startProblem_ = "the columns of the database " + db_->DatabaseName() +
                        " are not upgraded yet (" + e.what() +
                        "); jobs are refused until the change is done";
        return false;
    }
    std::vector<std::string> missing;
    // Each table is probed with a query that can match no row, so only its existence and access
    // are tried. Every failure is collected, and it is logged only on the first attempt.
    for (const TTableDef& table : SchemaTables()) {
        try {
            auto session = db_->Acquire();
            *session << "SELECT COUNT(*) FROM " + table.Name + " WHERE 1=0";
        } catch (const std::exception& e) {
            if (log) {
                WriteErrorLog(kEvtOpenTable, table.Name + ": " + e.what());
            }
            missing.push_back(table.Name);
        }
    }
    // Only a missing core table stops the start; any other missing table was only logged above.
    for (const char* core : kCoreTables) {
        if (std::find(missing.begin(), missing.end(), core) != missing.end()) {
            if (log) {
                WriteErrorLog(kEvtDataModule, std::string("Table ") + core +
                                                  " is not open; run VLServer --setup on an "
                                                  "empty database");
            }
            startProblem_ = "the database " + db_->DatabaseName() + " has no table " + core +
                            ": run VLServer --setup on an empty database";
            return false;
        }
    }
    // Problems from here on are logged and do not stop the start: the set-up answers true even
    // when the totals or snapshots fail.
    startProblem_.clear();
    try {
        auto session = db_->Acquire();
        // hasLogSums_ decides whether Insert, Modify and Delete keep the totals, and whether the
        // check thread starts.
        hasLogSums_ = vl::HasLogSums(*session);
        if (hasLogSums_) {
            logSumMonths_.Load(*session, db_->Kind());
            StartLogSumsCheck();
        } else {
            WriteErrorLog(kEvtLogSums, std::string("Table ") + kLogSumsTable +
                                           " is missing: reports read the print log alone "
                                           "until VLServer --rebuild-summary makes it");
        }
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtLogSums, e.what());
    }
    try {
        // Every snapshot is rewritten so its file matches the database at start. A failure stops
        // the remaining rewrites but not the start.
        for (TSnapshot s : kAllSnapshots) {
            snapshots_->Rewrite(s);
        }
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtDataModule, e.what());
    }
    return true;
}

TDM::~TDM() {
    // Set first: the check thread's next batch sees it and throws TCheckStopped, and its failures
    // are no longer logged.
    stopping_ = true;
    // No thread was started, either because set-up never finished or because there is no totals
    // table.
    if (!logSumsCheck_.joinable()) {
        return;
    }
    // Its statement may run for minutes over a large log: it is interrupted
    // (again, should the check start another meanwhile), and the next start
    // compares anew.
    std::unique_lock lock(checkMutex_);
    while (checkRunning_) {
        if (checkSession_ != nullptr) {
            InterruptStatement(*checkSession_);
        }
        // A timed wait rather than a plain one: the interrupt may land before the statement runs,
        // or before checkSession_ is set, so it is repeated every 100 ms.
        checkEnded_.wait_for(lock, std::chrono::milliseconds(100));
    }
    // The lock is released before the join: the thread's last steps take checkMutex_ and would
    // otherwise wait forever.
    lock.unlock();
    logSumsCheck_.join();
}

void TDM::StartLogSumsCheck() {
    // The check starts at most once per object: a joinable thread means it was already started.
    if (logSumsCheck_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(checkMutex_);
        // Set before the thread exists, so a WaitLogSumsCheck right after this call waits rather
        // than seeing the flag still false.
        checkRunning_ = true;
    }
    logSumsCheck_ = std::thread([this] {
        RepairLogSumMonths();
        std::lock_guard lock(checkMutex_);
        checkRunning_ = false;
        checkEnded_.notify_all();
    });
}

void TDM::WaitLogSumsCheck() {
    // Returns at once when checkRunning_ is false.
    std::unique_lock lock(checkMutex_);
    checkEnded_.wait(lock, [this] { return !checkRunning_; });
}

namespace {

// Corrections written per transaction: each holds the other writers of totals
// (the jobs) for some milliseconds only.
constexpr size_t kCorrectionRows = 1000;

// Thrown from a batch callback to leave the correction reads on a stop. It is no std::exception,
// so RepairLogSumMonths drops it without a log entry.
struct TCheckStopped {};

}  // namespace

void TDM::RepairLogSumMonths() {
    std::unique_ptr<soci::session> session;
    try {
        // A connection of its own: its reads take minutes over a large log
        // and must not take one of the listings' share of the pool. A stop
        // interrupts them.
        session = db_->ConnectUnbounded();
        {
            std::lock_guard lock(checkMutex_);
            // Published under the lock so the destructor can interrupt this connection's
            // statement.
            checkSession_ = session.get();
        }
        MendLogSums(*session);
    } catch (const TCheckStopped&) {
    } catch (const std::exception& e) {
        // After a stop, the failure is the interrupt itself and is not logged.
        if (!stopping_) {
            WriteErrorLog(kEvtLogSums,
                          std::string("The print log's totals could not be compared with the log "
                                      "or made again (the next start tries again): ") +
                              e.what());
        }
    }
    std::lock_guard lock(checkMutex_);
    // Cleared under the lock before the session is destroyed, so the destructor never interrupts a
    // freed session. Its prepared statements are forgotten before it goes, as ForgetPrepared
    // requires.
    checkSession_ = nullptr;
    if (session) {
        ForgetPrepared(*session);
    }
}

void TDM::MendLogSums(soci::session& session) {
    const auto started = std::chrono::steady_clock::now();
    const TUnlikeMonths unlike = LogSumMonthsUnlikeLog(session, db_->Kind());
    // No month differs, or a stop came during the comparison: nothing is written.
    if (unlike.Months.empty() || stopping_) {
        return;
    }
    std::string names;
    for (const std::string& month : unlike.Months) {
        // The first seven characters of each month's text are listed for the log entries.
        names += (names.empty() ? "" : ", ") + month.substr(0, 7);
    }
    const std::string what = "The print log's totals of " + std::to_string(unlike.Months.size()) +
                             " month(s) differ from the log (rows written or removed beside "
                             "the server)";
    std::cerr << "VLServer: " << what << "; they are made again from it while jobs are served"
              << std::endl;
    WriteErrorLog(kEvtLogSumsRebuilt,
                  what + "; they are made again from it while jobs are served: " + names);
    // A month is read through the time index, about twice the cost per
    // row of the whole log's scans: past half the log the whole log is read.
    const bool whole = unlike.Jobs * 2 > unlike.LogJobs;
    std::vector<std::pair<std::string, std::string>> ranges;
    if (whole) {
        // A single pair of empty bounds is passed for the whole-log read.
        ranges.emplace_back("", "");
    } else {
        for (const std::string& month : unlike.Months) {
            // Each month reaches up to the month NextLogSumMonth answers.
            ranges.emplace_back(month, NextLogSumMonth(month));
        }
    }
    // Shapes are numbered from 1 to kSumShapeCount, and each one is read over every range.
    for (int shape = 1; shape <= kSumShapeCount; ++shape) {
        for (const auto& [from, before] : ranges) {
            ReadLogSumCorrections(session, db_->Kind(), static_cast<TSumShape>(shape), from, before,
                                  kCorrectionRows, [&](TLogSumDeltas&& rows) {
                                      if (stopping_) {
                                          throw TCheckStopped{};
                                      }
                                      TTransaction tx(*this);
                                      // This sets logSumsAlone_, which Commit passes to the totals
                                      // write.
                                      tx.CorrectLogSums(std::move(rows));
                                      tx.Commit();
                                  });
        }
    }
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    const std::string done = "The print log's totals of " + std::to_string(unlike.Months.size()) +
                             " month(s) differed from the log and were made again from it in " +
                             std::to_string(seconds) + " s while jobs were served" +
                             (whole ? " (every total, as most of the log differed)" : "");
    std::cerr << "VLServer: " << done << std::endl;
    WriteErrorLog(kEvtLogSumsRebuilt, done + ": " + names);
}

TDatabase& TDM::Database() {
    // db_ is null only when the connect string could not be resolved in the constructor.
    if (!db_) {
        throw TNoDatabase("The database is not open: " + noDatabaseReason_);
    }
    return *db_;
}

TConfigSnapshots& TDM::Snapshots() {
    // Called only for its throw: snapshots_ is made together with db_, so it exists exactly when
    // db_ does.
    Database();
    return *snapshots_;
}

std::optional<std::string> TDM::CaptureImagePath(std::string_view rowName) const {
    const std::string_view name = CaptureFileName(rowName);
    // Gives no path when there is no content folder, when the name is shorter than two characters,
    // or when IsSafeFileName rejects it.
    if (contentPath_.empty() || name.size() < 2 || !IsSafeFileName(name)) {
        return std::nullopt;
    }
    // Files sit in a folder named by their first two characters: "ab12.png" gives contentPath_ +
    // "ab/ab12.png". contentPath_ is joined as it is, with no separator added.
    return contentPath_ + std::string(name.substr(0, 2)) + "/" + std::string(name);
}

TTransaction::TTransaction(TDM& dm, TDBWork work)
    : dm_(dm), lease_(dm.Database().Acquire(work)), session_(&**lease_), open_(true) {
    // Other kinds begin at once; only SQLite takes a write turn and changes syncing.
    if (Kind() != TDBKind::SQLite) {
        RunMarked(Session(), [this] { Session().begin(); });
        return;
    }
    // As long as the connection's own wait for the lock.
    turn_ = dm.Database().WriteTurns().Take(
        std::chrono::seconds(work == TDBWork::Long    ? kDBLongTimeoutSeconds
                             : work == TDBWork::Login ? kDBLoginTimeoutSeconds
                                                      : kDBShortTimeoutSeconds));
    try {
        RunMarked(Session(), [this] {
            // The commit gives the write lock back before the disk has the
            // log; Commit waits for the disk after that (SyncWriteAheadLog),
            // so writers no longer queue behind each other's disk waits.
            Session() << "PRAGMA synchronous=NORMAL";
            // SQLite takes the write lock at once: a transaction that reads and then
            // writes would otherwise fail outright when another connection committed
            // in between, instead of waiting its turn.
            Session() << "BEGIN IMMEDIATE";
        });
    } catch (...) {
        // synchronous may already be NORMAL here, so the connection is dropped rather than
        // returned.
        lease_->Discard();  // it must not serve others without full commits
        throw;
    }
}

// Works inside a caller's session without a lease: the destructor never rolls it back, and Commit
// throws, because only the owner commits.
TTransaction::TTransaction(TDM& dm, soci::session& outer) : dm_(dm), session_(&outer) {}

TTransaction::~TTransaction() {
    // An owned transaction that was never committed is rolled back, and full syncing is restored
    // before the lease goes back. A rollback that fails is ignored.
    if (open_ && lease_) {
        try {
            Session().rollback();
        } catch (...) {
            // the connection is dropped by the pool when it is dead
        }
        FullCommits();
    }
    turn_.Release();
}

void TTransaction::FullCommits() {
    // Only SQLite transactions changed the syncing.
    if (Kind() != TDBKind::SQLite) {
        return;
    }
    try {
        Session() << "PRAGMA synchronous=FULL";
    } catch (...) {
        lease_->Discard();  // it must not serve others without full commits
    }
}

void TTransaction::Insert(std::string_view tableName, const TFieldValues& values) {
    const TTableDef& table = Table(tableName);
    TBinder binder(Kind());
    std::string columns, placeholders;
    // Fields are checked in order; an unknown name or a value that does not fit throws before any
    // SQL runs. Columns and placeholders are built in the same order.
    for (const auto& [name, value] : values) {
        const TFieldDef* field = table.Field(name);
        if (field == nullptr) {
            throw std::invalid_argument("no field " + name + " in " + table.Name);
        }
        CheckFits(table, *field, value);
        columns += (columns.empty() ? "" : ", ") + field->Name;
        placeholders += (placeholders.empty() ? "" : ", ") + binder.Add(*field, value);
    }
    Execute(Session(),
            "INSERT INTO " + table.Name + " (" + columns + ") VALUES (" + placeholders + ")",
            binder);
    if (auto s = SnapshotOf(table.Name)) {
        followUps_.Rewrites.insert(*s);
    }
    if (table.Name == "PrintLogs" && dm_.HasLogSums()) {
        // The totals are counted from the values given, not read back from the row.
        logSums_.AddLogRow(values, +1);
    }
}

// Reads the stored row's sum fields and adds them to the totals with the given sign. A key that
// matches no row changes nothing. types follows LogSumFields, so row[i] belongs to
// LogSumFields()[i].
void TTransaction::CountLogRow(const TValue& key, int sign) {
    const TTableDef& logs = Table("PrintLogs");
    std::vector<TFieldType> types;
    for (const std::string& name : LogSumFields()) {
        types.push_back(logs.Field(name)->Type);
    }
    TBinder binder(Kind());
    const std::string sql = "SELECT " + JoinStrings(LogSumFields(), ", ") +
                            " FROM PrintLogs WHERE JobID = " + binder.Add(logs.Key(), key);
    for (const auto& row : Query(Session(), sql, binder, types)) {
        TFieldValues values;
        for (size_t i = 0; i < row.size(); ++i) {
            values.emplace_back(LogSumFields()[i], row[i]);
        }
        logSums_.AddLogRow(values, sign);
    }
}

long long TTransaction::Modify(std::string_view tableName, const TValue& key,
                               const TFieldValues& changed) {
    const TTableDef& table = Table(tableName);
    // An empty change runs no statement and answers 0 rows.
    if (changed.empty()) {
        return 0;
    }
    TBinder binder(Kind());
    std::string assignments;
    for (const auto& [name, value] : changed) {
        const TFieldDef* field = table.Field(name);
        if (field == nullptr) {
            throw std::invalid_argument("no field " + name + " in " + table.Name);
        }
        CheckFits(table, *field, value);
        assignments +=
            (assignments.empty() ? "" : ", ") + field->Name + " = " + binder.Add(*field, value);
    }
    // A changed print-log row leaves the totals as it was and comes back as it is.
    bool counted = false;
    // Only a change that names a sum field (matched ignoring ASCII case) touches the totals;
    // changing any other field leaves them alone.
    if (table.Name == "PrintLogs" && dm_.HasLogSums()) {
        for (const auto& [name, value] : changed) {
            for (const std::string& f : LogSumFields()) {
                counted = counted || SameTextAscii(name, f);
            }
        }
    }
    // The stored row is subtracted before the update and added back after it, inside the same
    // transaction, so the totals follow what the database really holds.
    if (counted) {
        CountLogRow(key, -1);
    }
    std::string where = binder.Add(table.Key(), key);
    long long rows = Execute(
        Session(),
        "UPDATE " + table.Name + " SET " + assignments + " WHERE " + table.KeyField + " = " + where,
        binder);
    if (counted) {
        CountLogRow(key, +1);
    }
    // New totals of printers and groups are no configuration change.
    auto s = SnapshotOf(table.Name);
    // Inserts and deletes of printers and groups still request a rewrite.
    if (s && *s != TSnapshot::Printers && *s != TSnapshot::PrinterGroup) {
        followUps_.Rewrites.insert(*s);
    }
    return rows;
}

long long TTransaction::DeleteWhere(const TTableDef& table, const std::string& field,
                                    const TValue& value) {
    TBinder binder(Kind());
    std::string where = binder.Add(*table.Field(field), value);
    long long rows =
        Execute(Session(), "DELETE FROM " + table.Name + " WHERE " + field + " = " + where, binder);
    // A snapshot is rewritten only when rows were actually removed.
    if (rows > 0) {
        if (auto s = SnapshotOf(table.Name)) {
            followUps_.Rewrites.insert(*s);
        }
    }
    return rows;
}

void TTransaction::CascadeOfConfig(const char* forWho, const TValue& configID) {
    // A subject without a ConfigID has no policy rows; an empty one must not
    // match the rows of other subjects.
    if (AsText(configID).empty()) {
        return;
    }
    for (const TPolicyTables& policy : PolicyTables()) {
        // Only policies that are deleted with their subject, and that list this subject code, are
        // cleared.
        if (!policy.DeletedWithSubject ||
            std::find_if(policy.Subjects.begin(), policy.Subjects.end(), [&](const char* code) {
                return std::string_view(code) == forWho;
            }) == policy.Subjects.end()) {
            continue;
        }
        for (const char* name : policy.Tables) {
            DeleteWhere(Table(name), "ConfigID", configID);
        }
    }
}

long long TTransaction::Delete(std::string_view tableName, const TValue& key) {
    const TTableDef& table = Table(tableName);
    // Reads the doomed row's dependent values, all as text, before the row goes.
    auto rowsOf = [&](std::vector<std::string> fields) {
        TBinder binder(Kind());
        std::string sql = "SELECT " + JoinStrings(fields, ", ") + " FROM " + table.Name +
                          " WHERE " + table.KeyField + " = " + binder.Add(table.Key(), key);
        return Query(Session(), sql, binder,
                     std::vector<TFieldType>(fields.size(), TFieldType::Text));
    };

    if (table.Name == "Printers") {
        // Monitor ports and policy rows go first. A failure is logged and thrown again, so the
        // transaction is rolled back.
        try {
            for (const auto& row : rowsOf({"PrinterID", "ConfigID"})) {
                DeleteWhere(Table("MonitorPort"), "PrinterID", row[0]);
                CascadeOfConfig("P", row[1]);
            }
        } catch (const std::exception& e) {
            WriteErrorLog(kEvtPrinterCascade, e.what());
            throw;
        }
    } else if (table.Name == "PrinterGroup") {
        for (const auto& row : rowsOf({"ConfigID"})) {
            CascadeOfConfig("PG", row[0]);
        }
    } else if (table.Name == "Users" || table.Name == "Groups") {
        for (const auto& row : rowsOf({"ConfigID"})) {
            CascadeOfConfig(table.Name == "Users" ? "U" : "G", row[0]);
        }
    } else if (table.Name == "PrintLogs") {
        // Image files are only queued: Commit's follow-ups remove them, so a rolled-back delete
        // keeps its files.
        for (const auto& row : rowsOf({"ImgFileName"})) {
            if (!AsText(row[0]).empty()) {
                followUps_.ImagesToDelete.push_back(AsText(row[0]));
            }
        }
        if (dm_.HasLogSums()) {
            CountLogRow(key, -1);
        }
    }
    // The row itself goes last, after its dependents.
    return DeleteWhere(table, table.KeyField, key);
}

void TTransaction::CorrectLogSums(TLogSumDeltas&& corrections) {
    logSums_.Merge(std::move(corrections));
    logSumsAlone_ = true;
}

// The totals are written and the commit made inside one RunMarked, so a connection lost at either
// step is marked. open_ is cleared only after a commit that succeeded.
void TTransaction::Commit() {
    if (!lease_) {
        throw std::logic_error("the owner of the transaction commits it");
    }
    RunMarked(Session(), [this] {
        TLogSumWriteHold hold =
            logSums_.Write(Session(), Kind(), dm_.LogSumMonths(), logSumsAlone_);
        Session().commit();
        hold.Committed();
    });
    open_ = false;
    FullCommits();
    // The write turn is given back before the disk sync, so the next writer need not wait for it.
    turn_.Release();
    // The follow-ups take connections of their own; holding this one too could
    // exhaust the pool.
    lease_.reset();
    session_ = nullptr;
    // A sync error is thrown only after the follow-ups: the commit stands, so the files and
    // messages it causes still follow.
    const int syncError =
        Kind() == TDBKind::SQLite ? SyncWriteAheadLog(dm_.Database().DatabaseName()) : 0;
    // Files and messages only now: a rolled-back change leaves no trace outside.
    followUps_.Run(dm_);
    if (syncError != 0) {
        throw TDBError("the database log could not be written to disk: " +
                       std::string(std::strerror(syncError)));
    }
}

// Moves everything from other and then empties it, so those follow-ups cannot run twice. The
// snapshot set drops duplicates.
void TFollowUps::Merge(TFollowUps&& other) {
    Rewrites.merge(other.Rewrites);
    ImagesToDelete.insert(ImagesToDelete.end(), other.ImagesToDelete.begin(),
                          other.ImagesToDelete.end());
    for (auto& a : other.Actions) {
        Actions.push_back(std::move(a));
    }
    other = {};
}

// A rewrite that fails is logged and the rest go on. Image removal ignores its result. Actions run
// last, in the order they were added.
void TFollowUps::Run(TDM& dm, bool waitForRewrites) {
    for (TSnapshot s : Rewrites) {
        try {
            if (waitForRewrites) {
                dm.Snapshots().RewriteAndWait(s);
            } else {
                dm.Snapshots().RequestRewrite(s);
            }
        } catch (const std::exception& e) {
            WriteErrorLog(kEvtDataModule, e.what());
        }
    }
    for (const std::string& name : ImagesToDelete) {
        if (auto path = dm.CaptureImagePath(name)) {
            std::remove(path->c_str());
        }
    }
    for (auto& action : Actions) {
        action();
    }
}

}  // namespace vl
