// vlwebhost: a small host of the VLWeb library for tests and trials. It loads
// the library, serves it on a loopback port, and hands each request to it
// through the hosting interface: 48 KiB of a body inline, the rest by
// ReadClient, the answer through its header and write callbacks.

#include <dlfcn.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "common/VLWebIsapi.h"

namespace {

// Hosts an extension library behind an HTTP server on 127.0.0.1. The library must export
// GetExtensionVersion, HttpExtensionProc and TerminateExtension. main loads the library, asks its
// version, and routes every GET and POST to one handler. The handler builds an
// EXTENSION_CONTROL_BLOCK around a per-request TConnection. The library's callbacks read the rest
// of the body from that TConnection and write the status, headers and output into it, and the
// handler then turns it into the httplib response. A thread waiting for a signal stops the server,
// after which TerminateExtension runs and the library is unloaded.
const char* kUsage =
    "Usage: vlwebhost --library PATH [--port N]\n"
    "\n"
    "Loads the VLWeb library at PATH and serves it on 127.0.0.1 port N (default 0:\n"
    "a free port, printed) until SIGTERM or SIGINT, then calls its\n"
    "TerminateExtension. Request bodies reach the library 48 KiB inline and the\n"
    "rest through ReadClient. The library reads Config.ini from VL_HOME.\n";

// The number of body bytes passed directly in lpbData and cbAvailable. The library must fetch
// anything beyond this with ReadClient.
constexpr size_t kInline = 48 * 1024;

using GetVersionFn = std::int32_t (*)(HSE_VERSION_INFO*);
using ProcFn = std::uint32_t (*)(EXTENSION_CONTROL_BLOCK*);
using TerminateFn = std::int32_t (*)(std::uint32_t);

// What one request's callbacks read and write.
struct TConnection {
    std::string RemoteAddr;
    // Points at the httplib request body, which lives only for the duration of the handler call.
    const std::string* Body = nullptr;
    // Offset of the next body byte ReadClient hands out. It starts past the inline part.
    size_t Read = 0;
    // Stays 0 until the header callback runs, and the handler treats 0 as a failed request.
    int Status = 0;
    std::string Headers;
    std::string Out;
};

// Only REMOTE_ADDR: the browser's address.
std::int32_t GetServerVariable(void* conn, const char* name, void* buffer, std::uint32_t* size) {
    if (size == nullptr || name == nullptr || std::string_view(name) != "REMOTE_ADDR") {
        return 0;
    }
    const std::string& value = static_cast<TConnection*>(conn)->RemoteAddr;
    if (buffer == nullptr || *size < value.size() + 1) {
        *size = static_cast<std::uint32_t>(value.size() + 1);
        return 0;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *size = static_cast<std::uint32_t>(value.size() + 1);
    return 1;
}

std::int32_t WriteClient(void* conn, const void* buffer, std::uint32_t* bytes, std::uint32_t) {
    auto* c = static_cast<TConnection*>(conn);
    // Output only accumulates here. *bytes is left unchanged, which reports that everything was
    // written.
    c->Out.append(static_cast<const char*>(buffer), *bytes);
    return 1;
}

std::int32_t ReadClient(void* conn, void* buffer, std::uint32_t* size) {
    auto* c = static_cast<TConnection*>(conn);
    // Hands out at most *size bytes of what remains. For a 100 KiB body, 102400 − 49152 = 53248
    // bytes remain after the inline part. Once they are gone, *size becomes 0.
    const size_t n = std::min<size_t>(*size, c->Body->size() - c->Read);
    std::memcpy(buffer, c->Body->data() + c->Read, n);
    c->Read += n;
    *size = static_cast<std::uint32_t>(n);
    return 1;
}

std::int32_t ServerSupportFunction(void* conn, std::uint32_t request, void* buffer, std::uint32_t*,
                                   std::uint32_t*) {
    if (request != HSE_REQ_SEND_RESPONSE_HEADER_EX || buffer == nullptr) {
        return 0;
    }
    auto* c = static_cast<TConnection*>(conn);
    const auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
    // The status text is parsed with atoi, so "200 OK" becomes 200.
    c->Status = std::atoi(std::string(info->pszStatus, info->cchStatus).c_str());
    c->Headers.assign(info->pszHeader, info->cchHeader);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::cerr << "vlwebhost: bad argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    if (library.empty()) {
        std::cerr << "vlwebhost: --library is needed\n" << kUsage;
        return 2;
    }
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // SIGTERM and SIGINT are blocked before any thread starts. Every httplib worker inherits the
    // mask, so only the waiter receives them, through sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // RTLD_NOW resolves all symbols at load time, so a missing dependency fails here rather than
    // during a request.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::cerr << "vlwebhost: " << ::dlerror() << "\n";
        return 1;
    }
    auto getVersion = reinterpret_cast<GetVersionFn>(::dlsym(handle, "GetExtensionVersion"));
    auto proc = reinterpret_cast<ProcFn>(::dlsym(handle, "HttpExtensionProc"));
    auto terminate = reinterpret_cast<TerminateFn>(::dlsym(handle, "TerminateExtension"));
    if (getVersion == nullptr || proc == nullptr || terminate == nullptr) {
        std::cerr << "vlwebhost: " << library << " lacks an entry point\n";
        return 1;
    }
    HSE_VERSION_INFO version{};
    if (getVersion(&version) == 0) {
        std::cerr << "vlwebhost: GetExtensionVersion failed\n";
        return 1;
    }

    httplib::Server http;
    // 32 worker threads serve requests. A keep-alive count of 1 closes each connection after one
    // request. httplib refuses bodies above 8 MiB (8 << 20).
    http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1);
    http.set_payload_max_length(8u << 20);
    // cpp-httplib listens with a backlog of 5; the socket gets a longer queue below.
    int listener = -1;
    // The callback receives the listening socket, and its descriptor is kept for the second listen
    // call after binding.
    http.set_socket_options([&listener](int fd) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listener = fd;
    });
    auto handler = [proc](const httplib::Request& req, httplib::Response& res) {
        TConnection conn;
        conn.RemoteAddr = req.remote_addr;
        conn.Body = &req.body;
        // A 10 KiB body fits wholly inline, so Read equals its size and ReadClient has nothing
        // left to give.
        conn.Read = std::min(req.body.size(), kInline);
        const std::string contentType = req.get_header_value("Content-Type");
        std::string query;
        // The query string is rebuilt from httplib's parsed parameters, joined with & and =.
        for (const auto& [k, v] : req.params) {
            query += (query.empty() ? "" : "&") + k + "=" + v;
        }
        EXTENSION_CONTROL_BLOCK ecb{};
        ecb.cbSize = sizeof ecb;
        ecb.dwVersion = HSE_VERSION;
        ecb.ConnID = &conn;
        ecb.lpszMethod = req.method.c_str();
        ecb.lpszQueryString = query.c_str();
        ecb.lpszPathInfo = req.path.c_str();
        ecb.lpszPathTranslated = "";
        ecb.cbTotalBytes = static_cast<std::uint32_t>(req.body.size());
        ecb.cbAvailable = static_cast<std::uint32_t>(conn.Read);
        // lpbData points at the whole body, but cbAvailable tells the library only about the
        // inline part.
        ecb.lpbData = reinterpret_cast<std::uint8_t*>(const_cast<char*>(req.body.data()));
        ecb.lpszContentType = contentType.c_str();
        ecb.GetServerVariable = GetServerVariable;
        ecb.WriteClient = WriteClient;
        ecb.ReadClient = ReadClient;
        ecb.ServerSupportFunction = ServerSupportFunction;
        // An error status from the library, or a library that never sent headers, becomes a plain
        // 500.
        if (proc(&ecb) != HSE_STATUS_SUCCESS || conn.Status == 0) {
            res.status = 500;
            res.set_content("The extension failed", "text/plain");
            return;
        }
        res.status = conn.Status;
        std::string type = "application/octet-stream";
        size_t at = 0;
        // Splits the header block on CRLF. Parsing stops at the empty line that ends the block or
        // at a last line without CRLF, and lines without a colon are skipped. Leading spaces are
        // removed from each value, so "Content-Type: text/html" yields "text/html".
        while (at < conn.Headers.size()) {
            size_t end = conn.Headers.find("\r\n", at);
            if (end == std::string::npos || end == at) {
                break;
            }
            const std::string line = conn.Headers.substr(at, end - at);
            at = end + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Content-Type becomes the type passed to set_content. Content-Length and Connection
            // are dropped and left for httplib to write.
            if (strcasecmp(name.c_str(), "Content-Type") == 0) {
                type = value;
            } else if (strcasecmp(name.c_str(), "Content-Length") != 0 &&
                       strcasecmp(name.c_str(), "Connection") != 0) {
                res.set_header(name, value);
            }
        }
        res.set_content(std::move(conn.Out), type);
    };
    http.Get(".*", handler);
    http.Post(".*", handler);

    // With port 0, bind_to_any_port picks the port and returns it. A fixed port is returned on
    // success, or -1 on failure.
    const int bound = port == 0 ? http.bind_to_any_port("127.0.0.1")
                                : (http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "vlwebhost: cannot listen on 127.0.0.1 port " << port << "\n";
        // GetExtensionVersion has already succeeded, so the library is terminated even on this
        // early exit.
        terminate(HSE_TERM_MUST_UNLOAD);
        return 1;
    }
    // Listening again on the bound socket raises its backlog to SOMAXCONN.
    if (listener >= 0) {
        ::listen(listener, SOMAXCONN);
    }
    std::thread waiter([&http, &stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        http.stop();
    });
    std::cout << "vlwebhost serving " << version.lpszExtensionDesc
              << " on http://127.0.0.1:" << bound << "/" << std::endl;
    // Blocks until the waiter thread calls http.stop().
    http.listen_after_bind();
    terminate(HSE_TERM_MUST_UNLOAD);
    waiter.join();
    ::dlclose(handle);
    std::cout << "vlwebhost stopped" << std::endl;
    return 0;
}
