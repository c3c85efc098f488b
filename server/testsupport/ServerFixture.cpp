/*
 * Runs a real server executable as a child process in temporary folders, with its own loopback
 * ports, runtime folder and shared-memory start flag, and offers probes of the running process.
 * TestServer writes Config.ini from a template and starts the process. It learns that the service
 * started from a datagram that TrayListener receives on a socket in the runtime folder. When
 * stderr shows a port already in use, MovePorts picks new ports and rewrites the config, and the
 * start is repeated. The free functions let tests query the server over UDP and inspect its
 * descriptors, CPU time and file limit through /proc and prlimit.
 */
#include "server/testsupport/ServerFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "common/TextRoutines.h"

namespace vl::test {

namespace {

// Returns true only when the descriptor becomes readable within wait; a timeout or a poll error
// gives false.
bool WaitReadable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

}  // namespace

// A failed socket or bind throws, so a constructed listener holds a bound socket. The bind creates
// the socket file, which the destructor unlinks.
TrayListener::TrayListener(const std::string& folder) : path_(folder + "/VLTray.sock") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot bind " + path_);
    }
}

TrayListener::~TrayListener() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

// With a wait of 0 this only checks for a datagram already queued. A datagram longer than the
// buffer is cut to 256 bytes, since the socket is a datagram socket.
std::optional<std::string> TrayListener::Receive(std::chrono::milliseconds wait) {
    if (!WaitReadable(fd_, wait)) {
        return std::nullopt;
    }
    char buffer[256];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
}

// Sends once and reads at most one reply of up to 512 bytes. No reply within wait, or a failed
// receive, gives nullopt.
std::optional<std::string> AskUdp(unsigned short port, const std::string& datagram,
                                  std::chrono::milliseconds wait) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::optional<std::string> answer;
    if (WaitReadable(fd, wait)) {
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n >= 0) {
            answer = std::string(buffer, n);
        }
    }
    ::close(fd);
    return answer;
}

// Counts the entries of /proc/<pid>/fd. directory_iterator throws when the process or the folder
// is gone.
size_t OpenDescriptors(int pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++n;
    }
    return n;
}

double CpuSeconds(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the name in parentheses, from the third: utime is the 14th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void SetOpenFilesLimit(int pid, size_t soft) {
    rlimit limit{};
    // Reads the current limits first, so the hard limit is written back unchanged and only the
    // soft one moves.
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) {
        throw std::runtime_error("cannot read the limits of " + std::to_string(pid));
    }
    limit.rlim_cur = soft;
    if (::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) != 0) {
        throw std::runtime_error("cannot set the open files limit of " + std::to_string(pid));
    }
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Each search restarts one character past the last hit, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

namespace {

// A free TCP port other than `other`: a port just given back may be handed
// out again at once.
unsigned short FreeStreamPortBut(unsigned short other) {
    // Draws ports until one differs from other.
    for (;;) {
        const unsigned short port = FreeLoopbackPort(SOCK_STREAM);
        if (port != other) {
            return port;
        }
    }
}

}  // namespace

// The initialisers rely on declaration order: ftpPort_ reads appPort_, and tray_ uses runtime_,
// the folder that Environment gives the server as XDG_RUNTIME_DIR.
TestServer::TestServer(const std::string& configIni)
    : appPort_(FreeLoopbackPort(SOCK_STREAM)),
      ftpPort_(FreeStreamPortBut(appPort_)),
      discoveryPort_(FreeLoopbackPort(SOCK_DGRAM)),
      flagName_("/VLTestFlag-" + NewGuidString()),
      tray_(std::make_unique<TrayListener>(runtime_.Path())) {
    template_ = configIni;
    WriteConfig();
}

// template_ keeps the placeholders, and config_ keeps the filled text so that a --setup start can
// write it back.
void TestServer::WriteConfig() {
    std::string text = template_;
    ReplaceAllText(text, "{APP}", std::to_string(appPort_));
    ReplaceAllText(text, "{FTP}", std::to_string(ftpPort_));
    WriteFile(home_ / "Config.ini", text);
    config_ = text;
}

// A server still around is killed outright. The shared-memory flag is unlinked even if it was
// never created, and the failure is ignored.
TestServer::~TestServer() {
    if (process_) {
        process_->Signal(SIGKILL);
        process_->WaitExit(std::chrono::seconds(5));
    }
    ::shm_unlink(flagName_.c_str());
}

std::string TestServer::DefaultConfig() {
    return "[DataBase]\nDBType=SQLite\nConnectString=Data Source=vellumark.db\n"
           "[Port]\nAppServerPort={APP}\nFtpServerPort={FTP}\n"
           "[PrintContent]\nPath=content\n";
}

// Points the server at this test's folders, discovery address and flag name, so parallel servers
// do not meet.
std::map<std::string, std::string> TestServer::Environment() const {
    return {{"VL_HOME", home_.Path()},
            {"XDG_RUNTIME_DIR", runtime_.Path()},
            {"VL_DISCOVERY_ADDR", "127.0.0.1:" + std::to_string(discoveryPort_)},
            {"VL_SERVICE_FLAG", flagName_},
            {"VL_SYSTEMD_DIR", home_.Path()},
            {"VL_ADMIN_PASSWORD", "secret"},
            // The tests bring their own paper types.
            {"VL_SETUP_PAPER_TYPES", "0"}};
}

// The command line is the launcher's words, then the server path, then args.
void TestServer::Start(const std::vector<std::string>& args, bool wait) {
    std::vector<std::string> argv = launcher_;
    argv.push_back(VLSERVER_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    // What an earlier run posted (its stop's 4079) must not count as this
    // start's message.
    while (tray_->Receive(std::chrono::milliseconds(0))) {
    }
    process_ = std::make_unique<ChildProcess>(argv, Environment(), home_.Path());
    // Only the single argument "--setup" takes this path.
    if (args == std::vector<std::string>{"--setup"}) {
        // The server keeps the settings its test gave it: the random client
        // and FTP passwords --setup writes where they are empty would refuse
        // the test's clients.
        process_->WaitExit(kPatience);
        WriteFile(home_ / "Config.ini", config_);
        return;
    }
    // Other arguments, or wait false, return at once, with no start check and no port retry.
    if (!args.empty() || !wait) {
        return;
    }
    // A free port picked for this server can be taken by another test's
    // program before the server binds it: a taken remote-method port ends
    // the start, a taken FTP or discovery port leaves the server running
    // without it. Either way it starts again on new ports.
    for (int attempt = 1;; ++attempt) {
        // Up to 5 attempts. A start with no taken port returns. A failure without a taken port
        // throws at once. A taken port on the fifth attempt throws as well.
        const bool started = WaitStarted();
        const std::string stderrText = process_->Stderr();
        // With MovesTakenPorts false, taken stays false: a server that started anyway is accepted,
        // and one that did not start makes Start throw.
        const bool taken =
            MovesTakenPorts && stderrText.find("Address already in use") != std::string::npos;
        if (started && !taken) {
            return;
        }
        if (!taken || attempt == 5) {
            throw std::runtime_error(std::string(started ? "VLServer started without a port: "
                                                         : "VLServer did not start: ") +
                                     stderrText);
        }
        process_->Signal(SIGKILL);
        process_->WaitExit(kPatience);
        MovePorts(stderrText);
        // The new process gets Environment() again, so a moved discovery port reaches it too.
        process_ = std::make_unique<ChildProcess>(argv, Environment(), home_.Path());
    }
}

// Polls the tray in 100 ms rounds and ignores any other message. A process exit is checked only in
// a round that brought no datagram, and running past kPatience gives false.
bool TestServer::WaitStarted() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (auto message = tray_->Receive(std::chrono::milliseconds(100))) {
            if (*message == "4079") {
                return true;
            }
        } else if (process_->WaitExit(std::chrono::milliseconds(0))) {
            return false;
        }
    }
    return false;
}

bool TestServer::MovePorts(const std::string& stderrText) {
    // A stderr line counts when it contains both the port's label and "Address already in use".
    auto taken = [&](const std::string& what) {
        for (const std::string& line : SplitString(stderrText, "\n")) {
            if (line.find(what) != std::string::npos &&
                line.find("Address already in use") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // A new remote-method port avoids the FTP port, and a new FTP port avoids the remote-method
    // port as it will be. E.g. app 40000 taken with FTP 40001 gives a fresh app port other than
    // 40001.
    const unsigned short app = taken("remote-method port") ? FreeStreamPortBut(ftpPort_) : appPort_;
    const unsigned short ftp = taken("FTP port") ? FreeStreamPortBut(app) : ftpPort_;
    const bool discovery = taken("discovery (UDP");
    if (app == appPort_ && ftp == ftpPort_ && !discovery) {
        return false;
    }
    // The test's Config.ini may have changed since it was written: only the
    // ports move, in the file and in what --setup puts back.
    auto move = [&](std::string& text) {
        ReplaceAllText(text, "AppServerPort=" + std::to_string(appPort_) + "\n",
                       "AppServerPort=" + std::to_string(app) + "\n");
        ReplaceAllText(text, "FtpServerPort=" + std::to_string(ftpPort_) + "\n",
                       "FtpServerPort=" + std::to_string(ftp) + "\n");
    };
    std::string file = ReadFile(home_ / "Config.ini");
    move(file);
    WriteFile(home_ / "Config.ini", file);
    // config_ moves too, so a later --setup start puts back the new ports.
    move(config_);
    appPort_ = app;
    ftpPort_ = ftp;
    if (discovery) {
        discoveryPort_ = FreeLoopbackPort(SOCK_DGRAM);
    }
    // Called after the fields change, so the callback reads the new ports.
    if (OnPortsMoved) {
        OnPortsMoved();
    }
    return true;
}

std::optional<int> TestServer::Stop() {
    // Needs a process from an earlier Start, since process_ is dereferenced.
    process_->Signal(SIGTERM);
    return process_->WaitExit(kPatience);
}

int TestServer::ReadFlag() const {
    int fd = ::shm_open(flagName_.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return -1;
    }
    unsigned char value = 0;
    ssize_t n = ::read(fd, &value, 1);
    ::close(fd);
    // Gives -1 when the shared-memory object is missing or when the read returns no byte.
    return n == 1 ? value : -1;
}

}  // namespace vl::test
