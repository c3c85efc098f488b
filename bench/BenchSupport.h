#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/host/ServerClasses.h"
#include "server/job/ServerContext.h"
#include "server/remote/RemoteServer.h"

namespace vl::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A session for calling server classes in process, without the network.
class TBenchSession : public TSessionContext {
  public:
    TBenchSession(TServerContext& server, TConnectionRole role, std::string name)
        : server_(server), role_(role), name_(std::move(name)) {}
    TServerContext& Server() override { return server_; }
    TConnectionRole Role() const override { return role_; }
    const std::string& UserName() const override { return name_; }
    const std::string& ClientID() const override { return name_; }

  private:
    TServerContext& server_;
    TConnectionRole role_;
    std::string name_;
};

}  // namespace vl::bench
