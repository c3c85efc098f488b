#include "common/EventLogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/AppPath.h"
#include "common/Clock.h"
#include "common/FileRoutines.h"

namespace vl {

TLogsWriter::TLogsWriter(std::string ALogName, std::string Path)
    : FLogName(std::move(ALogName)), _Path(std::move(Path)) {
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
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return -1;
    }
    return ::open((folder + "/" + FLogName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
}

bool TLogsWriter::Append(int id, std::string_view word, std::string_view msg) const {
    try {
        std::string line = EventLogLine(id, word, msg) + "\r\n";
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
    return TLogsWriter("Logs.txt", GetAppPath()).Append(Id, "Error", Msg);
}

int OpenErrorLog() {
    try {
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
