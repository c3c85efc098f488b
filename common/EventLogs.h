#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// Appends event lines to <Path>Logs/<ALogName>:
//   "[yyyy-mm-dd hh:mm:ss] [<id>] Error:<message>\r\n"
// The folder and the file are made when missing. A line is written with one
// append, so lines from many threads and processes never interleave. A failure
// to write is swallowed: logging never fails its caller.
class TLogsWriter {
  public:
    TLogsWriter(std::string ALogName, std::string Path);

    void WriteError(int Id, std::string_view Msg) const;
    void WriteInfomation(int Id, std::string_view Msg) const;
    void WriteWarnning(int Id, std::string_view Msg) const;

    // The file the lines go to.
    std::string FileName() const;

  private:
    friend bool TryWriteErrorLog(int Id, std::string_view Msg);
    friend int OpenErrorLog();
    bool Append(int id, std::string_view word, std::string_view msg) const;
    // The file opened for appending (folder and file made); -1 when it cannot be.
    int Open() const;

    std::string FLogName;
    std::string _Path;
};

// One error line to Logs/Logs.txt in the program folder.
void WriteErrorLog(int Id, std::string_view Msg);
// The same, answering whether the line was written (false when, say, no
// descriptor was free to open the file).
bool TryWriteErrorLog(int Id, std::string_view Msg);
// Logs/Logs.txt opened for appending, for a caller that must be able to write
// a line when no descriptor is free; -1 when it cannot be opened.
int OpenErrorLog();
// One error line through such a descriptor.
bool WriteErrorLogTo(int fd, int Id, std::string_view Msg);

// The event line without its line break, for tests and tools.
std::string EventLogLine(int id, std::string_view word, std::string_view msg);

// Repeats of one event folded: a line whose file, id, level and text are those
// of a line written less than the window ago is not written but counted; when
// that window closes, one line "… and N more in T s: <text>" gives the count
// (T the seconds from the first line to the window's close). A window closes
// on time even when no line follows (a thread of the writer's own), and every
// open one is closed at exit. Lines that differ in anything are all written.
// The programs turn it on at start; a window of zero (the default) writes
// every line.
void SetLogRepeatWindow(std::chrono::milliseconds window);
inline constexpr std::chrono::seconds kLogRepeatWindow{10};  // the programs' window
// Closes every open window now, writing its count line.
void FlushLogRepeats();

// The folding's decisions, on a clock the caller gives.
class TRepeatFolding {
  public:
    using TTime = std::chrono::steady_clock::time_point;
    struct TCountLine {
        std::string File;
        int Id;
        std::string Word;
        std::string Text;  // "… and N more in T s: <msg>"
    };

    explicit TRepeatFolding(std::chrono::milliseconds window) : window_(window) {}

    // Whether the line is written now; counted when not. Windows of the same
    // line that have closed by now are answered in closed, to write first.
    bool Admit(const std::string& file, int id, std::string_view word, std::string_view msg,
               TTime now, std::vector<TCountLine>& closed);
    // Closes the windows that end by now (all of them when all), answering
    // the count lines of those that counted repeats.
    std::vector<TCountLine> Close(TTime now, bool all = false);
    // When the first open window ends; false when none is open.
    bool NextEnd(TTime& end) const;

  private:
    struct TWindow {
        TTime Start;
        TTime End;
        size_t More = 0;
        TCountLine Line;
    };
    static TCountLine CountLine(const TWindow& window, TTime closedAt);

    std::chrono::milliseconds window_;
    std::map<std::string, TWindow> windows_;
};

}  // namespace vl
