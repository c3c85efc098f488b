#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/DataModule.h"
#include "server/Database.h"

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
        // for the job lock...
        std::chrono::milliseconds Window{10};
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
    void Read(TDM& dm, const std::function<void(soci::session&)>& reads);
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
        std::shared_ptr<TOutcome> Outcome = std::make_shared<TOutcome>();
        size_t Jobs = 0;
        std::chrono::steady_clock::time_point Deadline;
        TFollowUps FollowUps;
        std::string SyncFile;  // SQLite's database file, made durable after the commit
    };

    // With connMutex_ held: commits or rolls back the open batch and gives
    // the connection back. Finish it once connMutex_ is free.
    std::optional<TBatch> TakeBatch(bool commit);
    // Runs the follow-ups of a committed batch, then answers its saves.
    void Finish(TBatch& batch, bool committed);

    TJobLock& lock_;
    const TOptions options_;
    TDM* dm_ = nullptr;

    std::mutex connMutex_;                    // the connection, its statements and open_
    std::optional<TDatabase::TLease> lease_;  // held while a batch is open
    std::optional<TBatch> open_;

    std::mutex stateMutex_;  // the outcomes; taken under connMutex_, never around it
    std::condition_variable ended_;
};

}  // namespace vl
