/*
 * Holds the sync tool's shared state object and the start-up check that decides what the tool's
 * wizard may offer. Command-line switches are matched after FoldName, and the language code comes
 * from /lang or else the locale. TGlobalVar owns the server connection, the directory interface
 * and, when the connection has a caller, a sync-tools client built on it. Its directory lookups
 * log failures and record their kind and subject instead of throwing. InitWizard fills in the
 * paths and the domain name, checks the server and the directory, reads the excluded groups from
 * Config.ini and asks the server whether a first sync is done, collecting the texts of message
 * boxes.
 */
#include "synctool/core/ClassDefine.h"

#include <algorithm>
#include <cstdlib>

#include "common/AppPath.h"
#include "common/EventLogs.h"
#include "common/IniFiles.h"

namespace vl::sync {

// Index 0 is never checked. Each argument passes through FoldName before the comparison, the first
// match wins, and a missing switch gives empty text. E.g. {"tool", "/lang", "chs"} with "/lang"
// gives "chs".
std::string SwitchValue(const std::vector<std::string>& args, std::string_view name) {
    // The last parameter is never a switch: a switch's value must follow it.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (FoldName(args[i]) == name) {
            return args[i + 1];
        }
    }
    return {};
}

std::string LanguageCode(const std::vector<std::string>& args) {
    // The code names a file and is stored with every user saved: a value that
    // is no short plain word is ignored and the locale decides.
    std::string code = SwitchValue(args, "/lang");
    // Accepts up to 16 ASCII letters, digits, '-' or '_'. E.g. "chs" becomes "CHS", while "../x"
    // or a 17-character code falls through to the locale.
    bool plain = !code.empty() && code.size() <= 16 &&
                 std::all_of(code.begin(), code.end(), [](unsigned char c) {
                     return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                            (c >= 'a' && c <= 'z') || c == '-' || c == '_';
                 });
    if (plain) {
        return UpperCaseAscii(code);
    }
    std::string locale;
    // Takes the first non-empty of LC_ALL, LC_MESSAGES and LANG, the usual POSIX order.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    // E.g. "zh_CN.UTF-8" gives "CHS". Any other locale, or none at all, gives "ENG".
    if (locale.starts_with("zh_CN")) {
        return "CHS";
    }
    if (locale.starts_with("zh_TW")) {
        return "CHT";
    }
    return "ENG";
}

// STC is built only when there is a connection and it has a caller; InitWizard tests STC for null
// before it uses it.
TGlobalVar::TGlobalVar(std::vector<std::string> args, std::unique_ptr<ISyncServer> server,
                       std::shared_ptr<IDirectory> directory, IEventSink* sink)
    : SiteID(SwitchValue(args, "/siteid")),
      Handle(sink),
      Language(LanguageCode(args)),
      FServerConn(std::move(server)),
      Directory(std::move(directory)) {
    if (FServerConn != nullptr && FServerConn->Caller() != nullptr) {
        STC = std::make_unique<TSyncToolsClient>(FServerConn->Caller());
    }
}

TGlobalVar::~TGlobalVar() {
    // The destructor body runs before any member is destroyed, so the search thread is cleared
    // while the connection and directory still exist.
    ClearSearchThread();
}

void TGlobalVar::Post(int id, std::string text) {
    // Without a sink the message is dropped.
    if (Handle != nullptr) {
        Handle->Post({id, std::move(text)});
    }
}

// Every failure is logged, but only the first sets runError_; an empty text becomes e.g. "error
// 12". It returns false so that a caller can return its result directly.
bool TGlobalVar::Fail(int eventId, const std::string& text) {
    WriteErrorLog(eventId, text);
    if (runError_.empty()) {
        runError_ = text.empty() ? "error " + std::to_string(eventId) : text;
    }
    return false;
}

void TGlobalVar::CheckStop() const {
    // Once terminated_ is set, every later call throws EStopped.
    if (terminated_) {
        throw EStopped();
    }
}

void TGlobalVar::ClearAll() {
    GroupIn.Clear();
    GroupNotIn.Clear();
    AllGroup.Clear();
    WorkGroupIn.Clear();
    WorkGroupNotIn.Clear();
    AllWorkGroup.Clear();
    UserIn.Clear();
    UserNotIn.Clear();
    AllUser.Clear();
    ComputerIn.Clear();
    ComputerNotIn.Clear();
    AllComputer.Clear();
}

std::string TGlobalVar::GetDefaultNamingContext() {
    // A missing directory goes through the same handler as a directory error. Both cases give
    // empty text. The catch for other exceptions records the kind Other but leaves the subject as
    // it was.
    try {
        if (Directory == nullptr) {
            throw EDirectoryError("no directory is set up");
        }
        return Directory->DefaultNamingContext();
    } catch (const EDirectoryError& e) {
        DirectoryFailure = e.Kind();
        DirectoryFailureSubject = e.Subject();
        WriteErrorLog(EV_NAMING_CONTEXT, e.what());
        return {};
    } catch (const std::exception& e) {
        DirectoryFailure = TDirectoryFailure::Other;
        WriteErrorLog(EV_NAMING_CONTEXT, e.what());
        return {};
    }
}

std::string TGlobalVar::GetLanGroupName() {
    // Any failure gives empty text without a log line.
    try {
        return Directory != nullptr ? Directory->NetBIOSName() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// Needs a naming context first. The list is appended to, not cleared; InitWizard clears it before
// the call.
bool TGlobalVar::LoadDomainControllers() {
    std::string context = GetDefaultNamingContext();
    if (context.empty()) {
        return false;
    }
    try {
        TStringList children = Directory->DomainControllerNames();
        // The controller this connection talks to comes first, by its host
        // name without the domain.
        std::string host = Directory->DnsHostName();
        // E.g. the host "dc1.corp.local" gives "DC1". An identical name among the children is then
        // skipped, so it appears only once.
        std::string first = UpperCaseAscii(host.substr(0, host.find('.')));
        ControllerList.push_back(first);
        for (const std::string& name : children) {
            if (name != first) {
                ControllerList.push_back(name);
            }
        }
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(EV_CONTROLLERS, e.what());
        return false;
    }
}

namespace {

// The text of key with "%1" replaced by subject; fallback where there is none.
std::string Say(const TLanguage* lang, std::string_view key, const std::string& subject,
                const std::string& fallback) {
    // With no language, or a key without text, the fallback is returned unchanged; otherwise every
    // "%1" is replaced.
    std::string text = lang != nullptr ? lang->Text(key) : std::string();
    if (text.empty()) {
        return fallback;
    }
    ReplaceAllText(text, "%1", subject);
    return text;
}

// Why the server that was found cannot be used, in the window's language; the
// log gets the reason and the setting to change.
std::string ServerBox(const TGlobalVar& gv, const TLanguage* lang) {
    // Needs FServerConn to be set; InitWizard calls this only when a server was found.
    const ISyncServer& server = *gv.FServerConn;
    const std::string config = JoinPath(gv.AppPath, "Config.ini");
    const std::string why = server.ConnError();
    // The log line names the setting to change in Config.ini, while the box text comes from the
    // language file, with a built-in fallback.
    switch (server.Failure()) {
        case TServerFailure::ClientPasswordRefused:
            WriteErrorLog(EV_SERVER_LOGIN,
                          "The server " + server.Address() + " refused the client login (" + why +
                              "): set [Security] ClientPassword in " + config + " to the server's");
            return Say(lang, "ClientPasswordRefused", config, "无法连接服务器: " + why);
        case TServerFailure::FtpLoginRefused:
            WriteErrorLog(EV_SERVER_LOGIN, "The server's file service refused the login (" + why +
                                               "): set [Ftp] Password in " + config +
                                               " to the server's [Ftp] Password");
            return Say(lang, "FtpLoginRefused", config, "无法连接服务器: " + why);
        default:
            WriteErrorLog(EV_SERVER_LOGIN,
                          "The server " + server.Address() + " cannot be reached: " + why);
            return Say(lang, "ServerUnreachable", server.Address(),
                       "无法连接服务器" + (why.empty() ? "" : ": " + why));
    }
}

std::string DirectoryBox(const TGlobalVar& gv, const TLanguage* lang) {
    const std::string& subject = gv.DirectoryFailureSubject;
    // This text serves both as the fallback for every key below and as the box for a failure of no
    // listed kind.
    const std::string plain = Say(lang, "DomainNotFound", "", "域控制器不存在");
    switch (gv.DirectoryFailure) {
        case TDirectoryFailure::Unreachable:
            return Say(lang, "DirectoryUnreachable", subject, plain);
        case TDirectoryFailure::LogonRefused:
            return Say(lang, "DirectoryLogonRefused", subject, plain);
        case TDirectoryFailure::PasswordFileUnsafe:
            return Say(lang, "DirectoryPasswordUnsafe", subject, plain);
        case TDirectoryFailure::PasswordFileUnreadable:
            return Say(lang, "DirectoryPasswordUnreadable", subject, plain);
        default:
            return plain;
    }
}

}  // namespace

TInitWizardResult InitWizard(TGlobalVar& gv, const TLanguage* lang) {
    TInitWizardResult result;
    gv.AppPath = GetAppPath();
    gv.DomainName = gv.GetDefaultNamingContext();
    // Both the server box and the directory box can be added in the same run.
    bool found = gv.FServerConn != nullptr && gv.FServerConn->HasAddress();
    if (!found) {
        result.Ok = false;
        result.DisableDomainSource = true;
        result.Boxes.push_back(Say(lang, "ServerNotFound", "", "服务器没有找到"));
    }
    if (gv.DomainName.empty()) {
        result.Ok = false;
        result.DisableDomainSource = true;
        result.Boxes.push_back(DirectoryBox(gv, lang));
    }
    // The search settings are reset on every run, whatever the checks found.
    gv.UniteBy = UT_DOMAIN;
    gv.CompareSearchMode = SCH_INIT;
    gv.IgnoreFirstLine = false;
    gv.ClearSearchThread();

    TIniFile config(JoinPath(gv.AppPath, "Config.ini"));
    try {
        // The excluded groups are read even when no server was found.
        gv.DefaultGroup = config.ReadString("WizardInfo", "ExceptGroups", "");
        if (found) {
            if (gv.STC == nullptr) {
                // The thrown text is caught below and becomes a box.
                throw std::runtime_error(ServerBox(gv, lang));
            }
            std::string error;
            int count = gv.STC->GetGroupCount(error);
            // A first sync that did not finish leaves a mark: the next run is a
            // first sync again.
            bool unfinished = error.empty() && count > 0 && gv.STC->sSyncUnfinished(error);
            if (!error.empty()) {
                result.Ok = false;
                result.Boxes.push_back(error);
            }
            gv.SyncHasDone = count > 0 && !unfinished;
            result.DisableFilePath = true;
            gv.ControllerList.clear();
            // Without a domain the tool ends anyway: no second try, no second log line.
            result.ShowControllers = !gv.DomainName.empty() && gv.LoadDomainControllers();
            if (result.ShowControllers) {
                result.Controllers = gv.ControllerList;
            }
        }
    } catch (const std::exception& e) {
        result.Ok = false;
        result.Boxes.push_back(e.what());
    }
    return result;
}

}  // namespace vl::sync
