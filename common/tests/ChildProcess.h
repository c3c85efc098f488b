#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vl::test {

// A program started for a test, with its output going to files. It is killed
// when the object goes if it still runs.
class ChildProcess {
  public:
    // env: variables to set (an empty value unsets one) on top of this process's.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& outputFolder);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return pid_; }
    void Signal(int signal) const;
    // The exit code, or nothing when it did not end within the wait (a death by
    // signal gives 128 + the signal).
    std::optional<int> WaitExit(std::chrono::milliseconds wait);
    std::string Stdout() const;
    std::string Stderr() const;

  private:
    int pid_ = -1;
    std::optional<int> exitCode_;
    std::string stdout_, stderr_;
};

// A free port on 127.0.0.1 for the given socket type (SOCK_STREAM, SOCK_DGRAM).
unsigned short FreeLoopbackPort(int type);

// A TCP port of 127.0.0.1 held by a listener that accepts nothing by itself:
// a port that is taken, or a trap that tells whether anyone connected.
class LoopbackListener {
  public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    unsigned short Port() const { return port_; }
    // Whether a connection is waiting; it is taken and closed.
    bool Connected();

  private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

}  // namespace vl::test
