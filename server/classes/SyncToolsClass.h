#pragma once

#include <string>

#include "common/SyncRows.h"
#include "server/remote/ServerClass.h"

namespace vl {

// Account synchronisation for the sync tool. Every method answers a failure
// with its message in ErrorInfo and False, 0 or empty text, and logs nothing
// (testTran alone logs). The rows of a list call are kept in this instance, so
// the provider fetch that follows serves this connection's list alone.
class TSyncTools : public TServerObject {
  public:
    using TServerObject::TServerObject;

    bool sSelectGroups_Table(std::string& ErrorInfo);
    int GetGroupCount(std::string& ErrorInfo);

    // ---- The unfinished first sync: a row "Sync Unfinished" of Configs that
    // the tool sets before a first sync writes anything and clears when it
    // has saved everything, so that the next run is a first sync again. ----
    // True while the row is there.
    bool sSyncUnfinished(std::string& ErrorInfo);
    // Adds the row (once) or removes it.
    bool sSetSyncUnfinished(bool AUnfinished, std::string& ErrorInfo);
    // ---- end of the unfinished first sync ----

    bool sSelectUsers_Table(std::string& ErrorInfo);
    // The GroupID of the undeleted group of this name and type, or empty text.
    std::string GetGroupID(const std::string& AGroupName, const std::string& AGroupType,
                           std::string& ErrorInfo);
    int GetConfigID(std::string& ErrorInfo);
    bool sSelectDefaultGroup_Table(std::string& ErrorInfo);
    // AActionType does not change what is stored.
    bool InsertSysLog(const std::string& AName, const std::string& AActionType,
                      std::string& ErrorInfo);
    bool sInsertGroup_Table(const std::string& _GroupID, const std::string& _GroupName,
                            const std::string& _GroupType, const std::string& _GroupDesc,
                            const std::string& _DomainName, const std::string& _AddDate,
                            const std::string& _UpdateDate, int _TotalJobs, int _TotalPages,
                            int _TotalCost, const std::string& _IsDeleted,
                            const std::string& _ConfigID, std::string& ErrorInfo);
    // Every group of this name and old type, deleted or not; none is no error.
    bool sUpdateGroup_Table(const std::string& _N_GroupType, const std::string& _GroupDesc,
                            const std::string& _UpdateDate, const std::string& _GroupName,
                            const std::string& _GroupType, const std::string& _DomainName,
                            std::string& ErrorInfo);
    bool sInsertUser_Table(const std::string& _UserID, const std::string& _GroupID,
                           const std::string& _UserName, const std::string& _UserType,
                           const std::string& _UserEMail, const std::string& _AddDate,
                           const std::string& _UpdateDate, int _TotalJobs, int _TotalPages,
                           int _TotalCost, int _CurrentQuota, const std::string& _QuotaLastUpdate,
                           const std::string& _IsDeleted, const std::string& _ConfigID,
                           const std::string& _UserFullName, const std::string& _IsSaveImg,
                           const std::string& _IsMonitored, const std::string& _IsManualAudit,
                           const std::string& _ClientLanguage, std::string& ErrorInfo);
    // Every user of this name and old type, deleted or not; none is no error.
    bool sUpdateUser_Table(const std::string& _GroupID, const std::string& _N_UserType,
                           const std::string& _UpdateDate, const std::string& _QuotaLastUpdate,
                           const std::string& _UserFullName, const std::string& _ClientLanguage,
                           const std::string& _UserName, const std::string& _UserType,
                           std::string& ErrorInfo);
    // True when such a row exists; False with ErrorInfo unchanged when not.
    bool sSelectRightsInfo_Table(const std::string& ARightsName, const std::string& AModuleCode,
                                 std::string& ErrorInfo);
    bool sInsertRightsInfo_Table(const std::string& ARightsName, const std::string& AModuleCode,
                                 int ARightsCode, int AParentRightsCode, std::string& ErrorInfo);
    bool sUpdateRightsInfo_Table(const std::string& ARightsName, const std::string& AModuleCode,
                                 int ARightsCode, int AParentRightsCode, std::string& ErrorInfo);
    bool sSelectGroupID_Table(std::string& ErrorInfo);
    // Reads the groups once; a failure is logged (30100) and answers False.
    bool testTran();
    // The rows of the per-row insert and update methods, written in order in
    // one transaction. RowsApplied: how many were written; all (True), or the
    // index of the first row the per-row method would refuse (False, its text
    // in ErrorInfo), the rows before it committed. A list over 5,000 rows or
    // 8 MiB of text is refused whole.
    bool sApplyGroups(const TSyncGroupRows& ARows, int& RowsApplied, std::string& ErrorInfo);
    bool sApplyUsers(const TSyncUserRows& ARows, int& RowsApplied, std::string& ErrorInfo);

    // What the last list call of each provider selected on this connection.
    TRows GroupsRows, UsersRows, DefaultGroupRows, GroupIDRows;
};

TServerClassDef SyncToolsClassDef();

}  // namespace vl
