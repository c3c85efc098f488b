#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace vl {

// How long a listener waits before its next accept after a shortage: trying
// again at once would fail again at once and spin.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// True for the accept errors that come from a shortage rather than from the
// peer: out of descriptors (EMFILE, ENFILE), buffers (ENOBUFS) or memory (ENOMEM).
bool IsAcceptShortage(int error);

// Episodes of shortage of one listener (or of listeners that report together):
// the first failed accept of an episode writes one event, an accepted
// connection ends the episode once there is room for more. Safe from any
// thread.
class TAcceptShortage {
  public:
    // listener: what is named in the event, e.g. "remote-method".
    TAcceptShortage(int eventId, std::string listener);

    // An accept failed with errno error (IsAcceptShortage).
    void Failed(int error);
    // An accept succeeded.
    void Accepted();

  private:
    const int eventId_;
    const std::string listener_;
    std::atomic<bool> inEpisode_{false};
};

}  // namespace vl
