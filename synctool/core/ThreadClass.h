#pragma once

#include <thread>

namespace vl::sync {

class TGlobalVar;

// One worker: runs its routine on a thread of its own and, as its very last
// act, posts the finish message or exactly one 2024 with the run's error. A
// worker asked to stop ends between items and posts nothing.
class TSyncThread {
  public:
    using TWork = bool (TGlobalVar::*)();

    TSyncThread(TGlobalVar& gv, TWork work, int finishId);
    // Asks the worker to stop and waits for it.
    ~TSyncThread();
    TSyncThread(const TSyncThread&) = delete;
    TSyncThread& operator=(const TSyncThread&) = delete;

    void Terminate();
    void WaitFor();

  private:
    void Execute();

    TGlobalVar& gv_;
    TWork work_;
    int finishId_;
    std::thread thread_;
};

}  // namespace vl::sync
