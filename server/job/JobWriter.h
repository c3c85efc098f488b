#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/data/DataModule.h"
#include "server/data/Database.h"

namespace soci {
class session;
}

namespace vl {

class TJobLock;

// The job road's database work. Jobs pass one at a time (the job lock), so
// their checks and saves share one connection, and saves that follow each
// other closely are committed together: each job in a savepoint of its own, one
// durable commit for all of them. A save is answered only once its commit has
// succeeded, so a job whose save answered true is never lost; a job whose
// commit failed is answered false and left no trace.
class TJobWriter {
  public:
    struct TOptions {
        // A commit waits at most this long for more jobs while agents queue
        // for the job lock (long enough for a full commit at MySQL's pace of
        // about 2 ms a job; far below what a print job's user notices)...
        std::chrono::milliseconds Window{30};
        // ...and never gathers more jobs than this.
        size_t MaxJobs = 16;
    };
    struct TOutcome {
        bool Ended = false, Committed = false;
    };
    using TTicket = std::shared_ptr<const TOutcome>;

    explicit TJobWriter(TJobLock& lock);
    TJobWriter(TJobLock& lock, TOptions options);
    ~TJobWriter();
    TJobWriter(const TJobWriter&) = delete;
    TJobWriter& operator=(const TJobWriter&) = delete;

    // Reads on the road's connection; they see the saves not yet committed.
    // A commit may still be on its way to the disk when no batch is open
    // (MySQL): rows it adds may not be seen yet. Read answers whether that
    // was so; with settle it first waits for such commits to end.
    bool Read(TDM& dm, const std::function<void(soci::session&)>& reads, bool settle = false);
    // One job's writes, in a savepoint of the open commit. When they throw,
    // the job is rolled back alone and the exception goes on.
    TTicket Write(TDM& dm, const std::function<void(TTransaction&)>& writes);
    // From inside Read or Write: the commit that work is part of, or null when
    // it runs outside one. What a read saw stays true until that commit while
    // the job lock is held (the batch holds its rows' locks until then).
    TTicket OpenBatch() const { return open_ ? open_->Outcome : nullptr; }
    // After the job lock is given back: waits until the ticket's commit has
    // ended (committing it when nobody else will); true when it committed.
    bool Wait(const TTicket& ticket);

  private:
    struct TBatch {
        std::optional<TDatabase::TLease> Lease;  // its own connection, in its transaction
        std::shared_ptr<TOutcome> Outcome = std::make_shared<TOutcome>();
        size_t Jobs = 0;
        std::chrono::steady_clock::time_point Deadline;
        TFollowUps FollowUps;
        TLogSumDeltas LogSums;  // written just before the commit
        std::string SyncFile;   // SQLite's database file, made durable after the commit
    };

    // With connMutex_ held: the open batch leaves the road.
    TBatch Detach();
    // Commits or rolls back a detached batch and gives its connection back.
    // Finish it once connMutex_ is free.
    void End(TBatch& batch, bool commit);
    // Runs the follow-ups of a committed batch, then answers its saves.
    void Finish(TBatch& batch, bool committed);

    TJobLock& lock_;
    const TOptions options_;
    TDM* dm_ = nullptr;

    std::mutex connMutex_;  // open_, its connection and statements, and committing_
    std::optional<TBatch> open_;
    // MySQL commits that left the road before they ended; the next batch
    // already works on a connection of its own.
    size_t committing_ = 0;
    std::condition_variable committed_;  // committing_ went down

    std::mutex stateMutex_;  // the outcomes; taken under connMutex_, never around it
    std::condition_variable ended_;
};

}  // namespace vl
