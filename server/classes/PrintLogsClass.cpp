#include "server/classes/PrintLogsClass.h"

#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {

const char* const kProvider = "DSP_PrintLogs";

const TCondition& nothing() {
    static const TCondition none = TCondition::Nothing();
    return none;
}

}  // namespace

std::unique_ptr<TRowCursor> OpenPrintLogCursor(TDM& dm, TDatabase::TLease lease,
                                               const TTableDef& table,
                                               const std::vector<TPacketField>& fields,
                                               const TCondition& condition, bool rowLimit) {
    const size_t limit = rowLimit ? kPrintLogRowLimit : 0;
    if (dm.Kind() == TDBKind::MySQL) {
        // Newest first, ties in the index's own order (JobID is its hidden last
        // part). The index gives the order and the range; MariaDB would rather
        // scan the whole log and sort it than read a month through it. Pages,
        // since MariaDB's client reads a whole result before its first row.
        return std::make_unique<TKeysetCursor>(
            dm, std::move(lease), table, fields, condition,
            std::vector<TOrderKey>{{"SubmitTime", true}, {"UserName", false}, {"JobID", false}},
            "PrintLogs FORCE INDEX (IX_PrintLogs_SubmitTime_UserName)", limit);
    }
    // SQLite steps through one statement as the rows are asked for; the
    // index's own order, rowid last.
    std::string order = "SubmitTime DESC, UserName, rowid";
    if (limit > 0) {
        order += " LIMIT " + std::to_string(limit);
    }
    return OpenTableCursor(dm, std::move(lease), table, fields, condition, order);
}

bool TPrintLogs::OutPutTableQuery(const std::string& Str_QueryLimit, bool RowLimit) {
    try {
        SetListing(kProvider, TCondition::Nothing());
        TCondition condition = ParseCondition(Str_QueryLimit, Table("PrintLogs"));
        DM().Database();  // no database: refused now, not at the open
        rowLimit_ = RowLimit;
        SetListing(kProvider, std::move(condition));
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtPrintLogQuery, e.what());
        return false;
    }
}

TServerClassDef PrintLogsClassDef() {
    TServerClassBuilder<TPrintLogs> builder("TPrintLogs", false);
    VL_ADD_SERVER_METHODS(TPrintLogs, VL_REMOTE_TPrintLogs);
    TProviderDef provider;
    provider.Name = kProvider;
    const TTableDef& table = Table("PrintLogs");
    provider.Fields = PacketFields(table);
    provider.Table = table.Name;  // deletes remove the capture images after the commit
    provider.Open = [&table, fields = provider.Fields](TServerObject& object,
                                                       TDatabase::TLease lease) {
        auto& self = static_cast<TPrintLogs&>(object);
        return OpenPrintLogCursor(self.DM(), std::move(lease), table, fields,
                                  self.Listing(kProvider, nothing()), self.RowLimit());
    };
    builder.AddProvider(std::move(provider));
    return builder.Build();
}

}  // namespace vl
