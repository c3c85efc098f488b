/*
 * Drives the tool's save against a fake server that records each call with its arguments, and
 * checks which calls it makes, which events it posts and what it logs. Make builds a TGlobalVar
 * around the fake, filling its group and user lists from specs. Finish runs one save and waits for
 * its end event. Writes and Calls then turn the recorded calls into a comparable form. Make moves
 * serverOwned_ into the TGlobalVar, so after it `server` is the only handle to the fake. A test
 * that needs another server must set both fields before calling Make again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/tests/TestSupport.h"
#include "synctool/core/ClassDefine.h"
#include "synctool/core/tests/SyncFakes.h"

namespace vl::sync {
namespace {

using fake::FakeDirectory;
using fake::FakeServer;
using fake::RecordingSink;
using Strings = std::vector<std::string>;

// A group for Make to add, with the sign that decides whether the save inserts it, updates it or
// only reports it.
struct GroupSpec {
    const char* name;
    TSign sign;
};
// A user for Make to add; group is a group name, not a key, and the full name Make gives it is
// "Full " followed by the name.
struct UserSpec {
    const char* name;
    const char* group;
    TSign sign;
};

// The save's calls against a recording proxy of the server's sync class.
class SaveTest : public ::testing::Test {
  protected:
    // Replaces any earlier gv and takes over serverOwned_, so it needs a fresh FakeServer each
    // time; the case loop and the mark test assign one before every call.
    void Make(const std::vector<GroupSpec>& groups, const std::vector<UserSpec>& users) {
        // The check before the save and the first sync's mark have tests of their own.
        server->Unrecorded = {"sSelectUsers_Table", "open DSP_sSelectUsers", "sSetSyncUnfinished"};
        // The "/lang chs" arguments are what make the written rows carry "CHS" in
        // WritesTheValuesOfNewRows.
        gv = std::make_unique<TGlobalVar>(Strings{"VLSync", "/lang", "chs"},
                                          std::move(serverOwned_), dir, &sink);
        // Each group goes into both AllGroup and GroupIn as one shared object, so a sign the save
        // changes shows through either list.
        for (const auto& g : groups) {
            auto group = std::make_shared<TGroup>(0, g.name, "", GT_OU, true, g.sign);
            gv->AllGroup.AddGroup(group);
            gv->GroupIn.AddGroup(group);
        }
        // As for groups: one shared TUser in AllUser and UserIn.
        for (const auto& u : users) {
            auto user = std::make_shared<TUser>(u.name, std::string("Full ") + u.name, "", u.group,
                                                GT_OU, true, u.sign);
            gv->AllUser.AddUser(user);
            gv->UserIn.AddUser(user);
        }
    }
    // Runs the save to its end; answers its last event's id.
    int Finish() {
        // Both records are emptied so that Ids and Calls hold only this save;
        // ASecondFinishInsertsNothingTwice runs two saves on one gv and depends on this.
        sink.Clear();
        server->ClearCalls();
        // The test waits for either event that ends a save before it clears the thread, and the
        // last id shows which end was reached.
        gv->StartUpdate();
        EXPECT_TRUE(sink.WaitFor({MSG_ERROR, MSG_UPDATE_FINISH}));
        gv->ClearSearchThread();
        return sink.Ids().back();
    }
    // The calls but the listing of the server's groups at the start, each row
    // of a list as the call of its per-row method; with their arguments.
    std::vector<std::pair<std::string, json>> Writes() const {
        // Calls and Args are parallel records, so the same index pairs each call with its
        // arguments.
        std::vector<std::pair<std::string, json>> writes;
        auto args = server->Args();
        auto calls = server->Calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            // Only listings ("sSelect…") and provider opens are dropped; GetGroupID lookups stay,
            // which is why one case expects "GetGroupID(lab)".
            if (!calls[i].starts_with("sSelect") && !calls[i].starts_with("open ")) {
                writes.emplace_back(calls[i], args[i]);
            }
        }
        return writes;
    }
    // The calls of Writes, with the key of each group the save inserted shown as "#name".
    Strings Calls() const {
        // Maps each inserted group's generated key (its first argument) to "#" plus its name (its
        // second argument).
        std::map<std::string, std::string> names;
        Strings calls;
        for (const auto& [call, args] : Writes()) {
            if (call.starts_with("sInsertGroup_Table(")) {
                names[args[0]] = "#" + args[1].get<std::string>();
            }
            calls.push_back(call);
        }
        // Renaming runs after every call has been collected, so any call that carries the key is
        // rewritten, e.g. "sInsertUser_Table(u1,<32-character key>)" becomes
        // "sInsertUser_Table(u1,#G1)".
        for (auto& call : calls) {
            for (const auto& [id, name] : names) {
                ReplaceAllText(call, id, name);
            }
        }
        return calls;
    }
    // The log sits under home_ because homeEnv_ points VL_HOME there.
    std::string Log() const { return test::ReadFile(home_ / "Logs/Logs.txt"); }

    // Members are built in declaration order: the temporary directory exists before homeEnv_ names
    // it, and `server` is read from serverOwned_ after that is created.
    test::TempDir home_;
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path()};
    std::shared_ptr<FakeDirectory> dir = std::make_shared<FakeDirectory>();
    std::unique_ptr<FakeServer> serverOwned_ = std::make_unique<FakeServer>();
    FakeServer* server = serverOwned_.get();
    RecordingSink sink;
    std::unique_ptr<TGlobalVar> gv;
};

// Each case's events list ends with 2045 where the save runs to its end and with 2024 where it
// stops. The serverGroups keys are lower-case, yet users naming "Old" or "LAB" get OLD-ID or
// LAB-USER, so the save's lookup ignores case.
TEST_F(SaveTest, CallsAndMessagesOfASave) {
    struct Case {
        const char* name;
        std::vector<GroupSpec> groups;
        std::vector<UserSpec> users;
        std::map<std::string, std::string> serverGroups;  // name -> ID already there
        std::map<std::string, std::string> otherGroups;   // of another type than USER
        std::map<std::string, std::string> errors;        // call -> error text
        Strings calls;
        std::vector<int> events;
        Strings logged;  // "[id] Error:text" expected in the log
    } cases[] = {
        {"first sync",
         {{"G1", TP_NEW}, {"G2", TP_NEW}},
         {{"u1", "G1", TP_NEW}, {"u2", "G1", TP_NEW}, {"u3", "G1", TP_NEW}},
         {},
         {},
         {},
         {"sInsertGroup_Table(G1)", "sInsertGroup_Table(G2)", "sInsertUser_Table(u1,#G1)",
          "sInsertUser_Table(u2,#G1)", "sInsertUser_Table(u3,#G1)"},
         {2043, 2043, 2044, 2044, 2044, 2045},
         {}},
        {"a server-only group gets no call but its message",
         {{"Old", TP_DB}, {"Kept", TP_DBANDNEW}},
         {{"u1", "Old", TP_DIFFERENT}, {"u2", "Old", TP_DB}},
         {{"old", "OLD-ID"}},
         {},
         {},
         {"sUpdateGroup_Table(Kept)", "sUpdateUser_Table(u1,OLD-ID)"},
         {2043, 2043, 2044, 2044, 2045},
         {}},
        {"an error on the second group stops before the users",
         {{"G1", TP_NEW}, {"G2", TP_NEW}, {"G3", TP_NEW}},
         {{"u1", "G1", TP_NEW}},
         {},
         {},
         {{"sInsertGroup_Table(G2)", "duplicate key"}},
         {"sInsertGroup_Table(G1)", "sInsertGroup_Table(G2)"},
         {2043, 2024},
         {"[3004] Error:duplicate key"}},
        {"a unit and a group of one name are inserted once",
         {{"Sales", TP_NEW}, {"sales", TP_NEW}},
         {{"u1", "SALES", TP_NEW}},
         {},
         {},
         {},
         {"sInsertGroup_Table(Sales)", "sUpdateGroup_Table(sales)", "sInsertUser_Table(u1,#Sales)"},
         {2043, 2043, 2044, 2045},
         {}},
        {"a group of another type is none of the users'; a name of both types is looked up once",
         {{"Printers", TP_NEW}},
         {{"u1", "Printers", TP_NEW}, {"u2", "Lab", TP_NEW}, {"u3", "LAB", TP_DIFFERENT}},
         {{"lab", "LAB-USER"}},
         {{"Printers", "PRINTERS-PC"}, {"Lab", "LAB-PC"}},
         {},
         {"GetGroupID(lab)", "sInsertGroup_Table(Printers)", "sInsertUser_Table(u1,#Printers)",
          "sInsertUser_Table(u2,LAB-USER)", "sUpdateUser_Table(u3,LAB-USER)"},
         {2043, 2044, 2044, 2044, 2045},
         {}},
        {"a failed listing stops the save before it writes",
         {{"G1", TP_NEW}},
         {{"u1", "G1", TP_NEW}},
         {},
         {},
         {{"sSelectGroupID_Table()", "lost the table"}},
         {},
         {2024},
         {"[3002] Error:lost the table", "[3004] Error:lost the table"}},
        {"a failed lookup stops the save before it writes",
         {{"G1", TP_NEW}},
         {{"u1", "Lab", TP_NEW}},
         {{"lab", "LAB-USER"}},
         {{"Lab", "LAB-PC"}},
         {{"GetGroupID(lab)", "lost the table"}},
         {"GetGroupID(lab)"},
         {2024},
         {"[3002] Error:lost the table", "[3004] Error:lost the table"}},
        {"an existing user whose group is not on the server is left; new ones go in",
         {},
         {{"u1", "Gone", TP_DBANDNEW}, {"u2", "Gone", TP_NEW}, {"u3", "G1", TP_DIFFERENT}},
         {{"g1", "G1-ID"}},
         {},
         {},
         {"sInsertUser_Table(u2,)", "sUpdateUser_Table(u3,G1-ID)"},
         {2044, 2044, 2044, 2045},
         {"[3006] Error:User u1 not updated: group Gone is not on the server"}},
        {"an error text of a user write stops the save",
         {},
         {{"u1", "G1", TP_DBANDNEW}, {"u2", "G1", TP_NEW}},
         {{"g1", "G1-ID"}},
         {},
         {{"sUpdateUser_Table(u1,G1-ID)", "cannot write"}},
         {"sUpdateUser_Table(u1,G1-ID)"},
         {2024},
         {"[3005] Error:cannot write"}},
        {"a row refused in the middle of a list: the items before it get their messages",
         {},
         {{"u1", "G1", TP_NEW},
          {"u2", "Gone", TP_DIFFERENT},
          {"u3", "G1", TP_NEW},
          {"u4", "Gone", TP_DIFFERENT},
          {"u5", "G1", TP_NEW}},
         {{"g1", "G1-ID"}},
         {},
         {{"sInsertUser_Table(u3)", "too long"}},
         {"sInsertUser_Table(u1,G1-ID)", "sInsertUser_Table(u3,G1-ID)"},
         {2044, 2044, 2024},
         {"[3006] Error:User u2 not updated", "[3005] Error:too long"}},
    };
    // A failed case does not stop the others; SCOPED_TRACE tags each failure with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Make moved the previous fake into the previous gv, so each case needs a new one before
        // its errors and groups are set.
        serverOwned_ = std::make_unique<FakeServer>();
        server = serverOwned_.get();
        server->GroupIds = c.serverGroups;
        server->OtherGroups = c.otherGroups;
        server->Errors = c.errors;
        Make(c.groups, c.users);
        // Deleting the log lets a case with no expected lines require an empty log.
        std::remove((home_ / "Logs/Logs.txt").c_str());
        Finish();
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(sink.Ids(), c.events);
        for (const auto& line : c.logged) {
            EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
        }
        if (c.logged.empty()) {
            EXPECT_EQ(Log(), "");
        }
        // (u4 follows the refused row of the last case.)
        EXPECT_EQ(Log().find("u4"), std::string::npos) << "nothing after a refused row";
    }
}

// Lists of at most 1,000 rows and 8 MiB of text; every item gets its message.
TEST_F(SaveTest, SendsListsOfBoundedSize) {
    // The names are all built before any c_str() is taken; pushing into names after that could
    // reallocate the vector and move short strings, leaving earlier pointers dangling.
    std::vector<std::string> names;
    std::vector<UserSpec> users;
    for (int i = 0; i < 2500; ++i) {
        std::string name = "u";
        name += std::to_string(i);
        names.push_back(std::move(name));
    }
    for (const auto& name : names) {
        users.push_back({name.c_str(), "G1", TP_NEW});
    }
    // G2 is server-only, so the group list holds G1 alone; the 2500 users then split into lists of
    // 1000, 1000 and 500.
    Make({{"G1", TP_NEW}, {"G2", TP_DB}}, users);
    ASSERT_EQ(Finish(), MSG_UPDATE_FINISH);
    EXPECT_EQ(server->Lists(), (std::vector<size_t>{1, 1000, 1000, 500}));
    EXPECT_EQ(sink.Texts(MSG_UPDATE_USER).size(), 2500u);
    EXPECT_EQ(sink.Texts(MSG_UPDATE_USER).front(), "u0");
    EXPECT_EQ(sink.Texts(MSG_UPDATE_USER).back(), "u2499");

    // Three full names of 3 MiB: two fit in a list, the third starts the next.
    serverOwned_ = std::make_unique<FakeServer>();
    server = serverOwned_.get();
    // A column this wide, or the check before the save refuses the names.
    server->FullNameSize = 3 << 20;
    // Users are added by hand here because UserSpec has no full name; their group is empty.
    Make({}, {});
    for (const char* name : {"a", "b", "c"}) {
        auto user =
            std::make_shared<TUser>(name, std::string(3 << 20, 'x'), "", "", GT_OU, true, TP_NEW);
        gv->AllUser.AddUser(user);
        gv->UserIn.AddUser(user);
    }
    ASSERT_EQ(Finish(), MSG_UPDATE_FINISH);
    EXPECT_EQ(server->Lists(), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(sink.Texts(MSG_UPDATE_USER), (Strings{"a", "b", "c"}));
}

TEST_F(SaveTest, WritesTheValuesOfNewRows) {
    // The fixed clock makes every time stamp the save writes equal to stamp.
    test::FixedClock clock({2024, 3, 1, 8, 30, 0});
    Make({{"财务部", TP_NEW}}, {{"张三", "财务部", TP_NEW}, {"li", "财务部", TP_DBANDNEW}});
    ASSERT_EQ(Finish(), MSG_UPDATE_FINISH);
    auto writes = Writes();
    // Three writes: the insert of the new group, the insert of 张三 and the update of li, whose
    // TP_DBANDNEW sign means it is already on the server.
    ASSERT_EQ(writes.size(), 3u);
    std::vector<json> args;
    for (const auto& write : writes) {
        args.push_back(write.second);
    }
    const std::string stamp = "2024-03-01 08:30:00";
    json group = args[0];
    std::string groupID = group[0];
    // A generated key is 32 characters.
    EXPECT_EQ(groupID.size(), 32u);
    EXPECT_NE(group[11], group[0]);  // its own configuration ID
    // Both generated keys are blanked so the rest can be compared whole; the last "" in each
    // expected row is the error argument, left empty by the fake.
    group[0] = group[11] = "";
    EXPECT_EQ(group, json::parse(R"(["", "财务部", "USER", "", "CORP", ")" + stamp + R"(", ")" +
                                 stamp + R"(", 0, 0, 0, "N", "", ""])"));
    json user = args[1];
    EXPECT_EQ(user[1], groupID);
    user[0] = user[13] = "";
    EXPECT_EQ(user, json::parse(R"(["", ")" + groupID + R"(", "张三", "USER", "", ")" + stamp +
                                R"(", ")" + stamp + R"(", 0, 0, 0, 100, ")" + stamp +
                                R"(", "N", "", "Full 张三", "Y", "Y", "N", "CHS", ""])"));
    EXPECT_EQ(args[2], json::parse(R"([")" + groupID + R"(", "USER", ")" + stamp + R"(", ")" +
                                   stamp + R"(", "Full li", "CHS", "li", "USER", ""])"));
}

TEST_F(SaveTest, ASecondFinishInsertsNothingTwice) {
    // The error is set before Make, on the fixture's first FakeServer, which Make then hands to
    // gv.
    server->Errors["sInsertUser_Table(u2)"] = "disk full";
    Make({{"G1", TP_NEW}}, {{"u1", "G1", TP_NEW}, {"u2", "G1", TP_NEW}});
    ASSERT_EQ(Finish(), MSG_ERROR);
    EXPECT_EQ(Calls(), (Strings{"sInsertGroup_Table(G1)", "sInsertUser_Table(u1,#G1)",
                                "sInsertUser_Table(u2,#G1)"}));
    // The key is read now because the next Finish clears the recorded calls.
    std::string groupID = Writes()[0].second[0];

    server->Errors.clear();
    ASSERT_EQ(Finish(), MSG_UPDATE_FINISH);
    // On the same gv, G1 and u1 now count as saved, so they are updated under the first run's key
    // and only u2 is inserted.
    EXPECT_EQ(Calls(), (Strings{"sUpdateGroup_Table(G1)", "sUpdateUser_Table(u1," + groupID + ")",
                                "sInsertUser_Table(u2," + groupID + ")"}));
}

TEST_F(SaveTest, NamesTheServerWouldRefuseAreAllListedAndNothingIsSaved) {
    server->GroupNameSize = 10;
    server->UserNameSize = 8;
    server->FullNameSize = 12;
    // Names are counted in characters: 十个字符的名字很长了 is ten characters and fits under a limit of 10.
    // Server-only entries (TP_DB) are not checked, so "Old but too long" and "server-only" are not
    // listed. The three that are listed: "Much too long" at 13 > 10, "far-too-long" at 12 > 8, and
    // its full name "Full far-too-long" at 17 > 12.
    Make({{"Ok", TP_NEW},
          {"Much too long", TP_NEW},
          {"Old but too long", TP_DB},
          {"十个字符的名字很长了", TP_DBANDNEW}},  // ten characters fit
         {{"okay", "Ok", TP_NEW},
          {"far-too-long", "Ok", TP_DIFFERENT},
          {"server-only", "Ok", TP_DB}});
    // With nothing hidden, the recorded calls show that the refused check makes only the user
    // listing and its provider open: no write and no mark.
    server->Unrecorded.clear();
    ASSERT_EQ(Finish(), MSG_ERROR);
    EXPECT_EQ(server->Calls(), (Strings{"sSelectUsers_Table()", "open DSP_sSelectUsers"}));
    EXPECT_EQ(sink.Texts(MSG_ERROR).at(0),
              "3 names would be refused by the server; nothing was saved:\n"
              "group \"Much too long\": 13 characters, the server holds at most 10\n"
              "user \"far-too-long\": 12 characters, the server holds at most 8\n"
              "full name of user \"far-too-long\": 17 characters, the server holds at most 12");
    EXPECT_NE(Log().find("[3003] Error:3 names would be refused"), std::string::npos);
}

TEST_F(SaveTest, AFirstSyncIsMarkedUnfinishedUntilEverythingIsSaved) {
    struct {
        bool syncHasDone;
        const char* failing;  // a call that answers an error
        Strings marks;        // the mark's calls, in order
        bool unfinished;      // the mark the server keeps after the save
    } cases[] = {
        {false, nullptr, {"set true", "set false"}, false},
        {false, "sInsertUser_Table(u1)", {"set true"}, true},
        {false, "sInsertGroup_Table(G1)", {"set true"}, true},
        {true, nullptr, {}, false},
    };
    for (const auto& c : cases) {
        serverOwned_ = std::make_unique<FakeServer>();
        server = serverOwned_.get();
        Make({{"G1", TP_NEW}}, {{"u1", "G1", TP_NEW}});
        // Make hides mark calls by default; removing the name from the set after Make lets this
        // test record them.
        server->Unrecorded.erase("sSetSyncUnfinished");
        if (c.failing != nullptr) {
            server->Errors[c.failing] = "refused";
        }
        gv->SyncHasDone = c.syncHasDone;
        Finish();
        Strings marks;
        auto calls = server->Calls();
        auto args = server->Args();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].starts_with("sSetSyncUnfinished")) {
                marks.push_back(args[i][0].get<bool>() ? "set true" : "set false");
            }
        }
        EXPECT_EQ(marks, c.marks) << (c.failing ? c.failing : "");
        EXPECT_EQ(server->Unfinished, c.unfinished);
        // Make leaves the user listing and its open hidden, so when the save writes anything its
        // first recorded call must be the mark.
        EXPECT_TRUE(calls.empty() || calls[0].starts_with("sSetSyncUnfinished") ||
                    c.syncHasDone);  // marked before the first write
    }

    // The next run starts as a first sync while the mark is there.
    auto fresh = std::make_unique<FakeServer>();
    // The server already holds groups, yet the kept mark makes the next run a first sync.
    fresh->GroupCount = 3;
    fresh->Unfinished = true;
    TGlobalVar next({"VLSync"}, std::move(fresh), dir, &sink);
    EXPECT_TRUE(InitWizard(next).Ok);
    EXPECT_FALSE(next.SyncHasDone);
}

TEST_F(SaveTest, AUserTheServerHoldsIsUpdatedNotInsertedAgain) {
    // The server holds nogroup without a group (a first sync reads no user
    // list) and moved in a group of its own.
    server->ServerUsers = {{"NoGroup", "", ""}, {"moved", "", "Other"}, {"same", "", "G1"}};
    server->GroupIds = {{"g1", "G1-ID"}};
    Make({}, {{"nogroup", "G1", TP_NEW},
              {"moved", "G1", TP_NEW},
              {"same", "G1", TP_NEW},
              {"fresh", "G1", TP_NEW}});
    ASSERT_EQ(Finish(), MSG_UPDATE_FINISH);
    // G1's ID comes from the listing at the start of the save.
    EXPECT_EQ(Calls(),
              (Strings{"sUpdateUser_Table(nogroup,G1-ID)", "sUpdateUser_Table(moved,G1-ID)",
                       "sUpdateUser_Table(same,G1-ID)", "sInsertUser_Table(fresh,G1-ID)"}));
    std::map<std::string, TSign> signs;
    // Signs after the save: users whose server group differed end as TP_DIFFERENT, while one that
    // already matched and one just inserted end as TP_DBANDNEW.
    for (const auto& u : gv->UserIn.Items()) {
        signs[u->UserName()] = u->Sign();
    }
    EXPECT_EQ(signs, (std::map<std::string, TSign>{{"nogroup", TP_DIFFERENT},
                                                   {"moved", TP_DIFFERENT},
                                                   {"same", TP_DBANDNEW},
                                                   {"fresh", TP_DBANDNEW}}));
}

TEST_F(SaveTest, ComputerModesSaveNothing) {
    Make({{"G1", TP_NEW}}, {{"u1", "G1", TP_NEW}});
    // Each pass runs Finish again on the same gv; because Finish clears the calls first, an empty
    // list means that mode alone made no call.
    for (TSearchMode mode : {SCH_COMPUTERDOMAIN, SCH_COMPUTERWORKGROUP}) {
        gv->SearchMode = mode;
        EXPECT_EQ(Finish(), MSG_UPDATE_FINISH);
        EXPECT_EQ(server->Calls(), Strings{});
    }
}

}  // namespace
}  // namespace vl::sync
