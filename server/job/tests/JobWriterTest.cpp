/*
 * Checks how TJobWriter groups the writes of several jobs into one database transaction and
 * commit, on each database kind the suite is instantiated with. A TJobLock held under the name
 * "agent" makes the writer keep a commit open for more jobs. Write runs a job's writes on the
 * shared transaction and rethrows the job's failure. Wait blocks until the commit holding that job
 * ends and, as these tests expect, answers whether its writes were committed. Read runs a query on
 * the writer's own connection, while Committed looks through a different connection of the pool.
 */
#include "server/job/JobWriter.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <future>
#include <thread>
#include <utility>

#include "server/data/DBValues.h"
#include "server/job/JobLock.h"
#include "server/testsupport/DatabaseFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

class JobWriterTest : public test::DatabaseTest {
  protected:
    // A job's writes: one file type row named after the job.
    std::function<void(TTransaction&)> Job(const std::string& name, bool fails = false) {
        // The name and flag are captured by value because the returned function runs after Job has
        // returned; the insert comes before the throw, so a failing job has written a row that
        // must not survive.
        return [name, fails](TTransaction& tx) {
            tx.Insert("FileTypes", {{"FileTypeID", name}, {"FileTypeName", name}});
            if (fails) {
                throw std::runtime_error("step failed");
            }
        };
    }
    // Seen by a connection of its own: committed.
    bool Committed(const std::string& name) {
        // A connection of the pool other than the writer's, so rows the writer saved but has not
        // committed are not visible here.
        auto s = DM().Database().Acquire();
        TBinder b(DM().Kind());
        return !Query(*s, "SELECT FileTypeID FROM FileTypes WHERE FileTypeID = " + b.Add(name), b,
                      {TFieldType::Text})
                    .empty();
    }
};

// With MaxJobs 3, the jobs A, C and D fill the commit: B's failure removes only its own row and
// does not count toward the three, so the third successful Write (D) is the one that ends the
// commit.
TEST_P(JobWriterTest, JobsOfOneCommitSucceedOrFailOnTheirOwn) {
    TJobLock lock;
    TJobWriter writer(lock, {.Window = 60s, .MaxJobs = 3});
    lock.Acquire("agent", [] {});  // another job is on its way: the commit waits

    auto a = writer.Write(DM(), Job("A"));
    EXPECT_THROW(writer.Write(DM(), Job("B", true)), std::runtime_error);
    auto c = writer.Write(DM(), Job("C"));
    bool seen = false;
    writer.Read(DM(), [&](soci::session& s) {
        TBinder b(DM().Kind());
        seen = !Query(s, "SELECT FileTypeID FROM FileTypes WHERE FileTypeID = " + b.Add("C"), b,
                      {TFieldType::Text})
                    .empty();
    });
    EXPECT_TRUE(seen) << "the road reads its own saves before they are committed";
    EXPECT_FALSE(Committed("A"));

    // Wait on A must still be blocked after 200 ms, which shows A was not committed on its own
    // while the commit stayed open.
    auto answerA = std::async(std::launch::async, [&] { return writer.Wait(a); });
    EXPECT_EQ(answerA.wait_for(200ms), std::future_status::timeout);

    auto d = writer.Write(DM(), Job("D"));  // the third job fills the commit
    EXPECT_TRUE(writer.Wait(d));
    EXPECT_TRUE(answerA.get());
    EXPECT_TRUE(writer.Wait(c));
    for (const char* name : {"A", "C", "D"}) {
        EXPECT_TRUE(Committed(name)) << name;
    }
    EXPECT_FALSE(Committed("B"));
}

// A job that rolls back the shared transaction itself ends the whole commit: A, saved earlier in
// it, is answered false and never becomes visible.
TEST_P(JobWriterTest, ABrokenCommitFailsEveryJobOfIt) {
    TJobLock lock;
    TJobWriter writer(lock, {.Window = 60s, .MaxJobs = 16});
    lock.Acquire("agent", [] {});
    auto a = writer.Write(DM(), Job("A"));
    // A job whose failure took the whole transaction with it (as a lost
    // connection or a deadlock does).
    EXPECT_THROW(writer.Write(DM(),
                              [](TTransaction& tx) {
                                  tx.Session() << "ROLLBACK";
                                  throw std::runtime_error("gone");
                              }),
                 std::runtime_error);
    EXPECT_FALSE(writer.Wait(a));
    EXPECT_FALSE(Committed("A"));
    // The writer logs how many saved jobs the failed one took down with it; here only A.
    EXPECT_NE(Log().find("1 saved jobs rolled back with a failed one"), std::string::npos);

    // The next job starts afresh.
    lock.Release("agent");
    // With the lock released nobody waits, so E is committed on its own and Wait answers true.
    EXPECT_TRUE(writer.Wait(writer.Write(DM(), Job("E"))));
    EXPECT_TRUE(Committed("E"));
}

// No one holds the lock, so the commit happens at once; it runs on another thread so that a hang
// shows up as a timeout after test::kPatience.
TEST_P(JobWriterTest, WithNobodyWaitingTheCommitIsAtOnceAndFull) {
    TJobLock lock;
    TJobWriter writer(lock, {.Window = 60s, .MaxJobs = 16});
    auto answer =
        std::async(std::launch::async, [&] { return writer.Wait(writer.Write(DM(), Job("A"))); });
    ASSERT_EQ(answer.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(Committed("A"));
    if (DM().Kind() == TDBKind::SQLite) {
        // The connection lent to the road serves others with full commits again.
        auto s = DM().Database().Acquire();
        int level = -1;
        *s << "PRAGMA synchronous", soci::into(level);
        // SQLite's synchronous level 2 is FULL: once the connection the writer used is back in the
        // pool, it must be at that level.
        EXPECT_EQ(level, 2);
    }
}

// The lock is held for the whole test, so only the 100 ms window can end the commit, and A must
// still be committed within test::kPatience.
TEST_P(JobWriterTest, ACommitWaitsForMoreJobsNoLongerThanItsWindow) {
    TJobLock lock;
    TJobWriter writer(lock, {.Window = 100ms, .MaxJobs = 16});
    lock.Acquire("agent", [] {});  // the next job never comes
    auto a = writer.Write(DM(), Job("A"));
    auto answer = std::async(std::launch::async, [&] { return writer.Wait(a); });
    ASSERT_EQ(answer.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(Committed("A"));
}

// MySQL: a commit waiting for the disk holds up neither the next job's
// writes nor its reads; a read that must see what the commit adds (a new
// user or printer) waits for it. A global read lock stands for a slow disk.
TEST_P(JobWriterTest, AMySQLCommitLeavesTheRoadWhileItEnds) {
    if (DM().Kind() != TDBKind::MySQL) {
        GTEST_SKIP() << "SQLite has one writer: its commit stays on the road";
    }
    TJobLock lock;
    TJobWriter writer(lock, {.Window = 60s, .MaxJobs = 16});
    auto a = writer.Write(DM(), Job("A"));
    // FLUSH TABLES WITH READ LOCK on a separate connection keeps A's commit from finishing, so
    // Wait on A stays blocked until UNLOCK TABLES.
    auto blocker = DM().Database().Acquire();
    *blocker << "FLUSH TABLES WITH READ LOCK";
    auto answer = std::async(std::launch::async, [&] { return writer.Wait(a); });

    // Read answers whether a commit before it is still unfinished; with settle true it first waits
    // for that commit, so its query can see A.
    auto reads = [&](bool settle) {
        bool seen = false;
        bool unsettled = writer.Read(
            DM(),
            [&](soci::session& s) {
                TBinder b(DM().Kind());
                seen = !Query(s, "SELECT FileTypeID FROM FileTypes WHERE FileTypeID = 'A'", b,
                              {TFieldType::Text})
                            .empty();
            },
            settle);
        return std::pair{unsettled, seen};
    };
    // Polls up to 300 times, 10 ms apart, for a read that runs while the commit is still stuck,
    // which shows the commit no longer holds up the road.
    auto leaves = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; ++i) {
            if (reads(false).first)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    });
    // The lock is released before failing; otherwise the blocked commit and the threads waiting on
    // it would outlive the test.
    if (leaves.wait_for(test::kPatience) != std::future_status::ready || !leaves.get()) {
        *blocker << "UNLOCK TABLES";
        FAIL() << "the commit held up the road";
    }
    // A read that does not settle sees nothing of A, which is not committed yet.
    EXPECT_FALSE(reads(false).second);
    auto settled = std::async(std::launch::async, [&] { return reads(true); });
    // A settling read has to wait as long as the commit does.
    EXPECT_EQ(settled.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

    *blocker << "UNLOCK TABLES";
    ASSERT_EQ(settled.wait_for(test::kPatience), std::future_status::ready);
    // After the unlock, the settled read finds no commit unfinished (false) and sees A (true).
    EXPECT_EQ(settled.get(), std::pair(false, true));
    ASSERT_EQ(answer.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobWriterTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
