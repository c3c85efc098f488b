#include "server/host/CaptureSweeper.h"

#include <exception>
#include <string>

#include "common/EventLogs.h"
#include "server/base/EventIds.h"
#include "server/classes/CaptureSweep.h"
#include "server/data/DataModule.h"

namespace vl {

namespace {
// How often a database that is not usable yet is looked at again.
constexpr std::chrono::seconds kWaitForDatabase{5};
}  // namespace

TCaptureSweeper::TCaptureSweeper(TDM& dm, std::chrono::seconds every)
    : dm_(dm), every_(every), thread_([this] { Run(); }) {}

TCaptureSweeper::~TCaptureSweeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool TCaptureSweeper::Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void TCaptureSweeper::Run() {
    std::unique_lock lock(mutex_);
    // Never before the database is open with its tables: without the log
    // every capture would look unnamed.
    while (!dm_.StartProblem().empty()) {
        if (wake_.wait_for(lock, kWaitForDatabase, [this] { return stopping_; })) {
            return;
        }
    }
    do {
        lock.unlock();
        try {
            SweepCaptures(dm_, kCaptureSweepAge, [this] { return Stopping(); });
        } catch (const std::exception& e) {
            WriteErrorLog(kEvtCaptureSweep,
                          std::string("The sweep of unnamed capture files failed: ") + e.what());
        }
        lock.lock();
    } while (!wake_.wait_for(lock, every_, [this] { return stopping_; }));
}

}  // namespace vl
