#include "server/classes/ProviderClasses.h"

#include <soci/soci.h>

#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {

// "name like '%text%'", or every row for empty text.
TCondition NameFilter(const char* table, const char* field, const std::string& text) {
    return text.empty() ? TCondition::All() : TCondition::Contains(Table(table), field, text);
}

}  // namespace

TCondition ConditionOrRemoteError(TListingObject& self, const std::string& provider,
                                  const std::string& text, const TTableDef& table) {
    try {
        return ParseCondition(text, table);
    } catch (const TConditionError& e) {
        self.SetListing(provider, TCondition::Nothing());
        throw std::runtime_error(std::string("Remote error: the condition is refused: ") +
                                 e.what());
    }
}

bool TGroups::OutPutTable(const std::string& _GroupName) {
    SetListing("DSP_Groups", NameFilter("Groups", "GroupName", _GroupName));
    return true;
}

bool TUsers::OutPutTable(const std::string& _UserName) {
    SetListing("DSP_Users", NameFilter("Users", "UserName", _UserName));
    return true;
}

bool TUsers::OutPutTableQuery(const std::string& QueryStr) {
    SetListing("DSP_Users", ConditionOrRemoteError(*this, "DSP_Users", QueryStr, Table("Users")));
    return true;
}

bool TPrinters::OutPutTable(const std::string& _PrinterName) {
    SetListing("DSP_Printers", NameFilter("Printers", "PrinterName", _PrinterName));
    return true;
}

bool TPrinters::OutPutTableQuery(const std::string& QueryStr) {
    SetListing("DSP_Printers",
               ConditionOrRemoteError(*this, "DSP_Printers", QueryStr, Table("Printers")));
    return true;
}

bool TPrinters::OutPutTable_MonitorPort(const std::string& _PrinterID) {
    try {
        SetListing("DSP_MonitorPort",
                   TCondition::Equals(Table("MonitorPort"), "PrinterID", _PrinterID));
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtPrinterMonitorPort, e.what());
        return false;
    }
}

bool TPrinters::OutPutTable_Fee(const std::string& _PrinterID) {
    try {
        SetListing("Fee", TCondition::Equals(Table("Fee"), "PrinterID", _PrinterID));
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtPrinterFee, e.what());
        return false;
    }
}

bool TPrinters::OutPutTable_FeeItem(const std::string& _PrinterID) {
    try {
        // The fee-item query's columns are those of FeeItem and PaperTypes.
        SetListing("FeeItem", TCondition::Equals(Table("FeeItem"), "PrinterID", _PrinterID));
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtPrinterFeeItem, e.what());
        return false;
    }
}

bool TPrinterGroup::OutPutTable(const std::string& _PrinterGroupName) {
    SetListing("DSP_PrinterGroup",
               NameFilter("PrinterGroup", "PrinterGroupName", _PrinterGroupName));
    return true;
}

std::string TPrinterGroup::GetForWhoConfigID(const std::string& _ID, const std::string& ForWho) {
    const char* table = ForWho == "P" ? "Printers" : ForWho == "PG" ? "PrinterGroup" : nullptr;
    if (table == nullptr) {
        return {};
    }
    const TTableDef& t = Table(table);
    auto session = DM().Database().Acquire();
    TBinder binder(DM().Kind());
    auto rows = Query(*session,
                      "SELECT ConfigID FROM " + t.Name + " WHERE " + t.KeyField + " = " +
                          binder.Add(t.Key(), _ID) + " ORDER BY " + InsertionOrder(DM().Kind()),
                      binder, {TFieldType::Text});
    return rows.empty() ? std::string() : AsText(rows[0][0]);
}

bool TPrinterConfigRows::DoOutPutTable(const std::string& _ConfigID) {
    SetListing(provider_, TCondition::Equals(Table(table_), "ConfigID", _ConfigID));
    return true;
}

bool TPrinterConfigRows::DoSave(const std::string& _ConfigID, bool IsInherit) {
    if (!IsInherit) {
        return true;  // the rows themselves come through the provider
    }
    if (Trim(_ConfigID).empty()) {
        WriteErrorLog(kEvtMarkSave,
                      std::string(table_) + ": inheriting needs a ConfigID; nothing deleted");
        return false;
    }
    TTransaction tx(DM());
    TBinder binder(tx.Kind());
    const TTableDef& t = Table(table_);
    long long rows = Execute(tx.Session(),
                             "DELETE FROM " + t.Name +
                                 " WHERE ConfigID = " + binder.Add(*t.Field("ConfigID"), _ConfigID),
                             binder);
    if (rows > 0) {
        if (auto s = SnapshotOf(t.Name)) {
            tx.RewriteAfterCommit(*s);
        }
    }
    tx.Commit();
    return true;
}

bool TPaperTypes::OutPutTable() {
    SetListing("DSP_PaperTypes", TCondition::All());
    return true;
}

TServerClassDef GroupsClassDef() {
    TServerClassBuilder<TGroups> builder("TGroups", false);
    VL_ADD_SERVER_METHODS(TGroups, VL_REMOTE_TGroups);
    builder.AddProvider(TableProvider("DSP_Groups", "Groups"));
    return builder.Build();
}

TServerClassDef UsersClassDef() {
    TServerClassBuilder<TUsers> builder("TUsers", false);
    VL_ADD_SERVER_METHODS(TUsers, VL_REMOTE_TUsers);
    builder.AddProvider(TableProvider("DSP_Users", "Users"));
    return builder.Build();
}

TServerClassDef PrintersClassDef() {
    TServerClassBuilder<TPrinters> builder("TPrinters", false);
    VL_ADD_SERVER_METHODS(TPrinters, VL_REMOTE_TPrinters);
    TProviderDef printers = TableProvider("DSP_Printers", "Printers");
    // Edits of existing printers queue no rewrite of their own (the job road's
    // totals are no configuration change); the console's batch rewrites once.
    printers.AfterApply = [](TServerObject&, TTransaction& tx) {
        tx.RewriteAfterCommit(TSnapshot::Printers);
    };
    builder.AddProvider(std::move(printers));
    builder.AddProvider(TableProvider("DSP_MonitorPort", "MonitorPort"));
    return builder.Build();
}

TServerClassDef PrinterGroupClassDef() {
    TServerClassBuilder<TPrinterGroup> builder("TPrinterGroup", false);
    VL_ADD_SERVER_METHODS(TPrinterGroup, VL_REMOTE_TPrinterGroup);
    builder.AddProvider(TableProvider("DSP_PrinterGroup", "PrinterGroup"));
    return builder.Build();
}

TServerClassDef PageMarkClassDef() {
    TServerClassBuilder<TPageMark> builder("TPageMark", false);
    VL_ADD_SERVER_METHODS(TPageMark, VL_REMOTE_TPageMark);
    builder.AddProvider(TableProvider("DSP_PageMark", "PageMark"));
    return builder.Build();
}

TServerClassDef WaterMarkClassDef() {
    TServerClassBuilder<TWaterMark> builder("TWaterMark", false);
    VL_ADD_SERVER_METHODS(TWaterMark, VL_REMOTE_TWaterMark);
    builder.AddProvider(TableProvider("DSP_WaterMark", "WaterMark"));
    return builder.Build();
}

TServerClassDef InkSaveClassDef() {
    TServerClassBuilder<TInkSave> builder("TInkSave", false);
    VL_ADD_SERVER_METHODS(TInkSave, VL_REMOTE_TInkSave);
    builder.AddProvider(TableProvider("DSP_InkSave", "InkSave"));
    return builder.Build();
}

TServerClassDef PaperTypesClassDef() {
    TServerClassBuilder<TPaperTypes> builder("TPaperTypes", false);
    VL_ADD_SERVER_METHODS(TPaperTypes, VL_REMOTE_TPaperTypes);
    builder.AddProvider(TableProvider("DSP_PaperTypes", "PaperTypes"));
    return builder.Build();
}

}  // namespace vl
