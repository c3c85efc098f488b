/*
 * Tests the job lock alone, without a database: one owner at a time, a queue of waiters whose
 * callbacks run when their turn comes, a lease that hands the lock on when it runs out, and an
 * optional callback that reports an expired owner.
 */
#include "server/job/JobLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/tests/TestSupport.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

TEST(JobLockTest, OwnerReentersWaitersFollowInTurn) {
    TJobLock lock(10s);
    std::vector<std::string> granted;
    lock.Acquire("A", [&] { granted.push_back("A"); });
    lock.Acquire("A", [&] { granted.push_back("A again"); });  // no second count
    lock.Acquire("B", [&] { granted.push_back("B"); });
    lock.Acquire("C", [&] { granted.push_back("C"); });
    EXPECT_EQ(granted, (std::vector<std::string>{"A", "A again"}));
    EXPECT_FALSE(lock.Release("B"));  // only the owner releases
    EXPECT_TRUE(lock.Release("A"));
    EXPECT_EQ(granted.back(), "B");
    EXPECT_TRUE(lock.HeldBy("B"));
    // Abandoning a waiter takes it out of the queue, so B's release leaves the lock with no owner
    // and C's callback never runs.
    lock.Abandon("C");  // a waiter that went away
    EXPECT_TRUE(lock.Release("B"));
    EXPECT_EQ(granted.size(), 3u);
    EXPECT_FALSE(lock.HeldBy("C"));
}

TEST(JobLockTest, ALeaseThatRunsOutPassesTheLockOn) {
    TJobLock lock(200ms);
    std::promise<void> second;
    lock.Acquire("A", [] {});
    lock.Acquire("B", [&] { second.set_value(); });
    // Nobody releases A, so only the 200 ms lease running out can grant B.
    ASSERT_EQ(second.get_future().wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(lock.HeldBy("B"));
    EXPECT_FALSE(lock.Release("A"));
}

TEST(JobLockTest, ALeaseThatRunsOutIsReportedWithItsOwner) {
    std::promise<std::string> expired;
    TJobLock lock(100ms, [&](const std::string& owner) { expired.set_value(owner); });
    lock.Acquire("A", [] {});
    auto owner = expired.get_future();
    ASSERT_EQ(owner.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(owner.get(), "A");
    EXPECT_TRUE(lock.Idle());
    // A released lock is not reported.
    TJobLock quiet(100ms, [](const std::string& owner) { ADD_FAILURE() << owner; });
    quiet.Acquire("B", [] {});
    EXPECT_TRUE(quiet.Release("B"));
    // Three times the 100 ms lease: any report from quiet would have come by now.
    std::this_thread::sleep_for(300ms);
}

TEST(JobLockTest, AbandonedOwnerFreesTheNext) {
    TJobLock lock(10s);
    std::atomic<bool> b{false};
    lock.Acquire("A", [] {});
    lock.Acquire("B", [&] { b = true; });
    lock.Abandon("A");
    EXPECT_TRUE(b);
}

}  // namespace
}  // namespace vl
