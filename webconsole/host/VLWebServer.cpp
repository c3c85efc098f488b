// VLWebServer: the web console with its own HTTP server, run in the foreground.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "common/AppPath.h"
#include "common/EventLogs.h"
#include "webconsole/host/ServerController.h"
#include "webconsole/host/ServiceUnit.h"

namespace {

const char* kUsage =
    "Usage: VLWebServer [--install | --uninstall | --help]\n"
    "\n"
    "Without an option, runs the Vellumark web console in the foreground until\n"
    "SIGTERM or SIGINT; every browser session ends with it. Settings come from\n"
    "Config.ini in the program folder (VL_HOME names another folder):\n"
    "  [Port] WEBServerPort   HTTP port (default 8988; 0 takes a free port, printed)\n"
    "  [Web] BindAddress      address to listen on (default 127.0.0.1)\n"
    "  [Web] SessionTimeout   seconds a session may stay idle (default 600)\n"
    "  [Web] PurgeInterval    seconds between purges of Files/Temp (default 72000)\n"
    "  [Web] MaxSessions      browser sessions at most (default 2000)\n"
    "  [Web] MaxRows          rows a list page fetches at most (default 100000)\n"
    "  [Ftp] Password         the server's FTP password, for its chart pictures\n"
    "Static files are served from Files/ at files/; failures go to Logs/Logs.txt.\n"
    "The server is found through VL.ini (VL_INI_DIR, default /etc/vellumark/) or\n"
    "the discovery broadcast (VL_DISCOVERY_ADDR replaces its address).\n"
    "\n"
    "  --install     write the systemd unit of the service \"VellumarkWebServer\" and exit\n"
    "  --uninstall   remove that unit and exit\n"
    "  --help        show this text\n"
    "\n"
    "Environment:\n"
    "  VL_HOME            the program folder (Config.ini, Files/, Logs/)\n"
    "  VL_INI_DIR         folder of VL.ini\n"
    "  VL_DISCOVERY_ADDR  host:port the discovery request goes to\n"
    "  VL_SYSTEMD_DIR     where --install writes the unit (default /etc/systemd/system)\n";

std::string ExecutablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("VLWebServer") : exe.string();
}

constexpr int kEvtStart = 5101;

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "VLWebServer: one option at most\n" << kUsage;
        return 2;
    }
    if (argc == 2) {
        const std::string option = argv[1];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (option != "--install" && option != "--uninstall") {
            std::cerr << "VLWebServer: unknown option " << option << "\n" << kUsage;
            return 2;
        }
        try {
            const char* home = std::getenv("VL_HOME");
            std::cout << (option == "--install"
                              ? vl::InstallWebService(ExecutablePath(), home ? home : "")
                              : vl::UninstallWebService())
                      << "\n";
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "VLWebServer: " << e.what() << "\n";
            return 1;
        }
    }

    // Every thread made from here on leaves SIGTERM and SIGINT to sigwait. A
    // shell starting us in the background may have set them to be ignored,
    // which would drop them before sigwait sees them.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string appPath = vl::GetAppPath();
    vl::TConsoleConfig config = vl::TConsoleConfig::Load(appPath, appPath);
    vl::TLogsWriter log("Logs.txt", appPath);

    httplib::Server http;
    http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    http.set_tcp_nodelay(true);
    // An idle keep-alive connection holds a pool thread: one request each.
    http.set_keep_alive_max_count(1);
    http.set_read_timeout(10);
    http.set_write_timeout(10);
    http.set_payload_max_length(vl::kMaxEventBody + 1);
    // cpp-httplib listens with a backlog of 5: with a new connection for every
    // request, a burst of browsers would lose connects and wait a second for
    // their retry. The socket is caught here and given a longer queue below.
    int listener = -1;
    http.set_socket_options([&listener](int fd) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listener = fd;
    });

    vl::TIWServerController controller(config);
    auto handler = [&controller](const httplib::Request& req, httplib::Response& res) {
        vl::THttpRequest request;
        request.Method = req.method;
        request.Path = req.path;
        request.ContentType = req.get_header_value("Content-Type");
        request.Body = req.body;
        vl::THttpResponse answer = controller.Handle(request);
        res.status = answer.Status;
        for (const auto& [name, value] : answer.Headers) {
            res.set_header(name, value);
        }
        res.set_content(std::move(answer.Body), answer.ContentType);
    };
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413) {
            res.status = 400;  // a body over the limit is a bad request like any other
        }
        if (res.body.empty()) {
            res.set_content("Error " + std::to_string(res.status), "text/plain; charset=utf-8");
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
    });

    int port = config.WebServerPort;
    bool bound = false;
    if (port == 0) {
        port = http.bind_to_any_port(config.BindAddress);
        bound = port > 0;
    } else if (port > 0 && port <= 65535) {
        bound = http.bind_to_port(config.BindAddress, port);
    }
    if (!bound) {
        const std::string why = "cannot listen on " + config.BindAddress + " port " +
                                std::to_string(config.WebServerPort) + ": " + std::strerror(errno);
        log.WriteError(kEvtStart, why);
        std::cerr << "VLWebServer: " << why << "\n";
        return 1;
    }

    if (listener >= 0) {
        ::listen(listener, SOMAXCONN);
    }
    std::thread waiter([&http, &stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        http.stop();
    });
    controller.Start();
    std::cout << "Vellumark Web Server listening on http://" << config.BindAddress << ":" << port
              << "/ in " << appPath << std::endl;
    const bool served = http.listen_after_bind();
    // listen returns when stopped: end every session, closing its connections.
    controller.Stop();
    if (!served && http.is_running()) {
        std::cerr << "VLWebServer: the HTTP server failed\n";
    }
    if (waiter.joinable()) {
        // A failure ended the server without a signal: wake the waiter.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    std::cout << "Vellumark Web Server stopped" << std::endl;
    return 0;
}
