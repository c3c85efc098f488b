/*
 * Answers UDP datagrams on a loopback port with a fixed reply from a background thread, counting
 * each one it receives. The constructor binds first and then starts the thread. The destructor
 * sets stop_, joins, and only then closes the socket, so Run never uses a closed descriptor.
 */
#include "common/tests/DiscoveryStandIn.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vl::test {

DiscoveryStandIn::DiscoveryStandIn(std::string answer, unsigned short port)
    : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("the discovery stand-in cannot bind its port");
    }
    // Started only after the bind has succeeded, so a failed constructor leaves no thread behind.
    thread_ = std::thread([this] { Run(); });
}

DiscoveryStandIn::~DiscoveryStandIn() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

// Reads the bound port back, so a port of 0 in the constructor yields the port the kernel chose.
unsigned short DiscoveryStandIn::Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void DiscoveryStandIn::Run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long the destructor waits for stop_ to be seen. Timeouts
        // and errors just loop again.
        if (::poll(&p, 1, 50) != 1) {
            continue;
        }
        char buffer[256];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // The reply goes back to the sender's address. A datagram longer than 256 bytes is
        // truncated but still counted and answered.
        if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) >=
            0) {
            ++requests_;
            ::sendto(fd_, answer_.data(), answer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
        }
    }
}

}  // namespace vl::test
