/*
 * Writes event lines to log files, opening, appending to and closing the file once per line, after
 * each line passes through a process-wide folding of repeats. TLogsWriter::Append asks the
 * TProcessFolding singleton whether to write. That singleton wraps a TRepeatFolding, which keys
 * windows by file, id, level and text and counts repeats. Its mutex is shared with a detached
 * timer thread that writes count lines as windows end. Count lines are written with that mutex
 * held, before the line that opens the next window. Fork handlers keep the mutex and the thread
 * usable in a forked child.
 */
#include "common/EventLogs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "common/AppPath.h"
#include "common/Clock.h"
#include "common/FileRoutines.h"

namespace vl {

TLogsWriter::TLogsWriter(std::string ALogName, std::string Path)
    : FLogName(std::move(ALogName)), _Path(std::move(Path)) {
    // The trailing slash lets FileName and Open join "Logs". An empty path stays empty, so the
    // folder is then relative to the working directory.
    if (!_Path.empty() && _Path.back() != '/') {
        _Path += '/';
    }
}

std::string TLogsWriter::FileName() const {
    return _Path + "Logs/" + FLogName;
}

void TLogsWriter::WriteError(int Id, std::string_view Msg) const {
    Append(Id, "Error", Msg);
}

void TLogsWriter::WriteInfomation(int Id, std::string_view Msg) const {
    Append(Id, "Information", Msg);
}

void TLogsWriter::WriteWarnning(int Id, std::string_view Msg) const {
    Append(Id, "Warnning", Msg);
}

std::string EventLogLine(int id, std::string_view word, std::string_view msg) {
    // Appended piece by piece: GCC 12 at -O3 takes "text" + std::string for
    // an overlapping copy (a false -Wrestrict).
    const std::string time = NowText();
    const std::string number = std::to_string(id);
    std::string line;
    line.reserve(time.size() + number.size() + word.size() + msg.size() + 6);
    line.append("[").append(time).append("] [").append(number).append("] ");
    line.append(word).append(":").append(msg);
    return line;
}

int TLogsWriter::Open() const {
    std::string folder = _Path + "Logs";
    // Only the last folder level is made. A folder that already exists counts as success.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return -1;
    }
    return ::open((folder + "/" + FLogName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
}

namespace {

// Inserts commas in threes from the right. For 1234567 the commas go before indexes 1 and 4, where
// the count of remaining digits is a multiple of three, giving "1,234,567".
std::string GroupedCount(size_t n) {
    std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

// Count lines are written through here, outside TLogsWriter::Append. Any failure just answers
// false.
bool AppendLine(const std::string& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool written = WriteAll(fd, line);
    ::close(fd);
    return written;
}

// The process's folding: off until a program sets a window. Its thread closes
// windows on time; it is started on first need (again in a forked child).
class TProcessFolding {
  public:
    // Whether the line is to be written now.
    bool Admit(const std::string& file, int id, std::string_view word, std::string_view msg) {
        std::lock_guard lock(sync_->Mutex);
        // With no window set, every line is written and no thread is started.
        if (!folding_) {
            return true;
        }
        TRepeatFolding::TTime ignored;
        // Records whether no window was open before this line. In that case the timer thread is
        // sleeping without a deadline and must be woken to learn the new window's end.
        const bool idle = !folding_->NextEnd(ignored);
        std::vector<TRepeatFolding::TCountLine> closed;
        const bool write = folding_->Admit(file, id, word, msg, Clock::now(), closed);
        Write(closed);  // before the line that opens the next window
        // threadPid_ differs on first use and in a forked child, where the parent's thread does
        // not exist, so a thread is started for this process.
        if (threadPid_ != ::getpid()) {
            threadPid_ = ::getpid();
            // The thread takes no signal: the programs wait for theirs.
            sigset_t all, before;
            // The new thread inherits the fully blocked mask, so process signals go to the
            // programs' own threads. The caller's mask is restored right after.
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &before);
            std::thread([this] { Run(); }).detach();
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        } else if (idle) {
            sync_->Wake.notify_all();
        }
        return write;
    }

    void SetWindow(std::chrono::milliseconds window) {
        std::lock_guard lock(sync_->Mutex);
        if (folding_) {
            // Open windows are closed and their count lines written before the folding is
            // replaced. A window of zero or less leaves folding off.
            Write(folding_->Close(Clock::now(), true));
        }
        folding_.reset();
        if (window.count() > 0) {
            folding_ = std::make_unique<TRepeatFolding>(window);
        }
        // Wakes the thread so it drops any deadline taken from the old folding.
        sync_->Wake.notify_all();
    }

    void Flush() {
        std::lock_guard lock(sync_->Mutex);
        if (folding_) {
            Write(folding_->Close(Clock::now(), true));
        }
    }

  private:
    using Clock = std::chrono::steady_clock;

    void Run() {
        std::unique_lock lock(sync_->Mutex);
        const pid_t pid = ::getpid();
        while (threadPid_ == pid) {
            TRepeatFolding::TTime end;
            if (!folding_ || !folding_->NextEnd(end)) {
                sync_->Wake.wait(lock);
                continue;
            }
            // A wake before the deadline (a new window or a changed folding) only loops to
            // recompute the earliest end. A timeout closes every window that has ended by now.
            if (sync_->Wake.wait_until(lock, end) == std::cv_status::timeout) {
                Write(folding_->Close(Clock::now()));
            }
        }
    }

    // With the mutex held, so a count line lands before a later line of its event.
    static void Write(const std::vector<TRepeatFolding::TCountLine>& lines) {
        for (const auto& l : lines) {
            try {
                // Exceptions from formatting or writing are dropped, so a count line cannot end
                // the timer thread or fail a caller.
                AppendLine(l.File, EventLogLine(l.Id, l.Word, l.Text) + "\r\n");
            } catch (...) {
            }
        }
    }

    // Made anew in a forked child: there the parent's thread, which may have
    // been waiting on them, does not exist.
    struct TSync {
        std::mutex Mutex;
        std::condition_variable Wake;
    };
    // Kept on the heap so a forked child can switch to a fresh pair while the copied pair is left
    // untouched.
    TSync* sync_ = new TSync;

  public:
    // Registered with pthread_atfork: the forking thread holds the mutex across fork, so no other
    // thread is partway through the folding when memory is copied.
    void BeforeFork() { sync_->Mutex.lock(); }
    void AfterForkInParent() { sync_->Mutex.unlock(); }
    void AfterForkInChild() {
        // The copied mutex is still locked by BeforeFork, so the child takes an unlocked one. A
        // threadPid_ of zero makes the next Admit start a thread.
        sync_ = new TSync;  // the copied one is left as it is
        threadPid_ = 0;
    }

  private:
    std::unique_ptr<TRepeatFolding> folding_;
    pid_t threadPid_ = 0;
};

// Never destroyed: lines may still be written while the process ends.
TProcessFolding& Folding() {
    // Made once, and the fork handlers are registered in the same step, before any folding state
    // exists to be forked.
    static TProcessFolding* folding = [] {
        auto* made = new TProcessFolding;
        pthread_atfork([] { Folding().BeforeFork(); }, [] { Folding().AfterForkInParent(); },
                       [] { Folding().AfterForkInChild(); });
        return made;
    }();
    return *folding;
}

}  // namespace

bool TRepeatFolding::Admit(const std::string& file, int id, std::string_view word,
                           std::string_view msg, TTime now, std::vector<TCountLine>& closed) {
    std::string key = file;
    // A window is looked up by file, id, level and text joined with newlines.
    key.append("\n").append(std::to_string(id)).append("\n").append(word).append("\n").append(msg);
    auto it = windows_.find(key);
    if (it != windows_.end()) {
        // With a 10 s window: a line at 0 s is written, and repeats at 3 s and 5 s raise More to
        // 2. A repeat at 12 s first hands back "… and 2 more in 10 s: …", then opens a new window
        // and is written.
        if (now < it->second.End) {
            ++it->second.More;
            return false;
        }
        // A window that saw no repeats ends without a line.
        if (it->second.More > 0) {
            closed.push_back(CountLine(it->second, it->second.End));
        }
        windows_.erase(it);
    }
    TWindow window;
    window.Start = now;
    window.End = now + window_;
    window.Line = {file, id, std::string(word), std::string(msg)};
    windows_.emplace(std::move(key), std::move(window));
    return true;
}

std::vector<TRepeatFolding::TCountLine> TRepeatFolding::Close(TTime now, bool all) {
    std::vector<TCountLine> lines;
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (all || it->second.End <= now) {
            if (it->second.More > 0) {
                // A window closed before its end (by flush or exit) reports the time up to now,
                // not its planned end.
                lines.push_back(CountLine(it->second, std::min(now, it->second.End)));
            }
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    return lines;
}

bool TRepeatFolding::NextEnd(TTime& end) const {
    if (windows_.empty()) {
        return false;
    }
    // A linear scan, since the map is ordered by key, not by end time.
    end = TTime::max();
    for (const auto& [key, window] : windows_) {
        end = std::min(end, window.End);
    }
    return true;
}

TRepeatFolding::TCountLine TRepeatFolding::CountLine(const TWindow& window, TTime closedAt) {
    using namespace std::chrono;
    const auto span = duration_cast<milliseconds>(closedAt - window.Start).count();
    // Rounded up to whole seconds, at least one: 1500 ms gives 2 s and 0 ms gives 1 s.
    const long long seconds = std::max<long long>(1, (span + 999) / 1000);
    TCountLine line = window.Line;
    line.Text = "\u2026 and " + GroupedCount(window.More) + " more in " + std::to_string(seconds) +
                " s: " + window.Line.Text;
    return line;
}

void SetLogRepeatWindow(std::chrono::milliseconds window) {
    static std::once_flag atExit;
    // Registered once, however often the window is set. Setting zero at exit writes the open count
    // lines and turns folding off, so lines logged later during exit are written at once.
    std::call_once(atExit, [] {
        // Open windows get their count lines, and lines after that are written.
        std::atexit([] { Folding().SetWindow(std::chrono::milliseconds(0)); });
    });
    Folding().SetWindow(window);
}

void FlushLogRepeats() {
    Folding().Flush();
}

bool TLogsWriter::Append(int id, std::string_view word, std::string_view msg) const {
    try {
        if (!Folding().Admit(FileName(), id, word, msg)) {
            // Reports success because the suppressed line is counted in its window.
            return true;  // counted: its window's count line tells of it
        }
        std::string line = EventLogLine(id, word, msg) + "\r\n";
        // The file is opened per line, so the folder and file are made again if removed between
        // lines.
        int fd = Open();
        if (fd < 0) {
            return false;
        }
        // O_APPEND makes each write land whole at the end of the file.
        bool written = WriteAll(fd, line);
        ::close(fd);
        return written;
    } catch (...) {
        return false;  // a lost line must never become the caller's failure
    }
}

void WriteErrorLog(int Id, std::string_view Msg) {
    TLogsWriter("Logs.txt", GetAppPath()).WriteError(Id, Msg);
}

bool TryWriteErrorLog(int Id, std::string_view Msg) {
    // Goes through the folding like WriteErrorLog, but answers whether the line was written.
    return TLogsWriter("Logs.txt", GetAppPath()).Append(Id, "Error", Msg);
}

int OpenErrorLog() {
    try {
        // The descriptor is meant for WriteErrorLogTo, which writes directly and bypasses the
        // folding.
        return TLogsWriter("Logs.txt", GetAppPath()).Open();
    } catch (...) {
        return -1;
    }
}

bool WriteErrorLogTo(int fd, int Id, std::string_view Msg) {
    try {
        return WriteAll(fd, EventLogLine(Id, "Error", Msg) + "\r\n");
    } catch (...) {
        return false;
    }
}

}  // namespace vl
