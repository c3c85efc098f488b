// VLServer: the print-accounting server, run as a foreground service process.

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/AppPath.h"
#include "common/EventLogs.h"
#include "server/base/ConnDataClass.h"
#include "server/base/Constant.h"
#include "server/base/EventIds.h"
#include "server/base/TrayMessages.h"
#include "server/data/DataModule.h"
#include "server/ftp/FtpServerClass.h"
#include "server/host/LogSumsSetup.h"
#include "server/host/ServerClasses.h"
#include "server/host/ServerContainerUnit1.h"
#include "server/host/ServiceInstall.h"
#include "server/host/Setup.h"
#include "server/job/ServerContext.h"
#include "server/remote/RemoteServer.h"

namespace {

const char* kUsage =
    "Usage: VLServer [--setup | --rebuild-summary | --install | --uninstall | --help]\n"
    "\n"
    "Without an option, runs the Vellumark print-accounting server in the foreground\n"
    "until SIGTERM or SIGINT. Settings come from Config.ini in the program folder\n"
    "(VL_HOME names another folder); failures are written to Logs/Logs.txt there.\n"
    "\n"
    "  --setup       create the tables and the first administrator on an empty\n"
    "                database (VL_ADMIN_NAME, default Admin; password from\n"
    "                VL_ADMIN_PASSWORD or the first line of standard input); on a\n"
    "                database that has them, checks the print log's totals\n"
    "  --rebuild-summary  make the print log's totals that reports read again\n"
    "                from the log (progress on standard error; stop the server first)\n"
    "  --install     write the systemd unit of the service \"Vellumark\" and exit\n"
    "  --uninstall   remove that unit and exit\n"
    "  --help        show this text\n"
    "\n"
    "The FTP service listens on [Port] FtpServerPort of all IPv4 addresses; logins\n"
    "need [Ftp] Password of Config.ini.\n"
    "\n"
    "Environment:\n"
    "  VL_HOME            the program folder (Config.ini, Logs/, snapshot files)\n"
    "  VL_ADMIN_NAME, VL_ADMIN_PASSWORD  the first administrator made by --setup\n"
    "  VL_DISCOVERY_ADDR  host:port the discovery responder binds (default 0.0.0.0:9675)\n"
    "  VL_NAME_LOOKUP     \"loopback\": look up only loopback addresses and localhost (tests)\n"
    "  VL_SYSTEMD_DIR     where --install writes the unit (default /etc/systemd/system)\n"
    "  VL_SERVICE_FLAG    name of the shared service start flag (default /MapIsVLServiceStart)\n"
    "  XDG_RUNTIME_DIR    folder of the tray program's socket VLTray.sock (default "
    "/run/vellumark)\n";

enum class RunMode { Service, Setup, RebuildSummary, Install, Uninstall };

std::string ExecutablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("VLServer") : exe.string();
}

// Every held agent connection is a descriptor: the soft limit (often 1024)
// goes up to what the hard limit allows.
void RaiseOpenFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
        return;
    }
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::cerr << "VLServer: the open files limit stays at " << soft << ": "
                  << std::strerror(errno) << "\n";
    }
}

unsigned WorkerCount() {
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    RunMode mode = RunMode::Service;
    if (argc > 2) {
        std::cerr << "VLServer: one option at most\n" << kUsage;
        return 2;
    }
    if (argc == 2) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        } else if (std::strcmp(argv[1], "--setup") == 0) {
            mode = RunMode::Setup;
        } else if (std::strcmp(argv[1], "--rebuild-summary") == 0) {
            mode = RunMode::RebuildSummary;
        } else if (std::strcmp(argv[1], "--install") == 0) {
            mode = RunMode::Install;
        } else if (std::strcmp(argv[1], "--uninstall") == 0) {
            mode = RunMode::Uninstall;
        } else {
            std::cerr << "VLServer: unknown option " << argv[1] << "\n" << kUsage;
            return 2;
        }
    }

    // Start-up, in order: settings, shared settings (service run
    // only), start flag, service object with its discovery responder, then the
    // process-wide modules (service run only).
    if (mode == RunMode::Service) {
        RaiseOpenFilesLimit();
    }
    const std::string appPath = vl::GetAppPath();
    const vl::TConnData settings = vl::LoadConnData(appPath);
    if (mode == RunMode::Setup) {
        return vl::RunSetup(settings, appPath, std::cin, std::cout, std::cerr);
    }
    if (mode == RunMode::RebuildSummary) {
        return vl::RunRebuildLogSums(settings, appPath, std::cout, std::cerr);
    }
    const vl::TSharedSettings shared =
        mode == RunMode::Service ? vl::BuildSharedSettings(settings) : vl::TSharedSettings{};
    vl::TServiceStartFlag flag;

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < WorkerCount(); ++i) {
        workers.emplace_back([&io] { io.run(); });
    }
    auto shutdown = [&] {
        if (workers.empty()) {
            return;
        }
        work.reset();
        io.stop();
        for (auto& t : workers) {
            t.join();
        }
        workers.clear();
    };

    int exitCode = 0;
    {
        std::unique_ptr<vl::TDM> dataModule;
        vl::TServerContext context;
        vl::TVellumark service(io, shared, &flag);
        if (mode == RunMode::Service) {
            dataModule = std::make_unique<vl::TDM>(settings, shared, appPath);
            context.DM = dataModule.get();
            context.Settings = settings;
            vl::RegisterServerClasses(context.Classes);
            service.SetRemoteMethodHost(std::make_unique<vl::TRemoteServer>(io, context));
        }

        if (mode != RunMode::Service) {
            try {
                auto unit = vl::TServiceUnit::Default();
                const char* home = std::getenv("VL_HOME");
                std::cout << (mode == RunMode::Install
                                  ? vl::InstallService(unit, ExecutablePath(), home ? home : "")
                                  : vl::UninstallService(unit))
                          << "\n";
            } catch (const std::exception& e) {
                std::cerr << "VLServer: " << e.what() << "\n";
                exitCode = 1;
            }
        } else {
            // The FTP service answers from here until the process ends, also
            // after the service stops.
            std::unique_ptr<vl::TFtpServer> ftp;
            try {
                if (shared.FtpServerPort < 0 || shared.FtpServerPort > 65535) {
                    throw std::out_of_range("not a port number");
                }
                vl::TFtpSettings ftpSettings;
                ftpSettings.AppPath = appPath;
                ftpSettings.ContentPath = vl::ResolveContentPath(shared.PrintContentPath, appPath);
                ftpSettings.Password = settings.FtpPassword;
                ftp = std::make_unique<vl::TFtpServer>(
                    io,
                    boost::asio::ip::tcp::endpoint(
                        boost::asio::ip::address_v4::any(),
                        static_cast<unsigned short>(shared.FtpServerPort)),
                    std::move(ftpSettings));
            } catch (const std::exception& e) {
                const std::string why = "FTP port " + std::to_string(shared.FtpServerPort) +
                                        " cannot be opened: " + e.what();
                vl::WriteErrorLog(vl::kEvtFtpListen, why);
                std::cerr << "VLServer: " << why << "; running without FTP\n";
            }
            const std::string ftpPort =
                ftp ? std::to_string(ftp->LocalEndpoint().port()) : std::string("none");
            try {
                // Caught from before the start is announced, so that a stop sent
                // right after the announcement is not lost.
                boost::asio::io_context signals;
                boost::asio::signal_set stopSignals(signals, SIGTERM, SIGINT);
                stopSignals.async_wait([](const boost::system::error_code&, int) {});
                service.ServiceStart();
                std::cout << vl::TVellumark::kDisplayName << " started in " << appPath
                          << " (remote methods on port " << shared.AppServerPort << ", FTP on port "
                          << ftpPort << ")" << std::endl;
                signals.run();

                service.ServiceStop();
                std::cout << vl::TVellumark::kDisplayName << " stopped" << std::endl;
            } catch (const std::exception& e) {
                std::cerr << "VLServer: the service could not start: " << e.what() << "\n";
                exitCode = 1;
            }
            // The network threads end while everything they may touch still lives.
            shutdown();
        }
    }
    shutdown();
    return exitCode;
}
