#pragma once

namespace vl {

// What the service starts and stops: the remote-method server and its TCP
// transport.
class TRemoteMethodHost {
  public:
    virtual ~TRemoteMethodHost() = default;
    virtual void Start(int port) = 0;  // listens from here on; throws when it cannot
    virtual void Stop() = 0;           // stops listening and closes open connections
};

}  // namespace vl
