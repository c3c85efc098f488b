#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vl {

// The job lock: one job at a time goes from its check to its save. It belongs
// to a connection, not a thread, so waiting for it holds no thread: a waiter
// is called back when its turn comes. The owner's second acquire does not
// count twice; only the owner releases it; a lock held past its lease (an
// agent that never saves) is taken back.
class TJobLock {
  public:
    // expired runs (on the watchdog's thread, the lock free) with the owner
    // whose lease ran out.
    explicit TJobLock(std::chrono::milliseconds lease = std::chrono::seconds(30),
                      std::function<void(const std::string& owner)> expired = {});
    ~TJobLock();
    TJobLock(const TJobLock&) = delete;
    TJobLock& operator=(const TJobLock&) = delete;

    // granted runs once the owner holds the lock: at once (on this thread) when
    // it is free or already the owner's, else later on the releasing thread.
    void Acquire(const std::string& owner, std::function<void()> granted);
    // False when the owner does not hold it.
    bool Release(const std::string& owner);
    // Forgets a waiter that went away, or releases what it holds.
    void Abandon(const std::string& owner);
    bool HeldBy(const std::string& owner) const;
    // Nobody holds it and nobody waits for it.
    bool Idle() const;

  private:
    void GrantNextLocked(std::unique_lock<std::mutex>& lock);
    void Watch();

    const std::chrono::milliseconds lease_;
    const std::function<void(const std::string&)> expired_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string owner_;
    std::chrono::steady_clock::time_point deadline_;
    std::deque<std::pair<std::string, std::function<void()>>> waiters_;
    bool stopping_ = false;
    std::thread watchdog_;
};

// Writes the event of a lease that ran out (the job road's lock).
void LogJobLeaseExpired(const std::string& owner);

}  // namespace vl
