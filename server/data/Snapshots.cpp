#include "server/data/Snapshots.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/FileRoutines.h"
#include "common/TextRoutines.h"
#include "server/data/AdoXml.h"
#include "server/data/DBValues.h"
#include "server/data/Schema.h"

namespace vl {

const char* SnapshotTable(TSnapshot s) {
    static const char* names[] = {"Printers", "PrinterGroup", "MonitorPort",
                                  "PageMark", "WaterMark",    "InkSave"};
    return names[static_cast<int>(s)];
}

std::optional<TSnapshot> SnapshotOf(std::string_view table) {
    for (TSnapshot s : kAllSnapshots) {
        if (SameTextAscii(SnapshotTable(s), table)) {
            return s;
        }
    }
    return std::nullopt;
}

uint32_t CalcFileCRC32(const std::string& fileName) {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> block(0xFFF1);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            crc = 0;  // an unreadable file counts as 0
            break;
        }
        if (n == 0) {
            break;
        }
        crc = crc32(crc, block.data(), static_cast<uInt>(n));
    }
    ::close(fd);
    return static_cast<uint32_t>(crc);
}

std::string FileCRC32Text(const std::string& fileName) {
    if (::access(fileName.c_str(), F_OK) != 0) {
        return {};
    }
    uint32_t crc = CalcFileCRC32(fileName);
    if (crc == 0) {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06X", crc);
    return text;
}

TConfigSnapshots::TConfigSnapshots(TDatabase& db, std::string appPath)
    : db_(db), appPath_(std::move(appPath)) {}

std::string TConfigSnapshots::FileName(TSnapshot s) const {
    return appPath_ + SnapshotTable(s) + ".Dat";
}

std::string TConfigSnapshots::CRCText(TSnapshot s) const {
    std::lock_guard lock(textsMutex_);
    return texts_[static_cast<int>(s)];
}

namespace {

void WriteWhole(const std::string& fileName, const std::string& data) {
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + fileName + ": " + std::strerror(errno));
    }
    if (!WriteAll(fd, data)) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error("cannot write " + fileName + ": " + std::strerror(err));
    }
    if (::close(fd) != 0) {
        throw std::runtime_error("cannot write " + fileName + ": " + std::strerror(errno));
    }
}

}  // namespace

void TConfigSnapshots::Rewrite(TSnapshot s) {
    const TTableDef& table = Table(SnapshotTable(s));
    std::lock_guard rewriting(rewriting_[static_cast<int>(s)]);

    std::string sql = "SELECT ";
    std::vector<TFieldType> types;
    for (size_t i = 0; i < table.Fields.size(); ++i) {
        sql += (i ? ", " : "") + table.Fields[i].Name;
        types.push_back(table.Fields[i].Type);
    }
    sql += " FROM " + table.Name + " ORDER BY " + InsertionOrder(db_.Kind());
    std::vector<std::vector<TValue>> rows;
    {
        auto session = db_.Acquire();
        TBinder none(db_.Kind());
        rows = Query(*session, sql, none, types);
    }

    const std::string fileName = FileName(s);
    const std::string temp = fileName + ".tmp";
    WriteWhole(temp, AdoXmlRowset(table, rows));
    if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
        int err = errno;
        std::remove(temp.c_str());
        throw std::runtime_error("cannot replace " + fileName + ": " + std::strerror(err));
    }
    std::string text = FileCRC32Text(fileName);
    std::lock_guard lock(textsMutex_);
    texts_[static_cast<int>(s)] = std::move(text);
}

}  // namespace vl
