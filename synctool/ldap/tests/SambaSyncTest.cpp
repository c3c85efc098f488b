// A whole sync from a Samba AD domain controller into a real server: the
// operator's Kerberos ticket, the core's searches and save through the
// adapter, the server on SQLite and MariaDB. Run by samba-dc-run.
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "server/testsupport/RemoteServerFixture.h"
#include "synctool/core/ClassDefine.h"
#include "synctool/core/tests/SyncFakes.h"
#include "synctool/ldap/LdapDirectory.h"

namespace vl::sync {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

int RunWorker(TGlobalVar& gv, fake::RecordingSink& sink, void (TGlobalVar::*start)()) {
    sink.Clear();
    (gv.*start)();
    EXPECT_TRUE(sink.WaitFor(
        {MSG_ERROR, MSG_GROUP_SEARCH_FINISH, MSG_USER_SEARCH_FINISH, MSG_UPDATE_FINISH}, 120s));
    gv.ClearSearchThread();
    auto ids = sink.Ids();
    if (!ids.empty() && ids.back() == MSG_ERROR) {
        ADD_FAILURE() << sink.Texts(MSG_ERROR).at(0);
    }
    return ids.empty() ? 0 : ids.back();
}

class SambaSyncTest : public test::RemoteServerTest {
  protected:
    void SetUp() override {
        if (!std::getenv("VL_TEST_SAMBA_DIR")) {
            GTEST_SKIP() << "no domain controller: run through samba-dc-run (ctest does)";
        }
        RemoteServerTest::SetUp();
    }

    // Start-up checks, both searches and the save, with the default bind:
    // the ticket in KRB5CCNAME.
    void SyncOnce() {
        TDirectorySettings settings;
        settings.URI = "ldap://dc1.vellumark.test";
        auto conn = Connect();
        fake::RecordingSink sink;
        TGlobalVar gv({"VLSync"}, std::make_unique<TRemoteSyncServer>(conn.get()),
                      std::make_shared<TLdapDirectory>(settings), &sink);
        TInitWizardResult init = InitWizard(gv);
        ASSERT_TRUE(init.Ok) << (init.Boxes.empty() ? "" : init.Boxes[0]);
        EXPECT_EQ(init.Controllers, TStringList{"DC1"});
        gv.CompareSearchMode = gv.SearchMode;
        ASSERT_EQ(RunWorker(gv, sink, &TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
        ASSERT_EQ(RunWorker(gv, sink, &TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
        ASSERT_EQ(RunWorker(gv, sink, &TGlobalVar::StartUpdate), MSG_UPDATE_FINISH);
    }

    Strings Rows(const std::string& sql) {
        auto session = DM().Database().Acquire();
        soci::rowset<soci::row> rows = session->prepare << sql;
        Strings out;
        for (const soci::row& r : rows) {
            std::string line;
            for (size_t i = 0; i < r.size(); ++i) {
                line.append(i ? "|" : "").append(r.get<std::string>(i));
            }
            out.push_back(line);
        }
        return out;
    }
};

TEST_P(SambaSyncTest, FirstSyncThenASecondAddsNoRow) {
    ASSERT_NO_FATAL_FAILURE(SyncOnce());
    const std::string groups = "SELECT GroupName, DomainName FROM Groups ORDER BY GroupName";
    Strings first = Rows(groups);
    // The units (LocalUser left out), the domain's security groups (not the
    // built-in ones, not the distribution list), all of the domain VELLUMARK.
    for (const char* name : {"A", "A/B", "A/B/C", "Groups", "Staff", "OddGroup", "Odd",
                             "Domain Users", "Domain Admins"}) {
        EXPECT_NE(std::find(first.begin(), first.end(), std::string(name) + "|VELLUMARK"),
                  first.end())
            << name;
    }
    // ("Domain Controllers" is also a security group of the domain.)
    for (const char* name : {"LocalUser", "LocalUser/Inner", "Administrators", "MailList"}) {
        EXPECT_EQ(std::find(first.begin(), first.end(), std::string(name) + "|VELLUMARK"),
                  first.end())
            << name;
    }
    const std::string users = "SELECT UserName, UserFullName FROM Users ORDER BY UserName";
    Strings firstUsers = Rows(users);
    // 1200 staff, the test's eight accounts, Administrator, krbtgt...
    EXPECT_GE(firstUsers.size(), 1206u);
    auto named = [&](const std::string& name) {
        return std::count_if(firstUsers.begin(), firstUsers.end(),
                             [&](const std::string& row) { return row.starts_with(name + "|"); });
    };
    EXPECT_EQ(named("张三"), 1);
    EXPECT_EQ(named("s1200"), 1);
    // Erin's only unit is below LocalUser, but Domain Users holds her.
    EXPECT_EQ(named("erin"), 1);

    ASSERT_NO_FATAL_FAILURE(SyncOnce());
    EXPECT_EQ(Rows(groups), first);
    EXPECT_EQ(Rows(users).size(), firstUsers.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SambaSyncTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl::sync
