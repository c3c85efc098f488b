/*
 * Keeps the print log's totals in step with the log, either as a check on an open session or as a
 * full rebuild from the command line. Both paths use Rebuild, which runs RebuildLogSums and prints
 * each of its progress lines with the whole seconds since it began.
 */
#include "server/host/LogSumsSetup.h"

#include <soci/soci.h>

#include <chrono>
#include <exception>
#include <ostream>

#include "common/EventLogs.h"
#include "server/base/EventIds.h"
#include "server/data/LogSums.h"

namespace vl {

namespace {

void Rebuild(soci::session& session, TDBKind kind, std::ostream& progress) {
    const auto start = std::chrono::steady_clock::now();
    RebuildLogSums(session, kind, [&](const std::string& line) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The cast truncates, so 12.9 s prints as "12 s"; std::endl flushes so each line shows as
        // it comes.
        progress << "print-log totals: " << line << " (" << static_cast<long long>(seconds) << " s)"
                 << std::endl;
    });
}

}  // namespace

bool RepairLogSums(soci::session& session, TDBKind kind, std::ostream& progress) {
    // Without totals there is nothing to compare, so they are built straight away and no event is
    // written.
    if (HasLogSums(session)) {
        const long long differing = CheckLogSums(session, kind);
        // Zero differing rows means nothing is written and false is returned.
        if (differing == 0) {
            return false;
        }
        WriteErrorLog(kEvtLogSumsRebuilt, std::to_string(differing) +
                                              " rows of the print log's totals differed from "
                                              "the log; they are made again from it");
    }
    Rebuild(session, kind, progress);
    return true;
}

int RunRebuildLogSums(const TConnData& settings, const std::string& appPath, std::ostream& out,
                      std::ostream& err) {
    try {
        TDBTarget target =
            ResolveConnectString(DBKindOf(settings.DBType), settings.ConnectString, appPath);
        // kind is read before target is moved into the database.
        const TDBKind kind = target.Kind;
        TDatabase db(std::move(target), 1);
        auto session = db.Acquire(TDBWork::Long);
        // Progress goes to err, so out holds only the final line.
        Rebuild(*session, kind, err);
        out << "Made the print log's totals again on " << db.DatabaseName() << ".\n";
        return 0;
    } catch (const std::exception& e) {
        // Errors are written to both the event log and err, with exit code 1.
        WriteErrorLog(kEvtLogSums, e.what());
        err << "VLServer --rebuild-summary: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace vl
