#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "synctool/core/Containers.h"
#include "synctool/core/Directory.h"
#include "synctool/core/Events.h"
#include "synctool/core/ItemKinds.h"
#include "synctool/core/Language.h"
#include "synctool/core/ServerLink.h"

namespace vl::sync {

class TGlobalVar;
class TSyncThread;

// Event ids of the tool's log lines.
enum TSyncEventId : int {
    EV_NAMING_CONTEXT = 1001,
    EV_SERVER_LOGIN = 1002,
    EV_LOCAL_GROUPS = 1010,
    EV_OU_USERS = 1013,
    EV_LOCAL_GROUP_USERS = 1016,
    EV_CONTROLLERS = 1019,
    EV_OU_GROUPS = 1021,
    EV_DOMAIN_GROUPS = 1022,
    EV_GROUP_MEMBERS = 1023,
    EV_MERGE_GROUPS = 2001,
    EV_EXCEPT_GROUPS = 2002,
    EV_MERGE_USERS = 2004,
    EV_WORKER = 2005,
    EV_GROUP_ID = 3002,
    EV_SAVE_CHECK = 3003,
    EV_SAVE_GROUPS = 3004,
    EV_SAVE_USERS = 3005,
    EV_USER_WITHOUT_GROUP = 3006,
    EV_IMPORT_FILE = 3008,
    EV_FILE_GROUPS = 4001,
    EV_FILE_USERS = 4002,
};

// A source of groups and users other than the directory: the local groups
// and the import file (synctool/sources).
class IAccountSource {
  public:
    virtual ~IAccountSource() = default;
    // Adds the groups found to AllGroup, posting 2025 for each. False after
    // TGlobalVar::Fail.
    virtual bool LoadGroups(TGlobalVar& gv) = 0;
    // Adds the users of the search to AllUser, posting 2035 for each. False
    // after TGlobalVar::Fail.
    virtual bool LoadUsers(TGlobalVar& gv) = 0;
};

// Thrown between items once the worker was asked to stop.
class EStopped : public std::exception {
  public:
    const char* what() const noexcept override { return "stopped"; }
};

// What the start-up checks leave for the window.
struct TInitWizardResult {
    bool Ok = true;                    // false: the window must not run
    std::vector<std::string> Boxes;    // error boxes, in the order to show them
    bool DisableDomainSource = false;  // and uncheck the source "this computer"
    bool DisableFilePath = false;      // the import file's path box and "..." button
    bool ShowControllers = false;      // else hide the controller box and its label
    TStringList Controllers;           // the box's items; the first is its text
};

// The tool's whole working state: settings, the search chosen, the twelve
// containers, the worker of the moment, the server and the directory.
class TGlobalVar {
  public:
    // args: the command line with the program first. server, directory and
    // the sources may be null (not there); sink receives the workers' events
    // and must outlive this object.
    TGlobalVar(std::vector<std::string> args, std::unique_ptr<ISyncServer> server,
               std::shared_ptr<IDirectory> directory, IEventSink* sink);
    // Asks a running worker to stop between items and waits for it.
    ~TGlobalVar();
    TGlobalVar(const TGlobalVar&) = delete;
    TGlobalVar& operator=(const TGlobalVar&) = delete;

    bool IsSameSearchMode() const {
        return SearchMode == CompareSearchMode && UniteBy == CompareUnitby;
    }

    std::string AppPath;     // the program folder, with a trailing "/"
    std::string DomainName;  // the naming context
    // Why the naming context could not be read, and the URI or file concerned.
    TDirectoryFailure DirectoryFailure = TDirectoryFailure::Other;
    std::string DirectoryFailureSubject;
    TStringList ControllerList;
    std::string CurrController;  // stored only
    std::string SiteID;          // "/siteid"; stored only
    std::string DefaultGroup;    // [WizardInfo] ExceptGroups
    IEventSink* Handle;
    bool SyncHasDone = false;
    TUniteType UniteBy = UT_DOMAIN;
    TUniteType CompareUnitby = UT_DOMAIN;
    TSearchMode SearchMode = SCH_USERDOMAIN;
    TSearchMode CompareSearchMode = SCH_INIT;
    std::string Language;        // stored as each saved user's ClientLanguage
    int GroupCount = 0;          // the window's rights progress; nothing sets it
    std::string FileReadDriver;  // what the import file reader opens
    std::string FileExt;         // "CSV" or "XLS"
    std::string FileName;
    std::string FileEncoding;  // of a text file: "UTF-8", "GBK" or "Windows-1252"
    bool IgnoreFirstLine = false;
    int FieldUserNameIndex = 0, FieldFullNameIndex = 1, FieldGroupIndex = 2;
    TGroupContainer AllGroup, GroupIn, GroupNotIn;
    TWorkGroupContainer AllWorkGroup, WorkGroupIn, WorkGroupNotIn;
    TUserContainer AllUser, UserIn, UserNotIn;
    TComputerContainer AllComputer, ComputerIn, ComputerNotIn;
    std::unique_ptr<ISyncServer> FServerConn;
    std::unique_ptr<TSyncToolsClient> STC;  // only when the server was reached
    std::shared_ptr<IDirectory> Directory;
    std::shared_ptr<IAccountSource> LocalSource;
    std::shared_ptr<IAccountSource> FileSource;

    // The workers: one at a time. Starting one drops (joins) the last.
    void StartGroupSearch();
    void StartUserSearch();
    void StartUpdate();
    // Asks the worker of the slot to stop, waits for it, empties the slot.
    void ClearSearchThread();
    bool HasSearchThread() const { return SearchThd_ != nullptr; }
    // Empties every container (the window before a new group search).
    void ClearAll();

    // The workers' routines; each answers false after Fail.
    bool LoadAccounts(bool groups);  // the groups, or the users, of the chosen source
    bool SearchGroups();
    bool ApplyExceptGroups();
    bool MergeServerGroups();
    bool SearchUsers();
    bool MergeServerUsers();
    void UniteUsers();
    bool UpdateServer();
    // Before the save writes anything: every name against the server's
    // column sizes (all that would be refused are listed, nothing is
    // saved), and a new user whose name the server holds becomes an update.
    bool CheckBeforeSave();
    // A first sync marks itself unfinished on the server before its first
    // write and clears the mark when everything was saved.
    bool MarkSyncUnfinished(bool unfinished);
    bool SaveGroups();
    bool SaveUsers();

    // The directory's routines.
    std::string GetDefaultNamingContext();
    std::string GetLanGroupName();
    bool LoadDomainControllers();
    bool LoadDomainGroups();
    bool LoadWinNTGroups();
    bool LoadOUGroups(const std::string& dn, const std::string& parent);
    bool LoadDomainUsers();
    bool LoadOUUsers(const TGroup& group);
    bool LoadWinNTGroupUsers(const TGroup& group);

    // For the workers and sources: posts to the window.
    void Post(int id, std::string text = {});
    // Logs the event and keeps the text as the run's error (the first one
    // wins); answers false.
    bool Fail(int eventId, const std::string& text);
    // The first error of the running (or last) worker's run.
    const std::string& RunError() const { return runError_; }
    // Throws EStopped once the worker was asked to stop.
    void CheckStop() const;
    bool Terminated() const { return terminated_; }

  private:
    friend class TSyncThread;
    void StartWorker(bool (TGlobalVar::*work)(), int finishId);
    // The IDs of the server's USER groups, listed at the start of a save.
    // False after Fail.
    bool ListServerGroups();
    // The server's ID of a USER group of this name: listed, or written by
    // this save; empty when there is none.
    std::string ServerGroupID(const std::string& name) const;
    // Runs the server's list method of groups or users and reads its provider.
    // False after Fail (failId).
    bool ServerList(bool users, int failId, TDataPacket& packet);

    // The worker is made and ended in ThreadClass.cpp: this unit never sees
    // the thread's class, so the two do not include each other.
    struct TEndWorker {
        void operator()(TSyncThread* worker) const;
    };
    std::unique_ptr<TSyncThread, TEndWorker> SearchThd_;
    std::atomic<bool> terminated_{false};
    std::string runError_;
    std::unordered_map<std::string, std::string> saveGroupIds_;
};

// Characters (code points) of UTF-8 text.
size_t CharCount(std::string_view text);
// The most characters of a unit's group name: the server's GroupName column.
inline constexpr size_t kMaxUnitPath = 255;
// A unit's own name as a piece of its path: "/" and "\" get a "\" before
// them, so a top unit "Sales/North" and "North" inside "Sales" differ.
std::string EscapeUnitName(std::string_view name);
// The group name of a unit path: the path itself, or when it is longer than
// kMaxUnitPath characters its start with "~" and 16 hex digits of a hash of
// the whole path, kMaxUnitPath characters in all.
std::string UnitGroupName(const std::string& path);

// The start-up checks: what the window shows before its loop runs. Reads the
// Config.ini of the program folder. Boxes name the cause in lang's language
// (without lang, or a text it lacks: "服务器没有找到", "域控制器不存在", or the
// technical reason).
TInitWizardResult InitWizard(TGlobalVar& gv, const TLanguage* lang = nullptr);

// The value after the first parameter (1 .. count-1) that equals the switch
// when A-Z are lower-cased; empty when there is none. args[0] is the program.
std::string SwitchValue(const std::vector<std::string>& args, std::string_view name);
// The language code: "/lang" upper-cased when it is 1-16 letters, digits, "-"
// or "_", else by the locale (LC_ALL,
// LC_MESSAGES, LANG): zh_CN "CHS", zh_TW "CHT", any other "ENG".
std::string LanguageCode(const std::vector<std::string>& args);

}  // namespace vl::sync
