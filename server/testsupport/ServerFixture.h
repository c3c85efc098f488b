#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/tests/ChildProcess.h"
#include "common/tests/TestSupport.h"

namespace vl::test {

// Receives what the server posts to the tray program: a datagram socket bound
// at <folder>/VLTray.sock.
class TrayListener {
  public:
    explicit TrayListener(const std::string& folder);
    ~TrayListener();
    TrayListener(const TrayListener&) = delete;
    TrayListener& operator=(const TrayListener&) = delete;

    std::optional<std::string> Receive(std::chrono::milliseconds wait);

  private:
    int fd_ = -1;
    std::string path_;
};

// Sends one datagram to 127.0.0.1:port and waits for one answer.
std::optional<std::string> AskUdp(unsigned short port, const std::string& datagram,
                                  std::chrono::milliseconds wait);

// What a running process uses, read from /proc: open descriptors, and CPU
// time (user and system) in seconds.
size_t OpenDescriptors(int pid);
double CpuSeconds(int pid);
// Moves a running process's soft open-files limit; throws when it cannot.
void SetOpenFilesLimit(int pid, size_t soft);
// How often part occurs in text.
size_t Occurrences(const std::string& text, const std::string& part);

// A real VLServer in a temporary home of its own, with its own ports, runtime
// folder and start flag, so that tests run in parallel.
class TestServer {
  public:
    // configIni: the Config.ini text; "{APP}" and "{FTP}" are replaced by free ports.
    explicit TestServer(const std::string& configIni = DefaultConfig());
    ~TestServer();

    static std::string DefaultConfig();

    // Runs the server and, without options, waits until it reports the
    // service started (unless wait is false). "--setup" alone is waited for,
    // and the Config.ini of the test put back. A port of the server's taken
    // by another program meanwhile: the server starts again on a new one, and
    // OnPortsMoved is called (a test's VL.ini names the new ports).
    void Start(const std::vector<std::string>& args = {}, bool wait = true);
    std::function<void()> OnPortsMoved;
    // False: a start keeps a port found taken (a test that takes it itself,
    // to see what the server does then).
    bool MovesTakenPorts = true;
    // A program and its options that run the server, e.g. prlimit with a limit.
    void SetLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    // SIGTERM, then waits for the exit code.
    std::optional<int> Stop();

    const TempDir& Home() const { return home_; }
    TrayListener& Tray() { return *tray_; }
    ChildProcess& Process() { return *process_; }
    unsigned short AppPort() const { return appPort_; }
    unsigned short FtpPort() const { return ftpPort_; }
    unsigned short DiscoveryPort() const { return discoveryPort_; }
    const std::string& FlagName() const { return flagName_; }
    std::map<std::string, std::string> Environment() const;
    // The start flag's byte, or -1 when it does not exist.
    int ReadFlag() const;

  private:
    // Config.ini from the test's text with this server's ports.
    void WriteConfig();
    // Waits for the service's start message; false when the process ended
    // without it.
    bool WaitStarted();
    // New ports for those a start found taken (named in its stderr); false
    // when none was.
    bool MovePorts(const std::string& stderrText);

    TempDir home_;
    TempDir runtime_;
    std::string template_, config_;
    unsigned short appPort_, ftpPort_, discoveryPort_;
    std::string flagName_;
    std::unique_ptr<TrayListener> tray_;
    std::unique_ptr<ChildProcess> process_;
    std::vector<std::string> launcher_;
};

}  // namespace vl::test
