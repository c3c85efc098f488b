/*
 * Exercises the sync tool's core with gtest: the name-keyed containers (lookup, replace, delete,
 * sort), the command-line switches and language choice, percent text rounding, and then the global
 * state run against an in-memory directory and server. The fixture builds a TGlobalVar from
 * arguments, the server it owns, a shared directory and a recording sink. It runs one worker at a
 * time until its last event and reads the log file under a temporary home. Because Make moves the
 * owned server into the state, each table case builds a new server before calling Make. The later
 * tests check how except-lists, server rows and unite rules split groups and users, how errors end
 * a run, and how closing stops a worker.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "common/tests/TestSupport.h"
#include "synctool/core/ClassDefine.h"
#include "synctool/core/tests/SyncFakes.h"

namespace vl::sync {
namespace {

using fake::FakeDirectory;
using fake::FakeServer;
using fake::RecordingSink;
using Strings = std::vector<std::string>;

// Collects GroupName() of each item in container order, for any container whose items expose
// GroupName().
template <class C>
Strings GroupNames(const C& container) {
    Strings names;
    for (const auto& g : container.Items()) {
        names.push_back(g->GroupName());
    }
    return names;
}

// "name/group" of each user.
Strings UserKeys(const TUserContainer& container) {
    Strings keys;
    for (const auto& u : container.Items()) {
        keys.push_back(u->UserName() + "/" + u->GroupName());
    }
    return keys;
}

// The name fills the first two constructor slots and the third is empty; the defaults put the user
// in group G with type GT_OU, passing true and TP_NEW.
std::shared_ptr<TUser> User(const std::string& name, const std::string& group = "G",
                            int type = GT_OU) {
    return std::make_shared<TUser>(name, name, "", group, type, true, TP_NEW);
}

// ---- containers ----

TEST(ContainersTest, NamesMatchWithAsciiLettersFoldedOnly) {
    // Only the ASCII letters A-Z fold: "Café" matches "CAFé" because only C, A and F change, while
    // É and é are different byte sequences, Greek letters never fold, and a trailing space is not
    // trimmed.
    struct {
        const char* stored;
        const char* asked;
        bool found;
    } cases[] = {
        {"Sales", "sALES", true},   {"财务部", "财务部", true},
        {"Café", "CAFé", true},     {"Café", "CAFÉ", false},  // É and é are other bytes
        {"ΣΑΣ", "σασ", false},  // Greek capitals and small letters differ
        {"Sales", "Sales ", false},
    };
    // A fresh container per case with a decoy "x" added first, so a hit must answer index 1 and a
    // miss -1.
    for (const auto& c : cases) {
        TUserContainer users;
        users.AddUser(User("x"));
        users.AddUser(User(c.stored));
        EXPECT_EQ(users.GetIndex(c.asked), c.found ? 1 : -1) << c.stored << " / " << c.asked;
    }
}

TEST(ContainersTest, LookupsAnswerTheFirstMatchAcrossChanges) {
    TUserContainer users, other;
    for (auto [name, group] : {std::pair{"a", "G1"}, {"b", "G1"}, {"A", "G2"}, {"c", "G1"}}) {
        users.AddUser(User(name, group));
    }
    int index = 7;
    // Both "a" and "A" match "A" with letters folded; the first match wins, so index 0 and not 2.
    EXPECT_TRUE(users.IsExists("A", index));
    EXPECT_EQ(index, 0);
    // The name and the group both fold: "a"/"g2" finds "A"/"G2" at 2, skipping "a"/"G1".
    EXPECT_TRUE(users.IsExists("a", "g2", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(users.IsExists("zz", index));
    EXPECT_EQ(index, -1);        // a user container answers -1 on a miss
    users.MoveObject(0, other);  // b, A, c
    // After the move, "a" first matches "A", which now sits at 1, so the lookup follows the
    // shifted positions.
    EXPECT_EQ(users.GetIndex("a"), 1);
    EXPECT_TRUE(users.IsExists("A", "G2", index));
    EXPECT_EQ(index, 1);
    users.AddUser(User("a", "G1"));  // b, A, c, a
    // A later "a" doesn't change the first match by name, which stays at 1; the name-and-group
    // lookup finds the appended "a"/"G1" at 3.
    EXPECT_EQ(users.GetIndex("a"), 1);
    EXPECT_TRUE(users.IsExists("a", "G1", index));
    EXPECT_EQ(index, 3);

    TGroupContainer groups;
    groups.AddGroup(std::make_shared<TGroup>(0, "G", "", 1, true, TP_NEW));
    index = 5;
    EXPECT_FALSE(groups.IsExists("H", index));
    EXPECT_EQ(index, 5);  // a group container leaves it as it was
}

TEST(ContainersTest, ReplaceAppendsTheNewItemAndMovesTheOld) {
    TUserContainer users, other;
    for (const char* name : {"A", "B", "C"}) {
        users.AddUser(User(name));
    }
    // The new item is appended rather than put in place, and the replaced one goes to `other`: A,
    // B, C becomes B, C, X, and the index finds X at 2.
    users.ReplaceUser(0, User("X"), other);
    EXPECT_EQ(UserKeys(users), (Strings{"B/G", "C/G", "X/G"}));
    EXPECT_EQ(UserKeys(other), (Strings{"A/G"}));
    EXPECT_EQ(users.GetIndex("X"), 2);
    // Index 3 equals the count, so it is out of range and throws.
    EXPECT_THROW(users.ReplaceUser(3, User("Y"), other), std::out_of_range);
}

TEST(ContainersTest, ClearKeepsItemsAliveDeleteDropsOne) {
    TUserContainer all, in;
    auto a = User("A"), b = User("B");
    all.AddUser(a);
    all.AddUser(b);
    in.AddUser(a);
    // Clearing `in` only drops its own reference; `all` still holds both users.
    in.ClearUser();
    EXPECT_EQ(all.GetCount(), 2);
    std::weak_ptr<TUser> gone = b;
    b.reset();
    // Once the local pointer is reset, the container holds the last reference, so deleting row 1
    // frees B and the weak pointer expires.
    all.DeleteUser(1);
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(all.GetCount(), 1);
}

TEST(ContainersTest, SortsFoldLettersKeepEqualKeysInOrderAndKnowTheirKeys) {
    struct {
        const char* key;
        bool ascending;
        Strings expected;  // name/group
        TSortType state;
    } cases[] = {
        {"UserName", true, {"a/3", "B/1", "b/4", "Z/5", "_x/2"}, SO_ASC},  // "_" after letters
        {"username", false, {"_x/2", "Z/5", "B/1", "b/4", "a/3"}, SO_DESC},
        {"GroupName", false, {"Z/5", "b/4", "a/3", "_x/2", "B/1"}, SO_DESC},
        {"nokey", true, {"B/1", "_x/2", "a/3", "b/4", "Z/5"}, SO_ASC},
    };
    for (const auto& c : cases) {
        TUserContainer users;
        // A new container reports SO_DESC before any sort.
        EXPECT_EQ(users.SortType(), SO_DESC);
        for (auto [name, group] :
             {std::pair{"B", "1"}, {"_x", "2"}, {"a", "3"}, {"b", "4"}, {"Z", "5"}}) {
            users.AddUser(User(name, group));
        }
        c.ascending ? users.SortASCByName(c.key) : users.SortDESCByName(c.key);
        EXPECT_EQ(UserKeys(users), c.expected) << c.key << c.ascending;
        EXPECT_EQ(users.SortType(), c.state);
        // The index follows the new order.
        auto first = std::find_if(c.expected.begin(), c.expected.end(), [](const std::string& k) {
            return SameName(k.substr(0, 1), "b");
        });
        EXPECT_EQ(users.GetIndex("b"), first - c.expected.begin());
    }
}

// ---- command line and numbers ----

TEST(CommandLineTest, SwitchesTakeTheNextParameterOfTheFirstMatch) {
    struct {
        Strings args;
        const char* siteID;
        const char* lang;
    } cases[] = {
        {{"VLSync", "/siteid"}, "", "ENG"},
        {{"VLSync", "/SITEID", "12", "/siteid", "13"}, "12", "ENG"},
        {{"VLSync", "/siteid=12"}, "", "ENG"},
        {{"VLSync", "/siteid", "/lang", "cht"}, "/lang", "CHT"},
        {{"VLSync", "/Lang", "jpn", "/lang", "chs"}, "", "JPN"},
        {{"VLSync", "/lang"}, "", "ENG"},
    };
    // A German locale makes the locale fallback answer ENG, so the machine's own locale cannot
    // change these cases.
    test::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    for (const auto& c : cases) {
        EXPECT_EQ(SwitchValue(c.args, "/siteid"), c.siteID) << c.args.size();
        EXPECT_EQ(LanguageCode(c.args), c.lang) << c.args.size();
    }
}

TEST(CommandLineTest, LanguageFollowsTheLocaleWithoutASwitch) {
    struct {
        const char* locale;
        const char* code;
    } cases[] = {{"zh_CN.UTF-8", "CHS"},
                 {"zh_TW.UTF-8", "CHT"},
                 {"zh_HK.UTF-8", "ENG"},
                 {"C", "ENG"},
                 {"en_US.UTF-8", "ENG"}};
    for (const auto& c : cases) {
        // The scoped variable is restored at the end of each iteration, so cases don't leak into
        // one another.
        test::ScopedEnv all("LC_ALL", c.locale);
        EXPECT_EQ(LanguageCode({"VLSync", "/lang"}), c.code) << c.locale;
    }
}

TEST(PercentTest, NearestWholeNumberHalvesToEven) {
    struct {
        std::int64_t n, count;
        const char* text;
    } cases[] = {
        {1, 3, "33"},
        {2, 3, "67"},
        {3, 3, "100"},
        {1, 8, "12"},
        {3, 8, "38"},
        {5, 8, "62"},
        {7, 8, "88"},
        {1, 200, "0"},
        {3, 200, "2"},
        {1, 40, "2"},
        {3, 40, "8"},
        {1, 3'000'000'000'000LL, "0"},
        {2'999'999'999'999LL, 3'000'000'000'000LL, "100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentText(c.n, c.count), c.text) << c.n << "/" << c.count;
    }
}

// ---- the tool's state with fakes around it ----

class CoreTest : public ::testing::Test {
  protected:
    // Builds the state; configure `server` and `dir` before.
    void Make(Strings args = {"VLSync"}) {
        // serverOwned_ is moved into the state, so a second Make needs a fresh server first; the
        // directory is shared, so tests may keep changing it afterwards.
        gv = std::make_unique<TGlobalVar>(std::move(args), std::move(serverOwned_), dir, &sink);
    }
    // Runs a worker to its end; answers the id of its last event.
    int Run(void (TGlobalVar::*start)()) {
        // Clearing the sink first means the ids afterwards are only this run's.
        sink.Clear();
        (gv.get()->*start)();
        // Waits for any of the events that end a run: an error or one of the three finishes.
        EXPECT_TRUE(sink.WaitFor(
            {MSG_ERROR, MSG_GROUP_SEARCH_FINISH, MSG_USER_SEARCH_FINISH, MSG_UPDATE_FINISH}));
        // Called after every run, before the ids are read and before a later run starts another
        // worker.
        gv->ClearSearchThread();
        auto ids = sink.Ids();
        // An error must come at most once and only as the last event: a run that ends otherwise
        // has no error at all.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), MSG_ERROR), ids.back() == MSG_ERROR ? 1 : 0);
        // 0 stands for a run that posted no event.
        return ids.empty() ? 0 : ids.back();
    }
    // The group search, then the user search with every group of GroupIn.
    void SearchAll() {
        // ASSERT in a void helper only returns from the helper; RunError is streamed to explain a
        // failed search.
        ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH) << gv->RunError();
        ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH) << gv->RunError();
    }
    std::string Log() const { return test::ReadFile(home_ / "Logs/Logs.txt"); }
    // A domain: units Sales (with North below it) and IT, a security group
    // with members, and the objects the search must leave alone.
    void StandardDomain() {
        const std::string nc = dir->NamingContext;
        std::string sales = dir->AddUnit(nc, "Sales");
        std::string north = dir->AddUnit(sales, "North");
        std::string it = dir->AddUnit(nc, "IT");
        // li has no display name; the user search expects the account name as the full name then.
        dir->Users[sales] = {{"zhang", "张三", "CN=zhang," + sales}, {"li", "", "CN=li," + sales}};
        dir->Users[north] = {{"wang", "王五", "CN=wang," + north}};
        // An entry with no account name, which the user search must skip.
        dir->Users[it] = {{"", "no account", "CN=x," + it}, {"admin", "Admin", "CN=admin," + it}};
        dir->AllGroups = {
            {"Printing", "CN=Printing,CN=Users," + nc, 0x80000002u},
            {"Mailing", "CN=Mailing,CN=Users," + nc, 0x00000002u},  // distribution
            {"Users", "CN=Users,CN=Builtin," + nc, 0x80000005u},    // built in
        };
        // zhao belongs to the group without being under any unit, and zhang is both a Sales user
        // and a member.
        dir->Members["CN=Printing,CN=Users," + nc] = {"zhang", "zhao"};
    }

    test::TempDir home_;
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path()};
    std::shared_ptr<FakeDirectory> dir = std::make_shared<FakeDirectory>();
    std::unique_ptr<FakeServer> serverOwned_ = std::make_unique<FakeServer>();
    FakeServer* server = serverOwned_.get();
    RecordingSink sink;
    std::unique_ptr<TGlobalVar> gv;
};

TEST_F(CoreTest, InitWizardShowsWhatTheStartFound) {
    struct Case {
        const char* name;
        bool found, connected, domain, controllersFail;
        int groupCount;
        const char* countError;
        const char* config;
        bool ok;
        Strings boxes;
        bool syncHasDone, showControllers;
        const char* exceptGroups;
    } cases[] = {
        {"all there",
         true,
         true,
         true,
         false,
         0,
         "",
         "[WizardInfo]\nExceptGroups=A;B\n",
         true,
         {},
         false,
         true,
         "A;B"},
        {"synced before", true, true, true, false, 2, "", "", true, {}, true, true, ""},
        {"neither",
         false,
         false,
         false,
         false,
         0,
         "",
         "",
         false,
         {"服务器没有找到", "域控制器不存在"},
         false,
         false,
         ""},
        {"no domain",
         true,
         true,
         false,
         false,
         0,
         "",
         "",
         false,
         {"域控制器不存在"},
         false,
         false,
         ""},
        {"no login",
         true,
         false,
         true,
         false,
         0,
         "",
         "",
         false,
         {"无法连接服务器: connection refused"},
         false,
         false,
         ""},
        {"count fails",
         true,
         true,
         true,
         false,
         0,
         "no table",
         "",
         false,
         {"no table"},
         false,
         true,
         ""},
        {"no controllers", true, true, true, true, 1, "", "", true, {}, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serverOwned_ = std::make_unique<FakeServer>();
        server = serverOwned_.get();
        server->Found = c.found;
        server->Connected = c.connected;
        server->GroupCount = c.groupCount;
        // An empty countError means the group count succeeds.
        if (*c.countError) {
            server->Errors["GetGroupCount()"] = c.countError;
        }
        dir = std::make_shared<FakeDirectory>();
        if (!c.domain) {
            dir->Failing.insert("NamingContext");
        }
        if (c.controllersFail) {
            dir->Failing.insert("Controllers");
        }
        // Each case writes its own Config.ini before Make reads it; only the first case names
        // except groups.
        test::WriteFile(home_ / "Config.ini", c.config);
        Make();
        TInitWizardResult r = InitWizard(*gv);
        EXPECT_EQ(r.Ok, c.ok);
        EXPECT_EQ(r.Boxes, c.boxes);
        // SyncHasDone follows a nonzero server group count: 2 in "synced before" and 1 in "no
        // controllers".
        EXPECT_EQ(gv->SyncHasDone, c.syncHasDone);
        EXPECT_EQ(r.ShowControllers, c.showControllers);
        EXPECT_EQ(r.Controllers, c.showControllers ? (Strings{"DC1", "DC2"}) : Strings{});
        EXPECT_EQ(gv->DefaultGroup, c.exceptGroups);
        EXPECT_EQ(gv->DomainName, c.domain ? "DC=corp,DC=example" : "");
        EXPECT_EQ(gv->CompareSearchMode, SCH_INIT);
        // The domain source is disabled when the server is missing or the directory has no naming
        // context.
        EXPECT_EQ(r.DisableDomainSource, !c.found || !c.domain);
        // The file path is disabled exactly when the server is both found and connected.
        EXPECT_EQ(r.DisableFilePath, c.found && c.connected);
    }
    // Checked once after all cases, because the log keeps the lines of every case: the
    // naming-context and controller failures are both logged with their ids.
    EXPECT_NE(Log().find("] [1001] Error:cannot search NamingContext"), std::string::npos);
    EXPECT_NE(Log().find("] [1019] Error:cannot search Controllers"), std::string::npos);
}

TEST_F(CoreTest, InitWizardNamesTheCauseInTheWindowsLanguage) {
    TLanguage lang;
    for (const char* key :
         {"ServerNotFound", "DomainNotFound", "ServerUnreachable", "ClientPasswordRefused",
          "FtpLoginRefused", "DirectoryUnreachable", "DirectoryLogonRefused",
          "DirectoryPasswordUnsafe", "DirectoryPasswordUnreadable"}) {
        // Each text shows its %1 argument in brackets, so the boxes reveal what was passed in, or
        // "()" when nothing was.
        lang.SetText(key, std::string(key) + "(%1)");
    }
    // The two refused-password boxes name the config file as their argument.
    const std::string config = home_ / "Config.ini";
    using D = TDirectoryFailure;
    using S = TServerFailure;
    struct {
        bool found, connected;
        S server;
        bool domain;
        D directory;
        Strings boxes;
        const char* logged;
    } cases[] = {
        {false, false, S::None, true, D::Other, {"ServerNotFound()"}, nullptr},
        {true,
         false,
         S::Unreachable,
         true,
         D::Other,
         {"ServerUnreachable(192.0.2.7:9001)"},
         "[1002] Error:The server 192.0.2.7:9001 cannot be reached: connection refused"},
        {true,
         false,
         S::ClientPasswordRefused,
         true,
         D::Other,
         {"ClientPasswordRefused(" + config + ")"},
         "[Security] ClientPassword in "},
        {true,
         false,
         S::FtpLoginRefused,
         true,
         D::Other,
         {"FtpLoginRefused(" + config + ")"},
         "[Ftp] Password in "},
        {true, true, S::None, false, D::Unreachable, {"DirectoryUnreachable(ldap://dc)"}, nullptr},
        {true,
         true,
         S::None,
         false,
         D::LogonRefused,
         {"DirectoryLogonRefused(ldap://dc)"},
         nullptr},
        {true,
         true,
         S::None,
         false,
         D::PasswordFileUnsafe,
         {"DirectoryPasswordUnsafe(/pw)"},
         nullptr},
        {true,
         true,
         S::None,
         false,
         D::PasswordFileUnreadable,
         {"DirectoryPasswordUnreadable(/pw)"},
         nullptr},
        {true, true, S::None, false, D::Other, {"DomainNotFound()"}, nullptr},
    };
    for (const auto& c : cases) {
        // The log is removed per case, so the log checks and the logged-once check see only this
        // case.
        std::remove((home_ / "Logs/Logs.txt").c_str());
        serverOwned_ = std::make_unique<FakeServer>();
        server = serverOwned_.get();
        server->Found = c.found;
        server->Connected = c.connected;
        server->FailureKind = c.server;
        dir = std::make_shared<FakeDirectory>();
        if (!c.domain) {
            dir->Failing.insert("NamingContext");
            dir->FailingKind = c.directory;
            // Password-file failures name a file and the others a directory location; the box
            // shows that subject as its argument.
            dir->FailingSubject =
                c.directory == D::PasswordFileUnsafe || c.directory == D::PasswordFileUnreadable
                    ? "/pw"
                    : "ldap://dc";
        }
        Make();
        TInitWizardResult r = InitWizard(*gv, &lang);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Boxes, c.boxes);
        if (c.logged != nullptr) {
            EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        }
        // The naming context's failure is logged once.
        size_t first = Log().find("[1001]");
        // Looks for a second "[1001]" after the first; none may exist.
        EXPECT_EQ(first == std::string::npos ? first : Log().find("[1001]", first + 1),
                  std::string::npos);
    }
}

TEST_F(CoreTest, ControllersListTheConnectedOneFirstByItsShortName) {
    struct {
        const char* host;
        Strings children;
        Strings expected;
    } cases[] = {
        {"dc2.corp.example", {"DC1", "DC2", "DC3"}, {"DC2", "DC1", "DC3"}},
        {"dc1.corp.example", {"dc1"}, {"DC1", "dc1"}},  // the comparison keeps letter case
        {"dc9", {}, {"DC9"}},
    };
    for (const auto& c : cases) {
        dir->HostName = c.host;
        dir->Controllers = c.children;
        serverOwned_ = std::make_unique<FakeServer>();
        Make();
        ASSERT_TRUE(gv->LoadDomainControllers());
        EXPECT_EQ(gv->ControllerList, c.expected) << c.host;
    }
}

TEST_F(CoreTest, FirstSyncSelectsAllButTheExceptedAndReadsNoServerList) {
    StandardDomain();
    Make();
    // IT and Sales/North are excepted and go left; the trailing semicolon adds an empty piece that
    // matches nothing.
    gv->DefaultGroup = "IT;Sales/North;";
    ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    // The security group is listed first, then the units depth first; Mailing and the built-in
    // Users group do not appear.
    EXPECT_EQ(GroupNames(gv->AllGroup), (Strings{"Printing", "Sales", "Sales/North", "IT"}));
    // Each side is sorted descending by name: Sales before Printing, Sales/North before IT.
    EXPECT_EQ(GroupNames(gv->GroupIn), (Strings{"Sales", "Printing"}));
    EXPECT_EQ(GroupNames(gv->GroupNotIn), (Strings{"Sales/North", "IT"}));
    EXPECT_EQ(sink.Ids(), (std::vector<int>{2025, 2025, 2025, 2025, 2026, 2028, 2028, 2029, 2030}));
    EXPECT_EQ(sink.Texts(MSG_GROUP_FIND), (Strings{"Printing", "Sales", "Sales/North", "IT"}));
    // On a first sync, the server is never asked for its lists.
    EXPECT_EQ(server->Calls(), Strings{});

    // Sales is at 1: a unit gets an OU path and GT_OU, while the security group keeps its CN path
    // and GT_GROUP.
    auto sales = gv->AllGroup.GetGroup(1);
    EXPECT_EQ(sales->AdsPath(), "OU=Sales,DC=corp,DC=example");
    EXPECT_EQ(sales->GroupType(), GT_OU);
    auto printing = gv->AllGroup.GetGroup(0);
    EXPECT_EQ(printing->AdsPath(), "CN=Printing,CN=Users,DC=corp,DC=example");
    EXPECT_EQ(printing->GroupType(), GT_GROUP);
}

TEST_F(CoreTest, ExceptGroupsAreCutAtEverySemicolonAndNotTrimmed) {
    struct {
        const char* text;
        Strings in;
        int moves;
    } cases[] = {
        {"IT;Sales;", {"Sales/North", "Printing"}, 2},
        {"IT; Sales", {"Sales/North", "Sales", "Printing"}, 1},
        {"", {"Sales/North", "Sales", "Printing", "IT"}, 0},
        {";it;;PRINTING", {"Sales/North", "Sales"}, 2},
    };
    // The directory is built once and shared; each case only needs a new server because Make takes
    // it.
    StandardDomain();
    for (const auto& c : cases) {
        serverOwned_ = std::make_unique<FakeServer>();
        Make();
        gv->DefaultGroup = c.text;
        ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
        EXPECT_EQ(GroupNames(gv->GroupIn), c.in) << c.text;
        auto ids = sink.Ids();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), MSG_GROUP_MOVE), c.moves) << c.text;
    }
}

TEST_F(CoreTest, OUWalkIsDepthFirstAndSkipsLocalUserAndDomainControllers) {
    const std::string nc = dir->NamingContext;
    std::string a = dir->AddUnit(nc, "A");
    std::string b = dir->AddUnit(a, "B");
    dir->AddUnit(b, "C");
    std::string local = dir->AddUnit(nc, "LOCALUSER");
    dir->AddUnit(local, "Hidden");
    std::string dcs = dir->AddUnit(nc, "Domain Controllers");
    dir->AddUnit(dcs, "Hidden too");
    dir->AddUnit(a, "D");
    dir->AddUnit(nc, "财务部");
    Make();
    // Starting at the naming context with an empty name prefix, children's names are joined to
    // their parents' with '/'.
    ASSERT_TRUE(gv->LoadOUGroups(nc, ""));
    Strings paths;
    for (const auto& g : gv->AllGroup.Items()) {
        paths.push_back(g->GroupName() + " @ " + g->AdsPath());
    }
    // A/D follows all of A/B's subtree although it was added last, and LOCALUSER and Domain
    // Controllers are skipped with everything below them.
    EXPECT_EQ(paths, (Strings{
                         "A @ OU=A,DC=corp,DC=example",
                         "A/B @ OU=B,OU=A,DC=corp,DC=example",
                         "A/B/C @ OU=C,OU=B,OU=A,DC=corp,DC=example",
                         "A/D @ OU=D,OU=A,DC=corp,DC=example",
                         "财务部 @ OU=财务部,DC=corp,DC=example",
                     }));
}

TEST_F(CoreTest, UnitPathsKeepOwnSlashesApartAndLongPathsAreCut) {
    const std::string nc = dir->NamingContext;
    dir->AddUnit(nc, "Sales/North");
    std::string sales = dir->AddUnit(nc, "Sales");
    dir->AddUnit(sales, "North");
    dir->AddUnit(nc, "A\\B");
    // Two deep branches whose paths pass 255 characters and differ only at the end.
    std::string deep = nc;
    // 62 x's and one Chinese character: 63 characters, 65 bytes. Four of them joined by '/' make
    // 4*63+3 = 255 characters.
    std::string unit = std::string(62, 'x') + "财";
    for (int i = 0; i < 4; ++i) {
        deep = dir->AddUnit(deep, unit);
    }
    std::string left = dir->AddUnit(deep, "left");
    dir->AddUnit(deep, "right");
    dir->Users[left] = {{"deep", "", "CN=deep," + left}};
    Make();
    SearchAll();
    Strings names = GroupNames(gv->AllGroup);
    const std::string path4 = unit + "/" + unit + "/" + unit + "/" + unit;
    // Ten names: the four shallow units, four deep levels, then left and right.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(Strings(names.begin(), names.begin() + 4),
              (Strings{"Sales\\/North", "Sales", "Sales/North", "A\\\\B"}));
    EXPECT_EQ(names[7], path4);  // 255 characters: kept whole
    for (int i : {8, 9}) {
        const std::string& cut = names[static_cast<size_t>(i)];
        EXPECT_EQ(UnitGroupName(path4 + (i == 8 ? "/left" : "/right")), cut);
        // 238 characters of the path (three of them Chinese, 3 bytes each),
        // then "~" and 16 hex digits: 255 characters.
        EXPECT_EQ(cut.substr(0, 244), path4.substr(0, 244));
        // 238 characters of prefix hold three Chinese characters of 3 bytes each, so 238+6 = 244
        // bytes, plus '~' and 16 digits: 261 bytes.
        EXPECT_EQ(cut.size(), 244u + 17u) << cut;
        EXPECT_EQ(cut[244], '~');
    }
    // The two cut names share the same prefix and differ only in their suffixes.
    EXPECT_NE(names[8], names[9]);
    EXPECT_EQ(UnitGroupName(path4), path4);
    ASSERT_EQ(gv->AllUser.GetCount(), 1);
    // The only user, found under "left", carries the cut group name.
    EXPECT_EQ(gv->AllUser.GetUser(0)->GroupName(), names[8]);
}

TEST_F(CoreTest, LaterSyncSelectsWhatTheServerHoldsAndListsServerOnlyGroups) {
    StandardDomain();
    server->GroupCount = 3;
    server->ServerGroups = {"sales", "Old group", "IT"};
    Make();
    // With a group count of 3, InitWizard marks the sync as done, so the search reads the server's
    // groups.
    InitWizard(*gv);
    gv->DefaultGroup = "IT";
    ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    // "sales" on the server matches Sales with letters folded; "Old group" exists only on the
    // server; IT is excepted but still goes right because the server holds it.
    EXPECT_EQ(GroupNames(gv->GroupIn), (Strings{"Sales", "Old group", "IT"}));
    EXPECT_EQ(GroupNames(gv->GroupNotIn), (Strings{"Sales/North", "Printing"}));
    auto old = gv->GroupIn.GetGroup(1);
    EXPECT_EQ(old->Sign(), TP_DB);
    EXPECT_EQ(old->GroupType(), GT_GROUP);
    EXPECT_EQ(gv->GroupIn.GetGroup(0)->Sign(), TP_DBANDNEW);
    EXPECT_EQ(gv->GroupIn.GetGroup(2)->Sign(), TP_DBANDNEW);  // excepted, but the server holds it
    // One percent text per server group: 1/3, 2/3 and 3/3 of three rows.
    EXPECT_EQ(sink.Texts(MSG_GROUP_UNITE), (Strings{"33", "67", "100"}));
}

TEST_F(CoreTest, UserSearchFindsUnitUsersAndGroupMembers) {
    StandardDomain();
    Make();
    SearchAll();
    // zhang is found twice: the group member (type 3) wins under UT_DOMAIN.
    EXPECT_EQ(UserKeys(gv->UserIn), (Strings{"zhao/Printing", "zhang/Printing", "wang/Sales/North",
                                             "li/Sales", "admin/IT"}));
    EXPECT_EQ(UserKeys(gv->UserNotIn), (Strings{"zhang/Sales"}));
    struct {
        const char* name;
        const char* full;
        const char* path;
    } expected[] = {
        {"zhang", "张三", "CN=zhang,OU=Sales,DC=corp,DC=example"},
        {"li", "li", "CN=li,OU=Sales,DC=corp,DC=example"},  // no display name
        {"zhao", "zhao", ""},                               // a member has no path
    };
    for (const auto& e : expected) {
        bool seen = false;
        for (const auto& u : gv->AllUser.Items()) {
            if (u->UserName() == e.name && u->FullName() == e.full && u->AdsPath() == e.path) {
                seen = true;
            }
        }
        EXPECT_TRUE(seen) << e.name;
    }
    auto finds = sink.Texts(MSG_USER_FIND);
    // Six finds: zhang, li, wang and admin from the units (the entry with no account is skipped),
    // and zhang and zhao as members.
    EXPECT_EQ(finds.size(), 6u);
}

TEST_F(CoreTest, UniteRulesAndServerSigns) {
    // The server holds zhang in G; the directory finds zhang in unit G and as
    // a member of group H; and li in G, whom the server has in K.
    struct {
        TUniteType rule;
        Strings in, notIn;
    } cases[] = {
        {UT_DATABASE, {"zhang/G", "li/K"}, {"zhang/H", "li/G"}},
        {UT_DOMAIN, {"zhang/H", "li/G"}, {"zhang/G", "li/K"}},
    };
    for (const auto& c : cases) {
        serverOwned_ = std::make_unique<FakeServer>();
        server = serverOwned_.get();
        server->ServerUsers = {{"zhang", "Zhang", "G"}, {"li", "Li", "K"}};
        Make();
        gv->SyncHasDone = true;
        gv->UniteBy = c.rule;
        gv->AllUser.AddUser(User("zhang", "G", GT_OU));
        gv->AllUser.AddUser(User("zhang", "H", GT_MEMBER));
        gv->AllUser.AddUser(User("li", "G", GT_OU));
        ASSERT_TRUE(gv->MergeServerUsers());
        gv->UniteUsers();
        // Both sides are sorted so the comparison does not depend on the order in which uniting
        // filled them.
        gv->UserIn.SortDESCByName("UserName");
        gv->UserNotIn.SortDESCByName("UserName");
        EXPECT_EQ(UserKeys(gv->UserIn), c.in) << c.rule;
        EXPECT_EQ(UserKeys(gv->UserNotIn), c.notIn) << c.rule;
        std::map<std::string, TSign> signs;
        for (const auto& u : gv->AllUser.Items()) {
            signs[u->UserName() + "/" + u->GroupName()] = u->Sign();
        }
        // A directory user matching a server row in name and group gets TP_DBANDNEW, a name found
        // in another group TP_DIFFERENT, and a row only on the server TP_DB.
        EXPECT_EQ(signs, (std::map<std::string, TSign>{{"zhang/G", TP_DBANDNEW},
                                                       {"zhang/H", TP_DIFFERENT},
                                                       {"li/G", TP_DIFFERENT},
                                                       {"li/K", TP_DB}}));
        // Under the database rule, the matched zhang/G also takes the type GT_SERVER.
        EXPECT_EQ(gv->AllUser.GetUser(0)->GroupType(), c.rule == UT_DATABASE ? GT_SERVER : GT_OU);
    }
}

TEST_F(CoreTest, UniteKeepsTheLaterUserOnATie) {
    Make();
    gv->AllUser.AddUser(User("a", "G1", GT_OU));
    gv->AllUser.AddUser(User("A", "G2", GT_OU));
    gv->AllUser.AddUser(User("b", "G1", GT_LOCAL));
    gv->AllUser.AddUser(User("b", "G2", GT_GROUP));
    gv->AllUser.AddUser(User("b", "G3", GT_LOCAL));
    gv->UniteUsers();
    // a/G1 and A/G2 have equal types and fold to one name, so the later A/G2 wins; b/G2 wins over
    // the later b/G3, so its type outranks GT_LOCAL.
    EXPECT_EQ(UserKeys(gv->UserIn), (Strings{"b/G2", "A/G2"}));
    EXPECT_EQ(UserKeys(gv->UserNotIn), (Strings{"b/G3", "b/G1", "a/G1"}));
}

TEST_F(CoreTest, ALaterServerRowOfANameDecidesItsSigns) {
    // Two server rows of zhang: the G row matches, the later Z row then makes
    // every zhang TP_DIFFERENT again and adds a server-only zhang in Z.
    server->ServerUsers = {
        {"zhang", "", "G"}, {"zhang", "", "Z"}, {"li", "", "G"}, {"li", "", "G"}};
    Make();
    gv->SyncHasDone = true;
    gv->AllUser.AddUser(User("zhang", "G"));
    ASSERT_TRUE(gv->MergeServerUsers());
    Strings signs;
    for (const auto& u : gv->AllUser.Items()) {
        signs.push_back(u->UserName() + "/" + u->GroupName() + "=" + std::to_string(u->Sign()));
    }
    // The second li row finds the li the first one appended.
    EXPECT_EQ(signs, (Strings{"zhang/G=3", "zhang/Z=1", "li/G=2"}));
}

TEST_F(CoreTest, UserMergePercentsForThreeEightAndNoRows) {
    struct {
        size_t rows;
        Strings percents;
    } cases[] = {
        {3, {"33", "67", "100"}},
        {8, {"12", "25", "38", "50", "62", "75", "88", "100"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        serverOwned_ = std::make_unique<FakeServer>();
        server = serverOwned_.get();
        for (size_t i = 0; i < c.rows; ++i) {
            server->ServerUsers.push_back({std::string("u").append(std::to_string(i)), "", "G"});
        }
        Make();
        gv->SyncHasDone = true;
        // Every server user is in G, which is already on the right side, so each row ends up on
        // the right side too.
        gv->GroupIn.AddGroup(std::make_shared<TGroup>(0, "G", "", GT_GROUP, true, TP_DB));
        ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
        EXPECT_EQ(sink.Texts(MSG_USER_UNITE), c.percents) << c.rows;
        EXPECT_EQ(gv->UserIn.GetCount(), static_cast<int>(c.rows));
    }
}

TEST_F(CoreTest, AFailedRunPostsOneErrorAsItsLastEvent) {
    const std::string nc = "DC=corp,DC=example";
    struct {
        const char* failing;
        bool userSearch;
        int eventId;
        const char* serverError;
    } cases[] = {
        {"Groups", false, 1022, ""},
        {"Units:OU=Sales,DC=corp,DC=example", false, 1021, ""},
        {"Users:OU=Sales,DC=corp,DC=example", true, 1013, ""},
        {"Members:CN=Printing,CN=Users,DC=corp,DC=example", true, 1023, ""},
        {"", false, 2001, "sSelectGroups_Table()"},
        {"", true, 2004, "sSelectUsers_Table()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eventId);
        dir = std::make_shared<FakeDirectory>();
        StandardDomain();
        serverOwned_ = std::make_unique<FakeServer>();
        server = serverOwned_.get();
        Make();
        if (c.userSearch) {
            // A user search needs groups found first, so the group search runs before the failure
            // is set.
            ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
        }
        // The sync is marked done only for the server-error cases, because only then are the
        // server's lists read.
        gv->SyncHasDone = *c.serverError != '\0';
        if (*c.failing) {
            dir->Failing.insert(c.failing);
        } else {
            server->Errors[c.serverError] = "the list failed";
        }
        int last = Run(c.userSearch ? &TGlobalVar::StartUserSearch : &TGlobalVar::StartGroupSearch);
        EXPECT_EQ(last, MSG_ERROR);
        // A directory failure reads "cannot search " plus the failing call; a server failure
        // passes its own text through.
        std::string expected =
            *c.failing ? std::string("cannot search ") + c.failing : std::string("the list failed");
        EXPECT_EQ(sink.Texts(MSG_ERROR), Strings{expected});
        EXPECT_NE(Log().find("] [" + std::to_string(c.eventId) + "] Error:" + expected),
                  std::string::npos)
            << Log();
    }
}

TEST_F(CoreTest, AFailingUnitStillLetsTheOtherUnitsBeRead) {
    StandardDomain();
    Make();
    ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    dir->Failing.insert("Users:OU=Sales,DC=corp,DC=example");
    EXPECT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_ERROR);
    // North and IT were read after Sales failed; the group's members too.
    EXPECT_EQ(gv->AllUser.GetCount(), 4);
}

TEST_F(CoreTest, AMissingSourceFailsTheRun) {
    Make();
    gv->SearchMode = SCH_USERFILE;  // no file source was set up
    EXPECT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_ERROR);
    EXPECT_NE(Log().find("] [2005] Error:"), std::string::npos);
}

TEST_F(CoreTest, ClosingStopsARunningWorkerBetweenItems) {
    // The directory blocks inside a call until the test lets it go on.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<int> unitCalls{0};
    StandardDomain();
    // Fifty more units, so a walk that did not stop would make far more than ten unit calls.
    for (int i = 0; i < 50; ++i) {
        dir->AddUnit(dir->NamingContext, std::string("U").append(std::to_string(i)));
    }
    // Runs on the worker's thread; only the call for Sales blocks, until the test releases it.
    dir->OnCall = [&](const std::string& call) {
        if (call.starts_with("Units:")) {
            ++unitCalls;
        }
        if (call == "Units:OU=Sales,DC=corp,DC=example") {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    };
    Make();
    gv->StartGroupSearch();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, test::kPatience, [&] { return entered; }));
    }
    // The worker is held in the call, so the closing waits for it there:
    // the call goes on once the closing has asked the worker to stop.
    const TGlobalVar* closing = gv.get();
    // Destroying the state waits for the worker, which is held until `release`; on the test's
    // thread that wait could never end.
    std::thread closer([&] { gv.reset(); });
    // The stop must be requested while the worker is still held, before the test lets the call go
    // on.
    EXPECT_TRUE(test::Eventually([&] { return closing->Terminated(); }));
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
    closer.join();
    auto ids = sink.Ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), MSG_GROUP_SEARCH_FINISH), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), MSG_ERROR), 0);
    // Fewer than ten unit calls out of more than fifty units shows the walk stopped soon after the
    // held call.
    EXPECT_LT(unitCalls.load(), 10);
}

}  // namespace
}  // namespace vl::sync
