#include "server/classes/PrintLogsClass.h"

#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {
const char* const kProvider = "DSP_PrintLogs";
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
    provider.Open = [&table, fields = provider.Fields](TServerObject& object) {
        auto& self = static_cast<TPrintLogs&>(object);
        static const TCondition nothing = TCondition::Nothing();
        std::string order = "SubmitTime DESC";
        if (self.RowLimit()) {
            order += " LIMIT " + std::to_string(kPrintLogRowLimit);
        }
        // MariaDB would rather scan the whole log and sort it than read a month of
        // it through the index; the index gives the order and the range.
        std::string from = self.DM().Kind() == TDBKind::MySQL
                               ? "PrintLogs FORCE INDEX (IX_PrintLogs_SubmitTime_UserName)"
                               : std::string();
        return OpenTableCursor(self.DM(), table, fields, self.Listing(kProvider, nothing), order,
                               from);
    };
    builder.AddProvider(std::move(provider));
    return builder.Build();
}

}  // namespace vl
