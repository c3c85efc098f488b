// FtpBench: parallel capture image uploads and downloads against two FTP
// servers on loopback, measured side by side in one run; prints the throughput
// of each and the ratio of the first to the second.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Measures FTP transfer throughput of two servers on loopback, ours and another, in alternating
// rounds and prints the best MB/s of each per phase with their ratio. main parses options into two
// Target records and a seeded payload, then calls Round per server and round. Round splits the
// agents over client threads, each running ClientThread, whose three barrier arrivals timestamp
// the end of logins, uploads and downloads. ClientThread drives every transfer through RunAll on
// one libcurl multi handle per thread, with ReadUpload feeding uploads and CountBytes tallying
// downloads.
const char* kUsage =
    "Usage: FtpBench --ours PORT --ours-user USER --ours-password PASSWORD\n"
    "                --ours-console-password PASSWORD\n"
    "                --other PORT [--other-dir DIR] [--count N] [--size BYTES] [--rounds N]\n"
    "\n"
    "N agents log in to our FTP service, or to another FTP server (anonymous,\n"
    "files in DIR), both on 127.0.0.1; then all upload a capture image of BYTES\n"
    "bytes at once, then all download it back at once, on open sessions\n"
    "(libcurl multi handles on one client thread per core). On ours the\n"
    "uploads use the agents' login (USER, [Ftp] Password) and the downloads the\n"
    "console's (cnry, [Ftp] ConsolePassword), as only the console reads captures.\n"
    "Only the two transfer phases are timed. Rounds alternate the servers.\n"
    "Prints MB/s of each and the ratio ours/other of the best round.\n"
    "\n"
    "  --count N      parallel transfers per phase (default 100, at most 1000)\n"
    "  --size BYTES   bytes per file (default 1048576)\n"
    "  --rounds N     rounds per server (default 5, at most 20)\n"
    "  --help         show this text\n";

// Where and as whom to connect; user and password upload, readUser and readPassword download, and
// dir, when set, ends in a slash and prefixes every path.
struct Target {
    std::string name;
    int port = 0;
    std::string user, password, dir;
    std::string readUser, readPassword;  // the login that downloads
};

// Read cursor over the shared payload; each upload has its own offset, so many agents can read one
// string at once.
struct Upload {
    const std::string* data;
    size_t offset;
};

// Copies at most size*count bytes from offset; once offset reaches the payload's end it returns 0,
// which libcurl takes as the end of the upload.
size_t ReadUpload(char* to, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(to, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// Only counts bytes; returning the full size*count is required, as any other value makes libcurl
// abort the transfer.
size_t CountBytes(char*, size_t size, size_t count, void* user) {
    *static_cast<size_t*>(user) += size * count;
    return size * count;
}

void Setup(CURL* curl, const Target& target, const std::string& path, bool reader) {
    std::string url = "ftp://127.0.0.1:" + std::to_string(target.port) + "/" + target.dir + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, (reader ? target.readUser : target.user).c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD,
                     (reader ? target.readPassword : target.password).c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // NOSIGNAL keeps libcurl from using signals for timeouts, which several client threads would
    // otherwise share.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// One simulated agent: two handles, so the upload login and the download login each keep their own
// open session.
struct Agent {
    CURL* curl = nullptr;    // uploads
    CURL* reader = nullptr;  // downloads
    std::string name;
    Upload source{nullptr, 0};
    size_t received = 0;
};

// Runs the agents' requests to completion on one multi handle. The poll wait
// is kept short: libcurl 7.88 can miss the moment a passive data connection is
// made and then sleeps until its one-second tick, and one such stall among a
// hundred transfers would time the client rather than the server.
bool RunAll(CURLM* multi, const std::vector<CURL*>& handles, const Target& target,
            const char* what) {
    for (CURL* handle : handles) {
        curl_multi_add_handle(multi, handle);
    }
    int running = 1;
    while (running > 0) {
        curl_multi_perform(multi, &running);
        if (running > 0) {
            // Waits at most 2 ms between perform calls.
            curl_multi_poll(multi, nullptr, 0, 2, nullptr);
        }
    }
    bool ok = true;
    int left = 0;
    // Only messages for finished transfers carry a result; any error makes the whole batch fail
    // but every message is still read and printed.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) {
            std::cerr << target.name << " " << what << ": "
                      << curl_easy_strerror(message->data.result) << "\n";
            ok = false;
        }
    }
    // Handles are detached so the next phase can change their options and add them again to the
    // same multi handle.
    for (CURL* handle : handles) {
        curl_multi_remove_handle(multi, handle);
    }
    return ok;
}

// One client thread with its share of the agents. Logins go one at a time
// and are not timed (what is measured is transfers, not how deep a server's
// listen queue is); then all upload at once, then all download at once, on
// their open sessions, each phase when every thread is ready.
bool ClientThread(const Target& target, std::vector<Agent>& agents, const std::string& payload,
                  std::barrier<std::function<void()>>& sync) {
    CURLM* multi = curl_multi_init();
    // Every handle keeps the session it logged in with: no new connections in
    // the timed phases.
    const long connections = static_cast<long>(2 * agents.size());
    // Room for both handles of every agent, so no logged-in connection is evicted from the cache
    // before the timed phases.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, connections);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    std::vector<CURL*> uploaders, readers;
    bool ok = true;
    for (Agent& agent : agents) {
        agent.curl = curl_easy_init();
        agent.reader = curl_easy_init();
        Setup(agent.curl, target, "", false);
        Setup(agent.reader, target, "", true);
        // NOBODY on the directory URL makes the request log in without moving a file.
        curl_easy_setopt(agent.curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(agent.reader, CURLOPT_NOBODY, 1L);
        // RunAll is called before the && so every agent logs in even after an earlier login
        // failed.
        ok = RunAll(multi, {agent.curl, agent.reader}, target, "login") && ok;
        uploaders.push_back(agent.curl);
        readers.push_back(agent.reader);
    }
    // First barrier: its completion records marks[0], the start of the upload phase, once every
    // thread has logged in.
    sync.arrive_and_wait();

    for (Agent& agent : agents) {
        agent.source = Upload{&payload, 0};
        Setup(agent.curl, target, agent.name, false);
        curl_easy_setopt(agent.curl, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(agent.curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(agent.curl, CURLOPT_READFUNCTION, &ReadUpload);
        curl_easy_setopt(agent.curl, CURLOPT_READDATA, &agent.source);
        curl_easy_setopt(agent.curl, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(payload.size()));
    }
    // After a failure the phase is skipped, but the thread still reaches the barrier, so the other
    // threads are not left waiting.
    ok = ok && RunAll(multi, uploaders, target, "upload");
    // Second barrier: marks[1], end of uploads across all threads.
    sync.arrive_and_wait();

    for (Agent& agent : agents) {
        Setup(agent.reader, target, agent.name, true);
        curl_easy_setopt(agent.reader, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(agent.reader, CURLOPT_WRITEFUNCTION, &CountBytes);
        curl_easy_setopt(agent.reader, CURLOPT_WRITEDATA, &agent.received);
    }
    ok = ok && RunAll(multi, readers, target, "download");
    // Third barrier: marks[2], end of downloads; each thread arrives three times, so a round
    // yields three marks.
    sync.arrive_and_wait();

    for (Agent& agent : agents) {
        // A download counts as good only when it returned exactly the bytes uploaded.
        ok = ok && agent.received == payload.size();
        curl_easy_cleanup(agent.curl);
        curl_easy_cleanup(agent.reader);
    }
    curl_multi_cleanup(multi);
    return ok;
}

struct RoundTimes {
    double upload = -1, download = -1;  // seconds; negative when a transfer failed
};

RoundTimes Round(const Target& target, int round, int count, const std::string& payload) {
    using Clock = std::chrono::steady_clock;
    // At least two threads, but never more than agents; e.g. 100 agents on 8 cores gives 8 threads
    // with 13, 13, 13, 13 and 12 agents from i % 8.
    const int threads =
        std::min(count, std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
    std::vector<std::vector<Agent>> shares(threads);
    for (int i = 0; i < count; ++i) {
        char name[64];
        // Names are unique per round and agent, e.g. i=300 in round 3 gives 2CB03_0300.jpg (300 %
        // 256 = 0x2C).
        std::snprintf(name, sizeof name, "%02XB%02d_%04d.jpg", i % 256, round, i);
        shares[i % threads].push_back(Agent{nullptr, nullptr, name, {}, 0});
    }
    std::vector<Clock::time_point> marks;
    // The completion step runs once per phase, on one thread, after all threads arrive, so marks
    // needs no lock.
    std::barrier<std::function<void()>> sync(threads, [&] { marks.push_back(Clock::now()); });
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (auto& share : shares) {
        // share refers into shares, which no longer grows, so the reference stays valid for the
        // thread's life.
        workers.emplace_back([&] {
            if (!ClientThread(target, share, payload, sync)) {
                ok = false;
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    RoundTimes times;
    // Both times stay negative when any thread failed, which main reads as a failed round.
    if (ok && marks.size() == 3) {
        times.upload = std::chrono::duration<double>(marks[1] - marks[0]).count();
        times.download = std::chrono::duration<double>(marks[2] - marks[1]).count();
    }
    return times;
}

bool ParseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters and out-of-range values, e.g. 12x or 70000 for a
    // port.
    if (end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Our downloads log in as cnry with the console password; the other server uses anonymous for
    // both.
    Target ours{"ours", 0, "", "", "", "cnry", ""};
    Target other{"other", 0, "anonymous", "bench@", "", "anonymous", "bench@"};
    int count = 100, size = 1 << 20, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Every option but --help takes the next argument as its value.
        if (i + 1 >= argc) {
            std::cerr << "FtpBench: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--ours") {
            ok = ParseInt(value, 1, 65535, ours.port);
        } else if (arg == "--ours-user") {
            ours.user = value;
        } else if (arg == "--ours-password") {
            ours.password = value;
        } else if (arg == "--ours-console-password") {
            ours.readPassword = value;
        } else if (arg == "--other") {
            ok = ParseInt(value, 1, 65535, other.port);
        } else if (arg == "--other-dir") {
            // The slash is appended here so Setup can join dir and file name directly.
            other.dir = std::string(value) + "/";
        } else if (arg == "--count") {
            ok = ParseInt(value, 1, 1000, count);
        } else if (arg == "--size") {
            ok = ParseInt(value, 1, 64 << 20, size);
        } else if (arg == "--rounds") {
            ok = ParseInt(value, 1, 20, rounds);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "FtpBench: bad option " << arg << " " << value << "\n" << kUsage;
            return 2;
        }
    }
    if (ours.port == 0 || other.port == 0) {
        std::cerr << "FtpBench: --ours and --other are needed\n" << kUsage;
        return 2;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Fixed seed 7, so every run and both servers get the same bytes; each byte is the low 8 bits
    // of one engine output.
    std::string payload(static_cast<size_t>(size), '\0');
    std::mt19937 engine(7);
    for (char& c : payload) {
        c = static_cast<char>(engine());
    }

    // Best time per server and phase; rounds alternate the servers so that
    // neither gets a warmer machine.
    double best[2][2] = {{1e9, 1e9}, {1e9, 1e9}};
    const Target* targets[2] = {&ours, &other};
    // A round in which a transfer failed is reported and left out.
    int good[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        for (int t = 0; t < 2; ++t) {
            // Round 0 runs ours then other, round 1 other then ours, and so on.
            const int index = (round + t) % 2;
            RoundTimes times = Round(*targets[index], round, count, payload);
            if (times.upload < 0) {
                std::cerr << "FtpBench: round " << round << " of " << targets[index]->name
                          << " had a failed transfer\n";
                continue;
            }
            ++good[index];
            // best upload and download are minimised separately, so they may come from different
            // rounds.
            best[index][0] = std::min(best[index][0], times.upload);
            best[index][1] = std::min(best[index][1], times.download);
        }
    }
    curl_global_cleanup();

    // A server without a good round is shown as failed; the other's figures
    // still stand. Only our own failure fails the run.
    const double megabytes = static_cast<double>(count) * size / (1024.0 * 1024.0);
    // A server with no good round rates 0, which column then prints as failed instead of dividing
    // into the 1e9 start value.
    auto rate = [&](int index, double seconds) { return good[index] ? megabytes / seconds : 0.0; };
    auto fixed = [](double value, int decimals) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return std::string(text);
    };
    auto column = [&](double value) { return value > 0 ? fixed(value, 1) : "failed"; };
    auto ratio = [&](double ours, double other) {
        return ours > 0 && other > 0 ? fixed(ours / other, 2) : "-";
    };
    const char* phaseNames[2] = {"upload", "download"};
    std::printf("%d parallel transfers of %d bytes, best of %d/%d good rounds (ours/other)\n",
                count, size, good[0], good[1]);
    std::printf("%-9s %12s %12s %8s\n", "phase", "ours MB/s", "other MB/s", "ratio");
    for (int phase = 0; phase < 2; ++phase) {
        const double oursRate = rate(0, best[0][phase]);
        const double otherRate = rate(1, best[1][phase]);
        std::printf("%-9s %12s %12s %8s\n", phaseNames[phase], column(oursRate).c_str(),
                    column(otherRate).c_str(), ratio(oursRate, otherRate).c_str());
    }
    // The both row is the rate over the mean of the two best times, e.g. 0.5 s and 1.5 s give 1.0
    // s, so 100 MiB/s for 100 MiB.
    const double oursAll = rate(0, (best[0][0] + best[0][1]) / 2);
    const double otherAll = rate(1, (best[1][0] + best[1][1]) / 2);
    std::printf("%-9s %12s %12s %8s\n", "both", column(oursAll).c_str(), column(otherAll).c_str(),
                ratio(oursAll, otherAll).c_str());
    for (int index = 0; index < 2; ++index) {
        if (good[index] == 0) {
            std::fprintf(stderr, "FtpBench: no round without failures for %s\n",
                         targets[index]->name.c_str());
        }
    }
    // Exit status 1 only when none of our rounds succeeded; the other server failing still exits
    // 0.
    return good[0] == 0 ? 1 : 0;
}
