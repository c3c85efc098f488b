#include "common/AcceptPause.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/EventLogs.h"

namespace vl {

namespace {

// One descriptor held back for the event line, open on the log itself: when
// the process is out of descriptors the log could not be opened, and one
// freed for it would go to whichever thread asked first (another accept).
std::mutex reserveMutex;
int reserve = -1;

void TakeReserve() {
    if (reserve < 0) {
        reserve = OpenErrorLog();
    }
}

std::string LimitText() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return "unknown";
    }
    return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
}

}  // namespace

bool IsAcceptShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

TAcceptShortage::TAcceptShortage(int eventId, std::string listener)
    : eventId_(eventId), listener_(std::move(listener)) {
    std::lock_guard lock(reserveMutex);
    TakeReserve();
}

void TAcceptShortage::Failed(int error) {
    if (inEpisode_.exchange(true)) {
        return;
    }
    const std::string text = "Accepting " + listener_ +
                             " connections paused: " + std::strerror(error) +
                             " (open files limit " + LimitText() +
                             "); new connections wait in the queue, tried again every " +
                             std::to_string(kAcceptPause.count()) + " ms";
    std::lock_guard lock(reserveMutex);
    if (!(reserve >= 0 && WriteErrorLogTo(reserve, eventId_, text)) &&
        !TryWriteErrorLog(eventId_, text)) {
        // Neither: the next failure of the episode tries again.
        inEpisode_ = false;
    }
    TakeReserve();
}

void TAcceptShortage::Accepted() {
    if (!inEpisode_.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard lock(reserveMutex);
    TakeReserve();  // lost to another thread while a line was written
    // The episode ends when there is room again, not when a descriptor that
    // was free for a moment has been taken at once.
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
    }
    if (reserve >= 0 && probe >= 0) {
        inEpisode_ = false;
    }
}

}  // namespace vl
