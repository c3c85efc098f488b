#include <gtest/gtest.h>
#include <soci/soci.h>

#include <chrono>

#include "common/IniFiles.h"
#include "common/tests/TestSupport.h"
#include "server/testsupport/RemoteServerFixture.h"
#include "server/testsupport/ServerFixture.h"
#include "synctool/core/ClassDefine.h"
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
void SyncOnce(TGlobalVar& gv, fake::RecordingSink& sink) {
    TInitWizardResult init = InitWizard(gv);
    ASSERT_TRUE(init.Ok) << (init.Boxes.empty() ? "" : init.Boxes[0]);
    gv.CompareSearchMode = gv.SearchMode;
    ASSERT_EQ(Run(gv, sink, &TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    ASSERT_EQ(Run(gv, sink, &TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
    ASSERT_EQ(Run(gv, sink, &TGlobalVar::StartUpdate), MSG_UPDATE_FINISH);
}

// The save into the server's own sync class, on each database kind.
class SyncServerTest : public test::RemoteServerTest {
  protected:
    Strings Rows(const std::string& sql) {
        auto session = DM().Database().Acquire();
        soci::rowset<soci::row> rows = session->prepare << sql;
        Strings out;
        for (const soci::row& r : rows) {
            std::string line;
            for (size_t i = 0; i < r.size(); ++i) {
                line.append(i ? "|" : "")
                    .append(r.get_indicator(i) == soci::i_null ? std::string("<null>")
                                                               : r.get<std::string>(i));
            }
            out.push_back(line);
        }
        return out;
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

INSTANTIATE_TEST_SUITE_P(Kinds, SyncServerTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

// The VLServer program, found the way the tool finds it (VL.ini, else
// discovery on loopback), with a client password.
class SyncToolFindsServerTest : public ::testing::Test {
  protected:
    static constexpr const char* kClientPassword = "sync-test-client-5e1f";
    static constexpr const char* kFtpPassword = "sync-test-ftp-77a0";

    SyncToolFindsServerTest()
        : server_(test::TestServer::DefaultConfig() + "[Ftp]\nPassword=" + kFtpPassword +
                  "\n[Security]\nClientPassword=" + kClientPassword + "\n"),
          iniEnv_("VL_INI_DIR", iniDir_.Path()),
          discoveryEnv_("VL_DISCOVERY_ADDR",
                        "127.0.0.1:" + std::to_string(server_.DiscoveryPort())) {}

    void SetUp() override {
        server_.Start({"--setup"});
        ASSERT_EQ(server_.Process().WaitExit(30s), 0) << server_.Process().Stderr();
        server_.Start();
    }
    // The tool's Config.ini.
    std::unique_ptr<ISyncServer> Find(const std::string& clientPassword) {
        test::WriteFile(toolHome_ / "Config.ini",
                        std::string("[Ftp]\nPassword=") + kFtpPassword +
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

}  // namespace
}  // namespace vl::sync
