/*
 * Drives TWizardController page by page against a FakeDirectory, a FakeServer, a RecordingSink and
 * a FakeView that records boxes, pop-up lines and the end of the program. Worker threads post
 * their events to the sink. Pump waits for a terminal event and then hands every collected event
 * to the controller on the test thread, the way a window's queue would. The tests check navigation
 * and button states, search statuses built from key-named texts, the rules for reusing or
 * repeating searches, error and save paths, sorting, row rendering, and the move functions that
 * TestMove checks against a row-by-row reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/Clock.h"
#include "common/tests/TestSupport.h"
#include "synctool/core/WizardController.h"
#include "synctool/core/tests/SyncFakes.h"

namespace vl::sync {
namespace {

using fake::FakeDirectory;
using fake::FakeServer;
using fake::RecordingSink;
using Strings = std::vector<std::string>;

// Records what the controller asks of a window.
class FakeView : public IWizardView {
  public:
    // Boxes and pop-up lines keep their order so tests can compare whole sequences.
    void ShowBox(TBoxKind kind, const std::string& text) override { boxes.push_back({kind, text}); }
    void AddPopupLine(const std::string& line) override { popup.push_back(line); }
    void EndProgram() override { ended = true; }
    // Answers prepareAnswer, so a test can refuse the file mapping.
    bool PrepareImportFile() override { return prepareAnswer; }

    std::vector<std::pair<TBoxKind, std::string>> boxes;
    Strings popup;
    bool ended = false;
    bool prepareAnswer = true;
};

// Each text is its own key, so a status reads "LoadingGroup" + the name.
TLanguage KeysAsTexts() {
    // Each key maps to its own name, so statuses read as key names with the event text appended,
    // such as "LoadingWorkGroupW".
    TLanguage lang;
    for (std::string_view key : LanguageKeys()) {
        lang.SetText(key, std::string(key));
    }
    return lang;
}

template <class C>
Strings Names(const C& container) {
    Strings names;
    for (const auto& item : container.Items()) {
        // Chosen at compile time: items that have UserName give user names, all others give group
        // names, in Items() order.
        if constexpr (requires { item->UserName(); }) {
            names.push_back(item->UserName());
        } else {
            names.push_back(item->GroupName());
        }
    }
    return names;
}

std::shared_ptr<TUser> User(const std::string& name, const std::string& group = "G",
                            bool selected = false, TSign sign = TP_NEW) {
    // The name is passed as both of the first two arguments, with an empty third and GT_OU.
    return std::make_shared<TUser>(name, name, "", group, GT_OU, selected, sign);
}
std::shared_ptr<TGroup> Group(const std::string& name, bool selected = false, TSign sign = TP_NEW) {
    // Groups are built with id 0 and GT_GROUP.
    return std::make_shared<TGroup>(0, name, "", GT_GROUP, selected, sign);
}

class WizardTest : public ::testing::Test {
  protected:
    WizardTest() {
        // Two units go under the naming context, with two users in Sales and one in IT. The group
        // search therefore finds Sales then IT, and the IT users are the one user there.
        const std::string nc = dir->NamingContext;
        std::string sales = dir->AddUnit(nc, "Sales");
        std::string it = dir->AddUnit(nc, "IT");
        dir->Users[sales] = {{"zhang", "张三", "CN=zhang," + sales},
                             {"li", "李四", "CN=li," + sales}};
        dir->Users[it] = {{"admin", "Admin", "CN=admin," + it}};
        // The save's check and mark have their tests in SaveTest.
        server->Unrecorded = {"sSelectUsers_Table", "open DSP_sSelectUsers", "sSetSyncUnfinished"};
        // serverOwned_ is declared before server, so server already holds the raw pointer when the
        // move empties serverOwned_. After this line, server is the test's only handle to the
        // server.
        gv = std::make_unique<TGlobalVar>(Strings{"VLSync"}, std::move(serverOwned_), dir, &sink);
        wizard = std::make_unique<TWizardController>(*gv, lang, view);
    }
    // The controller goes first, before gv and the sink, view and directory it was built with.
    ~WizardTest() override { wizard.reset(); }

    // Hands the worker's events to the controller once its last one came.
    void Pump() {
        // Any of the four final ids ends the wait. The events are then copied, the sink is
        // cleared, and each event is handled in posting order. A failed ASSERT here returns only
        // from Pump.
        ASSERT_TRUE(sink.WaitFor(
            {MSG_ERROR, MSG_GROUP_SEARCH_FINISH, MSG_USER_SEARCH_FINISH, MSG_UPDATE_FINISH}));
        auto events = sink.Events();
        sink.Clear();
        for (const auto& e : events) {
            wizard->HandleEvent(e);
        }
    }
    // Start page to the group page, and on to the user page.
    void ToGroups() {
        wizard->Next();
        Pump();
        ASSERT_EQ(wizard->ActivePage(), PG_GROUP);
    }
    void ToUsers() {
        ToGroups();
        wizard->Next();
        Pump();
        ASSERT_EQ(wizard->ActivePage(), PG_USER);
    }
    // True only when all three navigation buttons equal enabled.
    bool AllNavigation(bool enabled) const {
        return wizard->ExitSkipEnabled() == enabled && wizard->PreEnabled() == enabled &&
               wizard->NextFinishEnabled() == enabled;
    }

    test::TempDir home_;
    // Declared after home_, so the directory exists before VL_HOME points at it, and both come
    // before gv is built.
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path()};
    std::shared_ptr<FakeDirectory> dir = std::make_shared<FakeDirectory>();
    std::unique_ptr<FakeServer> serverOwned_ = std::make_unique<FakeServer>();
    FakeServer* server = serverOwned_.get();
    RecordingSink sink;
    TLanguage lang = KeysAsTexts();
    FakeView view;
    std::unique_ptr<TGlobalVar> gv;
    std::unique_ptr<TWizardController> wizard;
};

TEST_F(WizardTest, EachPageShowsItsButtonsCaptionsAndStepName) {
    struct Step {
        const char* action;
        bool search;  // Next starts a search
        int page;
        const char* stepName;
        const char* exitSkip;
        const char* nextFinish;
        bool skip;
        bool pre;
    };
    // Only the first Next into the group page and into the user page starts a search. The later
    // Next from start back to the group page reuses the earlier lists, and Skip jumps from groups
    // straight to the finish page.
    const Step steps[] = {
        {"", false, PG_START, "AuthTitle", "Exit", "Next", false, false},
        {"next", true, PG_GROUP, "SelGroups", "Skip", "Next", true, true},
        {"next", true, PG_USER, "SelUsers", "Skip", "Next", true, true},
        {"next", false, PG_FINISH, "SyncTitle", "Exit", "Finish", false, true},
        {"back", false, PG_USER, "SelUsers", "Skip", "Next", true, true},
        {"back", false, PG_GROUP, "SelGroups", "Skip", "Next", true, true},
        {"back", false, PG_START, "AuthTitle", "Exit", "Next", false, false},
        {"next", false, PG_GROUP, "SelGroups", "Skip", "Next", true, true},
        {"skip", false, PG_FINISH, "SyncTitle", "Exit", "Finish", false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.action) + " to page " + std::to_string(s.page));
        std::string a = s.action;
        if (a == "next") {
            wizard->Next();
            EXPECT_EQ(gv->HasSearchThread(), s.search);
            if (s.search) {
                // While the search runs only the close image is left.
                EXPECT_TRUE(AllNavigation(false));
                EXPECT_TRUE(wizard->Busy());
                // While the search runs, the right list shows no rows and the move buttons are
                // off.
                EXPECT_EQ(wizard->RowCount(s.page == PG_GROUP ? LK_GROUP : LK_USER, true), 0);
                EXPECT_FALSE(wizard->MoveButtonsEnabled(s.page == PG_GROUP ? LK_GROUP : LK_USER));
                Pump();
                EXPECT_FALSE(wizard->Busy());
            }
        } else if (a == "back") {
            wizard->Back();
        } else if (a == "skip") {
            wizard->ExitSkip();
        }
        EXPECT_EQ(wizard->ActivePage(), s.page);
        EXPECT_EQ(wizard->StepNameKey(), s.stepName);
        EXPECT_EQ(wizard->ExitSkipKey(), s.exitSkip);
        EXPECT_EQ(wizard->NextFinishKey(), s.nextFinish);
        EXPECT_EQ(wizard->FSkip(), s.skip);
        EXPECT_EQ(wizard->PreEnabled(), s.pre);
        EXPECT_TRUE(wizard->ExitSkipEnabled());
        EXPECT_TRUE(wizard->NextFinishEnabled());
    }
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_FALSE(view.ended);
    // Three Backs lead from the finish page to the start page, where ExitSkip means Exit.
    for (int i = 0; i < 3; ++i) {
        wizard->Back();
    }
    wizard->ExitSkip();  // Exit on the start page ends the program
    EXPECT_TRUE(view.ended);
}

TEST_F(WizardTest, SearchStatusFollowsTheWorkersEvents) {
    wizard->Next();
    EXPECT_EQ(wizard->Status(LK_GROUP), "LoadingGroupPrepare");
    Pump();
    EXPECT_EQ(wizard->Status(LK_GROUP), "LoadingGroupComplete");
    // After the finish event, the shown row counts match the containers.
    EXPECT_EQ(wizard->RowCount(LK_GROUP, true), gv->GroupIn.GetCount());
    EXPECT_EQ(wizard->RowCount(LK_GROUP, false), gv->GroupNotIn.GetCount());
    // Both found units start on the right, in search order.
    EXPECT_EQ(Names(gv->GroupIn), (Strings{"Sales", "IT"}));
    EXPECT_FALSE(gv->HasSearchThread());

    // Events handled directly: find events append their text, and unite events append text and
    // "%". Text containing markup goes into the status unchanged.
    struct {
        TSyncEvent event;
        TListKind kind;
        const char* status;
    } cases[] = {
        {{MSG_GROUP_FIND, "<img src=x>"}, LK_GROUP, "LoadingGroup<img src=x>"},
        {{MSG_GROUP_SEARCH_OVER, ""}, LK_GROUP, "MovingDefaultGroup"},
        {{MSG_GROUP_MOVE, ""}, LK_GROUP, "MovingDefaultGroup"},
        {{MSG_GROUP_MOVE_OVER, ""}, LK_GROUP, "Uniting"},
        {{MSG_GROUP_UNITE, "42"}, LK_GROUP, "Uniting42%"},
        {{MSG_USER_FIND, "李四"}, LK_USER, "LoadingUser李四"},
        {{MSG_USER_SEARCH_OVER, ""}, LK_USER, "Uniting"},
        {{MSG_USER_UNITE, "7"}, LK_USER, "Uniting7%"},
        {{MSG_WORKGROUP_FIND, "W"}, LK_WORKGROUP, "LoadingWorkGroupW"},
        {{MSG_COMPUTER_UNITE, "1"}, LK_COMPUTER, "Uniting1%"},
    };
    for (const auto& c : cases) {
        wizard->HandleEvent(c.event);
        EXPECT_EQ(wizard->Status(c.kind), c.status) << c.event.Id;
    }
}

TEST_F(WizardTest, SameUniteChoiceKeepsTheListsTheOtherSearchesAgain) {
    ToGroups();
    // An empty selection moves nothing.
    wizard->Move(LK_GROUP, MB_LEFT_TO_RIGHT, {});  // nothing selected: no change
    // Row 0 is Sales, so the left list then holds only Sales.
    wizard->Move(LK_GROUP, MB_RIGHT_TO_LEFT, {0});
    Strings left = Names(gv->GroupNotIn);
    ASSERT_EQ(left, Strings{"Sales"});
    wizard->Back();
    // The unite choice is unchanged, so Next keeps both group lists and starts no thread.
    wizard->Next();
    EXPECT_EQ(wizard->ActivePage(), PG_GROUP);
    EXPECT_FALSE(gv->HasSearchThread());
    EXPECT_EQ(Names(gv->GroupNotIn), left);
    EXPECT_EQ(wizard->RowCount(LK_GROUP, false), 1);

    wizard->Back();
    // A different choice makes Next clear the lists (0 rows before Pump) and search again. The new
    // split puts both units back on the right.
    wizard->Start().UniteByDomain = false;
    wizard->Next();
    EXPECT_EQ(wizard->RowCount(LK_GROUP, false), 0);
    Pump();
    EXPECT_EQ(gv->UniteBy, UT_DATABASE);
    EXPECT_EQ(gv->GroupNotIn.GetCount(), 0);
    EXPECT_EQ(gv->GroupIn.GetCount(), 2);
}

TEST_F(WizardTest, AGroupMoveMakesNextSearchUsersAgain) {
    ToUsers();
    // Step 2 means the user search has run. User moves keep it, but a group move sets it back to
    // 1, so the next Next searches users again.
    EXPECT_EQ(wizard->FStep(), 2);
    wizard->Move(LK_USER, MB_ALL_TO_LEFT, {});
    EXPECT_EQ(wizard->FStep(), 2);  // user moves leave the step
    wizard->Back();
    wizard->Next();  // no group move: the earlier user lists
    EXPECT_FALSE(gv->HasSearchThread());
    EXPECT_EQ(wizard->ActivePage(), PG_USER);
    EXPECT_EQ(gv->UserIn.GetCount(), 0);

    wizard->Back();
    wizard->Move(LK_GROUP, MB_RIGHT_TO_LEFT, {1});  // IT out
    EXPECT_EQ(wizard->FStep(), 1);
    wizard->Next();
    EXPECT_EQ(wizard->Status(LK_USER), "LoadingUserPrepare");
    Pump();
    // With IT out, only the Sales users are found.
    EXPECT_EQ(Names(gv->AllUser), (Strings{"zhang", "li"}));
    EXPECT_EQ(wizard->RowCount(LK_USER, true), 2);
}

TEST_F(WizardTest, AnErrorReEnablesAndNoUserSearchRunsUntilTheNextGroupSearch) {
    // A fixed clock makes the pop-up's time prefix predictable; it is reset after Pump.
    SetClockSource([] { return LocalDateTime{2026, 3, 4, 5, 6, 7}; });
    ToGroups();
    wizard->Next();  // the user search starts
    Pump();
    wizard->Back();
    wizard->Move(LK_GROUP, MB_RIGHT_TO_LEFT, {0});
    // Set before the search starts: its worker reads it.
    dir->Failing.insert("Users:OU=IT,DC=corp,DC=example");
    wizard->Next();
    // The worker has either not finished or has already posted, so Pump has something to wait for.
    ASSERT_TRUE(gv->HasSearchThread() || !sink.Events().empty());
    Pump();  // the user search failed after the groups had changed
    SetClockSource({});
    EXPECT_EQ(view.popup,
              Strings{"[2026-03-04 05:06:07] cannot search Users:OU=IT,DC=corp,DC=example"});
    // After the error all buttons and lists are enabled again, and CompareSearchMode returns to
    // SCH_INIT.
    EXPECT_TRUE(AllNavigation(true));
    for (int k = 0; k < LIST_KINDS; ++k) {
        EXPECT_TRUE(wizard->MoveButtonsEnabled(TListKind(k)));
        EXPECT_TRUE(wizard->ListsEnabled(TListKind(k)));
    }
    EXPECT_EQ(gv->CompareSearchMode, SCH_INIT);
    EXPECT_FALSE(gv->HasSearchThread());
    EXPECT_EQ(wizard->ActivePage(), PG_USER);  // the page stays

    wizard->Back();
    // A group move after the failure does not restart the user search: Next stays on the user page
    // with no thread and no events.
    wizard->Move(LK_GROUP, MB_ALL_TO_RIGHT, {});
    wizard->Next();
    EXPECT_EQ(wizard->ActivePage(), PG_USER);
    EXPECT_FALSE(gv->HasSearchThread());
    EXPECT_TRUE(sink.Events().empty());

    wizard->Back();
    wizard->Back();
    // Going back to the start page and forward again runs a new group search. Once Failing is
    // cleared, the user search that follows completes.
    wizard->Next();  // a new group search, then users again
    Pump();
    dir->Failing.clear();
    wizard->Next();
    Pump();
    EXPECT_EQ(wizard->Status(LK_USER), "LoadingUserComplete");
}

TEST_F(WizardTest, AFailedSearchSaysSoAndSkippedUsersAreListed) {
    struct {
        const char* failing;
        bool users;
    } cases[] = {{"Units:DC=corp,DC=example", false}, {"Users:OU=IT,DC=corp,DC=example", true}};
    for (const auto& c : cases) {
        dir->Failing = {c.failing};
        if (c.users) {
            dir->Failing.clear();
            ToGroups();
            dir->Failing = {c.failing};
            wizard->Next();
        } else {
            wizard->Next();
        }
        Pump();
        TListKind kind = c.users ? LK_USER : LK_GROUP;
        EXPECT_EQ(wizard->Status(kind), "SearchFailed") << c.failing;  // no more "searching"
        // The Backs return to the start page so the next case starts fresh.
        wizard->Back();
        if (c.users) {
            wizard->Back();
        }
    }
    // A source's skipped users: one line in the pop-up; nothing else changes.
    SetClockSource([] { return LocalDateTime{2026, 3, 4, 5, 6, 7}; });
    // A skipped-users event adds one pop-up line, made of the time, the SkippedNoGroup key and the
    // event text.
    wizard->HandleEvent({MSG_SKIPPED, "nogroup, other"});
    SetClockSource({});
    EXPECT_EQ(view.popup.back(), "[2026-03-04 05:06:07] SkippedNoGroupnogroup, other");
}

TEST_F(WizardTest, NextWithAnEmptyRightListWarnsAndStays) {
    ToGroups();
    // An empty right list makes Next warn with HaveNoItem and stay. MB_RESET restores the search's
    // split so Next can go on.
    wizard->Move(LK_GROUP, MB_ALL_TO_LEFT, {});
    wizard->Next();
    EXPECT_EQ(wizard->ActivePage(), PG_GROUP);
    wizard->Move(LK_GROUP, MB_RESET, {});
    wizard->Next();
    Pump();
    wizard->Move(LK_USER, MB_ALL_TO_LEFT, {});
    wizard->Next();
    EXPECT_EQ(wizard->ActivePage(), PG_USER);
    using Box = std::pair<TBoxKind, std::string>;
    EXPECT_EQ(view.boxes,
              (std::vector<Box>{{BOX_WARNING, "HaveNoItem"}, {BOX_WARNING, "HaveNoItem"}}));
}

TEST_F(WizardTest, SkipSavesTheRightListsAsTheyStand) {
    ToGroups();
    // Row 1 is IT. Skip goes to the finish page without a user search, so the save has one group
    // and no users, which is why the progress maximum is 1.
    wizard->Move(LK_GROUP, MB_RIGHT_TO_LEFT, {1});  // IT stays out
    wizard->ExitSkip();
    ASSERT_EQ(wizard->ActivePage(), PG_FINISH);
    EXPECT_FALSE(wizard->DBStatusVisible());
    wizard->Next();  // Finish
    EXPECT_TRUE(AllNavigation(false));
    EXPECT_TRUE(wizard->DBStatusVisible());
    EXPECT_EQ(wizard->ProgressMax(), 1);  // one group, no user
    Pump();
    // The save lists the server's group IDs and groups before inserting the one group that is new.
    EXPECT_EQ(server->Calls(),
              (Strings{"sSelectGroupID_Table()", "open DSP_sSelectGroupID", "sSelectGroups_Table()",
                       "open DSP_sSelectGroups", "sInsertGroup_Table(Sales)"}));
    EXPECT_EQ(wizard->DBStatus(), "SavingGroupSales");
    EXPECT_EQ(wizard->ProgressPosition(), 1);
    using Box = std::pair<TBoxKind, std::string>;
    EXPECT_EQ(view.boxes, (std::vector<Box>{{BOX_INFORMATION, "SyncSuccess"}}));
    EXPECT_TRUE(view.ended);
}

TEST_F(WizardTest, AFailedSaveGivesTheButtonsBackAndZeroProgress) {
    ToUsers();
    wizard->Next();
    // The error is keyed by the exact recorded call and is set before Finish starts the save.
    server->Errors["sInsertGroup_Table(IT)"] = "disk full";
    wizard->Next();
    Pump();
    EXPECT_TRUE(AllNavigation(true));
    // A failed save gives the buttons back, sets the progress to 0, adds one pop-up line ending in
    // the error text, and does not end the program.
    EXPECT_EQ(wizard->ProgressPosition(), 0);
    ASSERT_EQ(view.popup.size(), 1u);
    EXPECT_NE(view.popup[0].find("] disk full"), std::string::npos) << view.popup[0];
    EXPECT_FALSE(view.ended);
}

TEST_F(WizardTest, RightsProgressShowsAPercentOnlyWithAGroupCount) {
    struct {
        int groupCount;
        int events;
        const char* text;
    } cases[] = {{0, 1, "SavingRightInfo"},
                 {0, 2, "SavingRightInfo"},
                 {3, 1, "SavingRightInfo33"},
                 {3, 2, "SavingRightInfo67"},
                 {8, 1, "SavingRightInfo12"}};
    for (const auto& c : cases) {
        // A new controller for each case starts the event counter at 0.
        TWizardController w(*gv, lang, view);
        gv->GroupCount = c.groupCount;
        for (int i = 0; i < c.events; ++i) {
            w.HandleEvent({MSG_UPDATE_RIGHT_INFO, ""});
        }
        std::string expected = std::string(c.text) + (c.groupCount > 0 ? "%" : "");
        EXPECT_EQ(w.DBStatus(), expected) << c.groupCount << "/" << c.events;
        EXPECT_EQ(w.FUpdateRightInfoStatus(), c.events);
    }
}

TEST_F(WizardTest, HeaderClicksReverseTheListsSortWithItsMark) {
    for (const char* name : {"b", "C", "a"}) {
        gv->UserNotIn.AddUser(User(name, std::string("g") + name));
    }
    // The list starts descending, C, b, a, with the DESC mark on column 0.
    gv->UserNotIn.SortDESCByName("UserName");
    struct {
        int column;
        Strings order;
        std::array<int, 3> images;
    } clicks[] = {
        {0, {"a", "b", "C"}, {IMG_SORT_ASC, IMG_NONE, IMG_NONE}},
        {2, {"C", "b", "a"}, {IMG_NONE, IMG_NONE, IMG_SORT_DESC}},  // any column reverses
        {1, {"a", "b", "C"}, {IMG_NONE, IMG_SORT_ASC, IMG_NONE}},
    };
    EXPECT_EQ(wizard->HeaderImage(LK_USER, false, 0), IMG_SORT_DESC);
    for (const auto& c : clicks) {
        unsigned generation = wizard->ListGeneration(LK_USER);
        wizard->SortColumn(LK_USER, false, c.column);
        EXPECT_EQ(Names(gv->UserNotIn), c.order) << c.column;
        for (int col = 0; col < 3; ++col) {
            EXPECT_EQ(wizard->HeaderImage(LK_USER, false, col), c.images[size_t(col)]) << col;
        }
        // Each sort changes the list's generation so the view redraws it.
        EXPECT_NE(wizard->ListGeneration(LK_USER), generation);
    }
    EXPECT_EQ(wizard->HeaderImage(LK_USER, true, 0), IMG_SORT_DESC);  // the other list's own

    gv->GroupIn.AddGroup(Group("x"));
    gv->GroupIn.AddGroup(Group("y"));
    // Column 1 does not exist for groups, so the click changes nothing and the mark stays. Column
    // 0 then reverses to ascending.
    wizard->SortColumn(LK_GROUP, true, 1);  // groups have one column
    EXPECT_EQ(wizard->HeaderImage(LK_GROUP, true, 0), IMG_SORT_DESC);
    wizard->SortColumn(LK_GROUP, true, 0);
    EXPECT_EQ(Names(gv->GroupIn), (Strings{"x", "y"}));
    EXPECT_EQ(wizard->HeaderImage(LK_GROUP, true, 0), IMG_SORT_ASC);
}

TEST_F(WizardTest, RowsShowTheirSignAndCellsAsTyped) {
    gv->UserIn.AddUser(User("<b>x</b>", "组", true, TP_NEW));
    gv->UserIn.AddUser(User("b", "G", true, TP_DIFFERENT));
    gv->UserIn.AddUser(User("c", "G", true, TP_DB));
    gv->UserIn.AddUser(User("d", "G", true, TP_DBANDNEW));
    gv->GroupNotIn.AddGroup(Group("n", false, TP_NEW));
    gv->GroupNotIn.AddGroup(Group("m", false, TP_DBANDNEW));
    // TP_NEW and TP_DIFFERENT show the new image, and TP_DB and TP_DBANDNEW show the database
    // image.
    EXPECT_EQ(wizard->RowImage(LK_USER, true, 0), IMG_USER_NEW);
    EXPECT_EQ(wizard->RowImage(LK_USER, true, 1), IMG_USER_NEW);
    EXPECT_EQ(wizard->RowImage(LK_USER, true, 2), IMG_USER_DB);
    EXPECT_EQ(wizard->RowImage(LK_USER, true, 3), IMG_USER_DB);
    EXPECT_EQ(wizard->RowImage(LK_GROUP, false, 0), IMG_GROUP_NEW);
    EXPECT_EQ(wizard->RowImage(LK_GROUP, false, 1), IMG_GROUP_DB);
    // A row past the end gives IMG_NONE and empty text, and cell text comes back as stored, markup
    // included.
    EXPECT_EQ(wizard->RowImage(LK_GROUP, false, 9), IMG_NONE);
    EXPECT_EQ(wizard->CellText(LK_USER, true, 0, 0), "<b>x</b>");
    EXPECT_EQ(wizard->CellText(LK_USER, true, 0, 2), "组");
    EXPECT_EQ(wizard->CellText(LK_USER, true, 7, 0), "");
}

TEST_F(WizardTest, TheServersTemporaryGroupShowsByItsDisplayName) {
    const std::string temp = "[UserTempGroupName]";
    gv->GroupIn.AddGroup(Group(temp, true, TP_DB));
    gv->UserIn.AddUser(User("zhang", temp, true, TP_DB));
    gv->UserIn.AddUser(User(temp, "G", true, TP_NEW));
    // The bracketed name shows as its display text in a group cell and in a user's group column
    // (column 2).
    EXPECT_EQ(wizard->CellText(LK_GROUP, true, 0, 0), "用户临时组");
    EXPECT_EQ(wizard->CellText(LK_USER, true, 0, 2), "用户临时组");
    // Only group names map; what is kept (and saved) is the stored name.
    EXPECT_EQ(wizard->CellText(LK_USER, true, 1, 0), temp);
    EXPECT_EQ(gv->GroupIn.GetItem(0)->GroupName(), temp);
    EXPECT_EQ(gv->UserIn.GetItem(0)->GroupName(), temp);
}

// ---- moving entries ----

TEST(MoveTest, OneRowSendsTheSameNameBackFirst) {
    TUserContainer left, right;
    left.AddUser(User("x"));
    left.AddUser(User("Alice", "G2"));
    right.AddUser(User("bob"));
    right.AddUser(User("ALICE", "G1"));
    // Moving Alice right first sends the right list's ALICE, the same name in another letter case,
    // back to the end of the left list. Alice then goes to the end of the right list.
    MoveUserIn(1, left, right);
    EXPECT_EQ(Names(left), (Strings{"x", "ALICE"}));
    EXPECT_EQ(Names(right), (Strings{"bob", "Alice"}));
    MoveUserOut(0, left, right);  // back never compares names
    EXPECT_EQ(Names(left), (Strings{"x", "ALICE", "bob"}));
    // A row past the end throws out_of_range.
    EXPECT_THROW(MoveUserIn(5, left, right), std::out_of_range);
}

TEST_F(WizardTest, AllToRightOfABAKeepsBAndTheFirstA) {
    auto a1 = Group("A"), b = Group("B"), a2 = Group("a");
    for (auto& g : {a1, b, a2}) {
        gv->GroupNotIn.AddGroup(g);
    }
    // No rows are shown before the finish event, so moving all moves nothing.
    wizard->Move(LK_GROUP, MB_ALL_TO_RIGHT, {});  // no rows shown: nothing moves
    EXPECT_EQ(gv->GroupIn.GetCount(), 0);
    wizard->HandleEvent({MSG_GROUP_SEARCH_FINISH, ""});  // the list shows its rows
    wizard->Move(LK_GROUP, MB_ALL_TO_RIGHT, {});
    // The rows move from last to first: a goes right, then B, then A sends a back because the
    // names match ignoring case. That leaves B, A on the right and a on the left.
    EXPECT_EQ(gv->GroupIn.Items(), (std::vector<std::shared_ptr<TGroup>>{b, a1}));
    EXPECT_EQ(gv->GroupNotIn.Items(), (std::vector<std::shared_ptr<TGroup>>{a2}));
    EXPECT_EQ(wizard->RowCount(LK_GROUP, true), 2);
    EXPECT_EQ(wizard->RowCount(LK_GROUP, false), 1);
}

TEST_F(WizardTest, ResetRestoresTheSearchsSplitSortedDescending) {
    ToGroups();
    for (const char* name : {"Zeta", "alpha", "Mid"}) {
        bool selected = name[0] != 'M';
        auto g = Group(name, selected);
        // AllGroup holds the search's result, and the selected flag decides each group's side.
        gv->AllGroup.AddGroup(g);
        (selected ? gv->GroupIn : gv->GroupNotIn).AddGroup(g);
    }
    wizard->HandleEvent({MSG_GROUP_SEARCH_FINISH, ""});
    wizard->Move(LK_GROUP, MB_ALL_TO_LEFT, {});
    wizard->SortColumn(LK_GROUP, false, 0);
    wizard->Move(LK_GROUP, MB_LEFT_TO_RIGHT, {0, 2});
    wizard->Move(LK_GROUP, MB_RESET, {});
    // Reset rebuilds both lists from AllGroup and sorts them descending ignoring case, so Zeta,
    // Sales, IT, alpha, and the step drops to 1 as after any group move.
    EXPECT_EQ(Names(gv->GroupIn), (Strings{"Zeta", "Sales", "IT", "alpha"}));
    EXPECT_EQ(Names(gv->GroupNotIn), (Strings{"Mid"}));
    EXPECT_EQ(gv->GroupNotIn.SortType(), SO_DESC);
    EXPECT_EQ(wizard->RowCount(LK_GROUP, true), 4);
    EXPECT_EQ(wizard->FStep(), 1);
}

// The batch moves give what moving the rows one by one, from the last to
// the first, gives.
TEST(MoveTest, ManyRowsAtOnceEqualRowByRow) {
    // The fixed seed makes every round repeatable, and the names repeat in other letter cases so
    // the same-name rule is exercised.
    std::mt19937 rng(18);
    const Strings names{"a", "A", "b", "c", "B", "d"};
    for (int round = 0; round < 200; ++round) {
        TUserContainer l1, r1, l2, r2;
        auto fill = [&](TUserContainer& a, TUserContainer& b, int n, int m) {
            // The first n users go to one side and the remaining m to the other; each gets a
            // distinct group name.
            for (int i = 0; i < n + m; ++i) {
                auto u = User(names[rng() % names.size()], "g" + std::to_string(i));
                (i < n ? a : b).AddUser(u);
            }
        };
        int n = int(rng() % 8), m = int(rng() % 5);
        fill(l1, r1, n, m);
        for (const auto& u : l1.Items()) {
            // The copies share the same pointers, so Items() equality checks identity and order.
            l2.AddUser(u);
        }
        for (const auto& u : r1.Items()) {
            r2.AddUser(u);
        }
        std::vector<int> rows;
        bool in = rng() % 2 == 0;
        int count = in ? n : m;
        for (int i = 0; i < count; ++i) {
            if (rng() % 2 == 0) {
                rows.push_back(i);
            }
        }
        // The batch gets its rows in random order, while the reference sorts them descending and
        // moves one at a time.
        std::shuffle(rows.begin(), rows.end(), rng);
        if (in) {
            MoveRowsIn(rows, l1, r1);
        } else {
            MoveRowsOut(rows, l1, r1);
        }
        std::sort(rows.rbegin(), rows.rend());
        for (int row : rows) {
            in ? MoveUserIn(row, l2, r2) : MoveUserOut(row, l2, r2);
        }
        ASSERT_EQ(l1.Items(), l2.Items()) << round;
        ASSERT_EQ(r1.Items(), r2.Items()) << round;
        // The name index still answers the first match after the rewrite.
        for (const auto& name : names) {
            ASSERT_EQ(r1.GetIndex(name), r2.GetIndex(name));
        }
    }
}

TEST_F(WizardTest, CloseDuringASearchStopsAndJoinsTheWorker) {
    for (int i = 0; i < 200; ++i) {
        // The many units and the 2 ms delay on every directory call keep the worker searching
        // while Close runs.
        dir->AddUnit(dir->NamingContext, std::string("U").append(std::to_string(i)));
    }
    dir->OnCall = [](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    wizard->Next();
    auto start = std::chrono::steady_clock::now();
    wizard->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(view.ended);
    EXPECT_FALSE(gv->HasSearchThread());
    auto ids = sink.Ids();
    // Close stops the worker before it can post the finish event.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), MSG_GROUP_SEARCH_FINISH), 0);
}

TEST_F(WizardTest, EventsHandledOffTheWindowsThreadAreCounted) {
    wizard->HandleEvent({MSG_GROUP_FIND, "a"});
    EXPECT_EQ(wizard->ForeignThreadEvents(), 0);
    // The test thread counts as the window's thread, so only the event from the second thread is
    // counted.
    std::thread([&] { wizard->HandleEvent({MSG_GROUP_FIND, "b"}); }).join();
    EXPECT_EQ(wizard->ForeignThreadEvents(), 1);
}

TEST_F(WizardTest, StartPageChoicesGiveTheSearchMode) {
    struct {
        bool byUser;
        int source;
        TSearchMode mode;
    } cases[] = {{true, 0, SCH_USERDOMAIN},         {true, 1, SCH_USERLOCAL},
                 {true, 2, SCH_USERFILE},           {false, 0, SCH_COMPUTERDOMAIN},
                 {false, 1, SCH_COMPUTERWORKGROUP}, {false, 2, SCH_USERFILE}};
    for (const auto& c : cases) {
        wizard->Start().ByUser = c.byUser;
        wizard->SourceClicked(c.source);
        wizard->SetSearchMode();
        EXPECT_EQ(gv->SearchMode, c.mode) << c.byUser << c.source;
        EXPECT_EQ(wizard->FilePathEnabled(), c.source == 2);
    }
    // The computer modes leave the start page as it is.
    wizard->Start().ByUser = false;
    wizard->SourceClicked(0);
    // With a computer mode, Next stays on the start page and starts no search.
    wizard->Next();
    EXPECT_EQ(wizard->ActivePage(), PG_START);
    EXPECT_FALSE(gv->HasSearchThread());
}

TEST_F(WizardTest, TheFileSourceNeedsAFileAndAConfirmedMapping) {
    wizard->SourceClicked(2);
    wizard->Start().FilePath = home_.Path() + "/none.csv";
    // A missing file warns with ChooseFile and stays on the start page.
    wizard->Next();
    using Box = std::pair<TBoxKind, std::string>;
    EXPECT_EQ(view.boxes, (std::vector<Box>{{BOX_WARNING, "ChooseFile"}}));
    EXPECT_EQ(wizard->ActivePage(), PG_START);

    test::WriteFile(home_.Path() + "/users.csv", "u,f,g\n");
    wizard->Start().FilePath = home_.Path() + "/users.csv";
    // A refused mapping also stays and starts no search.
    view.prepareAnswer = false;
    wizard->Next();
    EXPECT_EQ(wizard->ActivePage(), PG_START);
    EXPECT_FALSE(gv->HasSearchThread());
    view.prepareAnswer = true;
    // Once the mapping is confirmed, the wizard moves to the group page at once. The failed search
    // then adds one pop-up line.
    wizard->Next();  // no file source is set up here: the search fails
    EXPECT_EQ(wizard->ActivePage(), PG_GROUP);
    EXPECT_EQ(wizard->StepNameKey(), "SelGroups");
    Pump();
    EXPECT_EQ(view.popup.size(), 1u);
}

}  // namespace
}  // namespace vl::sync
