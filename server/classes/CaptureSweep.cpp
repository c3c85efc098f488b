/*
 * Sweeps the capture folders under a root. OldFiles first gathers the files last written before
 * now minus MinAge, from two-character folders only, and splits them into captures keyed by file
 * name and upload temporaries. KeepNamed then walks the print log by its key, a page at a time,
 * and strikes from that map each capture a row names. What remains is removed only when the log
 * had rows and the unnamed share stays small, or AnyShare allows it; temporaries go either way. A
 * stop, asked before each page and before removal, leaves every file in place.
 */
#include "server/classes/CaptureSweep.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/AppPath.h"
#include "common/EventLogs.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/data/DBValues.h"
#include "server/data/DataModule.h"

namespace vl {

namespace fs = std::filesystem;

namespace {

// Rows read per statement: the log is walked by its key, a page at a time, so
// neither the server nor the database holds the whole log's names.
constexpr std::size_t kPage = 10000;

// A hidden upload temporary is a dot, at least one character, then ".part": ".a.part" (7
// characters) passes, while "..part" (6 characters) does not.
bool IsUploadTemp(const std::string& name) {
    return name.size() > 6 && name.front() == '.' && name.ends_with(".part");
}

// The old files: captures by the name a row would give, and upload temporaries.
struct TOldFiles {
    std::unordered_map<std::string, fs::path> Captures;
    std::vector<fs::path> Temps;
};

// Errors end a walk quietly: an unreadable root gives nothing, and an unreadable folder gives only
// the files listed before the error.
TOldFiles OldFiles(const std::string& root, fs::file_time_type before) {
    TOldFiles old;
    std::error_code ec;
    for (fs::directory_iterator folder(root, ec), end; !ec && folder != end; folder.increment(ec)) {
        const std::string prefix = folder->path().filename().string();
        std::error_code typeEc;
        // Only the capture folders: two characters of a capture name, no link.
        if (prefix.size() != 2 || !IsSafeFileName(prefix) ||
            !fs::is_directory(folder->symlink_status(typeEc))) {
            continue;
        }
        std::error_code fileEc;
        for (fs::directory_iterator file(folder->path(), fileEc), done; !fileEc && file != done;
             file.increment(fileEc)) {
            std::error_code statEc;
            if (!fs::is_regular_file(file->symlink_status(statEc))) {
                continue;
            }
            std::string name = file->path().filename().string();
            const bool temp = IsUploadTemp(name);
            // A capture's name must begin with its folder's two characters, so a file in folder
            // "ab" must start with "ab". This also means no two folders can give the same map key.
            if (!temp && (!IsSafeFileName(name) || !name.starts_with(prefix))) {
                continue;  // not one the service wrote
            }
            const auto written = file->last_write_time(statEc);
            // A write time that cannot be read, or one at or after the cut-off, keeps the file out
            // of the lists.
            if (statEc || written >= before) {
                continue;
            }
            if (temp) {
                old.Temps.push_back(file->path());
            } else {
                old.Captures.emplace(std::move(name), file->path());
            }
        }
    }
    return old;
}

// Takes the captures a print-log row names out of the old files, counting
// them in `kept` and the rows read in `rows` (the walk ends once no old
// capture is left); false when stopping ended the walk first.
bool KeepNamed(TDatabase& db, TOldFiles& old, std::size_t& kept, std::size_t& rows,
               const std::function<bool()>& stopping) {
    const TTableDef& table = Table("PrintLogs");
    std::string last;
    // The walk stops once every old capture is named; the first page has no key condition.
    for (bool first = true; !old.Captures.empty(); first = false) {
        if (stopping && stopping()) {
            return false;
        }
        auto lease = db.Acquire(TDBWork::Long);
        TBinder binder(db.Kind());
        std::string sql =
            "SELECT " + table.KeyField + ", ImgFileName, PdfFileName FROM " + table.Name;
        if (!first) {
            // Keyset paging: only keys after the last one seen, which is taken from the previous
            // page's last row.
            sql += " WHERE " + table.KeyField + " > " + binder.Add(table.Key(), last);
        }
        sql += " ORDER BY " + table.KeyField + " LIMIT " + std::to_string(kPage);
        std::size_t page = 0;
        QueryEach(
            *lease, sql, binder, {TFieldType::Text, TFieldType::Text, TFieldType::Text},
            [&](std::vector<TValue>& row) {
                ++page;
                last = AsText(row[0]);
                // Both the image name and the PDF name of a row are checked; erasing the entry
                // counts a capture named twice only once.
                for (size_t i : {1u, 2u}) {
                    if (auto it = old.Captures.find(std::string(CaptureFileName(AsText(row[i]))));
                        it != old.Captures.end()) {
                        ++kept;
                        old.Captures.erase(it);
                    }
                }
            });
        rows += page;
        // A short page marks the end of the log. A full page asks again, so a log of exactly 10000
        // rows costs one more, empty read.
        if (page < kPage) {
            break;
        }
    }
    return true;
}

void Warn(const std::string& text) {
    TLogsWriter("Logs.txt", GetAppPath()).WriteWarnning(kEvtCaptureSweep, text);
}

}  // namespace

TCaptureSweep SweepCaptures(TDatabase& db, const std::string& root,
                            const TCaptureSweepOptions& options) {
    TCaptureSweep result;
    if (root.empty()) {
        return result;
    }
    TOldFiles old = OldFiles(root, fs::file_time_type::clock::now() - options.MinAge);
    result.Old = old.Captures.size();
    if (old.Captures.empty() && old.Temps.empty()) {
        return result;
    }
    std::size_t rows = 0;
    // With only temporaries old, the log is not read and LogEmpty stays false.
    if (!old.Captures.empty()) {
        if (!KeepNamed(db, old, result.Kept, rows, options.Stopping)) {
            return result;
        }
        result.LogEmpty = rows == 0;
    }
    if (options.Stopping && options.Stopping()) {
        return result;
    }
    result.Unnamed = old.Captures.size();
    // Whole hours only: the default prints "24 hours", and a MinAge under an hour prints "0
    // hours".
    const std::string age = std::to_string(options.MinAge.count() / 3600) + " hours";
    if (result.LogEmpty) {
        Warn("The sweep of capture files removed none: the print log has no rows, yet " + root +
             " holds " + std::to_string(result.Old) + " captures last written over " + age +
             " ago; they may belong to another database's log");
    } else if (!options.AnyShare && result.Unnamed * kCaptureSweepShareDivisor > result.Old) {
        result.TooMany = true;
        Warn("The sweep of capture files removed none: " + std::to_string(result.Unnamed) +
             " of the " + std::to_string(result.Old) + " captures in " + root +
             " last written over " + age +
             " ago are named by no print-log row, more than a tenth of them, as when the "
             "server runs on another database than the captures' own. If they are indeed "
             "left over, remove them with VLServer --sweep-captures (run as the service's "
             "user, with its VL_HOME)");
    }

    // The temporaries are always in the list; the unnamed captures join them only when neither
    // guard held.
    std::vector<fs::path>& doomed = old.Temps;
    if (!result.LogEmpty && !result.TooMany) {
        for (const auto& [name, path] : old.Captures) {
            doomed.push_back(path);
        }
    }
    for (const fs::path& path : doomed) {
        std::error_code removeEc;
        // A file that is already gone makes remove return false with no error, so it is counted as
        // neither removed nor kept.
        if (fs::remove(path, removeEc)) {
            ++result.Removed;
        } else if (removeEc) {
            ++result.Kept;
        }
    }
    if (result.Removed > 0) {
        WriteErrorLog(kEvtCaptureSweep,
                      std::to_string(result.Removed) +
                          " capture files that no print-log row names, last written over " + age +
                          " ago, removed from " + root);
    }
    return result;
}

TCaptureSweep SweepCaptures(TDM& dm, const TCaptureSweepOptions& options) {
    // With no capture folder the result is zeroed and the log is not read.
    if (dm.ContentPath().empty()) {
        return {};
    }
    return SweepCaptures(dm.Database(), dm.ContentPath(), options);
}

}  // namespace vl
