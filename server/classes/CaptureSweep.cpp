#include "server/classes/CaptureSweep.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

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

bool IsUploadTemp(const std::string& name) {
    return name.size() > 6 && name.front() == '.' && name.ends_with(".part");
}

// The old files: captures by the name a row would give, and upload temporaries.
struct TOldFiles {
    std::unordered_map<std::string, fs::path> Captures;
    std::vector<fs::path> Temps;
};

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
            if (!temp && (!IsSafeFileName(name) || !name.starts_with(prefix))) {
                continue;  // not one the service wrote
            }
            const auto written = file->last_write_time(statEc);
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
// them in `kept`; false when stopping ended the walk first.
bool KeepNamed(TDM& dm, TOldFiles& old, std::size_t& kept, const std::function<bool()>& stopping) {
    const TTableDef& table = Table("PrintLogs");
    std::string last;
    for (bool first = true; !old.Captures.empty(); first = false) {
        if (stopping && stopping()) {
            return false;
        }
        auto lease = dm.Database().Acquire(TDBWork::Long);
        TBinder binder(dm.Kind());
        std::string sql =
            "SELECT " + table.KeyField + ", ImgFileName, PdfFileName FROM " + table.Name;
        if (!first) {
            sql += " WHERE " + table.KeyField + " > " + binder.Add(table.Key(), last);
        }
        sql += " ORDER BY " + table.KeyField + " LIMIT " + std::to_string(kPage);
        std::size_t rows = 0;
        QueryEach(*lease, sql, binder, {TFieldType::Text, TFieldType::Text, TFieldType::Text},
                  [&](std::vector<TValue>& row) {
                      ++rows;
                      last = AsText(row[0]);
                      for (size_t i : {1u, 2u}) {
                          if (auto it = old.Captures.find(AsText(row[i]));
                              it != old.Captures.end()) {
                              ++kept;
                              old.Captures.erase(it);
                          }
                      }
                  });
        if (rows < kPage) {
            break;
        }
    }
    return true;
}

}  // namespace

TCaptureSweep SweepCaptures(TDM& dm, std::chrono::seconds minAge,
                            const std::function<bool()>& stopping) {
    TCaptureSweep result;
    const std::string& root = dm.ContentPath();
    if (root.empty()) {
        return result;
    }
    TOldFiles old = OldFiles(root, fs::file_time_type::clock::now() - minAge);
    if (old.Captures.empty() && old.Temps.empty()) {
        return result;
    }
    if (!KeepNamed(dm, old, result.Kept, stopping)) {
        return result;
    }
    if (stopping && stopping()) {
        return result;
    }

    std::vector<fs::path>& temps = old.Temps;
    for (const auto& [name, path] : old.Captures) {
        temps.push_back(path);
    }
    for (const fs::path& path : temps) {
        std::error_code removeEc;
        if (fs::remove(path, removeEc)) {
            ++result.Removed;
        } else if (removeEc) {
            ++result.Kept;
        }
    }
    if (result.Removed > 0) {
        WriteErrorLog(kEvtCaptureSweep,
                      std::to_string(result.Removed) +
                          " capture files that no print-log row names, last written over " +
                          std::to_string(minAge.count() / 3600) + " hours ago, removed from " +
                          root);
    }
    return result;
}

}  // namespace vl
