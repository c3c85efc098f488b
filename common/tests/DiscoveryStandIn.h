#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace vl::test {

// Stands in for a discovery responder on loopback: answers every datagram
// with a fixed text and counts what it heard.
class DiscoveryStandIn {
  public:
    // port 0: a free one.
    explicit DiscoveryStandIn(std::string answer, unsigned short port = 0);
    ~DiscoveryStandIn();
    DiscoveryStandIn(const DiscoveryStandIn&) = delete;
    DiscoveryStandIn& operator=(const DiscoveryStandIn&) = delete;

    unsigned short Port() const;
    int Requests() const { return requests_; }

  private:
    void Run();

    std::string answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace vl::test
