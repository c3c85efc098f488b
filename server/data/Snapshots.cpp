/*
 * Keeps the six snapshot files and their CRC texts in step with their tables. Each snapshot has
 * one writer thread, started on the first request. Requests raise its Asked count under
 * writersMutex_. The writer copies Asked into Begun, rewrites with the lock released, then sets
 * Ended and wakes any waiters. Rewrite streams the table's rows as AdoXml into a .tmp file and
 * feeds each flushed chunk into a running CRC-32. It then renames the file over the .Dat and only
 * after that stores the CRC text under textsMutex_. The destructor sets stopping_ and joins the
 * writers, each of which first serves any request still pending.
 */
#include "server/data/Snapshots.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/EventLogs.h"
#include "common/FileRoutines.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/data/AdoXml.h"
#include "server/data/DBValues.h"
#include "server/data/Schema.h"

namespace vl {

const char* SnapshotTable(TSnapshot s) {
    // The names follow the enumerators' order, so the enum value cast to int indexes this array
    // directly.
    static const char* names[] = {"Printers", "PrinterGroup", "MonitorPort",
                                  "PageMark", "WaterMark",    "InkSave"};
    return names[static_cast<int>(s)];
}

std::optional<TSnapshot> SnapshotOf(std::string_view table) {
    // A case-insensitive ASCII search, so "printers" gives TSnapshot::Printers and a table without
    // a snapshot gives nullopt.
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
    // The chain starts from zlib's initial CRC value of 0, so an empty file also ends at 0, like a
    // missing one.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> block(0xFFF1);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried rather than treated as a failure.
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

namespace {

std::string CRC32Text(uint32_t crc) {
    // A CRC of 0 reads as no file at all; otherwise "%06X" pads to six digits, e.g. 0x1A2B becomes
    // "001A2B", while eight-digit values keep all eight.
    if (crc == 0) {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06X", crc);
    return text;
}

}  // namespace

std::string FileCRC32Text(const std::string& fileName) {
    // A missing file gives empty text without being opened; an existing file that is empty or
    // unreadable also gives empty text, through its CRC of 0.
    if (::access(fileName.c_str(), F_OK) != 0) {
        return {};
    }
    return CRC32Text(CalcFileCRC32(fileName));
}

TConfigSnapshots::TConfigSnapshots(TDatabase& db, std::string appPath)
    : db_(db), appPath_(std::move(appPath)) {}

TConfigSnapshots::~TConfigSnapshots() {
    {
        std::lock_guard lock(writersMutex_);
        // Set under the lock so that the writers' wait predicate sees it. A writer with requests
        // left still rewrites once more before it returns.
        stopping_ = true;
    }
    writersChanged_.notify_all();
    for (TWriter& w : writers_) {
        if (w.Thread.joinable()) {
            w.Thread.join();
        }
    }
}

uint64_t TConfigSnapshots::Ask(TSnapshot s) {
    TWriter& w = writers_[static_cast<int>(s)];
    // The ticket is the new Asked value; any rewrite that begins after this point copies Asked
    // into Begun and so serves it.
    const uint64_t ticket = ++w.Asked;
    if (!w.Thread.joinable()) {
        w.Thread = std::thread([this, s] { RunWriter(s); });
    }
    return ticket;
}

void TConfigSnapshots::RequestRewrite(TSnapshot s) {
    {
        std::lock_guard lock(writersMutex_);
        Ask(s);
    }
    writersChanged_.notify_all();
}

void TConfigSnapshots::RewriteAndWait(TSnapshot s) {
    std::unique_lock lock(writersMutex_);
    const uint64_t ticket = Ask(s);
    writersChanged_.notify_all();
    const TWriter& w = writers_[static_cast<int>(s)];
    // Worked example: Asked=3 with a rewrite under way at Begun=2. The call takes ticket 4. That
    // rewrite ends at Ended=2, the next begins at Begun=4, and the wait returns once Ended=4.
    writersChanged_.wait(lock, [&] { return w.Ended >= ticket; });
}

void TConfigSnapshots::WaitIdle() {
    std::unique_lock lock(writersMutex_);
    // Returns at once when nothing is pending; otherwise it is woken by each writer's notify_all
    // after a rewrite ends.
    writersChanged_.wait(lock, [&] {
        for (const TWriter& w : writers_) {
            if (w.Ended < w.Asked) {
                return false;
            }
        }
        return true;
    });
}

void TConfigSnapshots::RunWriter(TSnapshot s) {
    // Below the job road and the remote methods: a rewrite of some thousand
    // printers is a long piece of work nobody waits for on the road.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    TWriter& w = writers_[static_cast<int>(s)];
    std::unique_lock lock(writersMutex_);
    for (;;) {
        // The writer sleeps until a request is newer than its last rewrite, or until the object is
        // being destroyed.
        writersChanged_.wait(lock, [&] { return w.Asked > w.Begun || stopping_; });
        if (w.Asked == w.Begun) {
            return;  // stopping, with nothing left to write
        }
        // Every change asked for so far is committed: this rewrite serves them all.
        w.Begun = w.Asked;
        // The lock is released while writing so callers can keep asking; requests that arrive
        // meanwhile lift Asked above Begun and cause one more pass.
        lock.unlock();
        try {
            Rewrite(s);
        } catch (const std::exception& e) {
            // A failure is only logged. Ended still advances so waiters are released, and the
            // published CRC text keeps its earlier value.
            WriteErrorLog(kEvtDataModule, e.what());
        }
        lock.lock();
        w.Ended = w.Begun;
        writersChanged_.notify_all();
    }
}

std::string TConfigSnapshots::FileName(TSnapshot s) const {
    // appPath_ is joined with no separator, so it must already end with one.
    return appPath_ + SnapshotTable(s) + ".Dat";
}

std::string TConfigSnapshots::CRCText(TSnapshot s) const {
    std::lock_guard lock(textsMutex_);
    // Empty until this snapshot's first successful Rewrite; the copy is made under the lock.
    return texts_[static_cast<int>(s)];
}

void TConfigSnapshots::Rewrite(TSnapshot s) {
    const TTableDef& table = Table(SnapshotTable(s));
    // Keeps a direct Rewrite call and the writer thread from writing the same .tmp file at once.
    std::lock_guard rewriting(rewriting_[static_cast<int>(s)]);

    std::string sql = "SELECT ";
    std::vector<TFieldType> types;
    for (size_t i = 0; i < table.Fields.size(); ++i) {
        sql += (i ? ", " : "") + table.Fields[i].Name;
        types.push_back(table.Fields[i].Type);
    }
    sql += " FROM " + table.Name + " ORDER BY " + InsertionOrder(db_.Kind());

    const std::string fileName = FileName(s);
    const std::string temp = fileName + ".tmp";
    // O_TRUNC discards a temp file left behind by an earlier failed rewrite.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
    }
    // Rows go to the file as they are read, and into its CRC as they are written.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::string buffer = AdoXmlHead(table);
    // Every byte written also goes into crc, so the published text is the CRC-32 of the finished
    // file, the same value CalcFileCRC32 would compute.
    auto flush = [&] {
        if (!WriteAll(fd, buffer)) {
            throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()),
                    static_cast<uInt>(buffer.size()));
        buffer.clear();
    };
    try {
        {
            // Scoped so the connection goes back to the pool before the tail is written and the
            // file renamed.
            auto session = db_.Acquire();
            TBinder none(db_.Kind());
            QueryEach(*session, sql, none, types, [&](std::vector<TValue>& row) {
                AppendAdoXmlRow(buffer, table, row);
                // Flushing at 64 KiB keeps memory bounded however many rows the table holds.
                if (buffer.size() >= (64u << 10)) {
                    flush();
                }
            });
        }
        buffer += AdoXmlTail();
        flush();
        // fd becomes -1 before the throw so the catch below does not close it a second time.
        if (::close(fd) != 0) {
            fd = -1;
            throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
        }
        fd = -1;
        if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
            throw std::runtime_error("cannot replace " + fileName + ": " + std::strerror(errno));
        }
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
        }
        std::remove(temp.c_str());
        throw;
    }
    // Published only now that the file it describes is in place.
    std::string text = CRC32Text(static_cast<uint32_t>(crc));
    std::lock_guard lock(textsMutex_);
    texts_[static_cast<int>(s)] = std::move(text);
}

}  // namespace vl
