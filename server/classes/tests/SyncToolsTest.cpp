/*
 * Exercises the sync-tools remote class against a running remote-method server, once on SQLite and
 * once on MariaDB. Each test connects, drives a TSyncToolsClient through its per-row calls
 * (insert, update, lookup) or its list calls (sApplyGroups, sApplyUsers), and then reads back what
 * was stored with plain SQL. A list method such as sSelectGroups_Table fills a per-connection
 * list, and OpenProvider reads it afterwards under the matching DSP_ provider name. Refusals are
 * checked through three things: the boolean answer, the ErrorInfo out-string, and, for lists, the
 * applied count.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <thread>
#include <tuple>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/RemoteServerFixture.h"

namespace vl {
namespace {

// Every date field the helpers send carries this one value, so rows differ only in the fields a
// test varies.
const char* kStamp = "2024-03-01 08:30:00";

using Strings = std::vector<std::string>;

// A group as the tool sends it (the key doubles as its ConfigID); answers ErrorInfo.
std::string AddGroup(TSyncToolsClient& sync, const std::string& id, const std::string& name,
                     const std::string& type = "USER", const std::string& deleted = "N") {
    // The message starts empty, so an answer of "" means the server wrote no refusal; tests
    // compare it with "" to assert success.
    std::string error;
    // The id is sent both as GroupID and as the last, ConfigID, argument; the empty text and the
    // three zeros are fixed for every group.
    sync.sInsertGroup_Table(id, name, type, "", "WORKGROUP", kStamp, kStamp, 0, 0, 0, deleted, id,
                            error);
    return error;
}
std::string AddUser(TSyncToolsClient& sync, const std::string& id, const std::string& groupID,
                    const std::string& name, const std::string& type = "USER",
                    const std::string& deleted = "N") {
    std::string error;
    sync.sInsertUser_Table(id, groupID, name, type, name + "@corp.example", kStamp, kStamp, 0, 0, 0,
                           100, kStamp, deleted, id, "Full " + name, "Y", "Y", "N", "CHS", error);
    return error;
}

// Groups and users of every kind the lists and lookups must tell apart.
void Seed(TSyncToolsClient& sync) {
    // Only G1, G5, G6 and G7 are undeleted USER groups. G2 is deleted, G3 has an empty IsDeleted,
    // and G4 is a COMPUTER group. Names differing in case ("alpha", "Zeta") and an accented one
    // ("Café") test ordering and lookups.
    for (auto [id, name, type, deleted] : {std::tuple{"G1", "Finance", "USER", "N"},
                                           {"G2", "archive", "USER", "Y"},
                                           {"G3", "Old", "USER", ""},
                                           {"G4", "Printers", "COMPUTER", "N"},
                                           {"G5", "Zeta", "USER", "N"},
                                           {"G6", "alpha", "USER", "N"},
                                           {"G7", "Café", "USER", "N"}}) {
        EXPECT_EQ(AddGroup(sync, id, name, type, deleted), "");
    }
    // U1 and U2 share one name in different groups, U3 sits in deleted G2, U4 is a COMPUTER user
    // and U5 is deleted, so only U1, U2 and U3 are expected in the user list.
    for (auto [id, group, name, type, deleted] :
         {std::tuple{"U1", "G1", "zhang", "USER", "N"},
          {"U2", "G5", "zhang", "USER", "N"},
          {"U3", "G2", "li", "USER", "N"},  // in a deleted group
          {"U4", "G1", "wang", "COMPUTER", "N"},
          {"U5", "G1", "zhao", "USER", "Y"}}) {
        EXPECT_EQ(AddUser(sync, id, group, name, type, deleted), "");
    }
}

// A real remote-method server on a set-up database; the sync tool connects as
// the client user.
class SyncToolsTest : public test::RemoteServerTest {
  protected:
    // The rows of a query, their columns joined by "|", "<null>" for null.
    std::vector<std::string> Column(const std::string& sql) { return test::QueryRows(DM(), sql); }
    // Runs raw SQL on a pooled session, outside the remote class, to make states the sync calls
    // cannot make: dropped tables, a Configs row, every group marked deleted.
    void Exec(const std::string& sql) {
        auto session = DM().Database().Acquire();
        *session << sql;
    }

    // A field the packet lacks gives FieldIndex below zero, so every entry becomes "<null>". A
    // renamed column therefore fails the comparison instead of indexing out of range.
    static std::vector<std::string> Names(const TDataPacket& packet, const std::string& field) {
        std::vector<std::string> out;
        int i = packet.FieldIndex(field);
        for (const auto& row : packet.Rows) {
            out.push_back(i < 0 || row[i].is_null() ? "<null>" : row[i].get<std::string>());
        }
        return out;
    }
};

// The expected orders are descending with letter case ignored: zeta, finance, café, alpha. A byte
// order would put lowercase "alpha" first.
TEST_P(SyncToolsTest, ListsServeOnlyUndeletedRowsFromZToA) {
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    Seed(sync);

    std::string error;
    // Each fill call must come before OpenProvider of its DSP_ list; one shared message string
    // collects any refusal and is checked once afterwards.
    ASSERT_TRUE(sync.sSelectGroups_Table(error));
    ASSERT_TRUE(sync.sSelectUsers_Table(error));
    ASSERT_TRUE(sync.sSelectGroupID_Table(error));
    ASSERT_TRUE(sync.sSelectDefaultGroup_Table(error));
    EXPECT_EQ(error, "");
    // Each row names a provider, the column read from it and the values expected in row order.
    struct {
        const char* provider;
        const char* field;
        Strings expected;
    } lists[] = {
        {"DSP_sSelectGroups", "GroupName", {"Zeta", "Finance", "Café", "alpha"}},
        // Both zhang in insertion order, then li, whose group is deleted.
        {"DSP_sSelectUsers", "GroupName", {"Finance", "Zeta", ""}},
        {"DSP_sSelectGroupID", "GroupName", {"Zeta", "Printers", "Finance", "Café", "alpha"}},
        {"DSP_sSelectGroupID", "GroupID", {"G5", "G4", "G1", "G7", "G6"}},
    };
    // The provider name is streamed on failure so the failing list is identified.
    for (const auto& l : lists) {
        EXPECT_EQ(Names(conn->OpenProvider("TSyncTools", l.provider), l.field), l.expected)
            << l.provider;
    }
    // With no group named DEFAULT GROUP, the default-group list is a single row holding the count
    // 0.
    EXPECT_EQ(conn->OpenProvider("TSyncTools", "DSP_sSelectDefaultGroup").Rows,
              (std::vector<std::vector<json>>{{0}}));
    TDataPacket users = conn->OpenProvider("TSyncTools", "DSP_sSelectUsers");
    EXPECT_EQ(Names(users, "UserName"), (Strings{"zhang", "zhang", "li"}));
    EXPECT_EQ(Names(users, "UserFullName"), (Strings{"Full zhang", "Full zhang", "Full li"}));

    // "DEFAULT GROUP" is the default group in any letter case; a deleted one is not.
    AddGroup(sync, "G8", "DEFAULT GROUP");
    // G9 is deleted, so only G8 counts and the count becomes 1, not 2, even though both names
    // match in any letter case.
    AddGroup(sync, "G9", "Default Group", "USER", "Y");
    // The list is filled again so that the provider reflects G8 and G9.
    ASSERT_TRUE(sync.sSelectDefaultGroup_Table(error));
    EXPECT_EQ(conn->OpenProvider("TSyncTools", "DSP_sSelectDefaultGroup").Rows,
              (std::vector<std::vector<json>>{{1}}));
}

// A user with an empty GroupID and one whose GroupID names no group are both still listed, each
// with GroupName "".
TEST_P(SyncToolsTest, UsersWithoutAGroupAreListedWithAnEmptyGroup) {
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    EXPECT_EQ(AddGroup(sync, "G1", "Sales"), "");
    EXPECT_EQ(AddUser(sync, "U1", "", "nogroup"), "");
    EXPECT_EQ(AddUser(sync, "U2", "G-gone", "dangling"), "");
    EXPECT_EQ(AddUser(sync, "U3", "G1", "member"), "");
    std::string error;
    ASSERT_TRUE(sync.sSelectUsers_Table(error));
    TDataPacket users = conn->OpenProvider("TSyncTools", "DSP_sSelectUsers");
    // The expected order is descending by user name, nogroup, member, dangling, not the order of
    // insertion.
    EXPECT_EQ(Names(users, "UserName"), (Strings{"nogroup", "member", "dangling"}));
    EXPECT_EQ(Names(users, "GroupName"), (Strings{"", "Sales", ""}));
}

// The flag lives in one Configs row named "Sync Unfinished": setting it again adds no second row,
// and clearing it deletes the row.
TEST_P(SyncToolsTest, TheUnfinishedFirstSyncIsKeptUntilCleared) {
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    std::string error;
    EXPECT_FALSE(sync.sSyncUnfinished(error));
    // Setting the flag twice must leave one row, as the Configs check below asserts.
    for (int i = 0; i < 2; ++i) {  // set twice: one row
        EXPECT_TRUE(sync.sSetSyncUnfinished(true, error));
    }
    EXPECT_TRUE(sync.sSyncUnfinished(error));
    EXPECT_EQ(Column("SELECT ConfigName FROM Configs"), (Strings{"Sync Unfinished"}));

    // A second connection sees the flag and clears it, and the first connection then reads false,
    // so the state is held by the database, not per connection.
    auto other = Connect();  // the server keeps it, not the connection
    TSyncToolsClient second(other.get());
    EXPECT_TRUE(second.sSyncUnfinished(error));
    EXPECT_TRUE(second.sSetSyncUnfinished(false, error));
    EXPECT_FALSE(sync.sSyncUnfinished(error));
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Configs"), (Strings{"0"}));
    EXPECT_EQ(error, "");
}

// Each case sends a name and type to GetGroupID and gives the GroupID it must answer, with "" for
// no match.
TEST_P(SyncToolsTest, LookupsCompareNamesAsTheToolDoes) {
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    Seed(sync);

    struct {
        const char* name;
        const char* type;
        const char* expected;
    } cases[] = {
        {"Finance", "USER", "G1"},    {"FINANCE", "user", "G1"},  // A-Z in any letter case
        {"CAFé", "USER", "G7"},                                   // é itself unchanged
        {"CAFÉ", "USER", ""},                                     // only A-Z ignore letter case
        {"Cafe", "USER", ""},                                     // an accent is a difference
        {"Finance ", "USER", ""},                                 // so is a trailing blank
        {"archive", "USER", ""},                                  // exists only deleted
        {"Printers", "USER", ""},                                 // exists only with another type
        {"Old", "USER", ""},                                      // IsDeleted empty is not "N"
        {"x' OR '1'='1", "USER", ""},
    };
    for (const auto& c : cases) {
        // The message is preset so the check can prove that a lookup finding nothing leaves
        // ErrorInfo untouched.
        std::string error = "left alone";
        EXPECT_EQ(sync.GetGroupID(c.name, c.type, error), c.expected) << c.name;
        EXPECT_EQ(error, "left alone") << c.name;
    }

    std::string error;
    // Five groups have IsDeleted "N" (G1, G4, G5, G6, G7), the COMPUTER group included and G3 with
    // its empty flag left out, so the count covers every type.
    EXPECT_EQ(sync.GetGroupCount(error), 5);
    EXPECT_EQ(sync.GetConfigID(error), 0);  // no "Group Setup" row
    // The row is written in lowercase, yet GetConfigID finds it, so the "Group Setup" name is
    // matched regardless of letter case.
    Exec("INSERT INTO Configs (ConfigID, ConfigName) VALUES (7, 'group setup')");
    EXPECT_EQ(sync.GetConfigID(error), 7);
    // With every group marked deleted the count drops to 0 and no message is set.
    Exec("UPDATE Groups SET IsDeleted = 'Y'");
    EXPECT_EQ(sync.GetGroupCount(error), 0);
    EXPECT_EQ(error, "");
}

// Names with quotes, LIKE wildcards and accents check that an update matches whole names
// literally. Only A-Z ignore case, and only rows of the old type are touched.
TEST_P(SyncToolsTest, UpdatesTouchExactlyTheRowsOfTheName) {
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    for (auto [id, name] : {std::pair{"G1", "O'Brien"},
                            {"G2", "O'Brien's"},
                            {"G3", "x' or GroupName like '%"},
                            {"G4", "Sales"},
                            {"G7", "Café"}}) {
        AddGroup(sync, id, name);
    }
    {
        // A second group of the name, as an older server may hold (the tool
        // no longer makes one).
        TTransaction tx(DM());
        // Written through a direct transaction because AddGroup would refuse a second USER group
        // of the same name, as FailuresComeBackInErrorInfo shows.
        tx.Insert("Groups", {{"GroupID", "G5"},
                             {"GroupName", "sales"},
                             {"GroupType", "USER"},
                             {"IsDeleted", "N"},
                             {"ConfigID", "G5"}});
        tx.Commit();
    }
    // A COMPUTER group of the same name must stay untouched by USER updates.
    AddGroup(sync, "G6", "Sales", "COMPUTER");
    for (auto [id, name] : {std::pair{"U1", "O'Brien"}, {"U2", "O'Brien"}, {"U3", "OBrien"}}) {
        ASSERT_EQ(AddUser(sync, id, "G1", name), "");
    }
    ASSERT_EQ(AddUser(sync, "U4", "G1", "O'Brien", "USER", "Y"), "");

    // Each case: the name updated, and the keys whose GroupDesc/UserFullName changed.
    struct {
        // Chooses sUpdateUser_Table or sUpdateGroup_Table for the case.
        bool user;
        const char* name;
        Strings changed;
    } cases[] = {
        {false, "O'Brien", {"G1"}},
        {false, "x' or GroupName like '%", {"G3"}},
        {false, "%", {}},
        {false, "SALES", {"G4", "G5"}},  // both USER rows of the name; not the COMPUTER one
        {false, "Nobody", {}},
        {false, "CAFé", {"G7"}},  // only A-Z ignore letter case
        {false, "CAFÉ", {}},
        {false, "Cafe", {}},                    // an accent is a difference
        {false, "Café ", {}},                   // so is a trailing blank
        {true, "O'Brien", {"U1", "U2", "U4"}},  // two undeleted rows of one name, and a deleted one
        {true, "o'brien' OR '1'='1", {}},
    };
    // A numbered mark makes each case's written description or full name unique, so its SELECT
    // returns only the rows that case changed.
    int round = 0;
    for (const auto& c : cases) {
        std::string mark = "round " + std::to_string(++round);
        std::string error;
        // The group update's first argument is the new type and its fifth the old type that rows
        // must have; the user update takes the new GroupID first and matches on name and old type.
        bool ok =
            c.user ? sync.sUpdateUser_Table("G4", "USER", kStamp, kStamp, mark, "ENU", c.name,
                                            "USER", error)
                   : sync.sUpdateGroup_Table("USER", mark, kStamp, c.name, "USER", "CORP", error);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(error, "") << c.name;
        // The mark is only "round N", so pasting it into the SQL text is harmless here.
        std::string sql =
            c.user ? "SELECT UserID FROM Users WHERE UserFullName = '" + mark + "' ORDER BY UserID"
                   : "SELECT GroupID FROM Groups WHERE GroupDesc = '" + mark + "' ORDER BY GroupID";
        // The "%" and quoted cases expect nothing changed, so names are neither LIKE patterns nor
        // spliced into the statement.
        EXPECT_EQ(Column(sql), c.changed) << c.name;
    }
    // The same updates as lists, whose rows may be looked up together.
    TSyncGroupRows groups;
    TSyncUserRows users;
    round = 0;
    for (const auto& c : cases) {
        std::string mark = "listed " + std::to_string(++round);
        if (c.user) {
            users.push_back(
                TUserUpdateRow{"G4", "USER", kStamp, kStamp, mark, "ENU", c.name, "USER"});
        } else {
            groups.push_back(TGroupUpdateRow{"USER", mark, kStamp, c.name, "USER", "CORP"});
        }
    }
    // A name written twice in a list: the update finds the row inserted before it.
    groups.push_back(
        TGroupInsertRow{"G8", "Depot", "USER", "", "CORP", kStamp, kStamp, 0, 0, 0, "N", "G8"});
    // The update names DEPOT while the insert just before it, in the same list, wrote Depot, so a
    // list's later rows see its earlier ones.
    groups.push_back(TGroupUpdateRow{"USER", "listed depot", kStamp, "DEPOT", "USER", "CORP"});
    int applied = 0;
    std::string listError;
    EXPECT_TRUE(sync.sApplyGroups(groups, applied, listError)) << listError;
    EXPECT_TRUE(sync.sApplyUsers(users, applied, listError)) << listError;
    round = 0;
    for (const auto& c : cases) {
        std::string mark = "listed " + std::to_string(++round);
        std::string sql =
            c.user ? "SELECT UserID FROM Users WHERE UserFullName = '" + mark + "' ORDER BY UserID"
                   : "SELECT GroupID FROM Groups WHERE GroupDesc = '" + mark + "' ORDER BY GroupID";
        EXPECT_EQ(Column(sql), c.changed) << "listed " << c.name;
    }
    EXPECT_EQ(Column("SELECT GroupID FROM Groups WHERE GroupDesc = 'listed depot'"), Strings{"G8"});
    // "listed 10" is the tenth case, the user update of O'Brien, whose new GroupID G4 reaches U1,
    // U2 and deleted U4.
    EXPECT_EQ(Column("SELECT GroupID FROM Users WHERE UserFullName = 'listed 10' ORDER BY UserID"),
              (Strings{"G4", "G4", "G4"}));
    // U3 is named OBrien without a quote, so no update matched it and it keeps the CHS language
    // AddUser gave it.
    EXPECT_EQ(Column("SELECT ClientLanguage FROM Users WHERE UserID = 'U3'"), Strings{"CHS"});
    // The COMPUTER Sales group keeps its WORKGROUP domain, although the Sales updates sent the
    // domain CORP.
    EXPECT_EQ(Column("SELECT DomainName FROM Groups WHERE GroupID = 'G6'"), Strings{"WORKGROUP"});

    // The new type is written, and only into the rows of the old one.
    std::string error;
    // The old type COMPUTER selects only G6, and the new type USER is written into it.
    ASSERT_TRUE(
        sync.sUpdateGroup_Table("USER", "moved", kStamp, "Sales", "COMPUTER", "CORP", error));
    // Only G6 has the description "moved", and its GroupType now reads USER.
    EXPECT_EQ(Column("SELECT GroupType FROM Groups WHERE GroupDesc = 'moved'"), Strings{"USER"});
    // No COMPUTER group of the name remains, so the lookup answers "".
    EXPECT_EQ(sync.GetGroupID("Sales", "COMPUTER", error), "");
    EXPECT_EQ(error, "");
}

// Refusals return false with text in ErrorInfo, and later calls still work afterwards.
TEST_P(SyncToolsTest, FailuresComeBackInErrorInfo) {
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    AddGroup(sync, "G1", "Finance");

    std::string error;
    // Reusing key G1 is refused, and the message must contain the key.
    EXPECT_FALSE(sync.sInsertGroup_Table("G1", "Again", "USER", "", "CORP", kStamp, kStamp, 0, 0, 0,
                                         "N", "G1", error));
    EXPECT_NE(error.find("G1"), std::string::npos) << "a repeated key answers its message";
    error.clear();
    EXPECT_EQ(AddGroup(sync, "G2", "Next"), "") << "the next insert works";
    // A group of a name and type the server holds, even one not listed to the
    // tool (IsDeleted empty, as the console used to write), is not made twice.
    EXPECT_EQ(AddGroup(sync, "G3", "Hidden", "USER", ""), "");
    // The expected text is the server's exact refusal for a second group of one name and type.
    EXPECT_EQ(AddGroup(sync, "G4", "HIDDEN"),
              "已有名为“HIDDEN”的USER组，组名和组类型不能与之相同。");
    // Key G4 can be reused because the refused insert stored nothing, and a different type with
    // the same name is allowed.
    EXPECT_EQ(AddGroup(sync, "G4", "Hidden", "COMPUTER"), "");
    EXPECT_EQ(Column("SELECT GroupName FROM Groups ORDER BY GroupID"),
              (Strings{"Finance", "Next", "Hidden", "Hidden"}));
    EXPECT_EQ(AddUser(sync, "U1", "G1", "zhang"), "");
    // A repeated user key is refused, and the first user's row stays as written.
    EXPECT_NE(AddUser(sync, "U1", "G1", "li"), "");
    EXPECT_EQ(AddUser(sync, "U2", "G1", "li"), "");
    EXPECT_EQ(Column("SELECT UserEmail FROM Users ORDER BY UserID"),
              (Strings{"zhang@corp.example", "li@corp.example"}));

    // The action type changes nothing of what is stored.
    EXPECT_TRUE(sync.InsertSysLog("同步组 Finance", "G", error));
    EXPECT_TRUE(sync.InsertSysLog("同步组 Finance", "U", error));
    EXPECT_EQ(Column("SELECT ActionDesc FROM SysLogs"),
              (Strings{"同步组 Finance", "同步组 Finance"}));
    EXPECT_EQ(Column("SELECT COUNT(*) FROM SysLogs WHERE LogDate IS NOT NULL"), Strings{"2"});

    // No rights row exists yet, so the lookup answers false. Later calls find the row with either
    // table or code in any letter case.
    EXPECT_FALSE(sync.sSelectRightsInfo_Table("Users", "M01", error));
    EXPECT_TRUE(sync.sInsertRightsInfo_Table("Users", "M01", 3, 1, error));
    EXPECT_TRUE(sync.sSelectRightsInfo_Table("users", "m01", error));
    EXPECT_TRUE(sync.sUpdateRightsInfo_Table("USERS", "M01", 4, 2, error));
    EXPECT_EQ(Column("SELECT RightsCode FROM RightsInfo WHERE OperateType = 'M'"), Strings{"4"});
    EXPECT_EQ(error, "");
    // The server's test transaction succeeds while the tables exist.
    EXPECT_TRUE(sync.testTran());

    // A missing table: every method answers its failure value with the message.
    Exec("DROP TABLE RightsInfo");
    Exec("DROP TABLE Users");
    struct {
        const char* method;
        std::function<bool(std::string&)> call;
    } failing[] = {
        {"sSelectUsers_Table", [&](std::string& e) { return !sync.sSelectUsers_Table(e); }},
        {"sUpdateUser_Table",
         [&](std::string& e) {
             return !sync.sUpdateUser_Table("G1", "USER", kStamp, kStamp, "", "", "zhang", "USER",
                                            e);
         }},
        {"sSelectRightsInfo_Table",
         [&](std::string& e) { return !sync.sSelectRightsInfo_Table("Users", "M01", e); }},
        {"sInsertRightsInfo_Table",
         [&](std::string& e) { return !sync.sInsertRightsInfo_Table("Users", "M01", 1, 1, e); }},
    };
    for (const auto& f : failing) {
        std::string e;
        EXPECT_TRUE(f.call(e)) << f.method;
        EXPECT_NE(e, "") << f.method;
    }
    // The log is captured first, so the check below can show that lookup failures return only
    // through ErrorInfo and add nothing to it.
    const std::string logBefore = Log();
    Exec("DROP TABLE Groups");
    error.clear();
    // On failure GetGroupCount answers 0 and GetGroupID answers "", the same values as "none
    // found", so callers must check the message.
    EXPECT_EQ(sync.GetGroupCount(error), 0);
    EXPECT_NE(error, "");
    error.clear();
    EXPECT_EQ(sync.GetGroupID("Finance", "USER", error), "");
    EXPECT_NE(error, "");
    EXPECT_EQ(Log(), logBefore) << "ErrorInfo failures are not logged";
    // With Groups dropped, testTran fails, and unlike the ErrorInfo failures above it writes to
    // the log, which must contain 30100.
    EXPECT_FALSE(sync.testTran());
    EXPECT_NE(Log().find("30100"), std::string::npos);
}

// A text over its column is refused alike on every kind, with the server's own
// text naming the field and its size; one that fits to the character is stored.
TEST_P(SyncToolsTest, TextsOverTheirColumnsAreRefusedWithTheFieldAndItsSize) {
    // Limits count characters, not bytes: fits is 255 "é" (510 bytes in UTF-8) and is stored,
    // while over, 256 of them, is refused.
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    ASSERT_EQ(AddGroup(sync, "G1", "Finance"), "");
    ASSERT_EQ(AddUser(sync, "U1", "G1", "zhang"), "");
    std::string fits;
    for (int i = 0; i < 255; ++i)
        fits += "é";
    // One character beyond the 255-character columns, so the refusal text names 256.
    const std::string over = fits + "é";
    struct {
        const char* what;
        std::function<bool(std::string&)> call;
        // A case with a null refusal must succeed and leave the preset message as it was.
        const char* refusal;  // nullptr: stored
    } cases[] = {
        {"group name of 255 characters",
         [&](std::string& e) {
             return sync.sInsertGroup_Table("G2", fits, "USER", "", "CORP", kStamp, kStamp, 0, 0, 0,
                                            "N", "G2", e);
         },
         nullptr},
        {"group name of 256",
         [&](std::string& e) {
             return sync.sInsertGroup_Table("G3", over, "USER", "", "CORP", kStamp, kStamp, 0, 0, 0,
                                            "N", "G3", e);
         },
         "The field Groups.GroupName holds at most 255 characters, not 256"},
        {"user type of 51",
         [&](std::string& e) {
             // One character past the 50 allowed for UserType.
             std::string type(51, 'T');
             return sync.sInsertUser_Table("U2", "G1", "li", type, "", kStamp, kStamp, 0, 0, 0, 0,
                                           kStamp, "N", "U2", "", "", "", "", "CHS", e);
         },
         "The field Users.UserType holds at most 50 characters, not 51"},
        {"group description of 1 MiB",
         [&](std::string& e) {
             // 1 << 20 is 1048576 characters, and that number appears in the refusal.
             return sync.sUpdateGroup_Table("USER", std::string(1 << 20, 'd'), kStamp, "Finance",
                                            "USER", "WORKGROUP", e);
         },
         "The field Groups.GroupDesc holds at most 255 characters, not 1048576"},
        {"user's full name, no such user",
         [&](std::string& e) {
             // No user is named "nobody", yet the refusal still comes, so lengths are checked
             // before rows are matched.
             return sync.sUpdateUser_Table("G1", "USER", kStamp, kStamp, over, "CHS", "nobody",
                                           "USER", e);
         },
         "The field Users.UserFullName holds at most 255 characters, not 256"},
        {"user's full name of 255",
         [&](std::string& e) {
             return sync.sUpdateUser_Table("G1", "USER", kStamp, kStamp, fits, "CHS", "zhang",
                                           "USER", e);
         },
         nullptr},
        {"log text over its 2 MiB",
         [&](std::string& e) {
             // kMemoBytes is taken as 2097152 here: the expected text counts 2097153 bytes for
             // kMemoBytes + 1.
             return sync.InsertSysLog(std::string(kMemoBytes + 1, 'x'), "G", e);
         },
         "The field SysLogs.ActionDesc holds at most 2097152 bytes of text, not 2097153"},
    };
    for (const auto& c : cases) {
        // Preset so a success can be seen to leave ErrorInfo untouched.
        std::string error = "as sent";
        EXPECT_EQ(c.call(error), c.refusal == nullptr) << c.what;
        EXPECT_EQ(error, c.refusal ? c.refusal : "as sent") << c.what;
    }
    EXPECT_EQ(Column("SELECT GroupName FROM Groups WHERE GroupID = 'G2'"), Strings{fits});
    EXPECT_EQ(Column("SELECT UserFullName FROM Users WHERE UserID = 'U1'"), Strings{fits});
    // Only G2 was added beside G1, no user was added, and no log row was stored, so each refusal
    // wrote nothing.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Groups"), Strings{"2"});
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Users"), Strings{"1"});
    EXPECT_EQ(Column("SELECT COUNT(*) FROM SysLogs"), Strings{"0"});
}

// Lists are per connection: filling users on one connection leaves its group list empty, and
// lookups between a fill and its fetch do not disturb it.
TEST_P(SyncToolsTest, EachConnectionKeepsItsOwnList) {
    auto first = Connect();
    // A second login, as Admin, also reaches the sync class.
    auto second = Connect("Admin", "secret");  // administrators reach the class too
    TSyncToolsClient a(first.get()), b(second.get());
    Seed(a);

    std::string error;
    ASSERT_TRUE(a.sSelectGroups_Table(error));
    ASSERT_TRUE(b.sSelectUsers_Table(error));
    // GetGroupID and GetGroupCount run between the fill and the fetch; the group list read below
    // must still be complete.
    EXPECT_EQ(a.GetGroupID("Zeta", "USER", error),
              "G5");  // other statements between call and fetch
    EXPECT_EQ(a.GetGroupCount(error), 5);
    EXPECT_EQ(Names(first->OpenProvider("TSyncTools", "DSP_sSelectGroups"), "GroupName"),
              (Strings{"Zeta", "Finance", "Café", "alpha"}));
    EXPECT_EQ(Names(second->OpenProvider("TSyncTools", "DSP_sSelectUsers"), "UserName"),
              (Strings{"zhang", "zhang", "li"}));
    // The second connection filled only users, so its group provider has no rows.
    EXPECT_TRUE(second->OpenProvider("TSyncTools", "DSP_sSelectGroups").Rows.empty());
    EXPECT_EQ(error, "");
}

// Two sync sessions list and write while other threads commit Users and
// PrintLogs rows through the table writer, as job saves do.
TEST_P(SyncToolsTest, ListsAndWritesBesideOtherWriters) {
    {
        auto conn = Connect();
        TSyncToolsClient sync(conn.get());
        Seed(sync);
    }
    // Fifteen rounds per thread, so the final counts are 2 * 15 marked users and 3 * 15 print
    // logs.
    constexpr int kRounds = 15;
    std::atomic<bool> writerFailed{false};
    std::vector<std::thread> writers;
    // Agents save print jobs meanwhile; their new users and groups are
    // computer accounts, which the lists leave out, so the lists below stay
    // known.
    for (int w = 0; w < 3; ++w) {
        // Each writer thread uses its own connection. Every round is a separate job with a unique
        // key, so its saved users and groups never collide with another's.
        writers.emplace_back([&, w] {
            auto agent = Connect();
            TJobClient job(agent.get());
            for (int i = 0; i < kRounds; ++i) {
                try {
                    std::string key = "W" + std::to_string(w) + "-" + std::to_string(i);
                    job.SetFields_PrintLogs(true, "PC" + key, "CORP", "10.0.0.1", "", "doc.txt",
                                            "TXT", 10, 1, 1, 200, 287, 0, 0, "P", "N", "N", "", "",
                                            0, "");
                    job.SetFields_Users(key, "COMPUTER", "", "", "CHS", "");
                    job.SetFields_Groups("Staff", "COMPUTER", "");
                    job.SetFields_Printers("P" + std::to_string(w),
                                           "IP_10.9.9." + std::to_string(w), "", 600, "", "");
                    bool monitor = false, capture = false;
                    job.CheckPrintLimit(monitor, capture);
                    // A refused save becomes an exception so the catch records it like any other
                    // failure.
                    if (!job.Save())
                        throw std::runtime_error("the job was not saved");
                } catch (const std::exception& e) {
                    // Failures are reported from the thread and raised in a shared flag that the
                    // main thread checks after joining.
                    ADD_FAILURE() << e.what();
                    writerFailed = true;
                }
            }
        });
    }
    std::vector<std::thread> sessions;
    for (int s = 0; s < 2; ++s) {
        sessions.emplace_back([&, s] {
            auto conn = Connect();
            TSyncToolsClient sync(conn.get());
            for (int i = 0; i < kRounds; ++i) {
                std::string error;
                std::string key =
                    std::string("S").append(std::to_string(s)) + "-" + std::to_string(i);
                // The two sessions alternate opposite lists: session 0 starts with groups and
                // session 1 with users.
                bool groups = (s + i) % 2 == 0;
                EXPECT_TRUE(groups ? sync.sSelectGroups_Table(error)
                                   : sync.sSelectUsers_Table(error));
                // Each user is added deleted under deleted G2, so the lists compared below stay
                // fixed.
                EXPECT_EQ(AddUser(sync, key, "G2", key, "USER", "Y"), "");  // not listed
                // The update matches the deleted user by name and writes "seen", which is counted
                // after the joins.
                EXPECT_TRUE(sync.sUpdateUser_Table("G2", "USER", kStamp, kStamp, "seen", "ENU", key,
                                                   "USER", error));
                TDataPacket packet = conn->OpenProvider(
                    "TSyncTools", groups ? "DSP_sSelectGroups" : "DSP_sSelectUsers");
                const Strings expected = groups ? Strings{"Zeta", "Finance", "Café", "alpha"}
                                                : Strings{"zhang", "zhang", "li"};
                EXPECT_EQ(Names(packet, groups ? "GroupName" : "UserName"), expected);
                EXPECT_EQ(error, "");
            }
        });
    }
    // All threads are joined before the counts are read.
    for (auto& t : sessions)
        t.join();
    for (auto& t : writers)
        t.join();
    EXPECT_FALSE(writerFailed);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Users WHERE UserFullName = 'seen'"),
              Strings{std::to_string(2 * kRounds)});
    EXPECT_EQ(Column("SELECT COUNT(*) FROM PrintLogs"), Strings{std::to_string(3 * kRounds)});
}

// The same fields AddGroup sends, as a list row with domain WORKGROUP.
TGroupInsertRow NewGroup(const std::string& id, const std::string& name) {
    return {id, name, "USER", "", "WORKGROUP", kStamp, kStamp, 0, 0, 0, "N", id};
}
// Takes the row by value and clears only the domain, so a list can hold one group without a
// domain.
TGroupInsertRow WithoutDomain(TGroupInsertRow row) {
    row.DomainName.clear();
    return row;
}
// Each new user belongs to G1, with mail left empty and full name "Full " plus the name.
TUserInsertRow NewUser(const std::string& id, const std::string& name) {
    return {id,     "G1", name, "USER",         "",  kStamp, kStamp, 0,    0, 0, 100,
            kStamp, "N",  id,   "Full " + name, "Y", "Y",    "N",    "CHS"};
}

// A list is written in order in one transaction up to its first refused row,
// whether the row is refused before the database or by it; the answer names
// the row and its text.
TEST_P(SyncToolsTest, AListStopsAtItsFirstRefusedRow) {
    // The cases run in order against one database, so each case's expected rows include everything
    // earlier cases wrote.
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    const std::string over(256, 'n');
    struct {
        const char* what;
        TSyncGroupRows groups;
        TSyncUserRows users;
        // How many rows were written before the refusal, or all of them.
        int applied;
        // Matched with find, so the refusal only needs to contain this text.
        const char* refusal;  // a part of it; nullptr: every row written
        Strings groupsAfter;  // GroupName|GroupDesc
        Strings usersAfter;   // UserName|UserFullName
    } cases[] = {
        {"every group row",
         {NewGroup("G1", "Sales"), NewGroup("G2", "Finance"),
          TGroupUpdateRow{"USER", "updated", kStamp, "SALES", "USER", "CORP"}},
         {},
         3,
         nullptr,
         {"Finance|", "Sales|updated"},
         {}},
        {"every user row",
         {},
         {NewUser("U1", "zhang"), NewUser("U2", "li")},
         2,
         nullptr,
         {"Finance|", "Sales|updated"},
         {"li|Full li", "zhang|Full zhang"}},
        {"a name over its column in the middle",
         {NewGroup("G3", "Depot"),
          TGroupUpdateRow{"USER", "again", kStamp, "Depot", "USER", "CORP"}, NewGroup("G4", over),
          NewGroup("G5", "After")},
         {},
         2,
         "The field Groups.GroupName holds at most 255 characters, not 256",
         {"Depot|again", "Finance|", "Sales|updated"},
         {"li|Full li", "zhang|Full zhang"}},
        {"a repeated key in the middle, refused by the database",
         {},
         {NewUser("U3", "wang"),
          TUserUpdateRow{"G1", "USER", kStamp, kStamp, "Wang Wu", "CHS", "wang", "USER"},
          NewUser("U1", "again"), NewUser("U4", "after")},
         2,
         "U1",
         {"Depot|again", "Finance|", "Sales|updated"},
         {"li|Full li", "wang|Wang Wu", "zhang|Full zhang"}},
        {"the first row",
         {},
         {NewUser("U2", "li2"), NewUser("U5", "after")},
         0,
         "U2",
         {"Depot|again", "Finance|", "Sales|updated"},
         {"li|Full li", "wang|Wang Wu", "zhang|Full zhang"}},
        {"a second group of a name and type in the middle",
         {NewGroup("G6", "Plant"), NewGroup("G7", "FINANCE"), NewGroup("G8", "After")},
         {},
         1,
         "已有名为“FINANCE”的USER组，组名和组类型不能与之相同。",
         {"Depot|again", "Finance|", "Plant|", "Sales|updated"},
         {"li|Full li", "wang|Wang Wu", "zhang|Full zhang"}},
        // Jobs find a group's users through its domain: none is never written.
        {"a group without a domain in the middle",
         {NewGroup("G9", "Yard"), WithoutDomain(NewGroup("G10", "Dock")), NewGroup("G11", "After")},
         {},
         1,
         "域名：不能为空。",
         {"Depot|again", "Finance|", "Plant|", "Sales|updated", "Yard|"},
         {"li|Full li", "wang|Wang Wu", "zhang|Full zhang"}},
        {"an update that would empty a group's domain",
         {TGroupUpdateRow{"USER", "emptied", kStamp, "Yard", "USER", " "}},
         {},
         0,
         "域名：不能为空。",
         {"Depot|again", "Finance|", "Plant|", "Sales|updated", "Yard|"},
         {"li|Full li", "wang|Wang Wu", "zhang|Full zhang"}},
    };
    // The loop runs once per case; a case's rows decide which list call it makes.
    for (const auto& c : cases) {
        // Starts at -1 so the check proves the call always sets the count, 0 included.
        int applied = -1;
        std::string error;
        // A case with no user rows is sent as a group list.
        bool ok = c.users.empty() ? sync.sApplyGroups(c.groups, applied, error)
                                  : sync.sApplyUsers(c.users, applied, error);
        EXPECT_EQ(ok, c.refusal == nullptr) << c.what;
        EXPECT_EQ(applied, c.applied) << c.what;
        if (c.refusal == nullptr) {
            EXPECT_EQ(error, "") << c.what;
        } else {
            // In the middle cases the rows before the refusal stay written, e.g. Depot and its
            // "again" update survive the refused G4.
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
        }
        EXPECT_EQ(Column("SELECT GroupName, GroupDesc FROM Groups ORDER BY GroupName"),
                  c.groupsAfter)
            << c.what;
        EXPECT_EQ(Column("SELECT UserName, UserFullName FROM Users ORDER BY UserName"),
                  c.usersAfter)
            << c.what;
    }

    // The same list again adds nothing: its first insert is refused, as the
    // per-row insert is, as a second group of its name and type.
    int applied = -1;
    std::string error;
    // Replaying the first list is refused at its first row, applied 0, because Sales already
    // exists as a USER group.
    EXPECT_FALSE(sync.sApplyGroups(cases[0].groups, applied, error));
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(error, "已有名为“Sales”的USER组，组名和组类型不能与之相同。");
    // The per-row insert answers the same text as the list.
    EXPECT_EQ(AddGroup(sync, "G1", "Sales"), error);
    // The five groups are Sales, Finance, Depot, Plant and Yard; nothing of the replay was added.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Groups"), Strings{"5"});
    // The refused update, whose domain was a blank, left Yard's domain as it was.
    EXPECT_EQ(Column("SELECT DomainName FROM Groups WHERE GroupName = 'Yard'"),
              Strings{"WORKGROUP"});
}

// A list over 5,000 rows or 8 MiB of text is refused whole, even when its
// first rows would be written.
TEST_P(SyncToolsTest, AListOverTheLimitsIsRefusedWhole) {
    // Limits are checked on the whole list before any row is written.
    auto conn = Connect();
    TSyncToolsClient sync(conn.get());
    TSyncUserRows most;
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i);
        most.push_back(NewUser(std::string("U").append(n), std::string("u").append(n)));
    }
    // One row past 5000 refuses the list even though its first 5000 rows alone are accepted below.
    TSyncUserRows tooMany = most;
    tooMany.push_back(NewUser("U5000", "u5000"));
    TGroupInsertRow big = NewGroup("G2", "Big");
    // This description alone reaches the byte limit, so with the other rows' texts the list is
    // over it. The "Small" row before it must not be written either.
    big.GroupDesc = std::string(kMaxSyncListBytes, 'd');
    struct {
        const char* what;
        std::function<bool(int&, std::string&)> call;
        const char* refusal;
    } cases[] = {
        {"5,001 rows", [&](int& n, std::string& e) { return sync.sApplyUsers(tooMany, n, e); },
         "A list holds at most 5000 rows, not 5001"},
        {"8 MiB and more of text",
         [&](int& n, std::string& e) {
             return sync.sApplyGroups({NewGroup("G1", "Small"), big}, n, e);
         },
         "A list holds at most 8388608 bytes of text, not 83887"},
    };
    for (const auto& c : cases) {
        int applied = -1;
        std::string error;
        EXPECT_FALSE(c.call(applied, error)) << c.what;
        EXPECT_EQ(applied, 0) << c.what;
        // Only a prefix is compared, so the exact byte total, which includes the other texts, is
        // not pinned.
        EXPECT_TRUE(error.starts_with(c.refusal)) << c.what << ": " << error;
    }
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Groups"), Strings{"0"});
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Users"), Strings{"0"});

    int applied = -1;
    std::string error;
    // Exactly 5000 rows are accepted and all written, applied 5000.
    EXPECT_TRUE(sync.sApplyUsers(most, applied, error)) << error;
    EXPECT_EQ(applied, 5000);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Users"), Strings{"5000"});
}

// Every test runs once per database kind, named through test::TestDBName.
INSTANTIATE_TEST_SUITE_P(Kinds, SyncToolsTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
