#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "common/Clock.h"
#include "common/IniFiles.h"
#include "common/tests/TestSupport.h"
#include "server/testsupport/RemoteServerFixture.h"
#include "server/testsupport/ServerFixture.h"
#include "synctool/core/ClassDefine.h"
#include "synctool/core/tests/PerRowSave.h"
#include "synctool/core/tests/SyncFakes.h"

namespace vl::sync {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A domain with units, a security group whose name is also a unit's, and
// names the server's statements must take as they are.
void Domain(fake::FakeDirectory& dir) {
    const std::string nc = dir.NamingContext;
    std::string sales = dir.AddUnit(nc, "Sales");
    std::string finance = dir.AddUnit(nc, "财务部");
    std::string quote = dir.AddUnit(nc, "O'Brien's");
    dir.Users[sales] = {{"zhang", "张三", "CN=zhang," + sales}, {"li", "Li Si", "CN=li," + sales}};
    dir.Users[finance] = {{"wang", "王五", "CN=wang," + finance}};
    dir.Users[quote] = {{"o'brien", "", "CN=o'brien," + quote}};
    dir.AllGroups = {{"sales", "CN=sales,CN=Users," + nc, 0x80000002u}};
    dir.Members["CN=sales,CN=Users," + nc] = {"zhao"};
}

// Runs one worker to its end; answers its last event.
int Run(TGlobalVar& gv, fake::RecordingSink& sink, void (TGlobalVar::*start)()) {
    sink.Clear();
    (gv.*start)();
    EXPECT_TRUE(sink.WaitFor(
        {MSG_ERROR, MSG_GROUP_SEARCH_FINISH, MSG_USER_SEARCH_FINISH, MSG_UPDATE_FINISH}, 60s));
    gv.ClearSearchThread();
    auto ids = sink.Ids();
    if (!ids.empty() && ids.back() == MSG_ERROR) {
        ADD_FAILURE() << sink.Texts(MSG_ERROR).at(0);
    }
    return ids.empty() ? 0 : ids.back();
}

// Start-up checks, both searches and the save, as the window drives them.
// The start-up and both searches, as the window runs them before a save.
void Search(TGlobalVar& gv, fake::RecordingSink& sink) {
    TInitWizardResult init = InitWizard(gv);
    ASSERT_TRUE(init.Ok) << (init.Boxes.empty() ? "" : init.Boxes[0]);
    gv.CompareSearchMode = gv.SearchMode;
    ASSERT_EQ(sync::Run(gv, sink, &TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    ASSERT_EQ(sync::Run(gv, sink, &TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
}

void SyncOnce(TGlobalVar& gv, fake::RecordingSink& sink) {
    ASSERT_NO_FATAL_FAILURE(Search(gv, sink));
    ASSERT_EQ(Run(gv, sink, &TGlobalVar::StartUpdate), MSG_UPDATE_FINISH);
}

// The save into the server's own sync class, on each database kind.
class SyncServerTest : public test::RemoteServerTest {
  protected:
    Strings Rows(const std::string& sql) { return test::QueryRows(DM(), sql); }
    void Exec(const std::string& sql) {
        auto session = DM().Database().Acquire();
        *session << sql;
    }

    // What a save leaves in the tables, but keys and time stamps: whether
    // each is there, each user's group by name, and the first sync's mark.
    Strings Tables() {
        Strings all = Rows(
            "SELECT GroupName, GroupType, GroupDesc, DomainName, TotalJobs, TotalPages, "
            "TotalCost, IsDeleted, GroupID <> ConfigID, AddDate IS NULL, UpdateDate IS NULL "
            "FROM Groups ORDER BY GroupName");
        for (std::string& row :
             Rows("SELECT Users.UserName, Groups.GroupName, Users.UserType, Users.UserEMail, "
                  "Users.TotalJobs, Users.TotalPages, Users.TotalCost, Users.CurrentQuota, "
                  "Users.IsDeleted, Users.UserFullName, Users.IsSaveImg, Users.IsMonitored, "
                  "Users.IsManualAudit, Users.ClientLanguage, Users.UserID <> Users.ConfigID, "
                  "Users.AddDate IS NULL, Users.UpdateDate IS NULL, Users.QuotaLastUpdate IS NULL "
                  "FROM Users LEFT JOIN Groups ON Users.GroupID = Groups.GroupID "
                  "ORDER BY Users.UserName")) {
            all.push_back(std::move(row));
        }
        for (std::string& row : Rows("SELECT ConfigName FROM Configs")) {
            all.push_back(std::move(row));
        }
        return all;
    }
};

TEST_P(SyncServerTest, FirstSyncThenASecondAddsNoRow) {
    auto dir = std::make_shared<fake::FakeDirectory>();
    Domain(*dir);
    auto conn = Connect();
    fake::RecordingSink sink;
    {
        TGlobalVar gv({"VLSync", "/lang", "chs"}, std::make_unique<TRemoteSyncServer>(conn.get()),
                      dir, &sink);
        SyncOnce(gv, sink);
        EXPECT_FALSE(gv.SyncHasDone);
    }
    const std::string groups =
        "SELECT GroupName, GroupType, DomainName, IsDeleted FROM Groups ORDER BY GroupName";
    const Strings expectedGroups{"O'Brien's|USER|CORP|N", "Sales|USER|CORP|N",
                                 "财务部|USER|CORP|N"};
    EXPECT_EQ(Rows(groups), expectedGroups);
    const std::string users =
        "SELECT Users.UserName, Users.UserFullName, Groups.GroupName, Users.ClientLanguage "
        "FROM Users, Groups WHERE Users.GroupID = Groups.GroupID ORDER BY Users.UserName";
    // zhang of unit Sales; zhao, the group member, joins the group of that name.
    const Strings expectedUsers{"li|Li Si|Sales|CHS", "o'brien|o'brien|O'Brien's|CHS",
                                "wang|王五|财务部|CHS", "zhang|张三|Sales|CHS",
                                "zhao|zhao|Sales|CHS"};
    EXPECT_EQ(Rows(users), expectedUsers);

    // A second run: the server's rows are merged, every one updated, none added.
    dir = std::make_shared<fake::FakeDirectory>();
    Domain(*dir);
    dir->Users["OU=财务部," + dir->NamingContext][0].FullName = "Wang Wu";
    {
        TGlobalVar gv({"VLSync", "/lang", "eng"}, std::make_unique<TRemoteSyncServer>(conn.get()),
                      dir, &sink);
        gv.UniteBy = UT_DATABASE;
        SyncOnce(gv, sink);
        EXPECT_TRUE(gv.SyncHasDone);
        EXPECT_EQ(gv.UserIn.GetCount(), 5);
    }
    EXPECT_EQ(Rows(groups), expectedGroups);
    // The server's "Sales" row selects the first group of that name, the
    // security group: the unit stays on the left, so its users are not read
    // and stay as they were.
    EXPECT_EQ(Rows(users),
              (Strings{"li|Li Si|Sales|CHS", "o'brien|o'brien|O'Brien's|ENG",
                       "wang|Wang Wu|财务部|ENG", "zhang|张三|Sales|CHS", "zhao|zhao|Sales|ENG"}));
}

TEST_P(SyncServerTest, AnInterruptedFirstSyncRunsAgainAsAFirstOneAndAddsNoUserTwice) {
    auto dir = std::make_shared<fake::FakeDirectory>();
    Domain(*dir);
    auto conn = Connect();
    fake::RecordingSink sink;
    {
        // An earlier import left "wang" without a group.
        TSyncToolsClient sync(conn.get());
        std::string error;
        sync.sInsertUser_Table("U-OLD", "", "wang", "USER", "", "2024-03-01 08:30:00",
                               "2024-03-01 08:30:00", 0, 0, 0, 100, "2024-03-01 08:30:00", "N",
                               "C-OLD", "Wang", "Y", "Y", "N", "CHS", error);
        ASSERT_EQ(error, "");
    }
    {
        // A first sync stopped after its groups (as by a kill).
        TGlobalVar gv({"VLSync"}, std::make_unique<TRemoteSyncServer>(conn.get()), dir, &sink);
        ASSERT_TRUE(InitWizard(gv).Ok);
        gv.CompareSearchMode = gv.SearchMode;
        ASSERT_EQ(sync::Run(gv, sink, &TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
        ASSERT_TRUE(gv.CheckBeforeSave() && gv.MarkSyncUnfinished(true) && gv.SaveGroups());
    }
    {
        TGlobalVar gv({"VLSync"}, std::make_unique<TRemoteSyncServer>(conn.get()), dir, &sink);
        SyncOnce(gv, sink);
        EXPECT_FALSE(gv.SyncHasDone);  // the server holds groups, but the mark says first
        EXPECT_EQ(gv.GroupIn.GetCount(), 4);
    }
    EXPECT_EQ(Rows("SELECT UserName FROM Users ORDER BY UserName"),
              (Strings{"li", "o'brien", "wang", "zhang", "zhao"}));
    EXPECT_EQ(Rows("SELECT Users.UserName, Groups.GroupName FROM Users, Groups "
                   "WHERE Users.GroupID = Groups.GroupID AND Users.UserName = 'wang'"),
              (Strings{"wang|财务部"}));
    EXPECT_EQ(Rows("SELECT ConfigName FROM Configs"), Strings{});
    {
        TGlobalVar gv({"VLSync"}, std::make_unique<TRemoteSyncServer>(conn.get()), dir, &sink);
        ASSERT_TRUE(InitWizard(gv).Ok);
        EXPECT_TRUE(gv.SyncHasDone);
    }
}

TEST_P(SyncServerTest, NamesOverTheServersColumnsAreListedBeforeAnythingIsWritten) {
    auto dir = std::make_shared<fake::FakeDirectory>();
    Domain(*dir);
    const std::string nc = dir->NamingContext;
    dir->Users["OU=Sales," + nc].push_back({std::string(300, 'a'), "", "CN=a," + nc});
    dir->Users["OU=Sales," + nc].push_back({"b", std::string(256, 'b'), "CN=b," + nc});
    auto conn = Connect();
    fake::RecordingSink sink;
    TGlobalVar gv({"VLSync"}, std::make_unique<TRemoteSyncServer>(conn.get()), dir, &sink);
    ASSERT_NO_FATAL_FAILURE(Search(gv, sink));
    sink.Clear();
    gv.StartUpdate();
    ASSERT_TRUE(sink.WaitFor({MSG_ERROR, MSG_UPDATE_FINISH}, 60s));
    gv.ClearSearchThread();
    EXPECT_EQ(sink.Ids(), std::vector<int>{MSG_ERROR});
    EXPECT_EQ(sink.Texts(MSG_ERROR).at(0),
              "3 names would be refused by the server; nothing was saved:\n"
              "full name of user \"b\": 256 characters, the server holds at most 255\n"
              "user \"" +
                  std::string(300, 'a') +
                  "\": 300 characters, the server holds at most 255\n"
                  "full name of user \"" +
                  std::string(300, 'a') + "\": 300 characters, the server holds at most 255");
    EXPECT_EQ(Rows("SELECT GroupName FROM Groups"), Strings{});
    EXPECT_EQ(Rows("SELECT UserName FROM Users"), Strings{});
    EXPECT_EQ(Rows("SELECT ConfigName FROM Configs"), Strings{});
}

// A domain of two units of 600 users each (two lists), a security group
// whose name is also a unit's, and names the statements must take as they are.
std::shared_ptr<fake::FakeDirectory> LargeDomain(bool refusedRow, bool later) {
    auto dir = std::make_shared<fake::FakeDirectory>();
    const std::string nc = dir->NamingContext;
    std::string sales = dir->AddUnit(nc, "Sales");
    std::string depot = dir->AddUnit(nc, "O'Brien's Depot");
    for (int i = 0; i < 1200; ++i) {
        std::string name = "user" + std::to_string(10000 + i);
        std::string unit = i % 2 ? sales : depot;
        // The later run moves every tenth user and renames every seventh.
        if (later && i % 10 == 0) {
            unit = unit == sales ? depot : sales;
        }
        std::string full = (later && i % 7 == 0 ? "名 " : "Full ") + name;
        if (refusedRow && i == 700) {
            full = std::string(256, 'x');  // over its column: refused
        }
        dir->Users[unit].push_back({name, full, "CN=" + name + "," + unit});
    }
    dir->AllGroups = {{"sales", "CN=sales,CN=Users," + nc, 0x80000002u}};
    dir->Members["CN=sales,CN=Users," + nc] = {"user10004", "user10005", "zhao"};
    return dir;
}

// The searches as the window runs them, then either the tool's save or the
// per-row reference.
TPerRowSave SyncWith(TRemoteConnection* conn, std::shared_ptr<fake::FakeDirectory> dir,
                     fake::RecordingSink& sink, bool perRow) {
    TGlobalVar gv({"VLSync", "/lang", "chs"}, std::make_unique<TRemoteSyncServer>(conn), dir,
                  &sink);
    TInitWizardResult init = InitWizard(gv);
    EXPECT_TRUE(init.Ok);
    gv.CompareSearchMode = gv.SearchMode;
    EXPECT_EQ(Run(gv, sink, &TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    EXPECT_EQ(Run(gv, sink, &TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
    if (perRow) {
        return PerRowSave(gv);
    }
    sink.Clear();
    gv.StartUpdate();
    EXPECT_TRUE(sink.WaitFor({MSG_ERROR, MSG_UPDATE_FINISH}, 60s));
    gv.ClearSearchThread();
    auto errors = sink.Texts(MSG_ERROR);
    return {sink.Texts(MSG_UPDATE_GROUP), sink.Texts(MSG_UPDATE_USER),
            errors.empty() ? "" : errors[0]};
}

// The tool's lists write the very rows, and post the very messages, that the
// per-row save does on the same directory: a first sync, a later one, a first
// sync whose check finds a name over its column, and a first sync stopped by
// a row the server refuses (a group it holds but does not list, as older
// consoles wrote them).
TEST_P(SyncServerTest, ListsWriteWhatThePerRowSaveWrote) {
    enum TRound { kFirstAndLater, kNameOverItsColumn, kRefusedRow };
    auto conn = Connect();
    fake::RecordingSink sink;
    for (TRound round : {kFirstAndLater, kNameOverItsColumn, kRefusedRow}) {
        std::map<bool, std::vector<Strings>> tables;
        std::map<bool, std::vector<TPerRowSave>> saves;
        for (bool perRow : {true, false}) {
            Exec("DELETE FROM Users");
            Exec("DELETE FROM Groups");
            Exec("DELETE FROM Configs");
            if (round == kRefusedRow) {
                Exec(
                    "INSERT INTO Groups (GroupID, GroupName, GroupType, IsDeleted, ConfigID) "
                    "VALUES ('G-OLD', 'O''Brien''s Depot', 'USER', '', 'G-OLD')");
            }
            for (bool later : round == kFirstAndLater ? std::vector<bool>{false, true}
                                                      : std::vector<bool>{false}) {
                saves[perRow].push_back(SyncWith(
                    conn.get(), LargeDomain(round == kNameOverItsColumn, later), sink, perRow));
                tables[perRow].push_back(Tables());
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(tables[false].size(), tables[true].size());
        for (size_t i = 0; i < tables[true].size(); ++i) {
            EXPECT_EQ(tables[false][i], tables[true][i]) << "sync " << i;
            EXPECT_EQ(saves[false][i].Groups, saves[true][i].Groups) << "sync " << i;
            EXPECT_EQ(saves[false][i].Users, saves[true][i].Users) << "sync " << i;
            EXPECT_EQ(saves[false][i].Error, saves[true][i].Error) << "sync " << i;
        }
        if (round == kFirstAndLater) {
            EXPECT_EQ(saves[false][1].Users.size(), 1201u);
        } else if (round == kNameOverItsColumn) {
            EXPECT_EQ(saves[false][0].Error,
                      "1 names would be refused by the server; nothing was saved:\n"
                      "full name of user \"user10700\": 256 characters, the server holds at "
                      "most 255");
            EXPECT_EQ(tables[false][0], Strings{});
        } else {
            const std::string refusal =
                "已有名为“O'Brien's Depot”的USER组，组名和组类型不能与之相同。";
            EXPECT_EQ(saves[false][0].Error, refusal);
            // The rows before it in its list are written, the users never.
            EXPECT_EQ(saves[false][0].Groups, (Strings{"Sales", "sales"}));
            EXPECT_EQ(saves[false][0].Users, Strings{});
            EXPECT_NE(Log().find("[3004] Error:" + refusal), std::string::npos);
            // The next run starts as a first sync.
            EXPECT_NE(
                std::find(tables[false][0].begin(), tables[false][0].end(), "Sync Unfinished"),
                tables[false][0].end());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SyncServerTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

// The VLServer program, found the way the tool finds it (VL.ini, else
// discovery on loopback), with a client password.
class SyncToolFindsServerTest : public ::testing::Test {
  protected:
    static constexpr const char* kClientPassword = "sync-test-client-5e1f";
    static constexpr const char* kFtpPassword = "sync-test-ftp-77a0";  // the agents'
    static constexpr const char* kConsoleFtpPassword = "sync-test-console-ftp-12ab";

    SyncToolFindsServerTest()
        : server_(test::TestServer::DefaultConfig() + "[Ftp]\nPassword=" + kFtpPassword +
                  "\nConsolePassword=" + kConsoleFtpPassword +
                  "\n[Security]\nClientPassword=" + kClientPassword + "\n"),
          iniEnv_("VL_INI_DIR", iniDir_.Path()),
          discoveryEnv_("VL_DISCOVERY_ADDR",
                        "127.0.0.1:" + std::to_string(server_.DiscoveryPort())) {}

    void SetUp() override {
        server_.Start({"--setup"});
        ASSERT_EQ(server_.Process().WaitExit(test::kPatience), 0) << server_.Process().Stderr();
        server_.Start();
    }
    // The tool's Config.ini.
    std::unique_ptr<ISyncServer> Find(const std::string& clientPassword,
                                      const std::string& ftpPassword = kFtpPassword) {
        test::WriteFile(toolHome_ / "Config.ini",
                        "[Ftp]\nPassword=" + ftpPassword +
                            "\n[Security]\nClientPassword=" + clientPassword + "\n");
        return FindServer(TIniFile(toolHome_ / "Config.ini"));
    }

    test::TestServer server_;
    test::TempDir iniDir_;
    test::ScopedEnv iniEnv_;
    test::ScopedEnv discoveryEnv_;
    test::TempDir toolHome_;
    test::ScopedEnv toolHomeEnv_{"VL_HOME", toolHome_.Path()};
};

TEST_F(SyncToolFindsServerTest, SyncsThroughTheProgramAndRefusesAWrongPassword) {
    auto dir = std::make_shared<fake::FakeDirectory>();
    Domain(*dir);
    fake::RecordingSink sink;
    {
        TGlobalVar gv({"VLSync"}, Find(kClientPassword), dir, &sink);
        SyncOnce(gv, sink);
    }
    {
        TGlobalVar gv({"VLSync"}, Find(kClientPassword), dir, &sink);
        ASSERT_TRUE(InitWizard(gv).Ok);
        EXPECT_TRUE(gv.SyncHasDone);
        std::string error;
        ASSERT_TRUE(gv.STC->sSelectUsers_Table(error));
        EXPECT_EQ(gv.FServerConn->OpenProvider("DSP_sSelectUsers").Rows.size(), 5u);
    }
    TGlobalVar refused({"VLSync"}, Find("wrong-password-3c9d"), dir, &sink);
    TInitWizardResult init = InitWizard(refused);
    EXPECT_FALSE(init.Ok);
    ASSERT_EQ(init.Boxes.size(), 1u);
    EXPECT_TRUE(init.Boxes[0].starts_with("无法连接服务器: ")) << init.Boxes[0];
    EXPECT_EQ(init.Boxes[0].find("wrong-password"), std::string::npos);
    EXPECT_EQ(test::ReadFile(toolHome_ / "Logs/Logs.txt").find("password-3c9d"), std::string::npos);
}

// A wrong password of either login names its key, in the window's language
// and in the tool's log.
TEST_F(SyncToolFindsServerTest, ARefusedLoginNamesTheKeyToFix) {
    auto dir = std::make_shared<fake::FakeDirectory>();
    TLanguage lang;
    lang.SetText("ClientPasswordRefused", "client password refused, see %1");
    lang.SetText("FtpLoginRefused", "file service refused the login, see %1");
    const std::string config = toolHome_ / "Config.ini";
    struct {
        const char* client;
        const char* ftp;
        std::string box;
        const char* logged;
    } cases[] = {
        {"wrong-client-4d1e", kFtpPassword, "client password refused, see " + config,
         "set [Security] ClientPassword in "},
        {kClientPassword, "wrong-ftp-9b2c", "file service refused the login, see " + config,
         "set [Ftp] Password in "},
        // The console's FTP password opens nothing for the sync tool.
        {kClientPassword, kConsoleFtpPassword, "file service refused the login, see " + config,
         "set [Ftp] Password in "},
    };
    for (const auto& c : cases) {
        std::remove((toolHome_ / "Logs/Logs.txt").c_str());
        fake::RecordingSink sink;
        TGlobalVar gv({"VLSync"}, Find(c.client, c.ftp), dir, &sink);
        TInitWizardResult init = InitWizard(gv, &lang);
        EXPECT_FALSE(init.Ok);
        EXPECT_EQ(init.Boxes, Strings{c.box});
        std::string log = test::ReadFile(toolHome_ / "Logs/Logs.txt");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("wrong-"), std::string::npos) << log;
    }
}

// The server killed while the save's lists arrive; a second run inserts what
// the first did not and nothing twice.
TEST_F(SyncToolFindsServerTest, AServerKilledMidSaveThenARerunWritesNoRowTwice) {
    constexpr size_t kUsers = 20000;
    auto dir = std::make_shared<fake::FakeDirectory>();
    for (int u = 0; u < 10; ++u) {
        std::string unit = dir->AddUnit(dir->NamingContext, "Unit" + std::to_string(u));
        for (size_t i = u; i < kUsers; i += 10) {
            std::string name = "user" + std::to_string(100000 + i);
            dir->Users[unit].push_back({name, "Full " + name, "CN=" + name + "," + unit});
        }
    }
    fake::RecordingSink sink;
    {
        TGlobalVar gv({"VLSync"}, Find(kClientPassword), dir, &sink);
        ASSERT_NO_FATAL_FAILURE(Search(gv, sink));
        sink.Clear();
        gv.StartUpdate();
        for (int i = 0; i < 60000 && sink.Texts(MSG_UPDATE_USER).size() < 3000; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        server_.Process().Signal(SIGKILL);
        server_.Process().WaitExit(test::kPatience);
        ASSERT_TRUE(sink.WaitFor({MSG_ERROR, MSG_UPDATE_FINISH}, 60s));
        gv.ClearSearchThread();
        ASSERT_EQ(sink.Ids().back(), MSG_ERROR) << "the save ended before the kill";
        EXPECT_GE(sink.Texts(MSG_UPDATE_USER).size(), 3000u);
        EXPECT_LT(sink.Texts(MSG_UPDATE_USER).size(), kUsers);
    }
    server_.Start();
    {
        TGlobalVar gv({"VLSync"}, Find(kClientPassword), dir, &sink);
        SyncOnce(gv, sink);
        // The killed first sync left its mark: the re-run is a first one too.
        EXPECT_FALSE(gv.SyncHasDone);
        EXPECT_EQ(sink.Texts(MSG_UPDATE_USER).size(), kUsers);
    }
    TGlobalVar gv({"VLSync"}, Find(kClientPassword), dir, &sink);
    ASSERT_TRUE(InitWizard(gv).Ok);
    EXPECT_TRUE(gv.SyncHasDone);
    std::string error;
    ASSERT_TRUE(gv.STC->sSelectUsers_Table(error));
    std::map<std::string, int> users;
    for (const auto& row : gv.FServerConn->OpenProvider("DSP_sSelectUsers").Rows) {
        ++users[row[0].get<std::string>()];
    }
    ASSERT_TRUE(gv.STC->sSelectGroups_Table(error));
    EXPECT_EQ(gv.FServerConn->OpenProvider("DSP_sSelectGroups").Rows.size(), 10u);
    EXPECT_EQ(users.size(), kUsers);
    EXPECT_TRUE(std::all_of(users.begin(), users.end(), [](auto& u) { return u.second == 1; }));
}

}  // namespace
}  // namespace vl::sync
