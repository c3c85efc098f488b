#pragma once

namespace vl {

// What the service starts and stops: the remote-method server and its TCP
// transport.
class TRemoteMethodHost {
  public:
    virtual ~TRemoteMethodHost() = default;
    // Binds the port and listens, before anything else of the process is set
    // up, so that a taken port stops the start at once; connections wait in the
    // queue until Start. Throws when it cannot.
    virtual void Listen(int /*port*/) {}
    virtual void Start(
        int port) = 0;        // listens (unless Listen did) and serves; throws when it cannot
    virtual void Stop() = 0;  // stops listening and closes open connections
};

}  // namespace vl
