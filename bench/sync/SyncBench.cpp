// The directory sync's driver (bench/sync/run): a whole sync through the real
// adapters into a running VLServer, and the floor of the same rows written by
// the server's table writer in this process.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/ServerConn.h"
#include "common/AppPath.h"
#include "common/Clock.h"
#include "common/IniFiles.h"
#include "common/TextRoutines.h"
#include "common/Wire.h"
#include "server/base/ConnDataClass.h"
#include "server/data/DataModule.h"
#include "synctool/core/ClassDefine.h"
#include "synctool/core/tests/PerRowSave.h"
#include "synctool/ldap/LdapDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vl;
using namespace vl::sync;

// Returns the steady-clock time since from in seconds as a double, so sub-second parts are kept.
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Counts the workers' events, notes when each kind first came, and wakes
// the driver at a worker's end.
class TCountingSink : public IEventSink {
  public:
    // Every event is counted under the lock. try_emplace only inserts when the id has no entry
    // yet, so the time kept is that of the first event of each id, and later ones don't move it.
    void Post(TSyncEvent event) override {
        std::lock_guard lock(m_);
        ++counts_[event.Id];
        first_.try_emplace(event.Id, Clock::now());
        // An error ends a worker just as each of the three finishes does. Run tells them apart
        // afterwards by comparing the stored event's id with the finish it expects.
        if (event.Id == MSG_ERROR || event.Id == MSG_GROUP_SEARCH_FINISH ||
            event.Id == MSG_USER_SEARCH_FINISH || event.Id == MSG_UPDATE_FINISH) {
            last_ = std::move(event);
            done_ = true;
            cv_.notify_all();
        }
    }
    // Runs one worker to its end; throws with its error.
    double Run(TGlobalVar& gv, void (TGlobalVar::*start)(), int finishId) {
        {
            // done_ is cleared before the worker starts, not after. A finish left over from the
            // previous run can't end this wait at once, and an event the new worker posts quickly
            // is not wiped out.
            std::lock_guard lock(m_);
            done_ = false;
        }
        auto from = Clock::now();
        (gv.*start)();
        std::unique_lock lock(m_);
        // With the predicate, the wait returns at once if the event came before it began, and it
        // rides out spurious wakeups. After ten minutes without an ending event it throws, and
        // main turns that into exit code 1.
        if (!cv_.wait_for(lock, std::chrono::minutes(10), [&] { return done_; })) {
            throw std::runtime_error("a worker did not finish within 10 minutes");
        }
        // The time is read as soon as the ending event is seen, so clearing the worker's thread is
        // not counted in the result.
        double seconds = Seconds(from);
        // The lock is released before the thread is cleared, so the sink's mutex is not held
        // across that call.
        lock.unlock();
        gv.ClearSearchThread();
        if (last_.Id != finishId) {
            throw std::runtime_error("worker failed: " + last_.Text);
        }
        return seconds;
    }
    // operator[] adds a zero entry for an id never posted, so an absent kind counts as 0 instead
    // of throwing.
    int Count(int id) {
        std::lock_guard lock(m_);
        return counts_[id];
    }
    // When the first event of the id came (now when none did).
    Clock::time_point First(int id) {
        std::lock_guard lock(m_);
        auto it = first_.find(id);
        // When no event of the id came, the directory part measured up to now spans the whole run.
        // The merge part derived from it then comes out near zero.
        return it == first_.end() ? Clock::now() : it->second;
    }

  private:
    // Guards every member below, because Post runs on worker threads while the driver calls Run,
    // Count and First.
    std::mutex m_;
    std::condition_variable cv_;
    std::map<int, int> counts_;
    std::map<int, Clock::time_point> first_;
    // The error or finish that ended the latest run; its Text is what Run reports on failure.
    TSyncEvent last_;
    // Set by an ending event, and cleared by Run before each start.
    bool done_ = false;
};

// Looks up an option by its name without the dashes, which main strips. A missing one throws,
// which main reports with exit code 1.
std::string Arg(const std::map<std::string, std::string>& args, const std::string& name) {
    auto it = args.find(name);
    if (it == args.end()) {
        throw std::runtime_error("missing option --" + name);
    }
    return it->second;
}

// ru_maxrss is the highest resident set size of this whole process so far, in kilobytes on Linux.
// It covers both the connection and everything the sync loaded.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Start-up checks, the group search, the user search and the save, as the
// window drives them, with the settings of the tool's Config.ini in VL_HOME.
// Each search is timed in two: the directory's part (up to 2026 or 2036) and
// the merge with the server's rows that follows.
int Sync(const std::map<std::string, std::string>& args) {
    std::string server = Arg(args, "server");
    TIniFile config(JoinPath(GetAppPath(), "Config.ini"));
    TServerLogins logins = TServerLogins::FromConfig(config);
    auto conn = std::make_unique<TRemoteConnection>();
    // The host is everything before the last colon and the port everything after it, so
    // "dbhost:7000" gives "dbhost" and 7000. Without a colon, stoi gets the whole text and throws
    // for a name.
    conn->Open(server.substr(0, server.rfind(':')), std::stoi(server.substr(server.rfind(':') + 1)),
               {{"User_Name", logins.ClientUserName}, {"Password", logins.ClientPassword}});
    TDirectorySettings settings = ReadDirectorySettings(config);
    TCountingSink sink;
    // The clock starts before the global state is built, so start_seconds covers construction,
    // connecting the directory and the start-up checks.
    auto from = Clock::now();
    TGlobalVar gv({"VLSync", "/lang", "chs"}, std::make_unique<TRemoteSyncServer>(conn.get()),
                  std::make_shared<TLdapDirectory>(settings), &sink);
    TInitWizardResult init = InitWizard(gv);
    if (!init.Ok) {
        // Only the first message box's text is reported; with no boxes the message ends after
        // "start-up: ".
        throw std::runtime_error("start-up: " + (init.Boxes.empty() ? "" : init.Boxes[0]));
    }
    gv.CompareSearchMode = gv.SearchMode;
    double start = Seconds(from);
    auto groupsFrom = Clock::now();
    double groups = sink.Run(gv, &TGlobalVar::StartGroupSearch, MSG_GROUP_SEARCH_FINISH);
    // Each search's directory part runs from its start to the first search-over event, and the
    // merge is the rest. For example, a 12.0 s group search whose over event came at 9.5 s reports
    // 9.5 s of directory and 2.5 s of merge.
    double groupDirectory = Between(groupsFrom, sink.First(MSG_GROUP_SEARCH_OVER));
    auto usersFrom = Clock::now();
    double users = sink.Run(gv, &TGlobalVar::StartUserSearch, MSG_USER_SEARCH_FINISH);
    double userDirectory = Between(usersFrom, sink.First(MSG_USER_SEARCH_OVER));
    double save = 0;
    size_t groupsSaved = 0, usersSaved = 0;
    // Only the option's presence matters. main makes every option take a value, so "--per-row 1"
    // and "--per-row 0" both select this path.
    if (args.contains("per-row")) {
        auto saveFrom = Clock::now();
        // The per-row save runs on this thread and is timed directly; an empty Error means it
        // succeeded.
        TPerRowSave done = PerRowSave(gv);
        save = Seconds(saveFrom);
        if (!done.Error.empty()) {
            throw std::runtime_error("per-row save failed: " + done.Error);
        }
        groupsSaved = done.Groups.size();
        usersSaved = done.Users.size();
    } else {
        save = sink.Run(gv, &TGlobalVar::StartUpdate, MSG_UPDATE_FINISH);
        // The counts are of update events posted since the sink was made. The searches before this
        // ran other workers, so these counts reflect the list save.
        groupsSaved = sink.Count(MSG_UPDATE_GROUP);
        usersSaved = sink.Count(MSG_UPDATE_USER);
    }
    // Prints a single JSON line. seconds is the whole run from before start-up to the end of the
    // save, so it exceeds the sum of the parts by the small gaps between them.
    std::cout << json({{"later_sync", gv.SyncHasDone},
                       {"start_seconds", start},
                       {"group_directory_seconds", groupDirectory},
                       {"group_merge_seconds", groups - groupDirectory},
                       {"user_directory_seconds", userDirectory},
                       {"user_merge_seconds", users - userDirectory},
                       {"save_seconds", save},
                       {"seconds", Seconds(from)},
                       {"groups_saved", groupsSaved},
                       {"users_saved", usersSaved},
                       {"users_found", sink.Count(MSG_USER_FIND)},
                       {"peak_rss_kib", PeakRssKiB()}})
                     .dump()
              << "\n";
    return 0;
}

// One line of the rows file: account, full name and group.
struct TRow {
    std::string User, FullName, Group;
};

// Each line is split at its first two tabs, and the group takes the rest of the line, tabs
// included. The file is read whole into memory before any timing starts.
std::vector<TRow> ReadRows(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file);
    }
    std::vector<TRow> rows;
    for (std::string line; std::getline(in, line);) {
        auto a = line.find('\t'), b = line.find('\t', a + 1);
        rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return rows;
}

// The floor: the rows a sync writes, by the server's table writer, LIST rows
// to a transaction (the save's lists), on the database of the Config.ini in
// VL_HOME.
int Floor(const std::map<std::string, std::string>& args, bool update) {
    std::vector<TRow> rows = ReadRows(Arg(args, "rows"));
    // The number of rows per transaction. With 0, the count in next never matches after the first
    // row, so the groups and the users each go in a single transaction.
    const size_t list = std::stoul(Arg(args, "list"));
    std::vector<std::string> groupNames;
    for (const TRow& r : rows) {
        // The group names are kept in order of first appearance, with no duplicates; the linear
        // search costs time in the number of distinct groups, all of it before the clock starts.
        if (std::find(groupNames.begin(), groupNames.end(), r.Group) == groupNames.end()) {
            groupNames.push_back(r.Group);
        }
    }
    const std::string home = GetAppPath();
    TConnData settings = LoadConnData(home);
    TDM dm(settings, BuildSharedSettings(settings), home);
    // The domain written to every inserted or updated group.
    const std::string domain = "VELLUMARK";
    std::map<std::string, std::string> groupIds, userIds;
    if (update) {
        // The keys, as the floor's own earlier insert knew them (not timed).
        auto session = dm.Database().Acquire();
        TBinder none(dm.Kind());
        for (auto& r : Query(*session, "SELECT GroupName, GroupID FROM Groups", none,
                             {TFieldType::Text, TFieldType::Text})) {
            // If a name occurs more than once in the table, the later row's id replaces the
            // earlier one.
            groupIds[AsText(r[0])] = AsText(r[1]);
        }
        for (auto& r : Query(*session, "SELECT UserName, UserID FROM Users", none,
                             {TFieldType::Text, TFieldType::Text})) {
            userIds[AsText(r[0])] = AsText(r[1]);
        }
    }
    // The clock starts only after the rows are read and the keys are fetched, so only the writes
    // and commits are timed.
    auto from = Clock::now();
    std::optional<TTransaction> tx;
    size_t inList = 0;
    // The transaction for the next row: a new one after LIST rows.
    auto next = [&]() -> TTransaction& {
        // The current transaction is committed once it holds list rows. For example, with list
        // 500, rows 1 to 500 share a transaction and the 501st commits it and opens the next.
        if (tx && inList == list) {
            tx->Commit();
            tx.reset();
        }
        if (!tx) {
            tx.emplace(dm);
            inList = 0;
        }
        ++inList;
        return *tx;
    };
    for (const std::string& name : groupNames) {
        if (update) {
            // at() throws std::out_of_range for a group the earlier reads did not find, so
            // floor-update needs the rows already inserted by floor-insert.
            next().Modify("Groups", groupIds.at(name),
                          {{"GroupDesc", ""},
                           {"UpdateDate", NowText()},
                           {"GroupType", "USER"},
                           {"DomainName", domain}});
        } else {
            std::string id = NewGuidString();
            next().Insert("Groups", {{"GroupID", id},
                                     {"GroupName", name},
                                     {"GroupType", "USER"},
                                     {"GroupDesc", ""},
                                     {"DomainName", domain},
                                     {"AddDate", NowText()},
                                     {"UpdateDate", NowText()},
                                     {"TotalJobs", 0},
                                     {"TotalPages", 0},
                                     {"TotalCost", 0},
                                     {"IsDeleted", "N"},
                                     {"ConfigID", NewGuidString()}});
            // Each group's new id is kept so that the users inserted below point at it.
            groupIds[name] = id;
        }
    }
    // The groups' list ends where the users' begin, as in the save.
    inList = list;
    for (const TRow& r : rows) {
        if (update) {
            next().Modify("Users", userIds.at(r.User),
                          {{"GroupID", groupIds.at(r.Group)},
                           {"UpdateDate", NowText()},
                           {"QuotaLastUpdate", NowText()},
                           {"UserFullName", r.FullName},
                           {"UserType", "USER"},
                           {"ClientLanguage", "ENG"}});
        } else {
            // Inserts get a fresh id for each user. In both modes, groupIds.at throws for a group
            // that is not present.
            next().Insert("Users", {{"UserID", NewGuidString()},
                                    {"GroupID", groupIds.at(r.Group)},
                                    {"UserName", r.User},
                                    {"UserType", "USER"},
                                    {"UserEMail", ""},
                                    {"AddDate", NowText()},
                                    {"UpdateDate", NowText()},
                                    {"TotalJobs", 0},
                                    {"TotalPages", 0},
                                    {"TotalCost", 0},
                                    {"CurrentQuota", 100},
                                    {"QuotaLastUpdate", NowText()},
                                    {"IsDeleted", "N"},
                                    {"ConfigID", NewGuidString()},
                                    {"UserFullName", r.FullName},
                                    {"IsSaveImg", "Y"},
                                    {"IsMonitored", "Y"},
                                    {"IsManualAudit", "N"},
                                    {"ClientLanguage", "CHS"}});
        }
    }
    // Commits the last, possibly partial, transaction; tx is empty here only when there were no
    // rows at all.
    if (tx) {
        tx->Commit();
    }
    std::cout << json({{"groups", groupNames.size()},
                       {"users", rows.size()},
                       {"seconds", Seconds(from)}})
                     .dump()
              << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "Usage: sync_bench sync --server HOST:PORT [--per-row 1]\n"
        "       sync_bench floor-insert|floor-update --rows FILE --list N\n"
        "sync: a whole sync (start-up checks, group search, user search, save) from the\n"
        "  directory of [Directory] in VL_HOME's Config.ini into the VLServer at\n"
        "  HOST:PORT, logged in as [Security] says; prints one JSON line of times.\n"
        "  --per-row 1 saves with a remote call per item instead of the tool's lists.\n"
        "floor-insert, floor-update: the rows of FILE (account, full name, group; tab\n"
        "  separated) and their groups inserted, or updated, on the database of\n"
        "  VL_HOME's Config.ini by the server's table writer, N rows to a\n"
        "  transaction; prints one JSON line.\n";
    // With no mode, the usage goes out with exit code 2, while "--help" asks for it and exits with
    // 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::cout << usage;
        return argc < 2 ? 2 : 0;
    }
    std::string mode = argv[1];
    std::map<std::string, std::string> args;
    // Options come as "--name value" pairs, and a repeated name keeps its last value. A bare word,
    // or an option at the end with no value, prints the usage and exits with 2.
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0 && i + 1 < argc) {
            args[argv[i] + 2] = argv[i + 1];
            ++i;
        } else {
            std::cerr << "sync_bench: unexpected " << argv[i] << "\n" << usage;
            return 2;
        }
    }
    // Any exception from a mode, such as a missing option, a bad number or a failed worker,
    // becomes a message on stderr and exit code 1.
    try {
        if (mode == "sync") {
            return Sync(args);
        }
        if (mode == "floor-insert" || mode == "floor-update") {
            return Floor(args, mode == "floor-update");
        }
        std::cerr << usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "sync_bench: " << e.what() << "\n";
        return 1;
    }
}
