/*
 * Tests the local account source, which reads a group file and a passwd file. It covers how
 * members are parsed, the group and user searches run through TGlobalVar with events captured by a
 * recording sink, and the error path when either file cannot be read. Each fixture writes both
 * sample files into a temporary directory that is also VL_HOME, so the log file checked by the
 * error test lands under it.
 */
#include <gtest/gtest.h>

#include "common/tests/TestSupport.h"
#include "synctool/core/tests/SyncFakes.h"
#include "synctool/sources/LocalSource.h"

namespace vl::sync {
namespace {

using Strings = std::vector<std::string>;

// The sample holds the cases the parser must survive: a member listed twice, a CRLF ending, a "+"
// line, a line without fields, a non-numeric gid, an empty line, and two names that differ only in
// letter case.
const char* kGroupFile =
    "root:x:0:\n"
    "none:x:5:a\n"
    "None:x:6:\n"
    "staff:x:50:zhang,li,zhang\n"
    "财务:x:1001:王五\r\n"
    "empty:x:1002:\n"
    "+nisgroup:::\n"
    "broken line\n"
    "badgid:x:x1:zhang\n"
    "\n"
    "users:x:100:\n";
// The fourth field is the primary gid: li's 50 puts li in staff, zhang's 100 puts zhang in users,
// and odd's "abc" matches no group.
const char* kPasswdFile =
    "root:x:0:0:root:/root:/bin/bash\n"
    "zhang:x:1000:100:Zhang San:/home/zhang:/bin/bash\n"
    "li:x:1001:50::/home/li:/bin/sh\n"
    "王五:x:1002:1001::/home/ww:/bin/sh\n"
    "odd:x:1003:abc::/:/bin/false\n";

class LocalSourceTest : public ::testing::Test {
  protected:
    LocalSourceTest() {
        test::WriteFile(dir_ / "group", kGroupFile);
        test::WriteFile(dir_ / "passwd", kPasswdFile);
    }
    // Builds a fresh TGlobalVar for each call, so cases in one test share no lists; SCH_USERLOCAL
    // makes the searches read the given files.
    void Make(const std::string& groupFile, const std::string& passwdFile) {
        gv = std::make_unique<TGlobalVar>(Strings{"VLSync"}, nullptr, nullptr, &sink);
        gv->SearchMode = SCH_USERLOCAL;
        gv->LocalSource = std::make_shared<TLocalSource>(groupFile, passwdFile);
    }
    int Run(void (TGlobalVar::*start)()) {
        // Clearing the sink first makes Ids().back() the event that ended this search and not one
        // left by an earlier run.
        sink.Clear();
        (gv.get()->*start)();
        EXPECT_TRUE(sink.WaitFor({MSG_ERROR, MSG_GROUP_SEARCH_FINISH, MSG_USER_SEARCH_FINISH}));
        // The search thread is cleared before returning, so the next Make or the fixture's
        // teardown never races a running worker.
        gv->ClearSearchThread();
        return sink.Ids().back();
    }

    test::TempDir dir_;
    test::ScopedEnv homeEnv_{"VL_HOME", dir_.Path()};
    fake::RecordingSink sink;
    std::unique_ptr<TGlobalVar> gv;
};

TEST_F(LocalSourceTest, MembersAreTheListThenThePrimaryUsersOnce) {
    TLocalAccounts accounts = TLocalAccounts::Read(dir_ / "group", dir_ / "passwd");
    struct {
        const char* group;
        Strings members;
    } cases[] = {
        {"staff", {"zhang", "li"}},  // li also by primary group, zhang listed twice
        {"users", {"zhang"}},
        {"财务", {"王五"}},
        {"root", {"root"}},
        {"empty", {}},
        {"Staff", {}},  // local names keep their letter case
        {"badgid", {}},
    };
    for (const auto& c : cases) {
        // staff gives zhang once although he is listed twice, and li is not added again for gid
        // 50; users lists nobody but gets zhang by primary gid; badgid lists zhang yet yields
        // nothing, because its line is dropped for the non-numeric gid.
        EXPECT_EQ(accounts.MembersOf(c.group), c.members) << c.group;
    }
}

TEST_F(LocalSourceTest, SearchesListGroupsAndTheirMembers) {
    Make(dir_ / "group", dir_ / "passwd");
    ASSERT_EQ(Run(&TGlobalVar::StartGroupSearch), MSG_GROUP_SEARCH_FINISH);
    // The groups come in file order; none, None and the "+", broken, badgid and blank lines are
    // not among them.
    EXPECT_EQ(sink.Texts(MSG_GROUP_FIND), (Strings{"root", "staff", "财务", "empty", "users"}));
    for (const auto& g : gv->AllGroup.Items()) {
        EXPECT_EQ(g->GroupType(), GT_LOCAL);
        EXPECT_EQ(g->AdsPath(), "");
    }
    // Only staff and 财务 stay on the right; users only the server knows.
    for (const char* name : {"root", "empty", "users"}) {
        // Moving root, empty and users left and adding a server-side users group on the right
        // shows the user search takes members only from local groups on the right.
        gv->GroupIn.MoveObject(gv->GroupIn.GetIndex(name), gv->GroupNotIn);
    }
    gv->GroupIn.AddGroup(std::make_shared<TGroup>(0, "users", "", GT_GROUP, true, TP_DB));
    ASSERT_EQ(Run(&TGlobalVar::StartUserSearch), MSG_USER_SEARCH_FINISH);
    Strings users;
    for (const auto& u : gv->AllUser.Items()) {
        users.push_back(u->UserName() + "/" + u->FullName() + "/" + u->GroupName() + "/" +
                        std::to_string(u->GroupType()));
    }
    // Each entry is user/full name/group/group type; zhang's full name is his login name and not
    // the "Zhang San" field of the passwd line.
    EXPECT_EQ(users, (Strings{"王五/王五/财务/0", "zhang/zhang/staff/0", "li/li/staff/0"}));
}

TEST_F(LocalSourceTest, AnUnreadableFileFailsTheSearch) {
    struct {
        bool groupsMissing;
        bool userSearch;
        int eventId;
    } cases[] = {{true, false, 1010}, {false, true, 1016}};
    for (const auto& c : cases) {
        Make(c.groupsMissing ? dir_ / "nogroup" : dir_ / "group",
             c.userSearch ? dir_ / "nopasswd" : dir_ / "passwd");
        gv->GroupIn.AddGroup(std::make_shared<TGroup>(0, "staff", "", GT_LOCAL, true, TP_NEW));
        EXPECT_EQ(Run(c.userSearch ? &TGlobalVar::StartUserSearch : &TGlobalVar::StartGroupSearch),
                  MSG_ERROR);
        // Both the posted error text and the log line "[id] Error:cannot read" must carry the
        // reason.
        EXPECT_NE(sink.Texts(MSG_ERROR).at(0).find("cannot read"), std::string::npos);
        EXPECT_NE(
            test::ReadFile(dir_ / "Logs/Logs.txt")
                .find(std::string("[").append(std::to_string(c.eventId)) + "] Error:cannot read"),
            std::string::npos);
    }
}

}  // namespace
}  // namespace vl::sync
