// VLServer: the print-accounting server, run as a foreground service process.

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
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
#include "server/host/CaptureSweeper.h"
#include "server/host/LogSumsSetup.h"
#include "server/host/ServerClasses.h"
#include "server/host/ServerContainerUnit1.h"
#include "server/host/ServiceInstall.h"
#include "server/host/Setup.h"
#include "server/job/ServerContext.h"
#include "server/remote/RemoteServer.h"

namespace {

// Printed to standard output for --help (exit 0), and to standard error after a wrong option or
// too many options (exit 2).
const char* kUsage =
    "Usage: VLServer [--setup | --rebuild-summary | --sweep-captures | --install | --uninstall |\n"
    "                 --help]\n"
    "\n"
    "Without an option, runs the Vellumark print-accounting server in the foreground\n"
    "until SIGTERM or SIGINT. Settings come from Config.ini in the program folder\n"
    "(VL_HOME names another folder); failures are written to Logs/Logs.txt there and\n"
    "those that stop the start to stderr. docs/deploy.md tells how to install it.\n"
    "\n"
    "  --setup       create the tables, the common paper types (A3, A4, A5, B4, B5,\n"
    "                Letter, Legal) and the first administrator on an empty\n"
    "                database (VL_ADMIN_NAME, default Admin; password from\n"
    "                VL_ADMIN_PASSWORD or the first line of standard input), and write\n"
    "                random [Security] ClientPassword, [Security] ConsoleKey,\n"
    "                [Ftp] Password and [Ftp] ConsolePassword into Config.ini where\n"
    "                they are empty (saying so when its group or others may read\n"
    "                it); on a database that has them, makes the changes\n"
    "                of an upgrade (steps on standard error) and checks the print\n"
    "                log's totals\n"
    "  --rebuild-summary  make the print log's totals that reports read again\n"
    "                from the log (progress on standard error; stop the server first)\n"
    "  --sweep-captures  remove now the captures older than a day that no print-log\n"
    "                row names, however many they are (the server's daily sweep keeps\n"
    "                them all when they are over a tenth of the old ones, or while the\n"
    "                log has no rows); the server may run meanwhile\n"
    "  --install     write the systemd unit of the service \"Vellumark\" and exit\n"
    "  --uninstall   remove that unit and exit\n"
    "  --help        show this text\n"
    "\n"
    "Config.ini:\n"
    "  [DataBase] DBType          SQLite or MySQL (letter case counts)\n"
    "  [DataBase] ConnectString   SQLite: Data Source=<file, relative to the program folder>\n"
    "                             MySQL: Server=..;Port=..;Database=..;Uid=..;Pwd=..\n"
    "  [Port] AppServerPort       TCP port of the remote methods (agents, console, sync)\n"
    "  [Port] FtpServerPort       TCP port of the FTP service (agents, console)\n"
    "  [PrintContent] Path        folder of captured page images (relative: to the program\n"
    "                             folder)\n"
    "  [Security] ClientPassword  the password agents and the sync tool log in with; empty\n"
    "                             lets any host in as one (--setup writes a random one)\n"
    "  [Security] ClientUserName  their user name (default WQZRTXK8305196)\n"
    "  [Security] PasswordSalt    salt of the administrator password hashes (default Q8ZN2)\n"
    "  [Security] ConsoleKey      the web consoles' key: only a login that presents it may\n"
    "                             name its browser, whose address the failed logins then\n"
    "                             count against (--setup writes a random one)\n"
    "  [Security] ConsoleAddresses  the web consoles' addresses, comma-separated (default\n"
    "                             127.0.0.1, ::1): list a console on another machine\n"
    "  [Ftp] Password             the agents' FTP password (any user name): stores\n"
    "                             capture images, fetches snapshot files; empty refuses\n"
    "                             it (--setup writes a random one)\n"
    "  [Ftp] ConsolePassword      the web console's FTP password (user cnry): fetches\n"
    "                             capture and chart images, deletes charts; empty\n"
    "                             refuses it (--setup writes a random one)\n"
    "  [Ftp] PassivePorts         low-high: the ports of passive data connections\n"
    "                             (default: any free port)\n"
    "\n"
    "Environment:\n"
    "  VL_HOME            the program folder (Config.ini, Logs/, snapshot files)\n"
    "  VL_ADMIN_NAME, VL_ADMIN_PASSWORD  the first administrator made by --setup\n"
    "  VL_SETUP_PAPER_TYPES  \"0\": --setup adds no paper types\n"
    "  VL_BIND_ADDR       IPv4 address the remote-method, FTP and discovery ports bind\n"
    "                     (default 0.0.0.0, every address; 127.0.0.1 keeps them local)\n"
    "  VL_DISCOVERY_ADDR  host:port the discovery responder binds (default\n"
    "                     VL_BIND_ADDR:9675)\n"
    "  VL_NAME_LOOKUP     \"loopback\": look up only loopback addresses and localhost (tests)\n"
    "  VL_SYSTEMD_DIR     where --install writes the unit (default /etc/systemd/system)\n"
    "  VL_SERVICE_FLAG    name of the shared service start flag (default /MapIsVLServiceStart)\n"
    "  XDG_RUNTIME_DIR    folder of the tray program's socket VLTray.sock (default "
    "/run/vellumark)\n";

// Service is the mode when no option is given.
enum class RunMode { Service, Setup, RebuildSummary, SweepCaptures, Install, Uninstall };

// The resolved path is what the unit file is given to run. If the link cannot be read, the bare
// name "VLServer" is used instead.
std::string ExecutablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("VLServer") : exe.string();
}

// Every held agent connection is a descriptor: the soft limit (often 1024)
// goes up to what the hard limit allows.
void RaiseOpenFilesLimit() {
    rlimit limit{};
    // Nothing changes when getrlimit fails or the soft limit already equals the hard limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
        return;
    }
    // Only the soft limit is raised, which needs no privilege; e.g. soft 1024 with hard 524288
    // becomes 524288.
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // A failure is only reported, and the start goes on with the old limit.
        std::cerr << "VLServer: the open files limit stays at " << soft << ": "
                  << std::strerror(errno) << "\n";
    }
}

unsigned WorkerCount() {
    // hardware_concurrency may answer 0, so there are always at least two network threads.
    return std::max(2u, std::thread::hardware_concurrency());
}

// The run mode the one option names; an exit code when the program ends
// here (help, a wrong option), else -1.
int ParseMode(int argc, char** argv, RunMode& mode) {
    // The mode is set before any return, so a -1 without an option leaves Service.
    mode = RunMode::Service;
    // argv[0] counts, so argc 3 means two options.
    if (argc > 2) {
        std::cerr << "VLServer: one option at most\n" << kUsage;
        return 2;
    }
    if (argc < 2) {
        return -1;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << kUsage;
        return 0;
    } else if (std::strcmp(argv[1], "--setup") == 0) {
        mode = RunMode::Setup;
    } else if (std::strcmp(argv[1], "--rebuild-summary") == 0) {
        mode = RunMode::RebuildSummary;
    } else if (std::strcmp(argv[1], "--sweep-captures") == 0) {
        mode = RunMode::SweepCaptures;
    } else if (std::strcmp(argv[1], "--install") == 0) {
        mode = RunMode::Install;
    } else if (std::strcmp(argv[1], "--uninstall") == 0) {
        mode = RunMode::Uninstall;
    } else {
        std::cerr << "VLServer: unknown option " << argv[1] << "\n" << kUsage;
        return 2;
    }
    // -1 tells main to go on; any value of 0 or more is the exit code.
    return -1;
}

int RunInstall(RunMode mode) {
    try {
        auto unit = vl::TServiceUnit::Default();
        // An unset VL_HOME is passed on as an empty string.
        const char* home = std::getenv("VL_HOME");
        // Install and uninstall each answer one line for the operator; their exceptions become
        // exit 1.
        std::cout << (mode == RunMode::Install
                          ? vl::InstallService(unit, ExecutablePath(), home ? home : "")
                          : vl::UninstallService(unit))
                  << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "VLServer: " << e.what() << "\n";
        return 1;
    }
}

int RunSetupMode(const vl::TConnData& settings, const std::string& appPath) {
    try {
        // Secrets are written before the database is touched, so an unreadable or unwritable
        // Config.ini stops setup with nothing created. settings was loaded before this write, so
        // it still holds the old, empty values.
        vl::WriteMissingSecrets(appPath + "Config.ini", std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "VLServer --setup: " << e.what() << "\n";
        return 1;
    }
    const char* papers = std::getenv("VL_SETUP_PAPER_TYPES");
    // Only the exact value "0" turns the paper types off; unset or any other text keeps them.
    return vl::RunSetup(settings, appPath, std::cin, std::cout, std::cerr,
                        papers == nullptr || std::string_view(papers) != "0");
}

// The address VL_BIND_ADDR names, or every address; false when it is no
// IPv4 address.
bool ReadBindHost(std::string& bindHost) {
    const char* bindEnv = std::getenv("VL_BIND_ADDR");
    // An empty VL_BIND_ADDR counts as unset.
    bindHost = bindEnv != nullptr && *bindEnv != '\0' ? bindEnv : "0.0.0.0";
    boost::system::error_code badHost;
    // The address is parsed here only to validate it. StartFtp later parses it again without an
    // error code and relies on this check.
    boost::asio::ip::make_address_v4(bindHost, badHost);
    if (badHost) {
        std::cerr << "VLServer: VL_BIND_ADDR=" << bindHost
                  << " is not an IPv4 address: write one such as 127.0.0.1, or leave it unset "
                     "for every address\n";
        return false;
    }
    return true;
}

// The network threads; Shutdown ends them.
class WorkerPool {
  public:
    // The work guard keeps run() from returning while the io_context has no pending work. The
    // threads start in the constructor, before any port is opened.
    explicit WorkerPool(boost::asio::io_context& io) : io_(io), work_(io.get_executor()) {
        for (unsigned i = 0; i < WorkerCount(); ++i) {
            // Threads hold io by reference, so the pool must be shut down before io is destroyed;
            // in main, io is declared first and therefore dies last.
            workers_.emplace_back([&io] { io.run(); });
        }
    }
    ~WorkerPool() { Shutdown(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Repeat calls return at once because workers_ is cleared, so RunService, main and the
    // destructor may each call it.
    void Shutdown() {
        if (workers_.empty()) {
            return;
        }
        // The guard is released and the context stopped, so run() returns even with handlers still
        // queued; join then waits for every thread.
        work_.reset();
        io_.stop();
        for (auto& t : workers_) {
            t.join();
        }
        workers_.clear();
    }

  private:
    boost::asio::io_context& io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

// The FTP service answers from its start until the process ends, also after
// the service stops; null when its port cannot be opened.
std::unique_ptr<vl::TFtpServer> StartFtp(boost::asio::io_context& io, const vl::TConnData& settings,
                                         const vl::TSharedSettings& shared,
                                         const std::string& appPath, const std::string& bindHost) {
    // A failure to build or bind the server is logged and printed, and the caller goes on without
    // FTP.
    try {
        vl::TFtpSettings ftpSettings;
        ftpSettings.AppPath = appPath;
        ftpSettings.ContentPath = vl::ResolveContentPath(shared.PrintContentPath, appPath);
        ftpSettings.Password = settings.FtpPassword;
        ftpSettings.ConsolePassword = settings.FtpConsolePassword;
        ftpSettings.PassivePortLow = static_cast<unsigned short>(settings.FtpPassiveLow);
        ftpSettings.PassivePortHigh = static_cast<unsigned short>(settings.FtpPassiveHigh);
        ftpSettings.IdleTimeout = std::chrono::seconds(settings.FtpIdleTimeout);
        // The server runs on the same io_context as the remote methods, served by the pool's
        // threads.
        return std::make_unique<vl::TFtpServer>(
            io,
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4(bindHost),
                                           static_cast<unsigned short>(shared.FtpServerPort)),
            std::move(ftpSettings));
    } catch (const std::exception& e) {
        const std::string why = "FTP port " + std::to_string(shared.FtpServerPort) +
                                " ([Port] FtpServerPort) cannot be opened: " + e.what();
        vl::WriteErrorLog(vl::kEvtFtpListen, why);
        std::cerr << "VLServer: " << why << "; running without FTP\n";
        return nullptr;
    }
}

// A database that could not be opened, or had no tables, is tried again
// every 5 s until it can be used or Stop is called.
class DatabaseRetry {
  public:
    // The thread sleeps up to 5 s per round. wait_for with a predicate returns true once stopping_
    // is set, which ends the loop.
    void Start(vl::TDM& dm) {
        thread_ = std::thread([this, &dm] {
            std::unique_lock lock(mutex_);
            while (!wake_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_; })) {
                // RetryStart runs without the lock, so Stop can set stopping_ while an attempt is
                // in progress; the lock is taken again before the next wait.
                lock.unlock();
                const bool open = dm.RetryStart();
                lock.lock();
                // The first successful attempt ends the thread; no further retries run.
                if (open) {
                    std::cout << "VLServer: the database can be used now" << std::endl;
                    break;
                }
            }
        });
    }
    void Stop() {
        // Does nothing when Start was never called, or when Stop already joined the thread.
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // The flag is set under the mutex, so the waiting thread cannot check it and then miss
            // the notify.
            stopping_ = true;
        }
        wake_.notify_all();
        // join also waits for an attempt already in progress to return.
        thread_.join();
    }
    // The thread is joined before mutex_ and wake_ are destroyed.
    ~DatabaseRetry() { Stop(); }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Starts the service, announces it and stops it at SIGTERM or SIGINT.
int RunUntilStopped(vl::TVellumark& service, const std::string& appPath, unsigned short appPort,
                    const std::string& ftpPort) {
    try {
        // Caught from before the start is announced, so that a stop sent
        // right after the announcement is not lost.
        boost::asio::io_context signals;
        // Signals get their own io_context, run on the main thread, apart from the worker pool.
        boost::asio::signal_set stopSignals(signals, SIGTERM, SIGINT);
        // The handler does nothing: the single pending wait is the context's only work, so run()
        // returns once either signal arrives.
        stopSignals.async_wait([](const boost::system::error_code&, int) {});
        // An exception from the start is caught below and ends with exit 1 without ServiceStop.
        service.ServiceStart();
        std::cout << vl::TVellumark::kDisplayName << " started in " << appPath
                  << " (remote methods on port " << appPort << ", FTP on port " << ftpPort << ")"
                  << std::endl;
        signals.run();

        // Reached only after a signal.
        service.ServiceStop();
        std::cout << vl::TVellumark::kDisplayName << " stopped" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "VLServer: the service could not start: " << e.what() << "\n";
        return 1;
    }
}

// Start-up, in order: the remote-method port, so that a taken port stops the
// start before the log, FTP or discovery are touched; then the data module,
// FTP, the service object with its discovery responder.
int RunService(boost::asio::io_context& io, WorkerPool& pool, const vl::TConnData& settings,
               const std::vector<vl::TSettingsFault>& faults, const vl::TSharedSettings& shared,
               const std::string& appPath, const std::string& bindHost) {
    // context is declared before every object that may use it, so it is destroyed after all of
    // them.
    vl::TServerContext context;
    std::unique_ptr<vl::TRemoteServer> remote;
    unsigned short appPort = 0;
    try {
        remote = std::make_unique<vl::TRemoteServer>(io, context, bindHost);
        remote->Listen(shared.AppServerPort);
        // The port read back from the listener is the one the start line reports.
        appPort = remote->Port();
    } catch (const std::exception& e) {
        std::cerr << "VLServer: the remote-method port " << shared.AppServerPort << " on "
                  << bindHost << " ([Port] AppServerPort of " << appPath
                  << "Config.ini) cannot be bound: " << e.what()
                  << "; is another VLServer running? Stop it or choose another port\n";
        remote.reset();
        // The network threads end here, because the later Shutdown calls come only on the normal
        // path.
        pool.Shutdown();
        return 1;
    }
    // From here the program folder is this process's: its log may be written.
    for (const auto& fault : faults) {
        vl::WriteErrorLog(vl::kEvtLoadSettings, fault.Text);
    }
    // This is a warning only; the server still starts.
    if (settings.ClientPassword.empty()) {
        std::cerr << "VLServer: [Security] ClientPassword of " << appPath
                  << "Config.ini is empty: any host can log in as an agent or as the sync "
                     "tool; run VLServer --setup to write a random one\n";
    }
    // Declared before service, which keeps a pointer to it, so the flag outlives the service.
    vl::TServiceStartFlag flag;
    auto dataModule = std::make_unique<vl::TDM>(settings, shared, appPath);
    // The problem is printed and the start goes on. When StartPending is true, the retry thread
    // below keeps trying the database.
    if (std::string problem = dataModule->StartProblem(); !problem.empty()) {
        std::cerr << "VLServer: " << problem
                  << (dataModule->StartPending() ? "; the server runs on and tries again every "
                                                   "5 s"
                                                 : "")
                  << "\n";
    }
    context.DM = dataModule.get();
    context.Settings = settings;
    // Capture files left by a stop between a delete's commit and its file
    // removal: swept once the database is usable, then daily.
    vl::TCaptureSweeper captureSweeper(*dataModule);
    vl::RegisterServerClasses(context.Classes);

    // FTP starts after the data module. A null server is reported as port "none".
    std::unique_ptr<vl::TFtpServer> ftp = StartFtp(io, settings, shared, appPath, bindHost);
    const std::string ftpPort =
        ftp ? std::to_string(ftp->LocalEndpoint().port()) : std::string("none");

    vl::TVellumark service(io, shared, &flag, bindHost);
    // The remote listener moves into the service; remote is null afterwards.
    service.SetRemoteMethodHost(std::move(remote));

    DatabaseRetry retry;
    // Retries run only when the data module reports a pending start, not for every problem.
    if (dataModule->StartPending()) {
        retry.Start(*dataModule);
    }
    // Blocks until SIGTERM or SIGINT, or returns 1 when the service fails to start.
    const int exitCode = RunUntilStopped(service, appPath, appPort, ftpPort);
    // Stopped before the data module is destroyed, so no retry runs against it afterwards.
    retry.Stop();
    // The network threads end while everything they may touch still lives.
    pool.Shutdown();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    RunMode mode = RunMode::Service;
    // A non-negative code ends the program here, for help or a wrong option.
    if (const int code = ParseMode(argc, argv, mode); code >= 0) {
        return code;
    }
    // A database that stops answering must not fill the disk with one line.
    vl::SetLogRepeatWindow(vl::kLogRepeatWindow);

    // Settings come first; RunService tells the order of the rest.
    if (mode == RunMode::Service) {
        // Only the long-running service raises the limit; the one-shot modes keep the inherited
        // one.
        RaiseOpenFilesLimit();
    }
    const std::string appPath = vl::GetAppPath();
    if (mode == RunMode::Install || mode == RunMode::Uninstall) {
        // Install and uninstall return before Config.ini is read, so they work without it.
        return RunInstall(mode);
    }
    std::vector<vl::TSettingsFault> faults;
    const vl::TConnData settings = vl::LoadConnData(appPath, &faults);
    bool fatal = false;
    // Every fault is printed before any fatal one ends the program, so the operator sees them all
    // at once.
    for (const auto& fault : faults) {
        std::cerr << "VLServer: " << fault.Text << "\n";
        fatal = fatal || fault.Fatal;
    }
    if (fatal) {
        return 1;
    }
    if (mode == RunMode::Setup) {
        return RunSetupMode(settings, appPath);
    }
    if (mode == RunMode::RebuildSummary) {
        // The one-shot modes return before the bind address is read and before any thread or port
        // exists.
        return vl::RunRebuildLogSums(settings, appPath, std::cout, std::cerr);
    }
    if (mode == RunMode::SweepCaptures) {
        return vl::RunSweepCaptures(settings, appPath, std::cout, std::cerr);
    }
    const vl::TSharedSettings shared = vl::BuildSharedSettings(settings);
    std::string bindHost;
    // The bind address is checked only when the service itself will run.
    if (!ReadBindHost(bindHost)) {
        return 1;
    }
    boost::asio::io_context io;
    // The pool's threads start here, before RunService binds any port.
    WorkerPool pool(io);
    const int exitCode = RunService(io, pool, settings, faults, shared, appPath, bindHost);
    // RunService already shut the pool down on both of its paths, so this call returns at once.
    pool.Shutdown();
    return exitCode;
}
