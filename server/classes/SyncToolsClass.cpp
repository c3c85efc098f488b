#include "server/classes/SyncToolsClass.h"

#include <exception>
#include <utility>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

namespace {

using TNames = std::vector<std::pair<const char*, std::string>>;

TDM& DMOf(const TServerObject& object) {
    return *object.Session().Server().DM;
}

// Runs one method's work; any failure becomes its message in errorInfo and
// the method's failed answer.
template <class R, class F>
R Guarded(std::string& errorInfo, R failed, F&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        errorInfo = e.what();
        return failed;
    }
}

const TFieldDef& FieldOf(const TTableDef& table, const char* name) {
    const TFieldDef* field = table.Field(name);
    if (field == nullptr) {
        throw std::invalid_argument(std::string("no field ") + name + " in " + table.Name);
    }
    return *field;
}

// An empty date text stores no date: MySQL refuses empty text in a date column.
TValue DateValue(const std::string& text) {
    return text.empty() ? TValue() : TValue(text);
}

TRows ListRows(TDM& dm, const std::string& sql, const std::vector<TFieldType>& types) {
    auto session = dm.Database().Acquire();
    TBinder none(dm.Kind());
    return Query(*session, sql, none, types);
}

// A name column as the lists sort it: A-Z in any letter case alike, as SQLite
// sorts its text.
std::string NameOrder(TDM& dm, const char* table, const char* field) {
    return NameColumn(dm.Kind(), std::string(table) + "." + field, FieldOf(Table(table), field));
}

// The rows of a table whose name fields hold the given texts and that meet the
// fixed condition, in insertion order; each row is its row number followed by
// the columns asked for. Names match with A-Z in any letter case and every
// other byte exact, as the sync tool compares them: the database's compare only
// finds the candidates, since MySQL's also equates accents and ignores
// trailing blanks.
TRows FindByNames(TDM& dm, const TTableDef& table, const TNames& names, const char* condition,
                  const std::vector<const char*>& columns) {
    const std::string order = InsertionOrder(dm.Kind());
    TBinder binder(dm.Kind());
    std::vector<TFieldType> types{TFieldType::Double};
    std::string select = "SELECT " + order;
    std::string where;
    for (const auto& [name, value] : names) {
        const TFieldDef& field = FieldOf(table, name);
        select += ", " + field.Name;
        types.push_back(TFieldType::Text);
        where += (where.empty() ? "" : " AND ") + NameEquals(binder, field.Name, field, value);
    }
    for (const char* name : columns) {
        const TFieldDef& field = FieldOf(table, name);
        select += ", " + field.Name;
        types.push_back(field.Type);
    }
    if (condition != nullptr) {
        where += std::string(" AND ") + condition;
    }
    auto session = dm.Database().Acquire();
    TRows candidates =
        Query(*session, select + " FROM " + table.Name + " WHERE " + where + " ORDER BY " + order,
              binder, types);
    TRows found;
    for (auto& row : candidates) {
        bool same = true;
        for (size_t i = 0; i < names.size() && same; ++i) {
            same = SameTextAscii(AsText(row[1 + i]), names[i].second);
        }
        if (same) {
            std::vector<TValue> kept{row[0]};
            kept.insert(kept.end(), row.begin() + 1 + static_cast<long>(names.size()), row.end());
            found.push_back(std::move(kept));
        }
    }
    return found;
}

// Writes the changes, as one statement in one transaction, into the rows of
// the names: the rows found, or with found null every row whose name fields
// the database compares equal. The name condition is repeated either way, so
// that a row renamed since it was found is left alone.
void UpdateRows(TDM& dm, const TTableDef& table, const TNames& names, const TRows* found,
                const TFieldValues& changed) {
    // Refused whether rows were found or not, as an insert of the text would be.
    for (const auto& [name, value] : changed) {
        CheckFits(table, FieldOf(table, name.c_str()), value);
    }
    if (found != nullptr && found->empty()) {
        return;
    }
    TTransaction tx(dm);
    TBinder binder(tx.Kind());
    std::string sql = "UPDATE " + table.Name + " SET ";
    for (size_t i = 0; i < changed.size(); ++i) {
        const TFieldDef& field = FieldOf(table, changed[i].first.c_str());
        sql += (i ? ", " : "") + field.Name + " = " + binder.Add(field, changed[i].second);
    }
    std::string where;
    if (found != nullptr) {
        where = std::string(InsertionOrder(tx.Kind())) + " IN (";
        const TFieldDef rowNumber{"", TFieldType::Double};
        for (size_t i = 0; i < found->size(); ++i) {
            where += (i ? ", " : "") + binder.Add(rowNumber, (*found)[i][0]);
        }
        where += ")";
    }
    for (const auto& [name, value] : names) {
        const TFieldDef& field = FieldOf(table, name);
        where += (where.empty() ? "" : " AND ") + NameEquals(binder, field.Name, field, value);
    }
    Execute(tx.Session(), sql + " WHERE " + where, binder);
    tx.Commit();
}

// Writes the changes into every row of the names, compared as the tool
// compares them. SQLite's text columns compare with NOCASE, which folds A-Z
// alone, exactly so: its statement finds the rows itself, sparing a query per
// call (the re-sync's save updates every user). Elsewhere the database's
// compare is broader, so the rows are found first.
void UpdateByNames(TDM& dm, const TTableDef& table, const TNames& names,
                   const TFieldValues& changed) {
    if (dm.Kind() == TDBKind::SQLite) {
        UpdateRows(dm, table, names, nullptr, changed);
    } else {
        TRows found = FindByNames(dm, table, names, nullptr, {});
        UpdateRows(dm, table, names, &found, changed);
    }
}

void InsertRow(TDM& dm, const char* table, const TFieldValues& values) {
    TTransaction tx(dm);
    tx.Insert(table, values);
    tx.Commit();
}

TPacketField Column(const char* table, const char* name) {
    const TTableDef& def = Table(table);
    const TFieldDef& field = FieldOf(def, name);
    return {field.Name, field.Type, field.Size, def.KeyField == field.Name};
}

}  // namespace

bool TSyncTools::sSelectGroups_Table(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        GroupsRows = ListRows(dm,
                              "SELECT GroupName, GroupType, GroupDesc FROM Groups "
                              "WHERE GroupType = 'USER' AND IsDeleted = 'N' ORDER BY " +
                                  NameOrder(dm, "Groups", "GroupName") + " DESC, " +
                                  InsertionOrder(dm.Kind()),
                              {TFieldType::Text, TFieldType::Text, TFieldType::Text});
        return true;
    });
}

int TSyncTools::GetGroupCount(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, 0, [&] {
        TRows rows = ListRows(DMOf(*this),
                              "SELECT COUNT(GroupID) AS GroupCount FROM Groups "
                              "WHERE IsDeleted = 'N'",
                              {TFieldType::Integer});
        return rows.empty() ? 0 : AsInteger(rows[0][0]);
    });
}

bool TSyncTools::sSelectUsers_Table(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        UsersRows = ListRows(
            dm,
            std::string("SELECT Users.UserName, Users.UserFullName, Groups.GroupName "
                        "FROM Users, Groups WHERE Users.UserType = 'USER' "
                        "AND Users.GroupID = Groups.GroupID AND Users.IsDeleted = 'N' "
                        "AND Groups.IsDeleted = 'N' ORDER BY ") +
                NameOrder(dm, "Users", "UserName") + " DESC, Users." + InsertionOrder(dm.Kind()),
            {TFieldType::Text, TFieldType::Text, TFieldType::Text});
        return true;
    });
}

std::string TSyncTools::GetGroupID(const std::string& AGroupName, const std::string& AGroupType,
                                   std::string& ErrorInfo) {
    return Guarded(ErrorInfo, std::string(), [&] {
        TRows found = FindByNames(DMOf(*this), Table("Groups"),
                                  {{"GroupName", AGroupName}, {"GroupType", AGroupType}},
                                  "IsDeleted = 'N'", {"GroupID"});
        return found.empty() ? std::string() : AsText(found[0][1]);
    });
}

int TSyncTools::GetConfigID(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, 0, [&] {
        TRows found = FindByNames(DMOf(*this), Table("Configs"), {{"ConfigName", "Group Setup"}},
                                  nullptr, {"ConfigID"});
        return found.empty() ? 0 : AsInteger(found[0][1]);
    });
}

bool TSyncTools::sSelectDefaultGroup_Table(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TRows found = FindByNames(DMOf(*this), Table("Groups"), {{"GroupName", "Default Group"}},
                                  "IsDeleted = 'N'", {});
        DefaultGroupRows = {{static_cast<int>(found.size())}};
        return true;
    });
}

bool TSyncTools::InsertSysLog(const std::string& AName, const std::string& /*AActionType*/,
                              std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        InsertRow(DMOf(*this), "SysLogs", {{"LogDate", NowText()}, {"ActionDesc", AName}});
        return true;
    });
}

bool TSyncTools::sInsertGroup_Table(const std::string& _GroupID, const std::string& _GroupName,
                                    const std::string& _GroupType, const std::string& _GroupDesc,
                                    const std::string& _DomainName, const std::string& _AddDate,
                                    const std::string& _UpdateDate, int _TotalJobs, int _TotalPages,
                                    int _TotalCost, const std::string& _IsDeleted,
                                    const std::string& _ConfigID, std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        InsertRow(DMOf(*this), "Groups",
                  {{"GroupID", _GroupID},
                   {"GroupName", _GroupName},
                   {"GroupType", _GroupType},
                   {"GroupDesc", _GroupDesc},
                   {"DomainName", _DomainName},
                   {"AddDate", DateValue(_AddDate)},
                   {"UpdateDate", DateValue(_UpdateDate)},
                   {"TotalJobs", _TotalJobs},
                   {"TotalPages", _TotalPages},
                   {"TotalCost", _TotalCost},
                   {"IsDeleted", _IsDeleted},
                   {"ConfigID", _ConfigID}});
        return true;
    });
}

bool TSyncTools::sUpdateGroup_Table(const std::string& _N_GroupType, const std::string& _GroupDesc,
                                    const std::string& _UpdateDate, const std::string& _GroupName,
                                    const std::string& _GroupType, const std::string& _DomainName,
                                    std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        const TTableDef& table = Table("Groups");
        UpdateByNames(dm, table, {{"GroupName", _GroupName}, {"GroupType", _GroupType}},
                      {{"GroupDesc", _GroupDesc},
                       {"UpdateDate", DateValue(_UpdateDate)},
                       {"GroupType", _N_GroupType},
                       {"DomainName", _DomainName}});
        return true;
    });
}

bool TSyncTools::sInsertUser_Table(
    const std::string& _UserID, const std::string& _GroupID, const std::string& _UserName,
    const std::string& _UserType, const std::string& _UserEMail, const std::string& _AddDate,
    const std::string& _UpdateDate, int _TotalJobs, int _TotalPages, int _TotalCost,
    int _CurrentQuota, const std::string& _QuotaLastUpdate, const std::string& _IsDeleted,
    const std::string& _ConfigID, const std::string& _UserFullName, const std::string& _IsSaveImg,
    const std::string& _IsMonitored, const std::string& _IsManualAudit,
    const std::string& _ClientLanguage, std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        InsertRow(DMOf(*this), "Users",
                  {{"UserID", _UserID},
                   {"GroupID", _GroupID},
                   {"UserName", _UserName},
                   {"UserType", _UserType},
                   {"UserEMail", _UserEMail},
                   {"AddDate", DateValue(_AddDate)},
                   {"UpdateDate", DateValue(_UpdateDate)},
                   {"TotalJobs", _TotalJobs},
                   {"TotalPages", _TotalPages},
                   {"TotalCost", _TotalCost},
                   {"CurrentQuota", _CurrentQuota},
                   {"QuotaLastUpdate", DateValue(_QuotaLastUpdate)},
                   {"IsDeleted", _IsDeleted},
                   {"ConfigID", _ConfigID},
                   {"UserFullName", _UserFullName},
                   {"IsSaveImg", _IsSaveImg},
                   {"IsMonitored", _IsMonitored},
                   {"IsManualAudit", _IsManualAudit},
                   {"ClientLanguage", _ClientLanguage}});
        return true;
    });
}

bool TSyncTools::sUpdateUser_Table(const std::string& _GroupID, const std::string& _N_UserType,
                                   const std::string& _UpdateDate,
                                   const std::string& _QuotaLastUpdate,
                                   const std::string& _UserFullName,
                                   const std::string& _ClientLanguage, const std::string& _UserName,
                                   const std::string& _UserType, std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        const TTableDef& table = Table("Users");
        UpdateByNames(dm, table, {{"UserName", _UserName}, {"UserType", _UserType}},
                      {{"GroupID", _GroupID},
                       {"UpdateDate", DateValue(_UpdateDate)},
                       {"QuotaLastUpdate", DateValue(_QuotaLastUpdate)},
                       {"UserFullName", _UserFullName},
                       {"UserType", _N_UserType},
                       {"ClientLanguage", _ClientLanguage}});
        return true;
    });
}

bool TSyncTools::sSelectRightsInfo_Table(const std::string& ARightsName,
                                         const std::string& AModuleCode, std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        return !FindByNames(DMOf(*this), Table("RightsInfo"),
                            {{"RightsName", ARightsName}, {"ModuleCode", AModuleCode}}, nullptr, {})
                    .empty();
    });
}

bool TSyncTools::sInsertRightsInfo_Table(const std::string& ARightsName,
                                         const std::string& AModuleCode, int ARightsCode,
                                         int AParentRightsCode, std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        InsertRow(DMOf(*this), "RightsInfo",
                  {{"RightsName", ARightsName},
                   {"RightsCode", ARightsCode},
                   {"ParentRightsCode", AParentRightsCode},
                   {"ModuleCode", AModuleCode},
                   {"OperateType", "M"}});
        return true;
    });
}

bool TSyncTools::sUpdateRightsInfo_Table(const std::string& ARightsName,
                                         const std::string& AModuleCode, int ARightsCode,
                                         int AParentRightsCode, std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        const TTableDef& table = Table("RightsInfo");
        UpdateByNames(dm, table, {{"RightsName", ARightsName}, {"ModuleCode", AModuleCode}},
                      {{"RightsCode", ARightsCode}, {"ParentRightsCode", AParentRightsCode}});
        return true;
    });
}

bool TSyncTools::sSelectGroupID_Table(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        GroupIDRows = ListRows(dm,
                               "SELECT GroupID, GroupName FROM Groups WHERE IsDeleted = 'N' "
                               "ORDER BY " +
                                   NameOrder(dm, "Groups", "GroupName") + " DESC, " +
                                   InsertionOrder(dm.Kind()),
                               {TFieldType::Text, TFieldType::Text});
        return true;
    });
}

bool TSyncTools::testTran() {
    try {
        ListRows(DMOf(*this), "SELECT * FROM Groups", {});
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtSyncTestTran, e.what());
        return false;
    }
}

TServerClassDef SyncToolsClassDef() {
    TServerClassBuilder<TSyncTools> builder("TSyncTools", true);
    VL_ADD_SERVER_METHODS(TSyncTools, VL_REMOTE_TSyncTools);
    // Read-only: the tool writes through the methods alone.
    auto provider = [&](const char* name, std::vector<TPacketField> fields,
                        TRows TSyncTools::*rows) {
        TProviderDef def;
        def.Name = name;
        def.Fields = std::move(fields);
        def.Fetch = [rows](TServerObject& object) {
            return static_cast<TSyncTools&>(object).*rows;
        };
        builder.AddProvider(std::move(def));
    };
    provider("DSP_sSelectGroups",
             {Column("Groups", "GroupName"), Column("Groups", "GroupType"),
              Column("Groups", "GroupDesc")},
             &TSyncTools::GroupsRows);
    provider("DSP_sSelectUsers",
             {Column("Users", "UserName"), Column("Users", "UserFullName"),
              Column("Groups", "GroupName")},
             &TSyncTools::UsersRows);
    provider("DSP_sSelectDefaultGroup", {{"GroupCount", TFieldType::Integer}},
             &TSyncTools::DefaultGroupRows);
    provider("DSP_sSelectGroupID", {Column("Groups", "GroupID"), Column("Groups", "GroupName")},
             &TSyncTools::GroupIDRows);
    return builder.Build();
}

}  // namespace vl
