#pragma once

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "server/base/ConnDataClass.h"

namespace vl {

class TDM;

// Runs the capture sweep (server/classes/CaptureSweep.h) on a thread of its
// own: once the database can be used after the start, then every `every`.
// A failed sweep writes event 7835 and is tried again at the next turn.
class TCaptureSweeper {
  public:
    explicit TCaptureSweeper(TDM& dm, std::chrono::seconds every = std::chrono::hours(24));
    // Stops between two reads of the log and waits for the thread.
    ~TCaptureSweeper();
    TCaptureSweeper(const TCaptureSweeper&) = delete;
    TCaptureSweeper& operator=(const TCaptureSweeper&) = delete;

  private:
    void Run();
    bool Stopping();

    TDM& dm_;
    const std::chrono::seconds every_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// VLServer --sweep-captures: one sweep now, however many of the old captures
// no row names (the daily sweep keeps them all when they are over a tenth);
// an empty log still keeps them. Says on out what it removed, on err why it
// could not. Answers the process exit code.
int RunSweepCaptures(const TConnData& settings, const std::string& appPath, std::ostream& out,
                     std::ostream& err);

}  // namespace vl
