#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/base/ConnDataClass.h"
#include "server/base/Constant.h"
#include "server/data/DBValues.h"
#include "server/data/Database.h"
#include "server/data/LogSums.h"
#include "server/data/Snapshots.h"

namespace vl {

// Database work asked of a server whose database could not be opened.
class TNoDatabase : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The data module: the database of the settings, the configuration snapshots
// and the capture image folder. Made once per process.
class TDM {
  public:
    // Opens the database and writes the six snapshot files. Failures do not
    // throw: they are logged (9000 opening, 5011 a table, 8914 the set-up) and
    // database work then fails call by call.
    TDM(const TConnData& settings, const TSharedSettings& shared, std::string appPath,
        size_t poolSize = 0);
    // Stops the comparison of the log with its totals should it still run.
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // Why the database cannot be used since the start, for the operator;
    // empty once it is open with its tables.
    std::string StartProblem() const;
    // The database may come back (it could not be reached, or has no tables
    // yet): RetryStart is worth calling.
    bool StartPending() const { return pending_; }
    // Opens and sets up again, quietly; true once the database is open with its
    // tables and the snapshots are written.
    bool RetryStart();

    bool HasDatabase() const { return db_ != nullptr; }
    TDatabase& Database();  // throws TNoDatabase
    TDBKind Kind() const { return db_ ? db_->Kind() : TDBKind::None; }
    TConfigSnapshots& Snapshots();  // throws TNoDatabase
    // Whether the database keeps the print log's totals (see LogSums.h):
    // writes of print-log rows then change them in the same transaction.
    bool HasLogSums() const { return hasLogSums_; }
    // Which months have month rows; what every write of totals goes by.
    TLogSumMonths& LogSumMonths() { return logSumMonths_; }
    // The start compares the log with its totals, and makes the months that
    // differ again, beside the jobs: this waits until that has ended.
    void WaitLogSumsCheck();

    // Where the capture image a row's name stands for lies (CaptureFileName:
    // its last part), or nothing when that is no capture's name or no content
    // path is set.
    std::optional<std::string> CaptureImagePath(std::string_view rowName) const;
    // The capture image root, ending in "/"; empty when none is set.
    const std::string& ContentPath() const { return contentPath_; }

  private:
    bool Open(bool log);
    bool SetUp(bool log);
    // Compares each month of the log with its totals and corrects those that
    // differ (event 7251 names them), on a thread of its own while jobs are
    // served; started once the database can be used.
    void StartLogSumsCheck();
    void RepairLogSumMonths();
    void MendLogSums(soci::session& session);

    const std::string appPath_;
    std::string contentPath_;
    std::string noDatabaseReason_;
    mutable std::mutex startMutex_;
    std::string startProblem_;          // under startMutex_
    std::atomic<bool> pending_{false};  // a start step failed that may succeed later
    std::unique_ptr<TDatabase> db_;
    std::unique_ptr<TConfigSnapshots> snapshots_;
    bool hasLogSums_ = false;
    TLogSumMonths logSumMonths_;
    std::thread logSumsCheck_;
    std::atomic<bool> stopping_{false};
    std::mutex checkMutex_;
    std::condition_variable checkEnded_;
    bool checkRunning_ = false;              // under checkMutex_
    soci::session* checkSession_ = nullptr;  // under checkMutex_: interrupted at a stop
};

// What a change leaves to do once it is committed: snapshot rewrites (once per
// table), capture images to delete, messages.
struct TFollowUps {
    std::set<TSnapshot> Rewrites;
    std::vector<std::string> ImagesToDelete;
    std::vector<std::function<void()>> Actions;

    void Merge(TFollowUps&& other);
    // In that order; a failed rewrite is logged. With waitForRewrites the
    // snapshots are rewritten before it answers, else their writers are only
    // asked to.
    void Run(TDM& dm, bool waitForRewrites = true);
};

// One transaction on one pooled connection, and the table writer every write
// path uses: rows are found by their key alone, only the given fields are
// written, and deletes run their cascades in the same transaction. The
// snapshot rewrites and file deletes a change calls for wait until Commit has
// succeeded, and run once per table. Without Commit everything rolls back.
class TTransaction {
  public:
    explicit TTransaction(TDM& dm, TDBWork work = TDBWork::Short);
    // The table writer on a connection whose transaction another owns: nothing
    // is begun, committed or rolled back here; the owner takes the follow-ups.
    TTransaction(TDM& dm, soci::session& outer);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    soci::session& Session() { return *session_; }
    TDBKind Kind() const { return dm_.Kind(); }

    void Insert(std::string_view table, const TFieldValues& values);
    long long Modify(std::string_view table, const TValue& key, const TFieldValues& changed);
    long long Delete(std::string_view table, const TValue& key);

    void RewriteAfterCommit(TSnapshot s) { followUps_.Rewrites.insert(s); }
    void AfterCommit(std::function<void()> action) {
        followUps_.Actions.push_back(std::move(action));
    }

    void Commit();
    TFollowUps TakeFollowUps() { return std::move(followUps_); }
    // The owner of the transaction writes them before its commit.
    TLogSumDeltas TakeLogSums() { return std::move(logSums_); }
    // Corrections of the print log's totals (ReadLogSumCorrections), written
    // before the commit with no other writer of totals in between.
    void CorrectLogSums(TLogSumDeltas&& corrections);

  private:
    long long DeleteWhere(const TTableDef& table, const std::string& field, const TValue& value);
    // Deletes the rows of the policies deleted with a subject of this code.
    void CascadeOfConfig(const char* forWho, const TValue& configID);
    // Adds the print-log row of this key to the totals (sign +1) or takes it away.
    void CountLogRow(const TValue& key, int sign);
    // SQLite: the connection back to commits that wait for the disk.
    void FullCommits();

    TDM& dm_;
    std::optional<TDatabase::TLease> lease_;  // given back at Commit, before the follow-ups
    TWriteTurns::TTurn turn_;                 // SQLite: this process's writers in turn
    soci::session* session_;
    bool open_ = false;  // a transaction of ours is under way on the connection
    TFollowUps followUps_;
    TLogSumDeltas logSums_;
    bool logSumsAlone_ = false;
};

}  // namespace vl
