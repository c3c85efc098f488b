#include "common/NetRoutines.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/IniFiles.h"
#include "common/TextRoutines.h"

namespace vl {

bool IsIPv4Address(std::string_view text) {
    for (char c : text) {
        if ((c < '0' || c > '9') && c != '.') {
            return false;
        }
    }
    TStringList parts = SplitString(text, ".");
    if (parts.size() != 4) {
        return false;
    }
    for (const std::string& part : parts) {
        int value = 0;
        if (!TryStrToInt(part, value) || value < 0 || value > 255) {
            return false;
        }
    }
    return true;
}

std::string ShortHostName(std::string_view name) {
    return std::string(name.substr(0, name.find('.')));
}

namespace {

// Resolver calls can block for as long as the system's resolver likes. They run
// on a helper thread so the caller waits at most `wait`; a late answer is
// dropped. The number of stuck lookups is capped so a dead DNS server cannot
// pile up threads.
constexpr int kMaxPendingLookups = 32;
std::atomic<int> g_pendingLookups{0};

std::string LookupWithin(std::function<std::string()> lookup, std::chrono::milliseconds wait) {
    if (g_pendingLookups.fetch_add(1) >= kMaxPendingLookups) {
        g_pendingLookups.fetch_sub(1);
        return {};
    }
    struct Shared {
        std::mutex m;
        std::condition_variable done;
        bool ready = false;
        std::string answer;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, lookup = std::move(lookup)] {
            std::string answer = lookup();
            {
                std::lock_guard lock(shared->m);
                shared->answer = std::move(answer);
                shared->ready = true;
            }
            shared->done.notify_one();
            g_pendingLookups.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_pendingLookups.fetch_sub(1);
        return {};
    }
    std::unique_lock lock(shared->m);
    if (!shared->done.wait_for(lock, wait, [&] { return shared->ready; })) {
        return {};
    }
    return shared->answer;
}

}  // namespace

// VL_NAME_LOOKUP=loopback keeps lookups on this machine, as tests and
// benchmarks must: only loopback addresses and "localhost" are looked up (the
// hosts file answers them); other names and addresses have no answer.
namespace {
bool LoopbackLookupsOnly() {
    const char* mode = std::getenv("VL_NAME_LOOKUP");
    return mode != nullptr && std::string_view(mode) == "loopback";
}
}  // namespace

std::string GetHostNameByIP(const std::string& ip, std::chrono::milliseconds wait) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        return {};
    }
    if (LoopbackLookupsOnly() && (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
        return {};
    }
    return LookupWithin(
        [addr] {
            char host[NI_MAXHOST];
            if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host,
                            sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
                return std::string();
            }
            return ShortHostName(host);
        },
        wait);
}

std::string GetIPByHostName(const std::string& hostName, std::chrono::milliseconds wait) {
    if (hostName.empty() || (LoopbackLookupsOnly() && !SameTextAscii(hostName, "localhost"))) {
        return {};
    }
    return LookupWithin(
        [hostName] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            if (getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || !result) {
                return std::string();
            }
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text,
                      sizeof text);
            freeaddrinfo(result);
            return std::string(text);
        },
        wait);
}

}  // namespace vl
