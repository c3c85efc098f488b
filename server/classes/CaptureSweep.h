#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace vl {

class TDM;

// Capture files outlive their print-log rows when the server stops between a
// delete's commit and its file removal. The sweep removes, from the capture
// folders, the files that no row names (ImgFileName or PdfFileName) and that
// were last written longer than minAge ago: an upload still running writes its
// file all the time, and a job names its image soon after the upload. The
// hidden temporary files of uploads that never finished go the same way.
struct TCaptureSweep {
    std::size_t Removed = 0;  // files removed
    std::size_t Kept = 0;     // old enough, yet named by a row or not removable
};

inline constexpr std::chrono::hours kCaptureSweepAge{24};

// Throws when the print log cannot be read; nothing is removed then. Writes
// event 7835 with the count when it removed files. stopping, asked between
// reads of the log, ends the sweep early without removing anything.
TCaptureSweep SweepCaptures(TDM& dm, std::chrono::seconds minAge = kCaptureSweepAge,
                            const std::function<bool()>& stopping = {});

}  // namespace vl
