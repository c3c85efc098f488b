#pragma once

#include <string>
#include <string_view>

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

}  // namespace vl
