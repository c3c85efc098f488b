/*
 * Starts a test's child program with posix_spawn and lets a test signal it, poll for its exit and
 * read back what it wrote. The child's stdin is /dev/null, and its stdout and stderr go to two
 * files in the given folder. Its environment is this process's environ with the caller's map laid
 * over it. WaitExit caches the exit code in exitCode_, and the destructor kills and reaps the
 * child only while no code has been cached. The file also finds free loopback ports:
 * FreeLoopbackPort binds port 0 and closes the socket at once, while LoopbackListener keeps a
 * nonblocking listening socket open.
 */
#include "common/tests/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "common/tests/TestSupport.h"

// This process's own environment, read once in the constructor as the base of the child's.
extern char** environ;

namespace vl::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::string& outputFolder)
    : stdout_(outputFolder + "/stdout.txt"), stderr_(outputFolder + "/stderr.txt") {
    // Keyed by name, so an override replaces the inherited entry, and the child gets its variables
    // sorted by name. For example, with PATH=/bin inherited and env {PATH: /x, HOME: ""}, the
    // child gets PATH=/x and no HOME.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        // An entry without '=' becomes a name with an empty value, since substr(0, npos) takes the
        // whole entry.
        merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        // An empty value means "unset", so this map cannot give a child a variable set to the
        // empty string.
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    // envText owns the "name=value" strings and envp only points into them, so both must live
    // until posix_spawn has run.
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) {
        envText.push_back(name + "=" + value);
    }
    std::vector<char*> envp, args;
    for (auto& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // A writable copy, because posix_spawn takes char* rather than const char*.
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Fds 0, 1 and 2 in the child. A child reading stdin sees end of file at once, and O_TRUNC
    // keeps an earlier run's output in the same folder out of these files.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // posix_spawn does no PATH search, so argv[0] must be a path. It returns an error number
    // rather than setting errno, and the file actions are freed whether or not the spawn worked.
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    // Only a child whose end WaitExit has not seen is killed and reaped, so a test that stops
    // early leaves neither a running process nor a zombie.
    if (!exitCode_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void ChildProcess::Signal(int signal) const {
    ::kill(pid_, signal);
}

// Polls waitpid with WNOHANG every 10 ms until the deadline. Once the code is cached, later calls
// return it without calling waitpid again, because the child has already been reaped.
std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!exitCode_) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A normal exit gives its status; a death by signal gives 128 plus the signal, so
            // SIGKILL (9) gives 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // The deadline is checked after the poll, so a zero wait still looks once.
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode_;
}

// Read at call time, so it holds whatever the child has written so far.
std::string ChildProcess::Stdout() const {
    return ReadFile(stdout_);
}
std::string ChildProcess::Stderr() const {
    return ReadFile(stderr_);
}

// Binding port 0 lets the kernel pick a port, and getsockname reads it back. The socket is then
// closed, so the port is only free until something else takes it.
unsigned short FreeLoopbackPort(int type) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Nonblocking so that accept in Connected returns at once. The port is held for the object's life,
// with up to 8 pending connections queued.
LoopbackListener::LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd_);
}

// With nothing queued, the nonblocking accept fails and this returns false. Otherwise one pending
// connection is taken and closed, so each call uses up at most one connection.
bool LoopbackListener::Connected() {
    const int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace vl::test
