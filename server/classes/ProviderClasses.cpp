#include "server/classes/ProviderClasses.h"

#include <soci/soci.h>

#include <optional>
#include <stdexcept>

#include "common/EventLogs.h"
#include "common/GroupNames.h"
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

// Jobs find a user through his group's domain (the user of that name in a
// group of the job's domain): a group without one, a user moved to a group of
// another domain, and the users of a deleted group are found by no job, whose
// user is then made again in the temporary group with a fresh balance.

const char* const kNoDomain =
    "域名：不能为空。打印任务按用户组的域名找到组里的用户，没有域名的组里的用户会被当作新用户。";

void CheckDomainGiven(const TFieldValues& values, bool insert) {
    const TValue* domain = Given(values, "DomainName");
    if (domain == nullptr ? insert : Trim(AsText(*domain)).empty()) {
        throw std::runtime_error(kNoDomain);
    }
}

// A user group's shown name and domain; none when there is no such group.
struct TGroupDomain {
    std::string Name, Domain;
    std::string Text() const {
        return "“" + UserGroupNameText(Name) + "”（" +
               (Trim(Domain).empty() ? std::string("没有域名") : "域名 " + Domain) + "）";
    }
};

// How a group's row is read on MySQL (SQLite's writers take turns anyway):
// a move locks its new group shared, so that the group is not deleted before
// the move commits; a delete locks the group first, so that a move into it
// waits for the delete (and then finds no group) or the delete for the move
// (and then counts its user). Both take the group's row before any user's.
enum class TGroupLock { None, Share, Update };

std::optional<TGroupDomain> GroupDomain(TTransaction& tx, const TValue& groupID,
                                        TGroupLock lock = TGroupLock::None) {
    const TTableDef& groups = Table("Groups");
    TBinder binder(tx.Kind());
    std::string sql = "SELECT GroupName, DomainName FROM Groups WHERE GroupID = " +
                      binder.Add(groups.Key(), groupID);
    if (tx.Kind() == TDBKind::MySQL) {
        sql += lock == TGroupLock::Share    ? " LOCK IN SHARE MODE"
               : lock == TGroupLock::Update ? " FOR UPDATE"
                                            : "";
    }
    auto rows = Query(tx.Session(), sql, binder, {TFieldType::Text, TFieldType::Text});
    if (rows.empty()) {
        return std::nullopt;
    }
    return TGroupDomain{AsText(rows[0][0]), AsText(rows[0][1])};
}

// A group that still has users is not deleted. On MySQL the count is a
// locking read too: it holds against users written by other ways (a sync, a
// job) until the delete commits.
void CheckGroupEmpty(TTransaction& tx, const TValue& groupID) {
    const auto group = GroupDomain(tx, groupID, TGroupLock::Update);
    TBinder binder(tx.Kind());
    const std::string sql = "SELECT COUNT(*) FROM Users WHERE GroupID = " +
                            binder.Add(*Table("Users").Field("GroupID"), groupID) +
                            (tx.Kind() == TDBKind::MySQL ? " FOR UPDATE" : "");
    const int users = AsInteger(Query(tx.Session(), sql, binder, {TFieldType::Integer})[0][0]);
    if (users == 0) {
        return;
    }
    throw std::runtime_error("用户组“" + UserGroupNameText(group ? group->Name : AsText(groupID)) +
                             "”还有 " + std::to_string(users) +
                             " 个用户，不能删除：请先把这些用户移到同一域名的其他组，否则他们的"
                             "打印任务会记到新建的同名用户上。");
}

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
    if (op == "delete") {
        CheckGroupEmpty(tx, key);
    } else {
        CheckDomainGiven(values, op == "insert");
    }
}

void CheckGroupDomain(const std::string& domain) {
    CheckDomainGiven({{"DomainName", domain}}, true);
}

void CheckUserMove(TTransaction& tx, const TValue& userID, const TFieldValues& values) {
    const TValue* given = Given(values, "GroupID");
    if (given == nullptr) {
        return;
    }
    const TTableDef& users = Table("Users");
    TBinder binder(tx.Kind());
    auto rows = Query(
        tx.Session(),
        "SELECT UserName, GroupID FROM Users WHERE UserID = " + binder.Add(users.Key(), userID),
        binder, {TFieldType::Text, TFieldType::Text});
    if (rows.empty() || AsText(rows[0][1]) == AsText(*given)) {
        return;  // the apply answers a missing row; no move
    }
    const auto to = GroupDomain(tx, *given, TGroupLock::Share);
    if (!to) {
        throw std::runtime_error("要移入的用户组不存在（可能已被删除），用户“" +
                                 AsText(rows[0][0]) + "”不能移入。");
    }
    // A user whose group is gone is found by no job: any group finds him again.
    const auto from = GroupDomain(tx, rows[0][1]);
    if (from && !SameTextAscii(from->Domain, to->Domain)) {
        throw std::runtime_error("不能把用户“" + AsText(rows[0][0]) + "”从" + from->Text() +
                                 "移到" + to->Text() +
                                 "：打印任务按用户组的域名找到用户，移到另一个域名的组后，"
                                 "他的打印任务会记到新建的同名用户上。");
    }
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
    users.BeforeChange = [](TTransaction& tx, const std::string& op, const TValue& key,
                            TFieldValues& values) {
        if (op == "insert") {
            MarkNotDeleted(values);
        } else if (op == "modify") {
            CheckUserMove(tx, key, values);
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
