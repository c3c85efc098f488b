#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/data/Database.h"

namespace vl {

// The tables the workstation agents get as snapshot files beside the server.
enum class TSnapshot { Printers, PrinterGroup, MonitorPort, PageMark, WaterMark, InkSave };
inline constexpr int kSnapshotCount = 6;
inline constexpr std::array<TSnapshot, kSnapshotCount> kAllSnapshots = {
    TSnapshot::Printers, TSnapshot::PrinterGroup, TSnapshot::MonitorPort,
    TSnapshot::PageMark, TSnapshot::WaterMark,    TSnapshot::InkSave};

const char* SnapshotTable(TSnapshot s);
std::optional<TSnapshot> SnapshotOf(std::string_view table);  // letter case ignored

// The standard CRC-32 of a file's bytes; 0 for a missing, empty or unreadable file.
uint32_t CalcFileCRC32(const std::string& fileName);
// The configuration CRC text: upper-case hexadecimal of at least 6 digits, empty
// for a missing file or a CRC of 0.
std::string FileCRC32Text(const std::string& fileName);

// The six snapshot files (<table>.Dat in the program folder) and their CRC texts.
// A rewrite reads the table as committed, streaming its rows into a temporary
// file, renames it into place and only then publishes its CRC text: readers
// never see a torn file, and a file fetched after reading a CRC text is at
// least as new as that text. Rewrites of one table never overlap. The texts
// are safe to read from any thread.
class TConfigSnapshots {
  public:
    TConfigSnapshots(TDatabase& db, std::string appPath);
    ~TConfigSnapshots();  // ends the writers once what was asked of them is written

    void Rewrite(TSnapshot s);  // throws when the table cannot be read or the file written
    // After a committed change: the snapshot's own writer rewrites it on its
    // thread; changes asked for while it writes are served by its next
    // rewrite. Failures are logged there.
    void RequestRewrite(TSnapshot s);
    // The same, then waits until a rewrite begun after the call has ended.
    void RewriteAndWait(TSnapshot s);
    // Waits until no rewrite is asked for or under way.
    void WaitIdle();

    std::string CRCText(TSnapshot s) const;
    std::string FileName(TSnapshot s) const;

  private:
    struct TWriter {
        std::thread Thread;
        uint64_t Asked = 0, Begun = 0, Ended = 0;  // rewrites asked for; the last begun and ended
    };
    uint64_t Ask(TSnapshot s);  // with writersMutex_ held
    void RunWriter(TSnapshot s);

    TDatabase& db_;
    const std::string appPath_;
    std::array<std::mutex, kSnapshotCount> rewriting_;
    mutable std::mutex textsMutex_;
    std::array<std::string, kSnapshotCount> texts_;
    std::mutex writersMutex_;
    std::condition_variable writersChanged_;
    std::array<TWriter, kSnapshotCount> writers_;
    bool stopping_ = false;
};

}  // namespace vl
