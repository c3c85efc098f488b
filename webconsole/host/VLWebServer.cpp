// VLWebServer: the web console with its own HTTP server, run in the foreground.

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "common/AppPath.h"
#include "common/EventLogs.h"
#include "webconsole/host/ConsoleHttpServer.h"
#include "webconsole/host/ServerController.h"
#include "webconsole/host/ServiceUnit.h"

namespace {

// Runs the web console in the foreground, or handles one command-line option and exits. With no
// option, main blocks SIGTERM and SIGINT before it creates any thread, so every later thread
// inherits the block and only the waiter thread takes the signals, through sigwait. It then loads
// Config.ini and refuses to start on any error in it. It builds the controller and an HTTP server
// that hands each request to the controller, and listens on TCP and, if configured, on the proxy
// socket. The controller is started, Run blocks until the waiter calls Stop, and only after that
// are the sessions ended and the waiter joined.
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
    "  [Web] ProxyAddresses   reverse proxies on other hosts (comma-separated\n"
    "                         addresses) whose requests name the browser in\n"
    "                         X-Forwarded-For; any program on such a host can\n"
    "                         claim to be the proxy\n"
    "  [Web] ProxySocket      Unix socket (absolute path) for a proxy on this host,\n"
    "                         made with mode 0660; its requests name the browser\n"
    "                         in X-Forwarded-For (default: none)\n"
    "  [Web] ProxySocketGroup group of that socket (default: the console's own)\n"
    "  [Ftp] Password         the server's [Ftp] ConsolePassword, for its chart and\n"
    "                         capture pictures\n"
    "  [Security] ConsoleKey  the server's [Security] ConsoleKey: without it the\n"
    "                         server counts failed logins against this console's\n"
    "                         address instead of each browser's\n"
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

// Reads the /proc/self/exe link for the path the systemd unit should start; if the link cannot be
// read, the bare program name is returned instead.
std::string ExecutablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("VLWebServer") : exe.string();
}

// Event id of the lines written to Logs.txt when start-up fails.
constexpr int kEvtStart = 5101;

}  // namespace

int main(int argc, char** argv) {
    // Usage errors exit with 2, failures of --install or --uninstall with 1, and success with 0.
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
            // An unset VL_HOME is passed as an empty string, never as null.
            const char* home = std::getenv("VL_HOME");
            // Both calls return the text to print; anything they throw is caught below and
            // reported on stderr.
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
    // The mask is set on the main thread before the controller, the HTTP server or the waiter
    // exist, because a thread copies its mask when it is created. A thread made earlier could
    // still receive SIGTERM and die from its default action.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    vl::SetLogRepeatWindow(vl::kLogRepeatWindow);

    // One folder serves for Config.ini, Logs/ and Files/.
    const std::string appPath = vl::GetAppPath();
    vl::TConsoleConfig config = vl::TConsoleConfig::Load(appPath, appPath);
    vl::TLogsWriter log("Logs.txt", appPath);
    // Writes the reason both to Logs.txt and to stderr and returns 1, so a failing step can end
    // with return fail(...).
    auto fail = [&log](const std::string& why) {
        log.WriteError(kEvtStart, why);
        std::cerr << "VLWebServer: " << why << "\n";
        return 1;
    };
    // Every configuration error is logged before exiting, not only the first one.
    if (!config.Errors.empty()) {
        for (const std::string& error : config.Errors) {
            fail(error);
        }
        std::cerr << "VLWebServer: mend Config.ini (VLWebServer --help lists its keys)\n";
        return 1;
    }

    vl::TIWServerController controller(config);
    // Every request, whatever its path, goes to the controller. The proxy addresses are the peers
    // whose X-Forwarded-For the server may honour.
    vl::TConsoleHttpServer http(
        [&controller](const vl::THttpRequest& request) { return controller.Handle(request); },
        config.ProxyAddresses);
    int port = 0;
    try {
        // Listen returns the port actually bound. With WEBServerPort 0 that is a free port, and it
        // is this returned value, not the configured 0, that is printed below.
        port = http.Listen(config.BindAddress, config.WebServerPort);
    } catch (const std::exception& e) {
        return fail("cannot listen on [Web] BindAddress=" + config.BindAddress +
                    " [Port] WEBServerPort=" + std::to_string(config.WebServerPort) + ": " +
                    e.what());
    }

    // The proxy socket is optional. If it cannot be made, start-up is aborted even though the TCP
    // listener is already open.
    if (!config.ProxySocket.empty()) {
        try {
            http.ListenProxySocket(config.ProxySocket, config.ProxySocketGroup);
        } catch (const std::exception& e) {
            return fail("cannot listen on [Web] ProxySocket=" + config.ProxySocket +
                        (config.ProxySocketGroup.empty()
                             ? std::string()
                             : " [Web] ProxySocketGroup=" + config.ProxySocketGroup) +
                        ": " + e.what());
        }
    }

    // The lambda captures stopSignals and http by reference, so both must live until the join
    // below, which they do as locals of main. sigwait returns once either blocked signal is
    // pending, and Stop then makes Run return on the main thread.
    std::thread waiter([&http, &stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        http.Stop();
    });
    // Started only after both listeners are open, so a failed Listen never leaves a running
    // controller behind.
    controller.Start();
    std::cout << "Vellumark Web Server listening on http://" << config.BindAddress << ":" << port
              << "/" << (config.ProxySocket.empty() ? "" : " and on " + config.ProxySocket)
              << " in " << appPath << std::endl;
    // Blocks this thread until Stop is called.
    http.Run();
    // Run returns when stopped: end every session, closing its connections.
    controller.Stop();
    // The waiter has already returned, because its call to Stop is what ended Run.
    waiter.join();
    std::cout << "Vellumark Web Server stopped" << std::endl;
    return 0;
}
