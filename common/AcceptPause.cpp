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

// One descriptor held back for the event line: when the process is out of
// descriptors, the log file could not be opened otherwise.
std::mutex reserveMutex;
int reserve = -1;

void TakeReserve() {
    if (reserve < 0) {
        reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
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
    if (reserve >= 0) {
        ::close(reserve);
        reserve = -1;
    }
    WriteErrorLog(eventId_, text);
    TakeReserve();
}

void TAcceptShortage::Accepted() {
    if (inEpisode_.load(std::memory_order_relaxed) && inEpisode_.exchange(false)) {
        std::lock_guard lock(reserveMutex);
        TakeReserve();  // lost to another thread while the line was written
    }
}

}  // namespace vl
