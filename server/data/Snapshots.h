#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
// A rewrite reads the whole table as committed, writes a temporary file and
// renames it into place, so readers never see a torn file; rewrites of one
// table never overlap. The texts are safe to read from any thread.
class TConfigSnapshots {
  public:
    TConfigSnapshots(TDatabase& db, std::string appPath);

    void Rewrite(TSnapshot s);  // throws when the table cannot be read or the file written
    std::string CRCText(TSnapshot s) const;
    std::string FileName(TSnapshot s) const;

  private:
    TDatabase& db_;
    const std::string appPath_;
    std::array<std::mutex, kSnapshotCount> rewriting_;
    mutable std::mutex textsMutex_;
    std::array<std::string, kSnapshotCount> texts_;
};

}  // namespace vl
