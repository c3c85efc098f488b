#pragma once

#include <iosfwd>
#include <string>

#include "server/base/ConnDataClass.h"
#include "server/data/Database.h"

namespace soci {
class session;
}

namespace vl {

// The print log's totals on a database that already has its tables: made when
// missing; compared with the log and, when they differ, made again (event
// 7251). Answers whether anything was written; progress goes to `progress`.
bool RepairLogSums(soci::session& session, TDBKind kind, std::ostream& progress);

// VLServer --rebuild-summary: makes the totals again from the log, with
// progress lines on `err`. Answers the process exit code.
int RunRebuildLogSums(const TConnData& settings, const std::string& appPath, std::ostream& out,
                      std::ostream& err);

}  // namespace vl
