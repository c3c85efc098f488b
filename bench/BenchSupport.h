#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextRoutines.h"
#include "server/data/DataModule.h"
#include "server/data/Schema.h"
#include "server/host/ServerClasses.h"
#include "server/host/Setup.h"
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

// A new bench database as the setup makes one (administrator password
// "bench"); false, with the setup's errors on stderr, when it fails.
inline bool SetUpDatabase(const TConnData& settings, const std::string& home) {
    std::istringstream password("bench\n");
    std::ostringstream out, err;
    if (RunSetup(settings, home, password, out, err) != 0) {
        std::cerr << err.str();
        return false;
    }
    return true;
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

// Printers as a site of this size has them (about 440 bytes each in
// Printers.Dat), with the port of each; with monitorPorts each port is also a
// MonitorPort row, as jobs find their printer by it.
inline void AddPrinters(TDM& dm, int count, const std::function<std::string(int)>& port,
                        bool monitorPorts) {
    TTransaction tx(dm);
    for (int i = 0; i < count; ++i) {
        const std::string id = NewGuidString();
        tx.Insert("Printers", {{"PrinterID", id},
                               {"PrinterName", "\\\\printsrv\\Floor " + std::to_string(i)},
                               {"PrinterPort", port(i)},
                               {"PrinterGroupID", kPrinterTempGroupID},
                               {"AddDate", "2026-01-02 03:04:05"},
                               {"UpdateDate", "2026-01-02 03:04:05"},
                               {"TotalJobs", i},
                               {"TotalPages", i * 3},
                               {"TotalCost", i * 0.25},
                               {"Color", "Y"},
                               {"IsDeleted", "N"},
                               {"ConfigID", NewGuidString()},
                               {"DPI", 600}});
        if (monitorPorts) {
            tx.Insert("MonitorPort",
                      {{"ID", NewGuidString()}, {"PrinterID", id}, {"PortName", port(i)}});
        }
    }
    tx.Commit();
}

}  // namespace vl::bench
