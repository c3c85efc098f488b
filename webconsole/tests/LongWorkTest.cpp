// Long work without a server: a run goes off the request thread, its result
// is applied once on the page, and every way of stopping it (cancel, a new
// run, the page gone, a page switch, the session's end) drops the result.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/TestSupport.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/LongWork.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// What a body waits on until the test lets it go.
struct Gate {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Opened = false, Entered = false, Left = false;
    bool SawCancel = false;

    void Open() {
        std::lock_guard lock(Mutex);
        Opened = true;
        Changed.notify_all();
    }
    // Waits for Open or for the run to be stopped.
    void Pass(TWorkProgress& progress) {
        std::unique_lock lock(Mutex);
        Entered = true;
        Changed.notify_all();
        Changed.wait(lock, [&] { return Opened; });
        SawCancel = progress.Cancelled();
    }
    void Leave() {
        std::lock_guard lock(Mutex);
        Left = true;
        Changed.notify_all();
    }
    bool WaitFor(bool Gate::*flag) {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, test::kPatience, [&] { return this->*flag; });
    }
};

class LongWorkTest : public ::testing::Test {
  public:
    LongWorkTest() {
        session_ = std::make_unique<TIWUserSession>(config_, "t", "r");
        auto page = std::make_unique<TIWAppForm>(*session_, "WorkPage");
        progress_ = page->Add<TIWWorkProgress>(nullptr, "WorkProgress", session_->Works);
        session_->Show(std::move(page));
    }

    // A run whose body waits at gate and whose result counts into applied.
    void StartGated(TLongWork& work, const std::shared_ptr<Gate>& gate,
                    const std::shared_ptr<std::atomic<int>>& applied) {
        work.Start("正在读取", [gate, applied](TWorkProgress& p) {
            p.AddRows(1200);
            gate->Pass(p);
            gate->Leave();
            return TLongWork::TApply([applied] { ++*applied; });
        });
        ASSERT_TRUE(gate->WaitFor(&Gate::Entered));
    }

    TConsoleConfig config_;
    std::unique_ptr<TIWUserSession> session_;
    TIWWorkProgress* progress_ = nullptr;
};

TEST_F(LongWorkTest, RunsOnAWorkerShowsProgressAndAppliesOnceOnThePage) {
    auto gate = std::make_shared<Gate>();
    auto applied = std::make_shared<std::atomic<int>>(0);
    std::thread::id worker;
    progress_->Work.Start("正在读取", [&, gate, applied](TWorkProgress& p) {
        worker = std::this_thread::get_id();
        p.AddRows(1200);
        gate->Pass(p);
        return TLongWork::TApply([applied] { ++*applied; });
    });
    ASSERT_TRUE(gate->WaitFor(&Gate::Entered));
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(progress_->Work.State(), TWorkState::Running);
    EXPECT_TRUE(progress_->Work.Poll());  // still running: nothing applied
    EXPECT_EQ(*applied, 0);

    // The progress line the administrator sees, polled by the script.
    const std::string running = session_->ActiveForm()->Render();
    EXPECT_NE(running.find("正在读取…… 已读 1200 行，0 秒"), std::string::npos) << running;
    EXPECT_NE(running.find("data-vl-timer"), std::string::npos);

    gate->Open();
    EXPECT_TRUE(progress_->Work.Finish(test::kPatience));
    EXPECT_EQ(*applied, 1);
    EXPECT_FALSE(progress_->Work.Poll());
    EXPECT_EQ(*applied, 1);
    EXPECT_EQ(progress_->Work.State(), TWorkState::Idle);
    const std::string done = session_->ActiveForm()->Render();
    EXPECT_EQ(done.find("data-vl-timer"), std::string::npos);
    EXPECT_EQ(done.find("已读"), std::string::npos);
}

TEST_F(LongWorkTest, EveryStopDropsTheResult) {
    struct Case {
        const char* Name;
        std::function<void(LongWorkTest&)> Stop;
        bool WorkLives;  // the page (and its work) is still there afterwards
    };
    const Case cases[] = {
        {"cancel", [](LongWorkTest& t) { t.progress_->Work.Cancel(); }, true},
        {"page switch",
         [](LongWorkTest& t) {
             t.session_->Move(
                 [](TIWUserSession& s) { return std::make_unique<TIWAppForm>(s, "OtherPage"); });
         },
         false},
        {"page gone", [](LongWorkTest& t) { t.session_->Show(nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto page = std::make_unique<TIWAppForm>(*session_, "WorkPage");
        progress_ = page->Add<TIWWorkProgress>(nullptr, "WorkProgress", session_->Works);
        session_->Show(std::move(page));
        auto gate = std::make_shared<Gate>();
        auto applied = std::make_shared<std::atomic<int>>(0);
        StartGated(progress_->Work, gate, applied);
        c.Stop(*this);
        gate->Open();
        ASSERT_TRUE(gate->WaitFor(&Gate::Left));
        EXPECT_TRUE(gate->SawCancel);
        if (c.WorkLives) {
            EXPECT_FALSE(progress_->Work.Running());
            EXPECT_TRUE(progress_->Work.Finish(test::kPatience));
        }
        std::this_thread::sleep_for(50ms);  // the worker ends its run
        EXPECT_EQ(*applied, 0);
    }
}

TEST_F(LongWorkTest, ANewRunDropsTheOldOneAndAppliesItsOwn) {
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    auto firstApplied = std::make_shared<std::atomic<int>>(0);
    auto secondApplied = std::make_shared<std::atomic<int>>(0);
    StartGated(progress_->Work, first, firstApplied);
    StartGated(progress_->Work, second, secondApplied);
    // The old run ends after the new one: still dropped.
    second->Open();
    ASSERT_TRUE(second->WaitFor(&Gate::Left));
    first->Open();
    ASSERT_TRUE(first->WaitFor(&Gate::Left));
    EXPECT_TRUE(progress_->Work.Finish(test::kPatience));
    EXPECT_EQ(*firstApplied, 0);
    EXPECT_EQ(*secondApplied, 1);
}

TEST_F(LongWorkTest, AFailedRunRaisesItsErrorOnceOnThePage) {
    progress_->Work.Start(
        "正在统计", [](TWorkProgress&) -> TLongWork::TApply { throw TPageError("报表失败"); });
    EXPECT_THROW(progress_->Work.Finish(test::kPatience), TPageError);
    EXPECT_EQ(progress_->Work.State(), TWorkState::Idle);
    EXPECT_FALSE(progress_->Work.Poll());
}

TEST_F(LongWorkTest, WorkBeyondThePoolWaitsAndAStoppedOneNeverRuns) {
    session_->Works.SetPool(std::make_shared<TWorkPool>(1));
    TLongWork second(session_->Works), third(session_->Works);
    auto gate = std::make_shared<Gate>();
    auto applied = std::make_shared<std::atomic<int>>(0);
    StartGated(progress_->Work, gate, applied);
    std::atomic<bool> secondRan{false};
    second.Start("正在读取", [&](TWorkProgress&) {
        secondRan = true;
        return TLongWork::TApply();
    });
    EXPECT_EQ(second.State(), TWorkState::Waiting);
    second.Cancel();
    third.Start("正在读取", [](TWorkProgress&) { return TLongWork::TApply(); });
    gate->Open();
    // One worker takes them in order: once the third ended, the second's turn
    // has passed.
    EXPECT_TRUE(third.Finish(test::kPatience));
    EXPECT_FALSE(secondRan);
    EXPECT_TRUE(progress_->Work.Finish(test::kPatience));
    EXPECT_EQ(*applied, 1);
}

TEST_F(LongWorkTest, WorksStartedTogetherRunAtOnceBesideAnIdleWorker) {
    // The home page starts its four charts in a row on a pool that already
    // has an idle worker (an earlier run's): each must get a worker of its
    // own, not queue behind the first.
    session_->Works.SetPool(std::make_shared<TWorkPool>(4));
    progress_->Work.Start("正在读取", [](TWorkProgress&) { return TLongWork::TApply(); });
    ASSERT_TRUE(progress_->Work.Finish(test::kPatience));
    std::this_thread::sleep_for(20ms);  // its worker waits idle again

    struct Meeting {
        std::mutex Mutex;
        std::condition_variable Changed;
        int Entered = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    auto met = std::make_shared<std::atomic<int>>(0);
    std::vector<std::unique_ptr<TLongWork>> works;
    for (int i = 0; i < 4; ++i) {
        works.push_back(std::make_unique<TLongWork>(session_->Works));
        works.back()->Start("正在统计", [meeting, met](TWorkProgress&) {
            std::unique_lock lock(meeting->Mutex);
            ++meeting->Entered;
            meeting->Changed.notify_all();
            if (meeting->Changed.wait_for(lock, test::kPatience,
                                          [&] { return meeting->Entered == 4; })) {
                ++*met;
            }
            return TLongWork::TApply();
        });
    }
    for (auto& work : works) {
        EXPECT_TRUE(work->Finish(test::kPatience));
    }
    EXPECT_EQ(*met, 4);
}

TEST_F(LongWorkTest, TheSessionsEndAbortsAWaitAndDropsTheResult) {
    auto gate = std::make_shared<Gate>();
    auto applied = std::make_shared<std::atomic<int>>(0);
    progress_->Work.Start("正在统计", [gate, applied](TWorkProgress& p) {
        // As a connection's Abort ends a call waiting for its answer.
        p.OnAbort([gate] { gate->Open(); });
        gate->Pass(p);
        gate->Leave();
        return TLongWork::TApply([applied] { ++*applied; });
    });
    ASSERT_TRUE(gate->WaitFor(&Gate::Entered));
    const auto start = std::chrono::steady_clock::now();
    session_.reset();  // joins the session's own workers
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(gate->Left);
    EXPECT_TRUE(gate->SawCancel);
    EXPECT_EQ(*applied, 0);
}

TEST_F(LongWorkTest, TheHeldConnectionServesOneThreadAtATime) {
    // A work that honours the stop: a request needing the connection stops
    // it and gets the connection once the work let it go.
    {
        auto hold = session_->HoldConnection(progress_->Work);
        auto applied = std::make_shared<std::atomic<int>>(0);
        progress_->Work.Start("正在读取", [hold, applied](TWorkProgress& p) {
            while (!p.Cancelled()) {
                std::this_thread::sleep_for(5ms);
            }
            return TLongWork::TApply([applied] { ++*applied; });
        });
        hold.reset();
        EXPECT_NO_THROW(session_->Connection());
        EXPECT_FALSE(progress_->Work.Running());
        EXPECT_EQ(*applied, 0);
    }
    // A work stuck in a call (a server that does not answer): the request
    // waits a bounded time, then is told the connection is busy.
    auto gate = std::make_shared<Gate>();
    auto hold = session_->HoldConnection(progress_->Work);
    progress_->Work.Start("正在读取", [hold, gate](TWorkProgress& p) {
        gate->Pass(p);
        gate->Leave();
        return TLongWork::TApply();
    });
    hold.reset();
    ASSERT_TRUE(gate->WaitFor(&Gate::Entered));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(session_->Connection(), TPageError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, TIWUserSession::kBusyWait - 100ms);
    gate->Open();
    ASSERT_TRUE(gate->WaitFor(&Gate::Left));
    EXPECT_NO_THROW(session_->Connection());
}

}  // namespace
}  // namespace vl
