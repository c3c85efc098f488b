#pragma once

// Long work: what a page starts that may take longer than a request should
// (reading a large result, a report). It runs on a worker of the console's
// pool, never on a request thread; the page shows its progress line and the
// script polls it, so the session's other events are answered meanwhile.
//
// The worker never touches the page. Its body answers a step that applies
// the result, and only the page's own request runs that step (Poll), so a
// page needs no lock. A new run, a page switch or the session's end stops the
// run and drops its result: a dropped run's step is destroyed, never run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webconsole/toolkit/IWControls.h"

namespace vl {

// A fixed set of worker threads, made as work arrives up to the limit; work
// beyond it waits in order. Stop (or destruction) drops what waits and joins
// the threads after their current work.
class TWorkPool {
  public:
    explicit TWorkPool(size_t maxThreads);
    ~TWorkPool();
    TWorkPool(const TWorkPool&) = delete;
    TWorkPool& operator=(const TWorkPool&) = delete;

    void Submit(std::function<void()> task);
    void Stop();

  private:
    void Loop();

    const size_t max_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

// What the worker sees of its run: whether it was stopped, and the count it
// reports for the progress line. Shared by the worker and the page.
class TWorkProgress {
  public:
    void AddRows(size_t n) { rows_ += n; }
    size_t Rows() const { return rows_; }
    // The page stopped the run: the body should end soon; what it answers is
    // dropped.
    bool Cancelled() const { return cancelled_; }
    // Called (from another thread) when the session ends while the body
    // waits on the network: it makes that wait end at once (a connection's
    // Abort). Replaces an earlier one.
    void OnAbort(std::function<void()> abort);

  private:
    friend class TLongWork;
    void Abort();

    std::atomic<size_t> rows_{0};
    std::atomic<bool> cancelled_{false};
    std::mutex abortMutex_;
    std::function<void()> abort_;
    bool aborted_ = false;
};

// The states of a run, as the page sees them.
enum class TWorkState {
    Idle,     // none started, or the last one applied or dropped
    Waiting,  // started, no worker free yet
    Running,
    Done,    // ended; its result is applied at the page's next Poll
    Failed,  // ended with an error; the next Poll raises it
};

class TLongWork;

// A session's long works and the pool they run on; the session owns it and
// stops them at a page switch and at its end. Used by its requests only.
class TSessionWorks {
  public:
    TSessionWorks() = default;
    TSessionWorks(const TSessionWorks&) = delete;
    TSessionWorks& operator=(const TSessionWorks&) = delete;

    // The console's pool, or one of the session's own (four workers) when
    // none was given.
    TWorkPool& Pool();
    void SetPool(std::shared_ptr<TWorkPool> pool) { pool_ = std::move(pool); }
    // Stops every run (abort: also a call waiting for the server).
    void StopAll(bool abort);
    // The work whose run holds the session's connection; null when gone.
    TLongWork* Holder = nullptr;

  private:
    friend class TLongWork;
    std::vector<TLongWork*> works_;
    std::shared_ptr<TWorkPool> pool_;
};

// One page's long work: at most one run at a time. Made and used by the
// page's requests only; the session stops it at a page switch and at its end.
class TLongWork {
  public:
    using TApply = std::function<void()>;
    // Runs on a worker; answers the step that applies its result on the page
    // (empty: nothing to apply). It must not touch the page or the session:
    // it gets what it needs when it is made (a connection hold or lease).
    using TBody = std::function<TApply(TWorkProgress&)>;

    explicit TLongWork(TSessionWorks& works);
    ~TLongWork();
    TLongWork(const TLongWork&) = delete;
    TLongWork& operator=(const TLongWork&) = delete;

    // Stops and drops a run still going, then starts this one. what names
    // it on the progress line ("正在读取", "正在统计"); rows counts from
    // those the page already holds. sent: the body is a change the user
    // confirmed, so it runs even when the run is dropped before a worker took
    // it (only its step is dropped); otherwise a dropped run never starts.
    void Start(std::string what, TBody body, size_t rows = 0, bool sent = false);
    // Stops the run and drops its result. abort: also ends a wait on the
    // network at once (the session ends).
    void Cancel(bool abort = false);

    TWorkState State() const;
    // Started and neither applied nor dropped.
    bool Running() const;
    // On the page's request: a finished run's result is applied (once), a
    // failed run's error raised (once). Answers whether a run still goes.
    bool Poll();
    // Waits up to wait for the run to end, then Poll(). Answers true when no
    // run is left.
    bool Finish(std::chrono::milliseconds wait);

    // The progress of the current run (0 when none).
    size_t Rows() const;
    long long Seconds() const;
    // "正在读取…… 已读 12000 行，3 秒" (empty when none runs).
    std::string Text() const;
    // What the count of the line says was done with the rows.
    std::string CountWord = "已读";

  private:
    struct TRun;
    TSessionWorks& works_;
    std::shared_ptr<TRun> run_;
    std::string what_;
};

// A page's progress line: shown while its work runs, and polled by the
// script every Interval ms meanwhile; each poll applies a finished run's
// result (Poll) and shows the page again with the new count.
class TIWWorkProgress : public TIWControl {
  public:
    TIWWorkProgress(std::string name, TSessionWorks& works);

    TLongWork Work;
    int Interval = 1000;

  protected:
    const char* Tag() const override { return "div"; }
    bool WholeClickable() const override { return false; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

}  // namespace vl
