#pragma once

#include <string>

namespace vl {

// Messages to the server's tray program, which is not part of the system.
inline constexpr int kMsgServiceState = 4079;  // after every service start and stop
inline constexpr int kMsgJobCommitted = 4074;  // after a print job is committed

// The tray program's socket: VLTray.sock in $XDG_RUNTIME_DIR, else in /run/vellumark.
std::string TraySocketPath();

// Sends the message number as a datagram without waiting; when nobody listens
// nothing happens.
void PostTrayMessage(int message);

// The one-byte shared flag "/MapIsVLServiceStart" (VL_SERVICE_FLAG names
// another, for tests) that tells the tray program the service has started or
// stopped. The server only ever writes 1.
class TServiceStartFlag {
  public:
    TServiceStartFlag();  // opens or creates it; without it the flag is skipped
    ~TServiceStartFlag();
    TServiceStartFlag(const TServiceStartFlag&) = delete;
    TServiceStartFlag& operator=(const TServiceStartFlag&) = delete;

    static std::string Name();
    void Write(unsigned char value);

  private:
    int fd_ = -1;
    volatile unsigned char* view_ = nullptr;
};

}  // namespace vl
