#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/classes/Listing.h"

namespace vl {

// The print-log query: OutPutTableQuery keeps the checked
// condition in this connection's instance; DSP_PrintLogs runs it, newest first,
// and streams the rows to the client in packets.
class TPrintLogs : public TListingObject {
  public:
    using TListingObject::TListingObject;

    // Str_QueryLimit: a condition on the columns of PrintLogs (ParseCondition),
    // time stamps between "$#$" markers. RowLimit: at most 2000 rows. A refused
    // condition or a missing database: event 8910, false, and the provider
    // then serves no rows.
    bool OutPutTableQuery(const std::string& Str_QueryLimit, bool RowLimit);

    bool RowLimit() const { return rowLimit_; }

  private:
    bool rowLimit_ = false;
};

inline constexpr int kPrintLogRowLimit = 2000;

// The rows of the log under condition, newest first, as DSP_PrintLogs serves
// them (at most kPrintLogRowLimit with rowLimit); the first come from an
// index scan that stops early, on either kind. They are read on the listing's
// connection.
std::unique_ptr<TRowCursor> OpenPrintLogCursor(TDM& dm, TDatabase::TLease lease,
                                               const TTableDef& table,
                                               const std::vector<TPacketField>& fields,
                                               const TCondition& condition, bool rowLimit);

TServerClassDef PrintLogsClassDef();

}  // namespace vl
