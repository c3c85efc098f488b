#include "server/job/JobWriter.h"

#include <soci/soci.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/EventLogs.h"
#include "server/base/EventIds.h"
#include "server/data/TableChanges.h"
#include "server/job/JobLock.h"

namespace vl {

TJobWriter::TJobWriter(TJobLock& lock) : TJobWriter(lock, TOptions{}) {}

TJobWriter::TJobWriter(TJobLock& lock, TOptions options) : lock_(lock), options_(options) {}

TJobWriter::~TJobWriter() {
    // Every save waits for its commit, so nothing is open once the sessions
    // are gone; should a batch still be open, its jobs were never answered.
    std::unique_lock conn(connMutex_);
    if (open_) {
        TBatch batch = Detach();
        End(batch, false);
        conn.unlock();
        Finish(batch, false);
    }
}

bool TJobWriter::Read(TDM& dm, const std::function<void(soci::session&)>& reads, bool settle) {
    std::unique_lock conn(connMutex_);
    if (open_) {
        reads(**open_->Lease);
        return false;
    }
    if (settle) {
        committed_.wait(conn, [this] { return committing_ == 0; });
    }
    const bool unsettled = committing_ > 0;
    auto lease = dm.Database().Acquire();
    reads(*lease);
    return unsettled;
}

TJobWriter::TTicket TJobWriter::Write(TDM& dm, const std::function<void(TTransaction&)>& writes) {
    std::unique_lock conn(connMutex_);
    if (!open_) {
        TBatch batch;
        batch.Lease.emplace(dm.Database().Acquire());
        soci::session& s = **batch.Lease;
        try {
            RunMarked(s, [&] {
                if (dm.Kind() == TDBKind::SQLite) {
                    s << "PRAGMA synchronous=NORMAL";
                    s << "BEGIN IMMEDIATE";
                    batch.SyncFile = dm.Database().DatabaseName();
                } else {
                    // Each read sees what is committed when it runs, as outside a
                    // batch, not what was when the batch began.
                    s << "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
                    s.begin();
                }
            });
        } catch (...) {
            batch.Lease->Discard();
            throw;
        }
        dm_ = &dm;
        batch.Deadline = std::chrono::steady_clock::now() + options_.Window;
        open_.emplace(std::move(batch));
    }
    soci::session& s = **open_->Lease;
    bool marked = false;  // this job's savepoint is set: rolling back to it undoes this job only
    try {
        RunMarked(s, [&] { s << "SAVEPOINT vljob"; });
        marked = true;
        TTransaction tx(dm, s);
        {
            TQuietWrites quiet;  // see TableChanges.h
            writes(tx);
        }
        // MySQL's next SAVEPOINT of the name replaces this one, so releasing
        // it would only cost a round trip; SQLite's would nest.
        if (dm.Kind() == TDBKind::SQLite) {
            RunMarked(s, [&] { s << "RELEASE SAVEPOINT vljob"; });
        }
        open_->FollowUps.Merge(tx.TakeFollowUps());
        open_->LogSums.Merge(tx.TakeLogSums());
        ++open_->Jobs;
        return open_->Outcome;
    } catch (...) {
        // The job alone is rolled back. When that fails the whole batch is
        // gone (a lost connection, a deadlock victim): every job of it fails.
        bool intact = false;
        try {
            if (!marked) {
                // On MySQL a savepoint of the name may be left from the job
                // before: rolling back to it would undo that job's writes.
                throw std::runtime_error("no savepoint");
            }
            s << "ROLLBACK TO SAVEPOINT vljob";
            s << "RELEASE SAVEPOINT vljob";
            intact = true;
        } catch (const std::exception&) {
        }
        std::optional<TBatch> ended;
        if (!intact || open_->Jobs == 0) {
            ended.emplace(Detach());
            End(*ended, false);
        }
        conn.unlock();
        if (ended) {
            Finish(*ended, false);
        }
        throw;
    }
}

bool TJobWriter::Wait(const TTicket& ticket) {
    for (;;) {
        std::chrono::steady_clock::time_point deadline;
        {
            std::unique_lock conn(connMutex_);
            if (open_ && open_->Outcome == ticket) {
                // Commit now when no other job is on its way to join.
                if (lock_.Idle() || open_->Jobs >= options_.MaxJobs ||
                    std::chrono::steady_clock::now() >= open_->Deadline) {
                    TBatch batch = Detach();
                    if (batch.SyncFile.empty()) {
                        // MySQL: the next batch takes another connection and
                        // goes on while this commit waits for the disk; rows
                        // it shares wait for this commit's locks.
                        ++committing_;
                        conn.unlock();
                        End(batch, true);
                        conn.lock();
                        --committing_;
                        conn.unlock();
                        committed_.notify_all();
                    } else {
                        // SQLite has one writer: the next batch would wait
                        // for this one anyway.
                        End(batch, true);
                        conn.unlock();
                    }
                    Finish(batch, batch.Outcome->Committed);
                    return ticket->Committed;
                }
                deadline = open_->Deadline;
            } else {
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
        }
        std::unique_lock state(stateMutex_);
        if (ended_.wait_until(state, deadline, [&] { return ticket->Ended; })) {
            return ticket->Committed;
        }
    }
}

TJobWriter::TBatch TJobWriter::Detach() {
    TBatch batch = std::move(*open_);
    open_.reset();
    return batch;
}

void TJobWriter::End(TBatch& batch, bool commit) {
    if (!commit && batch.Jobs > 0) {
        WriteErrorLog(kEvtSave,
                      std::to_string(batch.Jobs) + " saved jobs rolled back with a failed one");
    }
    TDatabase::TLease& lease = *batch.Lease;
    bool committed = false, ended = false;  // ended: the transaction closed cleanly
    try {
        RunMarked(*lease, [&] {
            if (commit) {
                // The print log's totals of all the batch's jobs, one statement.
                TLogSumWriteHold hold =
                    batch.LogSums.Write(*lease, dm_->Kind(), dm_->LogSumMonths());
                lease->commit();
                hold.Committed();
                committed = true;
            } else {
                lease->rollback();
            }
        });
        ended = true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtSave, e.what());
        try {
            lease->rollback();
        } catch (...) {
            // the connection is checked when it goes back to the pool
        }
    }
    if (!batch.SyncFile.empty()) {
        try {
            *lease << "PRAGMA synchronous=FULL";
        } catch (const std::exception&) {
            lease.Discard();  // it must not serve others without full commits
        }
    }
    if (!ended) {
        lease.Discard();
    }
    batch.Lease.reset();
    batch.Outcome->Committed = committed;
}

void TJobWriter::Finish(TBatch& batch, bool committed) {
    // SQLite batches commit without waiting for the disk, so the next job need
    // not wait for it either; this then makes them durable.
    if (committed && !batch.SyncFile.empty()) {
        if (int error = SyncWriteAheadLog(batch.SyncFile); error != 0) {
            WriteErrorLog(kEvtSave, "the database log could not be written to disk: " +
                                        std::string(std::strerror(error)));
            committed = false;
            batch.Outcome->Committed = false;
        }
    }
    {
        std::lock_guard state(stateMutex_);
        batch.Outcome->Ended = true;
    }
    ended_.notify_all();
    // Files and messages only for what was committed. A snapshot of some
    // thousand printers takes long to write: its own writer does that, and no
    // job waits for it.
    if (committed && dm_ != nullptr) {
        batch.FollowUps.Run(*dm_, false);
    }
}

}  // namespace vl
