#include "server/classes/ProviderClasses.h"

#include <soci/soci.h>

#include <stdexcept>

#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/data/Schema.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {

// "name like '%text%'", or every row for empty text.
TCondition NameFilter(const char* table, const char* field, const std::string& text) {
    return text.empty() ? TCondition::All() : TCondition::Contains(Table(table), field, text);
}

// A text value given for a field, if any.
const TValue* Given(const TFieldValues& values, const char* field) {
    for (const auto& [name, value] : values) {
        if (SameTextAscii(name, field)) {
            return &value;
        }
    }
    return nullptr;
}

// Rows made through a provider are not deleted, as the sync tool writes them
// and as it reads them back.
void MarkNotDeleted(TFieldValues& values) {
    const TValue* given = Given(values, "IsDeleted");
    if (given == nullptr || AsText(*given).empty()) {
        std::erase_if(values, [](const auto& v) { return SameTextAscii(v.first, "IsDeleted"); });
        values.emplace_back("IsDeleted", "N");
    }
}

// The rules of a group table's changes: the temporary group is not deleted
// (every new printer or user of a job is filed under it), and no two groups
// share a name (and type): the lists, their choices and the sync tool find a
// group by its name.
struct TGroupRules {
    const char* TableName;
    const char* NameField;
    const char* TypeField;  // null: the name alone counts
    const char* TempGroupID;
    const char* TempRefusal;
    std::string (*Duplicate)(const std::string& name, const std::string& type);

    void operator()(TTransaction& tx, const std::string& op, const TValue& key,
                    TFieldValues& values) const {
        const TTableDef& table = Table(TableName);
        if (op == "delete") {
            if (AsText(key) == TempGroupID) {
                throw std::runtime_error(TempRefusal);
            }
            return;
        }
        const TValue* name = Given(values, NameField);
        const TValue* type = TypeField ? Given(values, TypeField) : nullptr;
        if (name == nullptr && type == nullptr) {
            return;
        }
        std::string newName = name ? AsText(*name) : std::string();
        std::string newType = type ? AsText(*type) : std::string();
        if (op == "modify") {
            TBinder binder(tx.Kind());
            auto rows = Query(tx.Session(),
                              std::string("SELECT ") + NameField + ", " +
                                  (TypeField ? TypeField : NameField) + " FROM " + table.Name +
                                  " WHERE " + table.KeyField + " = " + binder.Add(table.Key(), key),
                              binder, {TFieldType::Text, TFieldType::Text});
            if (rows.empty()) {
                return;  // the apply answers the missing row
            }
            newName = name ? newName : AsText(rows[0][0]);
            newType = type || !TypeField ? newType : AsText(rows[0][1]);
        }
        // The database's compare finds the candidates; the names then match
        // as the sync tool matches them (A-Z in any letter case, every other
        // byte exact).
        TBinder binder(tx.Kind());
        std::string sql = std::string("SELECT ") + table.KeyField + ", " + NameField + ", " +
                          (TypeField ? TypeField : NameField) + " FROM " + table.Name + " WHERE " +
                          NameEquals(binder, NameField, *table.Field(NameField), TValue(newName));
        if (op == "modify") {
            sql += " AND " + table.KeyField + " <> " + binder.Add(table.Key(), key);
        }
        for (const auto& row : Query(tx.Session(), sql, binder,
                                     {TFieldType::Text, TFieldType::Text, TFieldType::Text})) {
            if (SameTextAscii(AsText(row[1]), newName) &&
                (!TypeField || SameTextAscii(AsText(row[2]), newType))) {
                throw std::runtime_error(Duplicate(newName, newType));
            }
        }
    }
};

const TGroupRules kUserGroupRules{"Groups",
                                  "GroupName",
                                  "GroupType",
                                  kUserTempGroupID,
                                  "用户临时组不能删除：服务器把不属于任何组的新用户归入这个组。",
                                  [](const std::string& name, const std::string& type) {
                                      return "已有名为“" + name + "”的" + type +
                                             "组，组名和组类型不能与之相同。";
                                  }};
const TGroupRules kPrinterGroupRules{"PrinterGroup",
                                     "PrinterGroupName",
                                     nullptr,
                                     kPrinterTempGroupID,
                                     "打印机临时组不能删除：服务器把新打印机归入这个组。",
                                     [](const std::string& name, const std::string&) {
                                         return "已有名为“" + name +
                                                "”的打印机组，组名不能与之相同。";
                                     }};

}  // namespace

void CheckGroupChange(TTransaction& tx, const std::string& op, const TValue& key,
                      TFieldValues& values) {
    kUserGroupRules(tx, op, key, values);
}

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
    TProviderDef groups = TableProvider("DSP_Groups", "Groups");
    groups.BeforeChange = [](TTransaction& tx, const std::string& op, const TValue& key,
                             TFieldValues& values) {
        if (op == "insert") {
            MarkNotDeleted(values);
        }
        CheckGroupChange(tx, op, key, values);
    };
    builder.AddProvider(std::move(groups));
    return builder.Build();
}

TServerClassDef UsersClassDef() {
    TServerClassBuilder<TUsers> builder("TUsers", false);
    VL_ADD_SERVER_METHODS(TUsers, VL_REMOTE_TUsers);
    TProviderDef users = TableProvider("DSP_Users", "Users");
    users.BeforeChange = [](TTransaction&, const std::string& op, const TValue&,
                            TFieldValues& values) {
        if (op == "insert") {
            MarkNotDeleted(values);
        }
    };
    builder.AddProvider(std::move(users));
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
    TProviderDef groups = TableProvider("DSP_PrinterGroup", "PrinterGroup");
    groups.BeforeChange = kPrinterGroupRules;
    builder.AddProvider(std::move(groups));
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
