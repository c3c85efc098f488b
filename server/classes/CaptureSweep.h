#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace vl {

class TDM;
class TDatabase;

// Capture files outlive their print-log rows when the server stops between a
// delete's commit and its file removal. The sweep removes, from the capture
// folders, the files that no row names (ImgFileName or PdfFileName, by the
// last part of the name, as the FTP service stores it) and that were last
// written longer than MinAge ago: an upload still running writes its file all
// the time, and a job names its image soon after the upload. The hidden
// temporary files of uploads that never finished go the same way.
//
// Left-overs are few. Many unnamed captures mean the log read is not theirs
// (a new or another database on the same capture folder), so the sweep takes
// nothing while the log has no rows, nor when the unnamed captures are more
// than a tenth of the old ones, unless AnyShare lets it.
struct TCaptureSweep {
    std::size_t Old = 0;      // old captures looked at (no temporary files)
    std::size_t Unnamed = 0;  // of them, named by no row
    std::size_t Removed = 0;  // files removed, temporary ones included
    std::size_t Kept = 0;     // old enough, yet named by a row or not removable
    bool LogEmpty = false;    // the log has no rows: no capture was removed
    bool TooMany = false;     // more unnamed ones than the share: none was removed
};

inline constexpr std::chrono::hours kCaptureSweepAge{24};
// Unnamed captures up to this part of the old ones are taken as left-overs.
inline constexpr std::size_t kCaptureSweepShareDivisor = 10;

struct TCaptureSweepOptions {
    std::chrono::seconds MinAge = kCaptureSweepAge;
    // Removes the unnamed captures however many of the old ones they are
    // (VLServer --sweep-captures); an empty log still keeps them.
    bool AnyShare = false;
    // Asked between reads of the log: true ends the sweep without removing anything.
    std::function<bool()> Stopping;
};

// Throws when the print log cannot be read; nothing is removed then. Writes
// event 7835: the count when it removed files, a warning when it kept
// unnamed captures because the log was empty or they were too many.
TCaptureSweep SweepCaptures(TDatabase& db, const std::string& contentPath,
                            const TCaptureSweepOptions& options = {});
// The same on the data module's database and capture folder.
TCaptureSweep SweepCaptures(TDM& dm, const TCaptureSweepOptions& options = {});

}  // namespace vl
