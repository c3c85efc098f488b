/*
 * Implements the connection-keyed job lock. Acquire either grants the lock at once or queues the
 * owner with its callback. Release and Abandon hand the lock to the front of the queue through
 * GrantNextLocked. A watchdog thread sleeps until the holder's deadline and takes the lock back if
 * no grant or renewal has moved that deadline. All state sits under one mutex, and every callback
 * runs with that mutex unlocked.
 */
#include "server/job/JobLock.h"

#include "common/EventLogs.h"
#include "server/base/EventIds.h"

namespace vl {

// watchdog_ is declared last, so the thread starts only after the mutex, the condition variable
// and the other members exist.
TJobLock::TJobLock(std::chrono::milliseconds lease,
                   std::function<void(const std::string& owner)> expired)
    : lease_(lease), expired_(std::move(expired)), watchdog_([this] { Watch(); }) {}

TJobLock::~TJobLock() {
    {
        // stopping_ is set under the mutex so Watch cannot miss the wakeup between its test and
        // its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
}

void TJobLock::Acquire(const std::string& owner, std::function<void()> granted) {
    std::unique_lock lock(mutex_);
    if (owner_.empty() || owner_ == owner) {
        // The watchdog sleeps without a deadline only while the lock is free.
        const bool wakeWatchdog = owner_.empty();
        owner_ = owner;
        // A repeat Acquire by the holder renews the lease, and the new deadline makes a pending
        // watchdog timeout stale.
        deadline_ = std::chrono::steady_clock::now() + lease_;
        lock.unlock();
        if (wakeWatchdog) {
            changed_.notify_all();
        }
        granted();
        return;
    }
    // Waiters are served first in, first out.
    waiters_.emplace_back(owner, std::move(granted));
}

void TJobLock::GrantNextLocked(std::unique_lock<std::mutex>& lock) {
    owner_.clear();
    if (waiters_.empty()) {
        return;
    }
    auto [next, granted] = std::move(waiters_.front());
    waiters_.pop_front();
    owner_ = next;
    // The watchdog wakes at the old deadline, which is earlier, and sees the new one.
    deadline_ = std::chrono::steady_clock::now() + lease_;
    // The mutex is unlocked around granted so the callback can call Acquire or Release without
    // deadlock, and relocked because the caller's lock expects it held.
    lock.unlock();
    granted();
    lock.lock();
}

bool TJobLock::Release(const std::string& owner) {
    std::unique_lock lock(mutex_);
    if (owner_ != owner || owner.empty()) {
        return false;
    }
    GrantNextLocked(lock);
    return true;
}

void TJobLock::Abandon(const std::string& owner) {
    std::unique_lock lock(mutex_);
    std::erase_if(waiters_, [&](const auto& w) { return w.first == owner; });
    if (owner_ == owner && !owner.empty()) {
        GrantNextLocked(lock);
    }
}

bool TJobLock::HeldBy(const std::string& owner) const {
    std::lock_guard lock(mutex_);
    return !owner.empty() && owner_ == owner;
}

bool TJobLock::Idle() const {
    std::lock_guard lock(mutex_);
    return owner_.empty() && waiters_.empty();
}

void TJobLock::Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (owner_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto deadline = deadline_;
        // Every grant or renewal changes deadline_, so a timeout counts only if the deadline it
        // waited for is still current; a spurious or notified wakeup just loops and reads the
        // deadline again.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !owner_.empty() &&
            deadline_ == deadline) {
            const std::string owner = owner_;
            GrantNextLocked(lock);  // the lease ran out
            if (expired_) {
                lock.unlock();
                expired_(owner);
                lock.lock();
            }
        }
    }
}

void LogJobLeaseExpired(const std::string& owner) {
    WriteErrorLog(kEvtJobLease, "The job lock of connection " + owner + " was taken back after " +
                                    "its lease ran out; that job's Save will be refused");
}

}  // namespace vl
