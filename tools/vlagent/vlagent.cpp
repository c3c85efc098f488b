// vlagent: a workstation agent simulator. It talks to VLServer as the print
// agents do, one connection or many at once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Discovery.h"
#include "common/Wire.h"
#include "webconsole/RemoteConnection.h"
#include "webconsole/ServerProxyClass.h"

namespace {

const char* kUsage =
    "Usage: vlagent --server HOST:PORT [--user NAME] [--password P] COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  crc                         print the six configuration CRC texts as one JSON object\n"
    "  poll --agents N --seconds S hold N connections, each asking a CRC text once a second\n"
    "                              for S seconds; print one JSON line of results\n"
    "  rate --agents N --seconds S N connections asking CRC texts as fast as they can for S\n"
    "                              seconds; print one JSON line of results\n"
    "\n"
    "  --user NAME      the client user name (default WQZRTXK8305196)\n"
    "  --password P     the client password ([Security] ClientPassword of the server)\n";

struct Options {
    vl::HostPort Server;
    std::string User = "WQZRTXK8305196";
    std::string Password;
    std::string Command;
    int Agents = 1;
    int Seconds = 10;
};

std::map<std::string, std::string> Props(const Options& o) {
    return {{"User_Name", o.User}, {"Password", o.Password}};
}

int Crc(const Options& o) {
    vl::TRemoteConnection conn;
    conn.Open(o.Server.Host, o.Server.Port, Props(o));
    vl::TConfigChangeClient client(&conn);
    vl::json out = {{"CRC32_Printers", client.CRC32_Printers()},
                    {"CRC32_PrinterGroup", client.CRC32_PrinterGroup()},
                    {"CRC32_MonitorPort", client.CRC32_MonitorPort()},
                    {"CRC32_PageMark", client.CRC32_PageMark()},
                    {"CRC32_WaterMark", client.CRC32_WaterMark()},
                    {"CRC32_InkSave", client.CRC32_InkSave()}};
    std::cout << out.dump() << "\n";
    return 0;
}

// poll: each connection asks once a second; rate: each asks again at once.
int Poll(const Options& o, bool flatOut) {
    using Clock = std::chrono::steady_clock;
    const int threads = flatOut ? o.Agents : std::min(o.Agents, 32);
    std::atomic<long long> calls{0}, errors{0}, connectErrors{0};
    std::mutex latencyMutex;
    std::vector<double> latencies;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(o.Seconds);

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<std::unique_ptr<vl::TRemoteConnection>> conns;
            for (int a = t; a < o.Agents; a += threads) {
                auto conn = std::make_unique<vl::TRemoteConnection>();
                try {
                    conn->Open(o.Server.Host, o.Server.Port, Props(o));
                    conns.push_back(std::move(conn));
                } catch (const std::exception&) {
                    ++connectErrors;
                }
            }
            std::vector<double> mine;
            auto next = Clock::now();
            while (Clock::now() < end) {
                for (auto& conn : conns) {
                    if (!conn->IsOpen())
                        continue;
                    auto t0 = Clock::now();
                    try {
                        vl::TConfigChangeClient(conn.get()).CRC32_Printers();
                        ++calls;
                        mine.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    } catch (const std::exception&) {
                        ++errors;
                    }
                }
                if (!flatOut) {
                    next += std::chrono::seconds(1);
                    std::this_thread::sleep_until(std::min(next, end));
                }
            }
            std::lock_guard lock(latencyMutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& th : pool)
        th.join();
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))];
    };
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    vl::json out = {{"agents", o.Agents},
                    {"seconds", elapsed},
                    {"calls", calls.load()},
                    {"errors", errors.load()},
                    {"connect_errors", connectErrors.load()},
                    {"calls_per_second", calls.load() / elapsed},
                    {"p50_ms", pct(0.50)},
                    {"p99_ms", pct(0.99)},
                    {"max_ms", latencies.empty() ? 0.0 : latencies.back()}};
    std::cout << out.dump() << "\n";
    return errors.load() + connectErrors.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--server") {
                if (!vl::ParseHostPort(value(), o.Server))
                    throw std::invalid_argument("--server needs HOST:PORT");
            } else if (a == "--user") {
                o.User = value();
            } else if (a == "--password") {
                o.Password = value();
            } else if (a == "--agents") {
                o.Agents = std::max(1, std::stoi(value()));
            } else if (a == "--seconds") {
                o.Seconds = std::max(1, std::stoi(value()));
            } else if (o.Command.empty() && a.rfind("--", 0) != 0) {
                o.Command = a;
            } else {
                throw std::invalid_argument("unknown option " + a);
            }
        } catch (const std::exception& e) {
            std::cerr << "vlagent: " << e.what() << "\n" << kUsage;
            return 2;
        }
    }
    if (o.Server.Host.empty() || o.Command.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        if (o.Command == "crc")
            return Crc(o);
        if (o.Command == "poll")
            return Poll(o, false);
        if (o.Command == "rate")
            return Poll(o, true);
        std::cerr << "vlagent: unknown command " << o.Command << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vlagent: " << e.what() << "\n";
        return 1;
    }
}
