/*
 * Runs a page's long work on a pool of worker threads and hands its result back to the page's own
 * requests. Start makes a shared TRun and submits a task to the session's TWorkPool. The worker
 * runs the body, then stores its apply step or error under the run's mutex and signals Ended. Poll
 * or Finish, called on a request thread, takes the run out of run_ and applies the step or
 * rethrows the error there. Cancel detaches the run, so a worker that ends later drops what it
 * made; TWorkProgress carries the cancel flag, row count and abort hook between the two threads.
 */
#include "webconsole/toolkit/LongWork.h"

namespace vl {

// A limit of zero would make Submit never start a thread and leave every task queued, so it is
// raised to one.
TWorkPool::TWorkPool(size_t maxThreads) : max_(maxThreads == 0 ? 1 : maxThreads) {}

TWorkPool::~TWorkPool() {
    // Queued tasks are dropped and the workers joined, so no Loop is still running when the pool's
    // members are destroyed.
    Stop();
}

void TWorkPool::Submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // After Stop a task is discarded without running.
    if (stopping_) {
        return;
    }
    tasks_.push_back(std::move(task));
    // An idle worker that was woken counts as idle until it takes its task:
    // work beyond those idle ones needs a worker of its own, or works started
    // together (the home page's four charts) would run one after another.
    if (tasks_.size() > idle_ && threads_.size() < max_) {
        // Worked case, max 4 and no threads yet: four quick Submits see idle_ 0 and queue sizes 1
        // to 4, so four threads are made; a fifth only notifies and waits in the deque.
        threads_.emplace_back([this] { Loop(); });
    } else {
        wake_.notify_one();
    }
}

void TWorkPool::Stop() {
    // Threads and tasks are swapped out under the lock and joined outside it, because each worker
    // must retake mutex_ to see stopping_ and return; the dropped tasks are destroyed only after
    // the joins.
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    // Each join waits for that worker's current task to end.
    for (std::thread& t : threads) {
        t.join();
    }
}

void TWorkPool::Loop() {
    // mutex_ is held at all times except while a task runs; idle_ counts the workers parked in
    // wait, which is what Submit compares the queue length with.
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        // stopping_ is checked before the queue, but Stop has already emptied the queue, so no
        // task is taken after Stop.
        if (stopping_) {
            return;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what it held goes before the next one starts
        lock.lock();
    }
}

// If Abort came first, the new hook is called at once, so a body that registers its hook late is
// still cut off. Passing null clears the hook.
void TWorkProgress::OnAbort(std::function<void()> abort) {
    std::lock_guard lock(abortMutex_);
    abort_ = std::move(abort);
    if (aborted_ && abort_) {
        abort_();
    }
}

// aborted_ stays set so that a hook registered afterwards still fires. The hook runs under
// abortMutex_, so it cannot be replaced or cleared while it runs.
void TWorkProgress::Abort() {
    std::lock_guard lock(abortMutex_);
    aborted_ = true;
    if (abort_) {
        abort_();
    }
}

// Shared by the page through run_ and by the worker's lambda. State, Apply and Error are read and
// written only under Mutex; Progress uses its own atomics and lock.
struct TLongWork::TRun {
    std::mutex Mutex;
    std::condition_variable Ended;
    TWorkState State = TWorkState::Waiting;
    TWorkProgress Progress;
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    TApply Apply;
    std::exception_ptr Error;
};

// A pool given by SetPool is used as it is; otherwise one with four workers is made on first use.
TWorkPool& TSessionWorks::Pool() {
    if (!pool_) {
        pool_ = std::make_shared<TWorkPool>(4);
    }
    return *pool_;
}

void TSessionWorks::StopAll(bool abort) {
    // Cancel clears each work's run_ but never touches works_, so this loop's iteration stays
    // valid.
    for (TLongWork* work : works_) {
        work->Cancel(abort);
    }
}

TLongWork::TLongWork(TSessionWorks& works) : works_(works) {
    // Registering lets StopAll reach this work. The destructor removes it again.
    works_.works_.push_back(this);
}

TLongWork::~TLongWork() {
    Cancel();
    std::erase(works_.works_, this);
    // Clearing Holder keeps WaitForConnection from calling Cancel on a destroyed work.
    if (works_.Holder == this) {
        works_.Holder = nullptr;
    }
}

void TLongWork::Start(std::string what, TBody body, size_t rows, bool sent) {
    // Any earlier run is detached first, so its result is dropped and run_ names only the newest
    // run.
    Cancel();
    auto run = std::make_shared<TRun>();
    run->Progress.AddRows(rows);
    run_ = run;
    what_ = std::move(what);
    // The lambda holds its own reference to the run, so the run outlives Cancel, or this object,
    // until the worker ends.
    works_.Pool().Submit([run, body = std::move(body), sent]() mutable {
        {
            std::lock_guard lock(run->Mutex);
            if (run->Progress.Cancelled() && !sent) {
                return;
            }
            run->State = TWorkState::Running;
        }
        // The body runs without the run's lock, so State, Cancel and Poll on the page are not
        // blocked meanwhile. An exception is kept for Poll to rethrow.
        TApply apply;
        std::exception_ptr error;
        try {
            apply = body(run->Progress);
        } catch (...) {
            error = std::current_exception();
        }
        // What the body held (a connection) is let go before the page hears
        // of the end, so the page's next request finds it free; an abort
        // from now on has nothing to cut.
        run->Progress.OnAbort(nullptr);
        body = nullptr;
        std::unique_lock lock(run->Mutex);
        // Cancel sets the flag before it takes Mutex and clears Apply and Error under it. So the
        // result is either stored before that clearing and then wiped, or not stored at all.
        if (run->Progress.Cancelled()) {
            lock.unlock();
            return;  // dropped: the result is destroyed here, never applied
        }
        run->Apply = std::move(apply);
        run->Error = error;
        run->State = error ? TWorkState::Failed : TWorkState::Done;
        // Wakes a Finish that is waiting on Ended.
        run->Ended.notify_all();
    });
}

void TLongWork::Cancel(bool abort) {
    // Moving run_ out makes Running false and State Idle at once, even while the worker still
    // runs.
    if (!run_) {
        return;
    }
    // The worker keeps its own reference until it ends.
    const std::shared_ptr<TRun> run = std::move(run_);
    // The flag is set directly through friendship; the worker reads it before it starts the body
    // and again after the body ends.
    run->Progress.cancelled_ = true;
    if (abort) {
        run->Progress.Abort();
    }
    std::lock_guard lock(run->Mutex);
    run->Apply = nullptr;
    run->Error = nullptr;
}

TWorkState TLongWork::State() const {
    if (!run_) {
        return TWorkState::Idle;
    }
    std::lock_guard lock(run_->Mutex);
    return run_->State;
}

bool TLongWork::Running() const {
    return run_ != nullptr;
}

// The run is taken out of run_ before the step runs or the error is raised. Each result is
// therefore used once, and a step that throws still leaves the work idle.
bool TLongWork::Poll() {
    if (!run_) {
        return false;
    }
    {
        std::lock_guard lock(run_->Mutex);
        if (run_->State == TWorkState::Waiting || run_->State == TWorkState::Running) {
            return true;
        }
    }
    std::shared_ptr<TRun> run = std::move(run_);
    if (run->Error) {
        std::rethrow_exception(run->Error);
    }
    if (run->Apply) {
        run->Apply();
    }
    return false;
}

bool TLongWork::Finish(std::chrono::milliseconds wait) {
    if (!run_) {
        return true;
    }
    {
        std::unique_lock lock(run_->Mutex);
        // Returns early when the worker signals Ended, otherwise after wait. Finish with zero
        // milliseconds is a check that does not block.
        run_->Ended.wait_for(lock, wait, [this] {
            return run_->State != TWorkState::Waiting && run_->State != TWorkState::Running;
        });
    }
    // Poll returns false once the run has been applied or raised, so Finish answers true.
    return !Poll();
}

size_t TLongWork::Rows() const {
    return run_ ? run_->Progress.Rows() : 0;
}

// Counts from when Start made the run, so the time spent waiting for a free worker is included.
long long TLongWork::Seconds() const {
    if (!run_) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            run_->Start)
        .count();
}

std::string TLongWork::Text() const {
    if (!run_) {
        return {};
    }
    const std::string seconds = std::to_string(Seconds()) + " 秒";
    const size_t rows = Rows();
    // With no rows counted, the count part is left out of the line.
    if (rows == 0) {
        return what_ + "…… " + seconds;
    }
    return what_ + "…… " + CountWord + " " + std::to_string(rows) + " 行，" + seconds;
}

TIWWorkProgress::TIWWorkProgress(std::string name, TSessionWorks& works)
    : TIWControl(std::move(name)), Work(works) {
    CssClass = "vl-progress";
    // The script's timed poll arrives as a click, so Poll and the apply step run on the request
    // thread.
    OnClick = [this](const std::string&) { Work.Poll(); };
}

void TIWWorkProgress::RenderAttrs(THtml& html) const {
    // Hidden when no run is left. With Interval at zero or below, the line shows but gets no timer
    // attribute.
    if (!Work.Running()) {
        html.Flag("hidden");
    } else if (Interval > 0) {
        html.Attr("data-vl-timer", std::to_string(Interval));
        html.Attr("role", "status");
    }
}

void TIWWorkProgress::RenderContent(THtml& html) const {
    html.Text(Work.Text());
}

}  // namespace vl
