#include "server/classes/SyncToolsClass.h"

#include <exception>
#include <set>
#include <unordered_map>
#include <utility>

#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/RemoteInterface.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"
#include "server/classes/ProviderClasses.h"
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
TRows FindByNames(soci::session& session, TDBKind kind, const TTableDef& table, const TNames& names,
                  const char* condition, const std::vector<const char*>& columns) {
    const std::string order = InsertionOrder(kind);
    TBinder binder(kind);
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
    TRows candidates =
        Query(session, select + " FROM " + table.Name + " WHERE " + where + " ORDER BY " + order,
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

TRows FindByNames(TDM& dm, const TTableDef& table, const TNames& names, const char* condition,
                  const std::vector<const char*>& columns) {
    auto session = dm.Database().Acquire();
    return FindByNames(*session, dm.Kind(), table, names, condition, columns);
}

// Writes the changes, as one statement of the transaction, into the rows of
// the names: the rows found, or with found null every row whose name fields
// the database compares equal. The name condition is repeated either way, so
// that a row renamed since it was found is left alone.
void UpdateRows(TTransaction& tx, const TTableDef& table, const TNames& names, const TRows* found,
                const TFieldValues& changed) {
    // Refused whether rows were found or not, as an insert of the text would be.
    for (const auto& [name, value] : changed) {
        CheckFits(table, FieldOf(table, name.c_str()), value);
    }
    if (found != nullptr && found->empty()) {
        return;
    }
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
}

// Writes the changes into every row of the names, compared as the tool
// compares them. SQLite's text columns compare with NOCASE, which folds A-Z
// alone, exactly so: its statement finds the rows itself, sparing a query per
// call (the re-sync's save updates every user). Elsewhere the database's
// compare is broader, so the rows are found first.
void UpdateByNames(TTransaction& tx, const TTableDef& table, const TNames& names,
                   const TFieldValues& changed) {
    if (tx.Kind() == TDBKind::SQLite) {
        UpdateRows(tx, table, names, nullptr, changed);
    } else {
        TRows found = FindByNames(tx.Session(), tx.Kind(), table, names, nullptr, {});
        UpdateRows(tx, table, names, &found, changed);
    }
}

void InsertRow(TDM& dm, const char* table, const TFieldValues& values) {
    TTransaction tx(dm);
    tx.Insert(table, values);
    tx.Commit();
}

// The writes of the per-row methods, into a transaction of the caller's.
void WriteRow(TTransaction& tx, const TGroupInsertRow& r) {
    TFieldValues values{{"GroupID", r.GroupID},
                        {"GroupName", r.GroupName},
                        {"GroupType", r.GroupType},
                        {"GroupDesc", r.GroupDesc},
                        {"DomainName", r.DomainName},
                        {"AddDate", DateValue(r.AddDate)},
                        {"UpdateDate", DateValue(r.UpdateDate)},
                        {"TotalJobs", r.TotalJobs},
                        {"TotalPages", r.TotalPages},
                        {"TotalCost", r.TotalCost},
                        {"IsDeleted", r.IsDeleted},
                        {"ConfigID", r.ConfigID}};
    CheckGroupChange(tx, "insert", TValue(), values);
    tx.Insert("Groups", values);
}

// An update row's table, the names that pick its rows, and its changes.
const char* TableOf(const TGroupUpdateRow&) {
    return "Groups";
}
TNames NamesOf(const TGroupUpdateRow& r) {
    return {{"GroupName", r.GroupName}, {"GroupType", r.GroupType}};
}
TFieldValues ChangesOf(const TGroupUpdateRow& r) {
    return {{"GroupDesc", r.GroupDesc},
            {"UpdateDate", DateValue(r.UpdateDate)},
            {"GroupType", r.N_GroupType},
            {"DomainName", r.DomainName}};
}

void WriteRow(TTransaction& tx, const TUserInsertRow& r) {
    tx.Insert("Users", {{"UserID", r.UserID},
                        {"GroupID", r.GroupID},
                        {"UserName", r.UserName},
                        {"UserType", r.UserType},
                        {"UserEMail", r.UserEMail},
                        {"AddDate", DateValue(r.AddDate)},
                        {"UpdateDate", DateValue(r.UpdateDate)},
                        {"TotalJobs", r.TotalJobs},
                        {"TotalPages", r.TotalPages},
                        {"TotalCost", r.TotalCost},
                        {"CurrentQuota", r.CurrentQuota},
                        {"QuotaLastUpdate", DateValue(r.QuotaLastUpdate)},
                        {"IsDeleted", r.IsDeleted},
                        {"ConfigID", r.ConfigID},
                        {"UserFullName", r.UserFullName},
                        {"IsSaveImg", r.IsSaveImg},
                        {"IsMonitored", r.IsMonitored},
                        {"IsManualAudit", r.IsManualAudit},
                        {"ClientLanguage", r.ClientLanguage}});
}

const char* TableOf(const TUserUpdateRow&) {
    return "Users";
}
TNames NamesOf(const TUserUpdateRow& r) {
    return {{"UserName", r.UserName}, {"UserType", r.UserType}};
}
TFieldValues ChangesOf(const TUserUpdateRow& r) {
    return {{"GroupID", r.GroupID},
            {"UpdateDate", DateValue(r.UpdateDate)},
            {"QuotaLastUpdate", DateValue(r.QuotaLastUpdate)},
            {"UserFullName", r.UserFullName},
            {"UserType", r.N_UserType},
            {"ClientLanguage", r.ClientLanguage}};
}

// The name an insert or update row writes, folded as names compare.
std::string NameKey(const TGroupInsertRow& r) {
    return UpperCaseAscii(r.GroupName);
}
std::string NameKey(const TUserInsertRow& r) {
    return UpperCaseAscii(r.UserName);
}
template <class Update>
std::string NameKey(const Update& r) {
    return UpperCaseAscii(NamesOf(r)[0].second);
}

// The candidate rows of update rows' names, looked up for a whole list at
// once (row number, name, type; by folded name); none for inserts and for
// SQLite, whose update finds its rows itself.
using TCandidates = std::unordered_map<std::string, TRows>;

// What an update row must hold, whether it finds rows or not: a group's
// domain, as a group is inserted only with one.
void CheckUpdate(const TGroupUpdateRow& r) {
    CheckGroupDomain(r.DomainName);
}
void CheckUpdate(const TUserUpdateRow&) {}

template <class Row>
void WriteRow(TTransaction& tx, const Row& r, const TCandidates* candidates = nullptr) {
    if constexpr (requires { NamesOf(r); }) {
        CheckUpdate(r);
        const TTableDef& table = Table(TableOf(r));
        const TNames names = NamesOf(r);
        auto it = candidates ? candidates->find(NameKey(r)) : TCandidates::const_iterator();
        if (candidates == nullptr || it == candidates->end()) {
            UpdateByNames(tx, table, names, ChangesOf(r));
            return;
        }
        TRows found;
        for (const auto& row : it->second) {
            if (SameTextAscii(AsText(row[1]), names[0].second) &&
                SameTextAscii(AsText(row[2]), names[1].second)) {
                found.push_back({row[0]});
            }
        }
        UpdateRows(tx, table, names, &found, ChangesOf(r));
    } else {
        WriteRow(tx, r);
    }
}

// On MySQL, the candidates of every update row whose name no other row of
// the list writes (so no earlier row changes them), in one statement instead
// of one per row. The database's compare finds them, as FindByNames does.
template <class Row>
TCandidates FindCandidates(TTransaction& tx, const std::vector<Row>& rows) {
    TCandidates candidates;
    if (tx.Kind() != TDBKind::MySQL) {
        return candidates;
    }
    std::unordered_map<std::string, int> writes;
    for (const Row& row : rows) {
        std::visit([&](const auto& r) { ++writes[NameKey(r)]; }, row);
    }
    std::set<std::string> names;
    const char* table = nullptr;
    TNames fields;  // the name and the type field
    for (const Row& row : rows) {
        std::visit(
            [&](const auto& r) {
                if constexpr (requires { NamesOf(r); }) {
                    if (writes[NameKey(r)] == 1) {
                        fields = NamesOf(r);
                        names.insert(fields[0].second);
                        table = TableOf(r);
                    }
                }
            },
            row);
    }
    if (names.empty()) {
        return candidates;
    }
    for (const std::string& name : names) {
        candidates.try_emplace(UpperCaseAscii(name));
    }
    const TTableDef& def = Table(table);
    const TFieldDef& nameField = FieldOf(def, fields[0].first);
    const std::string name = nameField.Name;
    // The names compared as NameEquals compares them (A-Z folded).
    std::set<std::string> compared;
    for (const std::string& n : names) {
        compared.insert(NameText(tx.Kind(), nameField, n));
    }
    const std::string order = InsertionOrder(tx.Kind());
    TBinder binder(tx.Kind());
    const std::string sql = "SELECT " + order + ", " + name + ", " +
                            FieldOf(def, fields[1].first).Name + " FROM " + def.Name + " WHERE " +
                            NameColumn(tx.Kind(), name, nameField) + " IN (" +
                            binder.AddList(compared) + ") ORDER BY " + order;
    for (auto& row : Query(tx.Session(), sql, binder,
                           {TFieldType::Double, TFieldType::Text, TFieldType::Text})) {
        // Only the names looked up: the database's compare brings others too.
        if (auto it = candidates.find(UpperCaseAscii(AsText(row[1]))); it != candidates.end()) {
            it->second.push_back(std::move(row));
        }
    }
    return candidates;
}

// One row in a transaction of its own, as a per-row method writes it.
template <class Row>
void WriteOne(TDM& dm, const Row& row) {
    TTransaction tx(dm);
    WriteRow(tx, row);
    tx.Commit();
}

// Writes the rows in order in one transaction; applied is how many were
// written: all (true), or the index of the first one refused (false, with
// errorInfo its text). A refused statement may have spoilt the transaction on
// some databases, so the rows before it are written again in a fresh one;
// either way exactly they are committed.
template <class Row>
bool ApplyList(TDM& dm, const std::vector<Row>& rows, int& applied, std::string& errorInfo) {
    size_t bytes = 0;
    for (const Row& row : rows) {
        bytes += TextBytes(row);
    }
    if (rows.size() > kMaxSyncListRows) {
        throw std::invalid_argument("A list holds at most " + std::to_string(kMaxSyncListRows) +
                                    " rows, not " + std::to_string(rows.size()));
    }
    if (bytes > kMaxSyncListBytes) {
        throw std::invalid_argument("A list holds at most " + std::to_string(kMaxSyncListBytes) +
                                    " bytes of text, not " + std::to_string(bytes));
    }
    size_t end = rows.size();
    std::string refusal;
    for (;;) {
        TTransaction tx(dm);
        size_t i = 0;
        try {
            const TCandidates candidates = FindCandidates(tx, rows);
            for (; i < end; ++i) {
                std::visit([&](const auto& r) { WriteRow(tx, r, &candidates); }, rows[i]);
            }
        } catch (const std::exception& e) {
            refusal = *e.what() ? e.what() : "the row could not be written";
            end = i;
            if (end > 0) {
                continue;
            }
        }
        if (end > 0) {
            tx.Commit();
        }
        applied = static_cast<int>(end);
        if (!refusal.empty()) {
            errorInfo = refusal;
        }
        return refusal.empty();
    }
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

// ---- The unfinished first sync ----

namespace {

const char* const kSyncUnfinished = "Sync Unfinished";

}  // namespace

bool TSyncTools::sSyncUnfinished(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        return !FindByNames(DMOf(*this), Table("Configs"), {{"ConfigName", kSyncUnfinished}},
                            nullptr, {})
                    .empty();
    });
}

bool TSyncTools::sSetSyncUnfinished(bool AUnfinished, std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        const TTableDef& table = Table("Configs");
        const TFieldDef& name = FieldOf(table, "ConfigName");
        TTransaction tx(dm);
        TBinder binder(tx.Kind());
        const std::string where = " WHERE " + name.Name + " = " + binder.Add(name, kSyncUnfinished);
        if (!AUnfinished) {
            Execute(tx.Session(), "DELETE FROM " + table.Name + where, binder);
        } else if (AsInteger(Query(tx.Session(), "SELECT COUNT(*) FROM " + table.Name + where,
                                   binder, {TFieldType::Integer})[0][0]) == 0) {
            TBinder none(tx.Kind());
            TRows last = Query(tx.Session(), "SELECT MAX(ConfigID) FROM " + table.Name, none,
                               {TFieldType::Integer});
            int id = last.empty() ? 0 : AsInteger(last[0][0]);
            tx.Insert(table.Name, {{"ConfigID", id + 1}, {"ConfigName", kSyncUnfinished}});
        }
        tx.Commit();
        return true;
    });
}

// ---- end of the unfinished first sync ----

bool TSyncTools::sSelectUsers_Table(std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        TDM& dm = DMOf(*this);
        UsersRows = ListRows(
            dm,
            // A user without a group (or whose group was deleted) is listed with an
            // empty group name: the tool must see every user it would insert again.
            std::string("SELECT Users.UserName, Users.UserFullName, "
                        "COALESCE(Groups.GroupName, '') FROM Users LEFT JOIN Groups "
                        "ON Users.GroupID = Groups.GroupID AND Groups.IsDeleted = 'N' "
                        "WHERE Users.UserType = 'USER' AND Users.IsDeleted = 'N' "
                        "ORDER BY ") +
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
        WriteOne(DMOf(*this), TGroupInsertRow{_GroupID, _GroupName, _GroupType, _GroupDesc,
                                              _DomainName, _AddDate, _UpdateDate, _TotalJobs,
                                              _TotalPages, _TotalCost, _IsDeleted, _ConfigID});
        return true;
    });
}

bool TSyncTools::sUpdateGroup_Table(const std::string& _N_GroupType, const std::string& _GroupDesc,
                                    const std::string& _UpdateDate, const std::string& _GroupName,
                                    const std::string& _GroupType, const std::string& _DomainName,
                                    std::string& ErrorInfo) {
    return Guarded(ErrorInfo, false, [&] {
        WriteOne(DMOf(*this), TGroupUpdateRow{_N_GroupType, _GroupDesc, _UpdateDate, _GroupName,
                                              _GroupType, _DomainName});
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
        WriteOne(DMOf(*this),
                 TUserInsertRow{_UserID, _GroupID, _UserName, _UserType, _UserEMail, _AddDate,
                                _UpdateDate, _TotalJobs, _TotalPages, _TotalCost, _CurrentQuota,
                                _QuotaLastUpdate, _IsDeleted, _ConfigID, _UserFullName, _IsSaveImg,
                                _IsMonitored, _IsManualAudit, _ClientLanguage});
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
        WriteOne(DMOf(*this), TUserUpdateRow{_GroupID, _N_UserType, _UpdateDate, _QuotaLastUpdate,
                                             _UserFullName, _ClientLanguage, _UserName, _UserType});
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
        TTransaction tx(DMOf(*this));
        UpdateByNames(tx, Table("RightsInfo"),
                      {{"RightsName", ARightsName}, {"ModuleCode", AModuleCode}},
                      {{"RightsCode", ARightsCode}, {"ParentRightsCode", AParentRightsCode}});
        tx.Commit();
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

bool TSyncTools::sApplyGroups(const TSyncGroupRows& ARows, int& RowsApplied,
                              std::string& ErrorInfo) {
    RowsApplied = 0;
    return Guarded(ErrorInfo, false,
                   [&] { return ApplyList(DMOf(*this), ARows, RowsApplied, ErrorInfo); });
}

bool TSyncTools::sApplyUsers(const TSyncUserRows& ARows, int& RowsApplied, std::string& ErrorInfo) {
    RowsApplied = 0;
    return Guarded(ErrorInfo, false,
                   [&] { return ApplyList(DMOf(*this), ARows, RowsApplied, ErrorInfo); });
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
