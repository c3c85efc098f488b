/*
 * Runs the server's provider classes end to end on SQLite and on MariaDB through a real
 * remote-method server. Most tests drive a client proxy over a TRemoteConnection, read the
 * published rows back with OpenProvider, and check the tables directly with Count. The fixture
 * seeds groups, users, printers, paper and file types in one committed transaction, then logs in
 * once per test. A listing call (OutPutTable, OutPutTableQuery, OutPutUserList and so on) must
 * come before the matching provider is opened, because the provider serves whatever the session's
 * last listing call chose. The tests cover filters, refused conditions, concurrent sessions,
 * row-by-row apply refusals, print-log paging, policy saves and amount bounds.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/Amounts.h"
#include "server/classes/ProviderClasses.h"
#include "server/data/Schema.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/RemoteServerFixture.h"

namespace vl {
namespace {

// A real remote-method server on a set-up database with a few subjects:
// users u1 (O'Brien), u2 (alice), u3 (bob_x), u4 (bobAx) in group g1;
// printers p1 (HP LaserJet), p2 (Canon) in printer group pg1; paper types
// A4, A3; document types DOC, PDF.
class ProvidersTest : public test::RemoteServerTest {
  protected:
    // Returns early when the base fixture skipped this database kind or already failed, so no seed
    // rows are written to a database that is not there. All seed rows go in one transaction that
    // commits before the login.
    void SetUp() override {
        RemoteServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TTransaction tx(DM());
        tx.Insert("Groups", {{"GroupID", "g1"}, {"GroupName", "Finance"}, {"ConfigID", "CG1"}});
        const char* users[][3] = {{"u1", "O'Brien", "CU1"},
                                  {"u2", "alice", "CU2"},
                                  {"u3", "bob_x", "CU3"},
                                  {"u4", "bobAx", "CU4"}};
        for (auto& u : users) {
            tx.Insert(
                "Users",
                {{"UserID", u[0]}, {"GroupID", "g1"}, {"UserName", u[1]}, {"ConfigID", u[2]}});
        }
        // u5 has no group and an empty ConfigID. It makes the unfiltered user list five rows long,
        // it is refused as a policy subject in AllowedPrintersOfUsers, and it may be placed into
        // any group in UserGroupsKeepTheirUsersFindable.
        tx.Insert("Users", {{"UserID", "u5"}, {"UserName", "noconfig"}, {"ConfigID", ""}});
        tx.Insert(
            "PrinterGroup",
            {{"PrinterGroupID", "pg1"}, {"PrinterGroupName", "Floor 3"}, {"ConfigID", "CPG1"}});
        tx.Insert("Printers", {{"PrinterID", "p1"},
                               {"PrinterName", "HP LaserJet"},
                               {"PrinterGroupID", "pg1"},
                               {"ConfigID", "CP1"}});
        tx.Insert("Printers", {{"PrinterID", "p2"},
                               {"PrinterName", "Canon"},
                               {"PrinterGroupID", "pg1"},
                               {"ConfigID", "CP2"}});
        // The A4 width of 210 comes back later as the PaperWidth of a fee item, which shows that
        // the fee provider joins its items with PaperTypes.
        tx.Insert("PaperTypes", {{"PaperTypeID", "A4"},
                                 {"PaperTypeName", "A4"},
                                 {"PaperWidth", 210},
                                 {"PaperHeight", 297}});
        tx.Insert("PaperTypes", {{"PaperTypeID", "A3"},
                                 {"PaperTypeName", "A3"},
                                 {"PaperWidth", 297},
                                 {"PaperHeight", 420}});
        tx.Insert("FileTypes", {{"FileTypeID", "DOC"}, {"FileTypeName", "Word"}});
        tx.Insert("FileTypes", {{"FileTypeID", "PDF"}, {"FileTypeName", "PDF"}});
        // Committed before Login so the new session sees every seed row.
        tx.Commit();
        conn_ = Login();
    }
    // Drops the connection before the base fixture tears down, so the client closes first.
    void TearDown() override {
        conn_.reset();
        RemoteServerTest::TearDown();
    }

    // Each call opens its own session. TwoSessionsListingAtOnceEachGetTheirOwnRows uses a second
    // one next to conn_.
    std::unique_ptr<TRemoteConnection> Login() { return Connect("Admin", "secret"); }

    // Counts rows through a session leased from the server's own database pool rather than through
    // the remote connection, so each check sees the stored state and not a published listing. The
    // default condition 1=1 counts every row. Table and condition are joined into the SQL text as
    // given, so callers double any quote inside a literal.
    long long Count(const std::string& table, const std::string& where = "1=1") {
        auto session = DM().Database().Acquire();
        long long n = 0;
        *session << "SELECT COUNT(*) FROM " + table + " WHERE " + where, soci::into(n);
        return n;
    }

    // One column of every row the provider serves, in order.
    std::vector<std::string> Column(TRemoteConnection& conn, const char* cls, const char* provider,
                                    const char* field) {
        // Opens the provider in one call and gets the whole packet, so the column reflects the
        // session's latest listing call.
        TDataPacket packet = conn.OpenProvider(cls, provider);
        int i = packet.FieldIndex(field);
        std::vector<std::string> values;
        for (const auto& row : packet.Rows) {
            // Each cell is written with dump(), which gives its JSON text, so a string ID comes
            // back with its quotes: u1 becomes "\"u1\"". That is why every expected vector quotes
            // its values. A field the packet lacks (negative index) and a null cell both give
            // "<null>".
            values.push_back(i < 0 || row[i].is_null() ? "<null>" : row[i].dump());
        }
        return values;
    }
    // Same reading on the fixture's own connection.
    std::vector<std::string> Column(const char* cls, const char* provider, const char* field) {
        return Column(*conn_, cls, provider, field);
    }

    // Set at the end of SetUp and reset in TearDown. Tests that need a second session call Login
    // themselves.
    std::unique_ptr<TRemoteConnection> conn_;
};

using V = std::vector<std::string>;

// Name filters match in any position and ignore letter case: "li" and "LI" both select u2 only.
// "_", "%" and "[a]" are matched as plain characters, so "b_x" finds u3 but not u4, and the other
// two find nothing.
TEST_P(ProvidersTest, NameFiltersMatchAnywhereAndLiterally) {
    TUsersClient users(conn_.get());
    // Each case pairs a filter with the IDs expected in order. The empty filter lists all five
    // users, u5 included.
    struct {
        const char* filter;
        V ids;
    } cases[] = {
        {"", {"\"u1\"", "\"u2\"", "\"u3\"", "\"u4\"", "\"u5\""}},
        {"li", {"\"u2\""}},
        {"LI", {"\"u2\""}},
        {"O'Brien", {"\"u1\""}},
        {"b_x", {"\"u3\""}},  // "_" matches itself, not bobAx
        {"%", {}},
        {"[a]", {}},
        {"bob", {"\"u3\"", "\"u4\""}},
    };
    for (const auto& c : cases) {
        // OutPutTable returns true and stores the chosen rows for this session. The Column call
        // that follows opens DSP_Users to read them back.
        EXPECT_TRUE(users.OutPutTable(c.filter));
        EXPECT_EQ(Column("TUsers", "DSP_Users", "UserID"), c.ids) << c.filter;
    }
    // The other pick lists filter the same way on their own name columns. PaperTypes takes no
    // filter.
    TGroupsClient groups(conn_.get());
    EXPECT_TRUE(groups.OutPutTable("fin"));
    EXPECT_EQ(Column("TGroups", "DSP_Groups", "GroupID"), V{"\"g1\""});
    TPrintersClient printers(conn_.get());
    EXPECT_TRUE(printers.OutPutTable("HP"));
    EXPECT_EQ(Column("TPrinters", "DSP_Printers", "PrinterID"), V{"\"p1\""});
    TPrinterGroupClient groupsOfPrinters(conn_.get());
    EXPECT_TRUE(groupsOfPrinters.OutPutTable(""));
    EXPECT_EQ(Column("TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID"), V{"\"pg1\""});
    TPaperTypesClient paper(conn_.get());
    EXPECT_TRUE(paper.OutPutTable());
    // A4 comes before A3 although A3 sorts first, so this list is not ordered by ID.
    EXPECT_EQ(Column("TPaperTypes", "DSP_PaperTypes", "PaperTypeID"), (V{"\"A4\"", "\"A3\""}));
}

// OutPutTableQuery takes a condition text that is checked before it is used. Allowed conditions
// select rows, and each refused one throws a TRemoteError that says "refused".
TEST_P(ProvidersTest, QueriesOfThePickListsAndRefusedConditions) {
    TUsersClient users(conn_.get());
    // Two inequalities joined by "and" are accepted and leave u2, u4 and u5.
    EXPECT_TRUE(users.OutPutTableQuery("UserID<>'u1' and UserID<>'u3'"));
    EXPECT_EQ(Column("TUsers", "DSP_Users", "UserID"), (V{"\"u2\"", "\"u4\"", "\"u5\""}));
    // A quote inside a literal is written doubled and matches the stored name with one quote.
    EXPECT_TRUE(users.OutPutTableQuery("UserName = 'O''Brien'"));
    EXPECT_EQ(Column("TUsers", "DSP_Users", "UserID"), V{"\"u1\""});
    // An empty condition lists every user, five rows.
    EXPECT_TRUE(users.OutPutTableQuery(""));
    EXPECT_EQ(Column("TUsers", "DSP_Users", "UserID").size(), 5u);

    // The refused conditions: a second statement after a semicolon, an always-true "or 1=1", a
    // column outside the listing (Password), an unterminated literal, a trailing comment, a
    // subquery and a UNION. Each must throw; returning normally counts as a failure.
    for (const char* bad :
         {"UserID='u1'; DELETE FROM Users", "UserID='u1' or 1=1", "Password = 'x'", "UserName = 'a",
          "UserID = 'u1' -- x", "UserID in (SELECT UserID FROM Users)",
          "UserID = 'u1' UNION SELECT AdminPWD FROM Admins"}) {
        // The failure after the call runs only if the call did not throw.
        try {
            users.OutPutTableQuery(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const TRemoteError& e) {
            EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
        }
        // The refused listing serves no rows, not the previous ones.
        EXPECT_TRUE(Column("TUsers", "DSP_Users", "UserID").empty()) << bad;
    }
    // No refused condition ran: the five users are all still there.
    EXPECT_EQ(Count("Users"), 5);

    TPrintersClient printers(conn_.get());
    EXPECT_TRUE(printers.OutPutTableQuery("PrinterID<>'p1'"));
    EXPECT_EQ(Column("TPrinters", "DSP_Printers", "PrinterID"), V{"\"p2\""});
    TFileTypesClient types(conn_.get());
    EXPECT_TRUE(types.OutPutTableQuery("FileTypeID<>'DOC'"));
    EXPECT_EQ(Column("TFileTypes", "DSP_FileTypes", "FileTypeID"), V{"\"PDF\""});
    // A lone trailing semicolon is refused as well.
    EXPECT_THROW(types.OutPutTableQuery("FileTypeName = 'x' ;"), TRemoteError);
    // A plain OutPutTable afterwards lists both file types again, so a refusal leaves the session
    // able to list.
    EXPECT_TRUE(types.OutPutTable());
    EXPECT_EQ(Column("TFileTypes", "DSP_FileTypes", "FileTypeID").size(), 2u);
}

// Each session keeps its own listing. a filters for p1 and b for p2, and each connection reads
// back only its own result.
TEST_P(ProvidersTest, TwoSessionsListingAtOnceEachGetTheirOwnRows) {
    auto other = Login();
    TPrintersClient a(conn_.get()), b(other.get());
    EXPECT_TRUE(a.OutPutTable("HP"));
    EXPECT_TRUE(b.OutPutTable("Canon"));
    EXPECT_EQ(Column(*conn_, "TPrinters", "DSP_Printers", "PrinterID"), V{"\"p1\""});
    EXPECT_EQ(Column(*other, "TPrinters", "DSP_Printers", "PrinterID"), V{"\"p2\""});

    // In parallel, many times.
    std::atomic<int> wrong{0};
    // Each thread lists and reads 50 times on its own connection. Any read that shows a result
    // other than its own filter's increments wrong, which is atomic because both threads write to
    // it.
    auto run = [&](TRemoteConnection& conn, const char* filter, const char* id) {
        TPrintersClient p(&conn);
        for (int i = 0; i < 50; ++i) {
            p.OutPutTable(filter);
            if (Column(conn, "TPrinters", "DSP_Printers", "PrinterID") != V{id})
                ++wrong;
        }
    };
    // The two threads run at the same time, so listings of the two sessions interleave on the
    // server.
    std::thread t1([&] { run(*conn_, "HP", "\"p1\""); });
    std::thread t2([&] { run(*other, "Canon", "\"p2\""); });
    t1.join();
    t2.join();
    EXPECT_EQ(wrong, 0);

    // An apply finds its row by key whatever the listing: p2 is not in a's.
    std::string crc = DM().Snapshots().CRCText(TSnapshot::Printers);
    // Both modifies go through a's connection while a's listing holds only p1. The p2 change still
    // lands, as the Count checks, because the apply locates rows by the given key.
    auto errors = conn_->Apply("TPrinters", "DSP_Printers",
                               json::array({{{"op", "modify"},
                                             {"key", {{"PrinterID", "p2"}}},
                                             {"values", {{"PrinterDesc", "2nd floor"}}}},
                                            {{"op", "modify"},
                                             {"key", {{"PrinterID", "p1"}}},
                                             {"values", {{"PrinterDesc", "3rd floor"}}}}}));
    // An empty result means every change of the delta was stored.
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Count("Printers", "PrinterDesc='2nd floor'"), 1);
    // Edits alone queue no rewrite; the batch rewrites Printers.Dat once.
    EXPECT_NE(DM().Snapshots().CRCText(TSnapshot::Printers), crc);
}

// Sub-tables keyed by a printer, per-config tables, and the lookup of a subject's ConfigID by kind
// code.
TEST_P(ProvidersTest, MonitorPortsPageMarksAndInherit) {
    TTransaction tx(DM());
    tx.Insert("MonitorPort", {{"ID", "m1"}, {"PrinterID", "p1"}, {"PortName", "LPT1"}});
    tx.Insert("MonitorPort", {{"ID", "m2"}, {"PrinterID", "p2"}, {"PortName", "LPT2"}});
    // CP1 holds i1 and i2, CP2 holds i3, and i4 has an empty ConfigID. Together they check that a
    // per-config delete touches only its own rows.
    tx.Insert("InkSave", {{"InkSaveID", "i1"}, {"ConfigID", "CP1"}, {"InkGrayValue", 10}});
    tx.Insert("InkSave", {{"InkSaveID", "i2"}, {"ConfigID", "CP1"}, {"InkGrayValue", 20}});
    tx.Insert("InkSave", {{"InkSaveID", "i3"}, {"ConfigID", "CP2"}, {"InkGrayValue", 30}});
    tx.Insert("InkSave", {{"InkSaveID", "i4"}, {"ConfigID", ""}, {"InkGrayValue", 40}});
    tx.Insert("PageMark", {{"PageMarkID", "k1"}, {"ConfigID", "CP1"}, {"Text", "[User]"}});
    tx.Commit();

    TPrintersClient printers(conn_.get());
    EXPECT_TRUE(printers.OutPutTable_MonitorPort("p1"));
    EXPECT_EQ(Column("TPrinters", "DSP_MonitorPort", "ID"), V{"\"m1\""});
    // A printer ID containing a quote is accepted and simply matches no port: the call succeeds
    // and lists nothing.
    EXPECT_TRUE(printers.OutPutTable_MonitorPort("it's"));
    EXPECT_TRUE(Column("TPrinters", "DSP_MonitorPort", "ID").empty());
    EXPECT_FALSE(printers.OutPutTable_Fee("p1"));  // Fee has no PrinterID: 8805
    EXPECT_FALSE(printers.OutPutTable_FeeItem("p1"));
    // The refusal of the Fee listings is written to the server log with its code.
    EXPECT_NE(Log().find("8805"), std::string::npos);

    TInkSaveClient ink(conn_.get());
    EXPECT_TRUE(ink.OutPutTable("CP1"));
    EXPECT_EQ(Column("TInkSave", "DSP_InkSave", "InkSaveID"), (V{"\"i1\"", "\"i2\""}));
    // Both CRCs are taken before the saves, to show that only the InkSave snapshot is rewritten.
    auto before = DM().Snapshots().CRCText(TSnapshot::InkSave);
    auto pageMark = DM().Snapshots().CRCText(TSnapshot::PageMark);
    EXPECT_TRUE(ink.Save("CP1", false));  // nothing to do
    EXPECT_EQ(Count("InkSave"), 4);
    EXPECT_FALSE(ink.Save("", true));  // never every row without a ConfigID
    EXPECT_FALSE(ink.Save("  ", true));
    EXPECT_EQ(Count("InkSave"), 4);
    // With true, Save deletes CP1's rows: 4 becomes 2, leaving i3 (CP2) and i4 (empty ConfigID).
    EXPECT_TRUE(ink.Save("CP1", true));
    EXPECT_EQ(Count("InkSave"), 2);
    EXPECT_EQ(Count("InkSave", "ConfigID='CP2'"), 1);
    EXPECT_NE(DM().Snapshots().CRCText(TSnapshot::InkSave), before);
    // The PageMark snapshot is untouched by an InkSave change.
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::PageMark), pageMark);

    TPageMarkClient marks(conn_.get());
    EXPECT_TRUE(marks.OutPutTable("CP1"));
    EXPECT_EQ(Column("TPageMark", "DSP_PageMark", "Text"), V{"\"[User]\""});

    TPrinterGroupClient groups(conn_.get());
    // GetForWhoConfigID returns the subject's ConfigID for a matching kind code (P for a printer,
    // PG for a printer group). An unknown ID, or a code of the wrong kind such as U for p1,
    // returns an empty string.
    EXPECT_EQ(groups.GetForWhoConfigID("p1", "P"), "CP1");
    EXPECT_EQ(groups.GetForWhoConfigID("pg1", "PG"), "CPG1");
    EXPECT_EQ(groups.GetForWhoConfigID("nobody", "P"), "");
    EXPECT_EQ(groups.GetForWhoConfigID("p1", "U"), "");
}

// Every apply goes through the writer's size rule: the same answer on every
// kind, in the server's words, and the other changes of the delta still land.
TEST_P(ProvidersTest, AppliedTextsOverTheirColumnsAreRefusedRowByRow) {
    // 255 copies of é: 255 characters but 510 bytes in UTF-8. Storing u9 with exactly this text
    // shows the limit counts characters, and one more é (256) is refused.
    std::string fits;
    for (int i = 0; i < 255; ++i)
        fits += "é";
    // Called with -1, the apply reports each refused change by its index while the other changes
    // commit, as the counts below check.
    auto errors = conn_->Apply(
        "TUsers", "DSP_Users",
        json::array({{{"op", "insert"}, {"values", {{"UserID", "u8"}, {"UserName", fits + "é"}}}},
                     {{"op", "insert"}, {"values", {{"UserID", "u9"}, {"UserName", fits}}}},
                     {{"op", "modify"},
                      {"key", {{"UserID", "u2"}}},
                      {"values", {{"UserEmail", std::string(1 << 20, 'm')}}}},
                     {{"op", "modify"},
                      {"key", {{"UserID", "u3"}}},
                      {"values", {{"ClientLanguage", std::string(50, 'c')}}}}}),
        -1);
    // Only changes 0 (a 256-character name) and 2 (an email of 1 << 20 = 1048576 characters) are
    // refused. Changes 1 and 3 fit.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Index, 0u);
    EXPECT_EQ(errors[0].Message, "The field Users.UserName holds at most 255 characters, not 256");
    EXPECT_EQ(errors[1].Index, 2u);
    EXPECT_EQ(errors[1].Message,
              "The field Users.UserEmail holds at most 255 characters, not 1048576");
    EXPECT_EQ(Count("Users", "UserID = 'u8'"), 0);
    EXPECT_EQ(Count("Users", "UserID = 'u9' AND UserName = '" + fits + "'"), 1);
    // u2's email is still NULL, so the refused modify wrote nothing of its row.
    EXPECT_EQ(Count("Users", "UserID = 'u2' AND UserEmail IS NULL"), 1);
    // A 50-character ClientLanguage fits its column and is stored.
    EXPECT_EQ(Count("Users", "UserID = 'u3' AND ClientLanguage = '" + std::string(50, 'c') + "'"),
              1);
}

// One apply both inserts p3 and deletes p2. Afterwards the Printers snapshot file holds p3, no
// longer holds p2's name, and the CRC the server reports equals the CRC computed from the file.
TEST_P(ProvidersTest, PrinterBatchRewritesTheSnapshotOnce) {
    TPrintersClient printers(conn_.get());
    EXPECT_TRUE(printers.OutPutTable(""));
    auto errors = conn_->Apply(
        "TPrinters", "DSP_Printers",
        json::array(
            {{{"op", "insert"},
              {"values", {{"PrinterID", "p3"}, {"PrinterName", "New"}, {"ConfigID", "CP3"}}}},
             {{"op", "delete"}, {"key", {{"PrinterID", "p2"}}}}}));
    EXPECT_TRUE(errors.empty());
    const std::string file = DM().Snapshots().FileName(TSnapshot::Printers);
    std::string text = test::ReadFile(file);
    EXPECT_NE(text.find("p3"), std::string::npos);
    EXPECT_EQ(text.find("Canon"), std::string::npos);
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::Printers), FileCRC32Text(file));
}

// Seeds both temporary groups directly, then applies group changes whose refusals depend on the
// earlier changes of the same delta.
TEST_P(ProvidersTest, GroupsKeepTheTemporaryOnesAndUniqueNames) {
    {
        TTransaction tx(DM());
        tx.Insert("Groups", {{"GroupID", kUserTempGroupID},
                             {"GroupName", "[UserTempGroupName]"},
                             {"GroupType", "USER"}});
        tx.Insert("PrinterGroup", {{"PrinterGroupID", kPrinterTempGroupID},
                                   {"PrinterGroupName", "[PrinterTempGroupName]"}});
        tx.Commit();
    }
    // Trace of the seven changes: 0, delete the temporary user group, refused. 1, insert g2
    // Sales/USER, stored. 2, insert g3 "sales"/USER, refused, because names compare regardless of
    // letter case. 3, insert g4 Sales/COMPUTER, stored, because the type differs. 4, change g4 to
    // USER, refused, because it would clash with g2. 5, rewrite g2 with its own name, stored. 6,
    // delete g1, refused, because it has users.
    auto errors = conn_->Apply(
        "TGroups", "DSP_Groups",
        json::array(
            {{{"op", "delete"}, {"key", {{"GroupID", kUserTempGroupID}}}},
             {{"op", "insert"},
              {"values",
               {{"GroupID", "g2"},
                {"GroupName", "Sales"},
                {"GroupType", "USER"},
                {"DomainName", "CORP"}}}},
             {{"op", "insert"},
              {"values",
               {{"GroupID", "g3"},
                {"GroupName", "sales"},
                {"GroupType", "USER"},
                {"DomainName", "CORP"}}}},
             {{"op", "insert"},
              {"values",
               {{"GroupID", "g4"},
                {"GroupName", "Sales"},
                {"GroupType", "COMPUTER"},
                {"DomainName", "CORP"}}}},
             {{"op", "modify"}, {"key", {{"GroupID", "g4"}}}, {"values", {{"GroupType", "USER"}}}},
             {{"op", "modify"},
              {"key", {{"GroupID", "g2"}}},
              {"values", {{"GroupName", "Sales"}, {"GroupDesc", "same name, own row"}}}},
             {{"op", "delete"}, {"key", {{"GroupID", "g1"}}}}}),
        -1);
    // Four refusals at indexes 0, 2, 4 and 6. Only the first two messages are compared word for
    // word.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].Index, 0u);
    EXPECT_EQ(errors[0].Message, "用户临时组不能删除：服务器把不属于任何组的新用户归入这个组。");
    EXPECT_EQ(errors[1].Index, 2u);
    EXPECT_EQ(errors[1].Message, "已有名为“sales”的USER组，组名和组类型不能与之相同。");
    EXPECT_EQ(errors[2].Index, 4u);
    // A group with users stays, and so do they (UserGroupsKeepTheirUsersFindable).
    EXPECT_EQ(errors[3].Index, 6u);
    EXPECT_EQ(Count("Groups", "GroupID = '" + std::string(kUserTempGroupID) + "'"), 1);
    // g2 and g4 exist and are not flagged deleted, and g4 kept COMPUTER because change 4 was
    // refused.
    EXPECT_EQ(Count("Groups", "GroupID IN ('g2', 'g4') AND IsDeleted = 'N'"), 2);
    EXPECT_EQ(Count("Groups", "GroupID = 'g3'"), 0);
    EXPECT_EQ(Count("Groups", "GroupID = 'g4' AND GroupType = 'COMPUTER'"), 1);
    EXPECT_EQ(Count("Groups", "GroupID = 'g2' AND GroupDesc = 'same name, own row'"), 1);
    // g1 is still there with its four users.
    EXPECT_EQ(Count("Groups", "GroupID = 'g1'"), 1);
    EXPECT_EQ(Count("Users", "GroupID = 'g1'"), 4);

    // Printer groups follow the same rules without a type. "FLOOR 3" clashes with the seeded Floor
    // 3 regardless of case. pg3 is stored as Floor 4, and renaming it to Floor 3 is refused at
    // index 3.
    errors = conn_->Apply(
        "TPrinterGroup", "DSP_PrinterGroup",
        json::array({{{"op", "delete"}, {"key", {{"PrinterGroupID", kPrinterTempGroupID}}}},
                     {{"op", "insert"},
                      {"values", {{"PrinterGroupID", "pg2"}, {"PrinterGroupName", "FLOOR 3"}}}},
                     {{"op", "insert"},
                      {"values", {{"PrinterGroupID", "pg3"}, {"PrinterGroupName", "Floor 4"}}}},
                     {{"op", "modify"},
                      {"key", {{"PrinterGroupID", "pg3"}}},
                      {"values", {{"PrinterGroupName", "Floor 3"}}}}}),
        -1);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].Message, "打印机临时组不能删除：服务器把新打印机归入这个组。");
    EXPECT_EQ(errors[1].Message, "已有名为“FLOOR 3”的打印机组，组名不能与之相同。");
    EXPECT_EQ(errors[2].Index, 3u);
    // pg3 keeps the name it was inserted with.
    EXPECT_EQ(Count("PrinterGroup", "PrinterGroupName = 'Floor 4'"), 1);
    EXPECT_EQ(Count("PrinterGroup", "PrinterGroupID = '" + std::string(kPrinterTempGroupID) + "'"),
              1);

    // A user made through the provider is not deleted either.
    errors = conn_->Apply(
        "TUsers", "DSP_Users",
        json::array({{{"op", "insert"}, {"values", {{"UserID", "u7"}, {"UserName", "new"}}}}}));
    // This apply passes no last argument and still reports no error.
    EXPECT_TRUE(errors.empty());
    // A new user is stored with IsDeleted 'N'.
    EXPECT_EQ(Count("Users", "UserID = 'u7' AND IsDeleted = 'N'"), 1);
}

// Jobs find a user through his group's domain: a group is written only with
// a domain, a user moves only within his group's domain, and a group with
// users is not deleted. Each change is one apply, in order, on the fixture's
// Finance (g1, no domain, four users) and these groups.
TEST_P(ProvidersTest, UserGroupsKeepTheirUsersFindable) {
    {
        // Groups gA (CORP), gB (corp), gC (LAB) and gE (CORP, no users) plus the temporary group
        // in CORP. gA and gB differ only in letter case, for the move within a domain.
        TTransaction tx(DM());
        for (auto [id, name, domain] : {std::tuple{"gA", "Staff", "CORP"},
                                        {"gB", "Sales", "corp"},
                                        {"gC", "Lab", "LAB"},
                                        {"gE", "Empty", "CORP"}}) {
            tx.Insert("Groups", {{"GroupID", id},
                                 {"GroupName", name},
                                 {"GroupType", "USER"},
                                 {"DomainName", domain},
                                 {"ConfigID", std::string("C").append(id)}});
        }
        tx.Insert("Groups", {{"GroupID", kUserTempGroupID},
                             {"GroupName", "[UserTempGroupName]"},
                             {"GroupType", "USER"},
                             {"DomainName", "CORP"}});
        // u6 starts in gA and u7 in the temporary group, the two users that the move cases act on.
        tx.Insert("Users", {{"UserID", "u6"}, {"GroupID", "gA"}, {"UserName", "zhang"}});
        tx.Insert("Users", {{"UserID", "u7"}, {"GroupID", kUserTempGroupID}, {"UserName", "li"}});
        tx.Commit();
    }
    const std::string noDomain =
        "域名：不能为空。打印任务按用户组的域名找到组里的用户，没有域名的组里的用户会被当作新用户"
        "。";
    // A base new group with neither ID nor domain. The cases add fields to copies of it.
    const json group = {{"GroupName", "New"}, {"GroupType", "USER"}};
    // Takes values by copy and returns it with one field set, so nested calls build each case
    // without changing group.
    auto with = [](json values, const char* field, const char* value) {
        values[field] = value;
        return values;
    };
    struct {
        const char* what;
        const char* cls;
        json change;
        std::string refusal;  // empty: stored
    } cases[] = {
        {"a new group without a domain",
         "TGroups",
         {{"op", "insert"}, {"values", with(group, "GroupID", "n1")}},
         noDomain},
        {"a new group with blanks for a domain",
         "TGroups",
         {{"op", "insert"}, {"values", with(with(group, "GroupID", "n2"), "DomainName", "  ")}},
         noDomain},
        {"a new COMPUTER group keeps its domain",
         "TGroups",
         {{"op", "insert"},
          {"values", with(with(with(group, "GroupID", "n3"), "DomainName", "CORP"), "GroupType",
                          "COMPUTER")}},
         ""},
        {"a domain emptied",
         "TGroups",
         {{"op", "modify"}, {"key", {{"GroupID", "gA"}}}, {"values", {{"DomainName", ""}}}},
         noDomain},
        {"a group without one edited otherwise",
         "TGroups",
         {{"op", "modify"}, {"key", {{"GroupID", "g1"}}}, {"values", {{"GroupDesc", "财务"}}}},
         ""},
        {"a domain given to a group without one",
         "TGroups",
         {{"op", "modify"}, {"key", {{"GroupID", "g1"}}}, {"values", {{"DomainName", "CORP"}}}},
         ""},
        {"a move within the domain (letter case aside)",
         "TUsers",
         {{"op", "modify"}, {"key", {{"UserID", "u6"}}}, {"values", {{"GroupID", "gB"}}}},
         ""},
        {"a move to another domain",
         "TUsers",
         {{"op", "modify"}, {"key", {{"UserID", "u6"}}}, {"values", {{"GroupID", "gC"}}}},
         "不能把用户“zhang”从“Sales”（域名 corp）移到“Lab”（域名 LAB）"},
        {"a move out of the temporary group to another domain",
         "TUsers",
         {{"op", "modify"}, {"key", {{"UserID", "u7"}}}, {"values", {{"GroupID", "gC"}}}},
         "从“用户临时组”（域名 CORP）移到“Lab”（域名 LAB）"},
        {"a move to no group",
         "TUsers",
         {{"op", "modify"}, {"key", {{"UserID", "u6"}}}, {"values", {{"GroupID", "gone"}}}},
         "要移入的用户组不存在（可能已被删除），用户“zhang”不能移入。"},
        {"a user without a group placed anywhere",
         "TUsers",
         {{"op", "modify"}, {"key", {{"UserID", "u5"}}}, {"values", {{"GroupID", "gC"}}}},
         ""},
        {"a group with users deleted",
         "TGroups",
         {{"op", "delete"}, {"key", {{"GroupID", "g1"}}}},
         "用户组“Finance”还有 4 个用户，不能删除"},
        {"a group without users deleted",
         "TGroups",
         {{"op", "delete"}, {"key", {{"GroupID", "gE"}}}},
         ""},
    };
    // One apply per case, so a refusal affects only that case.
    for (const auto& c : cases) {
        auto errors =
            conn_->Apply(c.cls, c.cls == std::string("TGroups") ? "DSP_Groups" : "DSP_Users",
                         json::array({c.change}));
        if (c.refusal.empty()) {
            // gtest builds the streamed message only when the expectation fails, and errors then
            // holds an element, so at(0) is reached only when it exists.
            EXPECT_TRUE(errors.empty()) << c.what << ": " << errors.at(0).Message;
        } else {
            // A refusal must be the only error, and its message must contain the expected text.
            ASSERT_EQ(errors.size(), 1u) << c.what;
            EXPECT_NE(errors[0].Message.find(c.refusal), std::string::npos)
                << c.what << ": " << errors[0].Message;
        }
    }
    // Of n1, n2 and n3 only n3, the group given a domain, was stored.
    EXPECT_EQ(Count("Groups", "GroupID LIKE 'n%'"), 1);
    EXPECT_EQ(Count("Groups", "GroupID = 'n3' AND DomainName = 'CORP'"), 1);
    EXPECT_EQ(Count("Groups", "GroupID = 'gA' AND DomainName = 'CORP'"), 1);
    // g1's description edit and its later domain both landed.
    EXPECT_EQ(Count("Groups", "GroupID = 'g1' AND DomainName = 'CORP' AND GroupDesc = '财务'"), 1);
    EXPECT_EQ(Count("Users", "UserID = 'u6' AND GroupID = 'gB'"), 1);
    EXPECT_EQ(Count("Users", "UserID = 'u7' AND GroupID = '" + std::string(kUserTempGroupID) + "'"),
              1);
    EXPECT_EQ(Count("Users", "UserID = 'u5' AND GroupID = 'gC'"), 1);
    // g1 is kept and gE's row is gone, so one of the two matches.
    EXPECT_EQ(Count("Groups", "GroupID IN ('g1', 'gE')"), 1);
    EXPECT_EQ(Count("Users", "GroupID = 'g1'"), 4);
}

// On MariaDB a move into a group and the group's delete may run at once: the
// delete waits for the move and then counts its user, so no user is left in
// a deleted group. (SQLite's writers take turns.)
TEST_P(ProvidersTest, AGroupsDeleteWaitsForAMoveIntoIt) {
    // Needs concurrent writers and InnoDB's lock view, which only the MySQL kind has.
    if (DM().Kind() != TDBKind::MySQL) {
        GTEST_SKIP() << "SQLite's writers take turns";
    }
    {
        TTransaction tx(DM());
        for (const char* id : {"gA", "gB"}) {
            tx.Insert("Groups", {{"GroupID", id}, {"GroupName", id}, {"DomainName", "CORP"}});
        }
        tx.Insert("Users", {{"UserID", "u6"}, {"GroupID", "gB"}, {"UserName", "zhang"}});
        tx.Commit();
    }
    // The move is checked and written but left uncommitted, so its transaction holds the u6 row
    // while the delete runs.
    TTransaction move(DM());
    TFieldValues values{{"GroupID", "gA"}};
    CheckUserMove(move, TValue("u6"), values);
    move.Modify("Users", TValue("u6"), values);
    std::string refusal;
    std::atomic<long long> removing{0};  // the delete's connection
    // The delete runs in its own transaction on another thread. It publishes its connection ID so
    // the main thread can find it among the waiting transactions, and it stores any refusal's
    // text.
    std::thread remove([&] {
        try {
            TTransaction tx(DM());
            long long id = 0;
            // CONNECTION_ID() matches trx_mysql_thread_id in information_schema.innodb_trx, which
            // is how the poll below finds this transaction.
            tx.Session() << "SELECT CONNECTION_ID()", soci::into(id);
            removing = id;
            TFieldValues none;
            // The delete's check counts the group's users and has to wait for the move's lock
            // before it can see u6.
            CheckGroupChange(tx, "delete", TValue("gA"), none);
            tx.Delete("Groups", TValue("gA"));
            tx.Commit();
        } catch (const std::exception& e) {
            // Read only after join, which orders this write before the read.
            refusal = e.what();
        }
    });
    // The move commits only once the delete waits for it (other tests share
    // the MariaDB server: only the delete's own connection counts).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    long long waiting = 0;
    // Polls every 20 ms, for at most 40 s, until the delete's connection shows a LOCK WAIT. While
    // removing is still 0 the thread has not published its ID yet, and the count is not run.
    while (waiting == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiting = removing == 0 ? 0
                                : Count("information_schema.innodb_trx",
                                        "trx_state = 'LOCK WAIT' AND trx_mysql_thread_id = " +
                                            std::to_string(removing.load()));
    }
    // Exactly one waiting transaction: the delete is blocked on the move.
    EXPECT_EQ(waiting, 1);
    // Committing releases the lock. The delete then counts u6 in gA and is refused.
    move.Commit();
    remove.join();
    EXPECT_NE(refusal.find("用户组“gA”还有 1 个用户，不能删除"), std::string::npos) << refusal;
    // gA survives with its moved user.
    EXPECT_EQ(Count("Groups", "GroupID = 'gA'"), 1);
}

// --- Print log ---

void AddJobs(TDM& dm, int n, const std::string& firstDay = "2026-12-01") {
    // Inserts n jobs in one transaction. Job i gets ID "J" + i and the time of day i seconds after
    // midnight, as hh:mm:ss with the hour wrapping at 24 (i = 3725 gives 01:02:05). Even and odd i
    // get the two user names in turn. Every i divisible by 3 gets the document text with a quote,
    // "%" and "_", the rest get "report". TotalPages is i. For 6000 jobs that makes 2000 special
    // documents and 2000 rows with the even-index user and "report".
    TTransaction tx(dm);
    for (int i = 0; i < n; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "%s %02d:%02d:%02d", firstDay.c_str(), (i / 3600) % 24,
                      (i / 60) % 60, i % 60);
        tx.Insert("PrintLogs", {{"JobID", std::string("J").append(std::to_string(i))},
                                {"UserName", i % 2 ? "alice" : "bob"},
                                {"Document", i % 3 ? "report" : "O'Brien 100%_done"},
                                {"SubmitTime", std::string(time)},
                                {"TotalPages", i}});
    }
    tx.Commit();
}

// $#$ marks a time literal in the condition. The range is inclusive at both ends: J1, one second
// before the start, and J6, at the next midnight, are outside. "%lic%" matches the user in J3 too,
// and J4's user fails the filter. That leaves J5, J3, J2, newest first.
TEST_P(ProvidersTest, PrintLogConditionNewestFirstAndLimit) {
    {
        TTransaction tx(DM());
        struct {
            const char *id, *user, *time;
        } jobs[] = {
            {"J1", "alice", "2026-12-10 23:59:59"},  {"J2", "alice", "2026-12-11 00:00:00"},
            {"J3", "malice", "2026-12-11 12:00:00"}, {"J4", "bob", "2026-12-11 13:00:00"},
            {"J5", "alice", "2026-12-11 23:59:59"},  {"J6", "alice", "2026-12-12 00:00:00"}};
        for (auto& j : jobs) {
            tx.Insert("PrintLogs", {{"JobID", j.id}, {"UserName", j.user}, {"SubmitTime", j.time}});
        }
        tx.Commit();
    }
    TPrintLogsClient logs(conn_.get());
    EXPECT_TRUE(logs.OutPutTableQuery(
        "Where UserName like '%lic%' and SubmitTime >= $#$2026-12-11 00:00:00$#$ and SubmitTime "
        "<= $#$2026-12-11 23:59:59$#$",
        false));
    EXPECT_EQ(Column("TPrintLogs", "DSP_PrintLogs", "JobID"), (V{"\"J5\"", "\"J3\"", "\"J2\""}));
    // Without a condition, all six rows come newest first.
    EXPECT_TRUE(logs.OutPutTableQuery("", false));
    EXPECT_EQ(Column("TPrintLogs", "DSP_PrintLogs", "JobID"),
              (V{"\"J6\"", "\"J5\"", "\"J4\"", "\"J3\"", "\"J2\"", "\"J1\""}));
    // SubmitTime is served as text with seconds.
    EXPECT_EQ(Column("TPrintLogs", "DSP_PrintLogs", "SubmitTime")[0], "\"2026-12-12 00:00:00\"");

    // A second statement after the condition makes the call return false and publish no rows.
    EXPECT_FALSE(logs.OutPutTableQuery("Where UserName like '%a%'; DELETE FROM PrintLogs", false));
    EXPECT_TRUE(Column("TPrintLogs", "DSP_PrintLogs", "JobID").empty());
    // An unterminated time marker is refused, and the refusal's code appears in the server log.
    EXPECT_FALSE(logs.OutPutTableQuery("Where SubmitTime >= $#$2026-12-11", false));
    EXPECT_NE(Log().find("8910"), std::string::npos);
    // The refused condition deleted nothing.
    EXPECT_EQ(Count("PrintLogs"), 6);
}

TEST_P(ProvidersTest, PrintLogStreamsPacketsAndLimits) {
    // 6000 jobs: more than one packet holds.
    AddJobs(DM(), 6000);
    TPrintLogsClient logs(conn_.get());
    EXPECT_TRUE(logs.OutPutTableQuery("", false));
    bool more = false;
    // OpenProviderFirst returns the first packet and sets more while rows remain.
    TDataPacket packet = conn_->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
    EXPECT_TRUE(more);
    EXPECT_GT(packet.Rows.size(), 0u);
    EXPECT_LT(packet.Rows.size(), 6000u);
    int packets = 1;
    // Each FetchPacket adds the next packet's rows to packet, so after the loop it holds all 6000.
    while (more) {
        conn_->FetchPacket(packet, more);
        ++packets;
    }
    EXPECT_GE(packets, 2);
    ASSERT_EQ(packet.Rows.size(), 6000u);
    int t = packet.FieldIndex("SubmitTime");
    // Times are fixed-width text, so comparing the strings compares times. Each row is no later
    // than the one before it.
    for (size_t i = 1; i < packet.Rows.size(); ++i) {
        ASSERT_GE(packet.Rows[i - 1][t].get<std::string>(), packet.Rows[i][t].get<std::string>());
    }
    // After the last packet nothing is open, and another fetch throws.
    EXPECT_THROW(conn_->FetchPacket(packet, more), TRemoteError);  // nothing open

    // Any other request ends an open provider.
    conn_->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
    EXPECT_TRUE(more);
    // With true the listing is capped: the next open serves 2000 of the 6000 rows.
    EXPECT_TRUE(logs.OutPutTableQuery("", true));
    // The listing call ended the stream opened just before it, so the fetch throws.
    EXPECT_THROW(conn_->FetchPacket(packet, more), TRemoteError);
    EXPECT_EQ(conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs").Rows.size(), 2000u);

    // A method that never blocks ends it too; then the connection goes on in step.
    EXPECT_TRUE(logs.OutPutTableQuery("", false));
    // A stream is opened and left unfinished before a call of another class.
    conn_->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
    EXPECT_TRUE(more);
    TConfigChangeClient change(conn_.get());
    // The CRC call answers correctly although a stream was open, and the stream is then gone.
    EXPECT_EQ(change.CRC32_Printers(), DM().Snapshots().CRCText(TSnapshot::Printers));
    EXPECT_THROW(conn_->FetchPacket(packet, more), TRemoteError);

    // A client that stops in the middle of the packets.
    int seen = 0;
    // The callback runs once per packet and throws on the second. The exception leaves
    // OpenProvider, and the next call still gets a correct answer.
    EXPECT_THROW(conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs",
                                     [&](TDataPacket&) {
                                         if (++seen == 2)
                                             throw std::runtime_error("enough");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(change.CRC32_InkSave(), DM().Snapshots().CRCText(TSnapshot::InkSave));
    size_t streamed = 0;
    // The callback form hands over each packet in turn. The counts add up to all 6000 rows.
    conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs",
                        [&](TDataPacket& p) { streamed += p.Rows.size(); });
    EXPECT_EQ(streamed, 6000u);

    // Read straight into typed columns, the rows are those of the document.
    const TDataPacket whole = conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs");
    // OpenRowsFirst and FetchRows fill a TRowPacket of typed columns. Values(i) turns a row back
    // into the JSON values the packet form gives, so the two forms are compared row by row.
    TRowPacket typed = conn_->OpenRowsFirst("TPrintLogs", "DSP_PrintLogs", more);
    ASSERT_EQ(typed.Fields.size(), whole.Fields.size());
    EXPECT_EQ(typed.Fields[0].Name, whole.Fields[0].Name);
    while (more) {
        conn_->FetchRows(typed.Rows, more);
    }
    ASSERT_EQ(typed.Rows.Size(), whole.Rows.size());
    for (size_t i = 0; i < whole.Rows.size(); ++i) {
        ASSERT_EQ(typed.Rows.Values(i), whole.Rows[i]) << i;
    }
    streamed = 0;
    // StreamRows calls back once per typed packet, each carrying the same field list as the JSON
    // form.
    conn_->StreamRows("TPrintLogs", "DSP_PrintLogs", [&](TRowPacket& p) {
        EXPECT_EQ(p.Fields.size(), whole.Fields.size());
        streamed += p.Rows.Size();
    });
    EXPECT_EQ(streamed, 6000u);

    // A like pattern keeps "_", "%" inside and a quote as text.
    EXPECT_TRUE(logs.OutPutTableQuery("Where Document like '%O''Brien 100%_done%'", false));
    EXPECT_EQ(conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs").Rows.size(), 2000u);
    // No document contains the text between the outer wildcards, so nothing matches.
    EXPECT_TRUE(logs.OutPutTableQuery("Where Document like '%100!_%'", false));
    EXPECT_EQ(conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs").Rows.size(), 0u);
    // "*" works as a wildcard: "report" for the even-index user gives 2000 rows, as AddJobs
    // computes.
    EXPECT_TRUE(
        logs.OutPutTableQuery("Where Document like '*report*' and UserName = 'bob'", false));
    EXPECT_EQ(conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs").Rows.size(), 2000u);
}

// Pages of the log on MariaDB start after the last row given: rows that tie in
// SubmitTime (and in UserName, letter case aside, or are NULL there) across a
// page's end must come once each, in the order of one statement over the
// same snapshot, whatever is written meanwhile.
TEST_P(ProvidersTest, PrintLogPagesKeepEveryRowOnceInOrder) {
    // 12345 rows, enough for several pages, with many ties in SubmitTime and UserName.
    const int n = 12345;
    {
        TTransaction tx(DM());
        // The user names cycle through two case variants of one name, a null, another name and the
        // first variant again, so UserName ties and nulls fall at any page's end.
        const TValue users[] = {std::string("bob"), std::string("Bob"), TValue(),
                                std::string("alice"), std::string("bob")};
        for (int i = 0; i < n; ++i) {
            // Few times, so each is shared by thousands of rows; some have none.
            TValue time = i % 97 == 0
                              ? TValue()
                              : TValue("2026-03-0" + std::to_string(1 + i % 4) + " 10:00:00");
            std::string jobID = "J";
            // The ID is computed from i so that ID order is not insertion order, and the JobID
            // tie-break on MariaDB differs from rowid.
            jobID += std::to_string((i * 7919LL) % 100003);
            tx.Insert("PrintLogs",
                      {{"JobID", jobID}, {"UserName", users[i % 5]}, {"SubmitTime", time}});
        }
        tx.Commit();
    }
    // Runs the listing's order directly: SubmitTime descending, UserName, then JobID on MySQL or
    // rowid on SQLite as the last tie-break, with an optional WHERE and LIMIT. IDs are quoted to
    // match Column's output.
    auto direct = [&](const std::string& where, const std::string& limit) {
        auto session = DM().Database().Acquire();
        const bool mysql = DM().Kind() == TDBKind::MySQL;
        soci::rowset<std::string> ids = session->prepare
                                        << "SELECT JobID FROM PrintLogs " + where +
                                               " ORDER BY SubmitTime DESC, UserName, " +
                                               (mysql ? "JobID" : "rowid") + limit;
        V out;
        for (const std::string& id : ids)
            out.push_back("\"" + id + "\"");
        return out;
    };
    TPrintLogsClient logs(conn_.get());
    const char* year =
        "Where SubmitTime >= $#$2026-01-01 00:00:00$#$ and SubmitTime <= $#$2026-12-31 "
        "23:59:59$#$";
    // Each case pairs a listing condition and its row-limit flag with the equivalent WHERE and
    // LIMIT for the direct query. The true flag matches LIMIT 2000.
    struct {
        const char* condition;
        bool rowLimit;
        std::string where, limit;
    } cases[] = {
        {"", false, "", ""},
        {year, false, "WHERE SubmitTime >= '2026-01-01' AND SubmitTime <= '2026-12-31 23:59:59'",
         ""},
        {"", true, "", " LIMIT 2000"},
        {"Where UserName like '%bo%'", false, "WHERE UserName LIKE '%bo%'", ""},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(logs.OutPutTableQuery(c.condition, c.rowLimit));
        const V expected = direct(c.where, c.limit);
        // More than 1000 expected rows, so each case spans several packets.
        ASSERT_GT(expected.size(), 1000u);
        EXPECT_EQ(Column("TPrintLogs", "DSP_PrintLogs", "JobID"), expected) << c.condition;
    }

    // Written while the list is read: the rows still come as they were.
    EXPECT_TRUE(logs.OutPutTableQuery("", false));
    const V before = direct("", "");
    bool more = false;
    // The first packet is read before the writes below. The remaining packets are fetched after
    // them.
    TDataPacket packet = conn_->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
    ASSERT_TRUE(more);
    {
        // Two new rows at tied times and the delete of the last listed row, all committed between
        // packets.
        TTransaction tx(DM());
        tx.Insert("PrintLogs", {{"JobID", "new1"}, {"SubmitTime", "2026-03-04 10:00:00"}});
        tx.Insert("PrintLogs", {{"JobID", "new2"}, {"SubmitTime", "2026-03-01 10:00:00"}});
        // before holds quoted IDs. substr drops the first and last character to get the bare
        // JobID.
        tx.Delete("PrintLogs", before.back().substr(1, before.back().size() - 2));
        tx.Commit();
    }
    while (more)
        conn_->FetchPacket(packet, more);
    V got;
    const int id = packet.FieldIndex("JobID");
    for (const auto& row : packet.Rows)
        got.push_back(row[id].dump());
    // The stream still gives exactly the rows and order of the moment it opened.
    EXPECT_EQ(got, before);
    // Two inserts and one delete leave one more row than before.
    EXPECT_EQ(direct("", "").size(), before.size() + 1);

    // A list cut short gives its connection back: as many lists as the pool
    // has connections, each cut after its first packet, and the next is served.
    for (int i = 0; i < 40; ++i) {
        conn_->OpenProviderFirst("TPrintLogs", "DSP_PrintLogs", more);
        ASSERT_TRUE(more);
        conn_->CloseProvider();
    }
    EXPECT_EQ(conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs").Rows.size(), before.size() + 1);
}

TEST_P(ProvidersTest, DeletingPrintLogRowsRemovesTheirImagesAfterCommit) {
    // The image sits under Capture in a subdirectory named after its file name's first two
    // characters. J1 names it and J2 has none.
    const std::string image = home_ / "Capture/3F/3F0A.jpg";
    test::WriteFile(image, "jpeg");
    {
        TTransaction tx(DM());
        tx.Insert(
            "PrintLogs",
            {{"JobID", "J1"}, {"ImgFileName", "3F0A.jpg"}, {"SubmitTime", "2026-12-11 10:00:00"}});
        tx.Insert("PrintLogs", {{"JobID", "J2"}, {"SubmitTime", "2026-12-11 11:00:00"}});
        tx.Commit();
    }
    TPrintLogsClient logs(conn_.get());
    EXPECT_TRUE(logs.OutPutTableQuery("", false));
    ASSERT_EQ(conn_->OpenProvider("TPrintLogs", "DSP_PrintLogs").Rows.size(), 2u);
    // The second delete names a job that does not exist. With 0 as the last argument, that error
    // undoes J1's delete too.
    auto errors = conn_->Apply("TPrintLogs", "DSP_PrintLogs",
                               json::array({{{"op", "delete"}, {"key", {{"JobID", "J1"}}}},
                                            {{"op", "delete"}, {"key", {{"JobID", "J9"}}}}}),
                               0);
    EXPECT_EQ(errors.size(), 1u);  // rolled back: the image stays
    EXPECT_TRUE(std::filesystem::exists(image));
    // This time J1's delete commits, and the image file is removed.
    errors = conn_->Apply("TPrintLogs", "DSP_PrintLogs",
                          json::array({{{"op", "delete"}, {"key", {{"JobID", "J1"}}}}}));
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(std::filesystem::exists(image));
    // Only J2 remains.
    EXPECT_EQ(Count("PrintLogs"), 1);
}

// --- Policies ---

TEST_P(ProvidersTest, AllowedUsersOfPrinters) {
    // Allowed-user lists per printer or printer group. SaveConfigPrinter takes the subject, its
    // kind code, the allow/deny rule, a ";"-ended user list and an inherit flag. OutPutUserList
    // reports the rule and publishes the listed users.
    TConfigPrinterClient config(conn_.get());
    std::string rule = "unchanged";
    // Without a list of its own the read returns false and leaves rule as it was.
    EXPECT_FALSE(config.OutPutUserList("p1", "P", rule));  // no own list yet
    EXPECT_EQ(rule, "unchanged");
    EXPECT_TRUE(Column("TConfigPrinter", "Dsp_ConfigPrinter", "UserID").empty());

    EXPECT_TRUE(config.SaveConfigPrinter("p1", "P", "D", "u1;", false));
    // Another printer may list the same user (a list of one printer only would drop u1).
    EXPECT_TRUE(config.SaveConfigPrinter("p2", "P", "A", "u1;u2;u2;", false));
    EXPECT_EQ(Count("ConfigUserItem", "ConfigID='CP2'"), 2);
    EXPECT_TRUE(config.OutPutUserList("p2", "P", rule));
    EXPECT_EQ(rule, "A");
    EXPECT_EQ(Column("TConfigPrinter", "Dsp_ConfigPrinter", "UserID"), (V{"\"u1\"", "\"u2\""}));
    EXPECT_TRUE(config.OutPutUserList("p1", "P", rule));
    EXPECT_EQ(rule, "D");
    EXPECT_EQ(Column("TConfigPrinter", "Dsp_ConfigPrinter", "UserID"), V{"\"u1\""});

    // A save replaces the header: one row per ConfigID.
    EXPECT_TRUE(config.SaveConfigPrinter("p1", "P", "A", "", false));
    EXPECT_EQ(Count("ConfigUser", "ConfigID='CP1'"), 1);
    EXPECT_TRUE(config.OutPutUserList("p1", "P", rule));
    EXPECT_EQ(rule, "A");
    EXPECT_TRUE(Column("TConfigPrinter", "Dsp_ConfigPrinter", "UserID").empty());

    // A false read publishes nothing, not the previous subject's users.
    EXPECT_TRUE(config.OutPutUserList("p2", "P", rule));
    // A false read publishes an empty list rather than p2's users.
    EXPECT_FALSE(config.OutPutUserList("pg1", "PG", rule));
    EXPECT_TRUE(Column("TConfigPrinter", "Dsp_ConfigPrinter", "UserID").empty());

    // Refused: unknown subject, user subject, unknown user, bad code.
    EXPECT_FALSE(config.SaveConfigPrinter("nobody", "P", "A", "u1;", false));
    EXPECT_FALSE(config.SaveConfigPrinter("u1", "U", "A", "u1;", false));
    EXPECT_FALSE(config.SaveConfigPrinter("p2", "P", "A", "u1;ghost;", false));
    EXPECT_FALSE(config.SaveConfigPrinter("p2", "X", "A", "u1;", false));
    EXPECT_FALSE(config.OutPutUserList("p2", "X", rule));
    EXPECT_EQ(Count("ConfigUserItem", "ConfigID='CP2'"), 2);
    EXPECT_NE(Log().find("6811"), std::string::npos);

    // Inherit: the subject's rows only.
    EXPECT_TRUE(config.SaveConfigPrinter("p2", "P", "", "", true));
    EXPECT_EQ(Count("ConfigUser", "ConfigID='CP2'"), 0);
    EXPECT_EQ(Count("ConfigUserItem", "ConfigID='CP2'"), 0);
    EXPECT_EQ(Count("ConfigUser", "ConfigID='CP1'"), 1);
    EXPECT_FALSE(config.OutPutUserList("p2", "P", rule));
}

TEST_P(ProvidersTest, AllowedPrintersOfUsers) {
    // Allowed printers of a user or group. Items are stored with an empty ServerID, and each save
    // replaces the item list: two, then one.
    TConfigUserClient config(conn_.get());
    EXPECT_TRUE(config.SaveConfigUser("g1", "G", "D", "p1;p2;", false));
    EXPECT_EQ(Count("ConfigPrinter", "ConfigID='CG1' AND AllowOrDenyAllPrinter='D'"), 1);
    EXPECT_EQ(Count("ConfigPrinterItem", "ConfigID='CG1' AND ServerID=''"), 2);
    EXPECT_TRUE(config.SaveConfigUser("g1", "G", "D", "p1;", false));
    EXPECT_EQ(Count("ConfigPrinterItem", "ConfigID='CG1'"), 1);
    std::string rule;
    EXPECT_TRUE(config.OutPutPrinterList("g1", "G", rule));
    EXPECT_EQ(rule, "D");
    EXPECT_EQ(Column("TConfigUser", "Dsp_ConfigUser", "PrinterID"), V{"\"p1\""});
    // A printer as subject is refused.
    EXPECT_FALSE(config.SaveConfigUser("p1", "P", "D", "p1;", false));
    // A user without a ConfigID is refused: nothing written under an empty key.
    EXPECT_FALSE(config.SaveConfigUser("u5", "U", "D", "p1;", false));
    EXPECT_FALSE(config.SaveConfigUser("u5", "U", "", "", true));
    EXPECT_EQ(Count("ConfigPrinter", "ConfigID=''"), 0);
    // Inherit with nothing stored still succeeds, and only g1's header remains.
    EXPECT_TRUE(config.SaveConfigUser("u1", "U", "A", "", true));  // nothing to delete
    EXPECT_EQ(Count("ConfigPrinter"), 1);
}

TEST_P(ProvidersTest, DocumentLimits) {
    // Document limits: the rule, the file types, maximum size, pages and cost, keywords, paper,
    // color, orientation and duplex. OutPutFileTypeList writes each back into its reference.
    TConfigFileTypeClient config(conn_.get());
    EXPECT_TRUE(config.SaveConfigFileType("u2", "U", "D", "DOC;PDF;", 0, 50, 12.5, "secret;draft",
                                          "A3", "Y", "L", "", false));
    // duplex starts as "x" so the read must overwrite it with the stored empty value.
    std::string rule, keywords, paper, color, orientation, duplex = "x";
    double size = -1, pages = -1, cost = -1;
    EXPECT_TRUE(config.OutPutFileTypeList("u2", "U", rule, size, pages, cost, keywords, paper,
                                          color, orientation, duplex));
    EXPECT_EQ(rule, "D");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(pages, 50);
    EXPECT_EQ(cost, 12.5);
    EXPECT_EQ(keywords, "secret;draft");
    EXPECT_EQ(paper, "A3");
    EXPECT_EQ(color, "Y");
    EXPECT_EQ(orientation, "L");
    EXPECT_EQ(duplex, "");
    EXPECT_EQ(Column("TConfigFileType", "Dsp_ConfigFileType", "FileTypeID"),
              (V{"\"DOC\"", "\"PDF\""}));
    // Negative limits are refused; nothing of the save is written.
    EXPECT_FALSE(
        config.SaveConfigFileType("u2", "U", "A", "DOC;", 0, -1, 0, "", "", "", "", "", false));
    // A negative page count or cost is refused, and the earlier D rule with two items stays.
    EXPECT_FALSE(
        config.SaveConfigFileType("u2", "U", "A", "DOC;", 0, 0, -0.5, "", "", "", "", "", false));
    EXPECT_EQ(Count("ConfigFileItem", "ConfigID='CU2'"), 2);
    EXPECT_EQ(Count("ConfigFile", "ConfigID='CU2' AND AllowOrDenyAllFile='D'"), 1);
    // A printer group can hold an allow rule with no types. It is the one header left at the end.
    EXPECT_TRUE(
        config.SaveConfigFileType("pg1", "PG", "A", "", 0, 0, 0, "", "", "", "", "", false));
    // With inherit the amounts are not checked, so -5 is accepted, and u2's header and items are
    // removed.
    EXPECT_TRUE(config.SaveConfigFileType("u2", "U", "", "", -5, -5, -5, "", "", "", "", "",
                                          true));  // inherit: values are not read
    EXPECT_EQ(Count("ConfigFile"), 1);
    EXPECT_EQ(Count("ConfigFileItem"), 0);
}

TEST_P(ProvidersTest, BlockedHours) {
    // Blocked hours as ";"-ended "day-hour" items. Day 1 to 7 and hour 0 to 23 are accepted
    // ("0-8", "8-1" and "1-24" are refused), and items are stored with IsMonitored N.
    TConfigTimeClient config(conn_.get());
    EXPECT_TRUE(config.SaveConfigTime("p1", "P", "Y", "1-8;7-23;", false));
    std::string flag;
    EXPECT_TRUE(config.OutPutConfigTime("p1", "P", flag));
    EXPECT_EQ(flag, "Y");
    TDataPacket items = conn_->OpenProvider("TConfigTime", "Dsp_ConfigTime");
    ASSERT_EQ(items.Rows.size(), 2u);
    int day = items.FieldIndex("WeekDay"), hour = items.FieldIndex("ItemTime"),
        monitored = items.FieldIndex("IsMonitored");
    EXPECT_EQ(items.Rows[0][day], 1);
    EXPECT_EQ(items.Rows[0][hour], 8);
    EXPECT_EQ(items.Rows[1][day], 7);
    EXPECT_EQ(items.Rows[1][hour], 23);
    EXPECT_EQ(items.Rows[1][monitored], "N");
    // Malformed items: nothing of the save is written.
    for (const char* bad : {"1-8;7;", "1-8;;", "0-8;", "8-1;", "1-24;", "1--8;", "a-8;", "1-8-9;",
                            "1-+8;", "1- 8;"}) {
        EXPECT_FALSE(config.SaveConfigTime("p1", "P", "N", bad, false)) << bad;
    }
    EXPECT_EQ(Count("ConfigTimeItem", "ConfigID='CP1'"), 2);
    EXPECT_EQ(Count("ConfigTime", "ConfigID='CP1' AND NoPrintFlag='Y'"), 1);
    // An empty list removes the items and keeps the header.
    EXPECT_TRUE(config.SaveConfigTime("p1", "P", "N", "", false));
    EXPECT_EQ(Count("ConfigTimeItem", "ConfigID='CP1'"), 0);
    // Inherit removes the header, so the read returns false and the provider serves no rows.
    EXPECT_TRUE(config.SaveConfigTime("p1", "P", "", "", true));
    EXPECT_FALSE(config.OutPutConfigTime("p1", "P", flag));
    EXPECT_TRUE(conn_->OpenProvider("TConfigTime", "Dsp_ConfigTime").Rows.empty());
}

TEST_P(ProvidersTest, Quota) {
    TConfigQuotaClient config(conn_.get());
    // A second save replaces the quota row: one row with 60 and W.
    EXPECT_TRUE(config.SaveConfigQuota("u1", "U", 50.5, "M", false));
    EXPECT_TRUE(config.SaveConfigQuota("u1", "U", 60, "W", false));
    EXPECT_EQ(Count("ConfigQuota", "ConfigID='CU1'"), 1);
    double value = 0;
    std::string type;
    EXPECT_TRUE(config.OutPutConfigQuota("u1", "U", value, type));
    EXPECT_EQ(value, 60);
    EXPECT_EQ(type, "W");
    // Refused: a negative value, an unknown type code, an empty code and a printer subject. The
    // stored 60 stays.
    EXPECT_FALSE(config.SaveConfigQuota("u1", "U", -1, "M", false));
    EXPECT_FALSE(config.SaveConfigQuota("u1", "U", 10, "X", false));
    EXPECT_FALSE(config.SaveConfigQuota("u1", "U", 10, "", false));
    EXPECT_FALSE(config.SaveConfigQuota("p1", "P", 10, "M", false));
    EXPECT_TRUE(config.OutPutConfigQuota("u1", "U", value, type));
    EXPECT_EQ(value, 60);
    EXPECT_TRUE(config.SaveConfigQuota("u1", "U", 0, "", true));
    EXPECT_FALSE(config.OutPutConfigQuota("u1", "U", value, type));
}

TEST_P(ProvidersTest, FeeInTheThreeModes) {
    TConfigFeeClient config(conn_.get());
    // Adv mode takes ";"-ended "paper&gray&color" items. The item provider joins each with its
    // paper type, so PaperWidth reads 210 for A4.
    EXPECT_TRUE(config.SaveConfigFee("p1", "P", "Adv", "A4&0.1&0.3;A3&0.2&0.6;", 0, 0, false));
    std::string mode;
    double gray = -1, color = -1;
    EXPECT_TRUE(config.OutPutConfigFee("p1", "P", mode, gray, color));
    EXPECT_EQ(mode, "Adv");
    TDataPacket items = conn_->OpenProvider("TConfigFee", "Dsp_ConfigFeeItem");
    ASSERT_EQ(items.Rows.size(), 2u);
    EXPECT_EQ(items.Rows[0][items.FieldIndex("PaperTypeID")], "A4");
    EXPECT_EQ(items.Rows[0][items.FieldIndex("PaperWidth")], 210);
    EXPECT_DOUBLE_EQ(items.Rows[0][items.FieldIndex("GrayFee")].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(items.Rows[1][items.FieldIndex("ColorFee")].get<double>(), 0.6);

    // Simple keeps the items; Adv with an empty list removes them.
    EXPECT_TRUE(config.SaveConfigFee("p1", "P", "Simple", "", 0.2, 0.5, false));
    EXPECT_EQ(Count("FeeItem", "ConfigID='CP1'"), 2);
    EXPECT_TRUE(config.OutPutConfigFee("p1", "P", mode, gray, color));
    EXPECT_EQ(mode, "Simple");
    EXPECT_EQ(gray, 0.2);
    EXPECT_EQ(color, 0.5);
    EXPECT_TRUE(conn_->OpenProvider("TConfigFee", "Dsp_ConfigFeeItem").Rows.empty());
    // Area mode stores its two prices in the header.
    EXPECT_TRUE(config.SaveConfigFee("p1", "P", "Area", "", 0.01, 0.02, false));
    EXPECT_EQ(Count("Fee", "ConfigID='CP1' AND FeeMode='Area'"), 1);

    // Refused items: a missing price, a non-number, a negative price, an empty or unknown paper, a
    // paper listed twice, a fourth part, an exponent-form price and an empty item.
    for (const char* bad : {"A4&0.1;", "A4&x&0.3;", "A4&-0.1&0.3;", "&0.1&0.3;", "ghost&0.1&0.3;",
                            "A4&0.1&0.3;A4&0.2&0.3;", "A4&0.1&0.3&1;", "A4&1e3&0.3;", ";"}) {
        EXPECT_FALSE(config.SaveConfigFee("p1", "P", "Adv", bad, 0, 0, false)) << bad;
    }
    EXPECT_FALSE(config.SaveConfigFee("p1", "P", "Simple", "", -0.2, 0.5, false));
    EXPECT_FALSE(config.SaveConfigFee("p1", "P", "Free", "", 0.2, 0.5, false));
    EXPECT_FALSE(config.SaveConfigFee("u1", "U", "Simple", "", 0.2, 0.5, false));
    // None of the refused saves changed the header or the items.
    EXPECT_EQ(Count("Fee", "ConfigID='CP1' AND FeeMode='Area'"), 1);
    EXPECT_EQ(Count("FeeItem", "ConfigID='CP1'"), 2);

    // Adv with an empty list removes the items.
    EXPECT_TRUE(config.SaveConfigFee("p1", "P", "Adv", "", 0, 0, false));
    EXPECT_EQ(Count("FeeItem", "ConfigID='CP1'"), 0);
    EXPECT_TRUE(config.SaveConfigFee("p1", "P", "Adv", "A4&0.1&0.3;", 0, 0, false));
    // Inherit removes both header and items, so the read returns false.
    EXPECT_TRUE(config.SaveConfigFee("p1", "P", "", "", 0, 0, true));
    EXPECT_EQ(Count("Fee", "ConfigID='CP1'"), 0);
    EXPECT_EQ(Count("FeeItem", "ConfigID='CP1'"), 0);
    EXPECT_FALSE(config.OutPutConfigFee("p1", "P", mode, gray, color));
}

// Every amount the policy methods take is at most the bound: a 309-digit
// price is finite yet makes a two-page job's fee infinite. Past the bound the
// call is refused and the stored value stays.
TEST_P(ProvidersTest, AmountsPastTheBoundAreRefused) {
    TConfigFeeClient fee(conn_.get());
    TConfigQuotaClient quota(conn_.get());
    TConfigFileTypeClient files(conn_.get());
    std::string mode, type, rule, keywords, paper, color, orientation, duplex;
    double gray, colour, value, size, pages, cost;
    // Each amount has a save at a given value and a reader that returns the stored value, or -1
    // when there is none.
    struct Amount {
        const char* name;
        std::function<bool(double)> save;
        std::function<double()> stored;
    };
    // OutPutConfigFee is called first so the item provider lists p1's items. The first item's gray
    // or color price is then returned.
    auto itemPrice = [&](bool grayItem) {
        return [&, grayItem]() -> double {
            fee.OutPutConfigFee("p1", "P", mode, gray, colour);  // names the listed items
            TDataPacket items = conn_->OpenProvider("TConfigFee", "Dsp_ConfigFeeItem");
            return items.Rows.empty()
                       ? -1
                       : items.Rows[0][items.FieldIndex(grayItem ? "GrayFee" : "ColorFee")]
                             .get<double>();
        };
    };
    // Writes a price as the item text in fixed notation with six decimals. 1e308 gives a 309-digit
    // integer part, which fits the 400-character buffer.
    auto itemText = [](double v) {
        char text[400];
        std::snprintf(text, sizeof text, "%.6f", v);
        return std::string(text);
    };
    const Amount amounts[] = {
        {"GrayFee",
         [&](double v) { return fee.SaveConfigFee("p1", "P", "Simple", "", v, 0, false); },
         [&] { return fee.OutPutConfigFee("p1", "P", mode, gray, colour) ? gray : -1; }},
        {"ColorFee",
         [&](double v) { return fee.SaveConfigFee("p1", "P", "Area", "", 0, v, false); },
         [&] { return fee.OutPutConfigFee("p1", "P", mode, gray, colour) ? colour : -1; }},
        {"item GrayFee",
         [&](double v) {
             return fee.SaveConfigFee("p1", "P", "Adv", "A4&" + itemText(v) + "&0;", 0, 0, false);
         },
         itemPrice(true)},
        {"item ColorFee",
         [&](double v) {
             return fee.SaveConfigFee("p1", "P", "Adv", "A4&0&" + itemText(v) + ";", 0, 0, false);
         },
         itemPrice(false)},
        {"QuotaValue", [&](double v) { return quota.SaveConfigQuota("u1", "U", v, "M", false); },
         [&] { return quota.OutPutConfigQuota("u1", "U", value, type) ? value : -1; }},
        {"MaxPages",
         [&](double v) {
             return files.SaveConfigFileType("u2", "U", "A", "", 0, v, 0, "", "", "", "", "",
                                             false);
         },
         [&] {
             files.OutPutFileTypeList("u2", "U", rule, size, pages, cost, keywords, paper, color,
                                      orientation, duplex);
             return pages;
         }},
        {"MaxCost",
         [&](double v) {
             return files.SaveConfigFileType("u2", "U", "A", "", 0, 0, v, "", "", "", "", "",
                                             false);
         },
         [&] {
             files.OutPutFileTypeList("u2", "U", rule, size, pages, cost, keywords, paper, color,
                                      orientation, duplex);
             return cost;
         }},
        {"MaxFileSize",
         [&](double v) {
             return files.SaveConfigFileType("u2", "U", "A", "", v, 0, 0, "", "", "", "", "",
                                             false);
         },
         [&] {
             files.OutPutFileTypeList("u2", "U", rule, size, pages, cost, keywords, paper, color,
                                      orientation, duplex);
             return size;
         }},
    };
    for (const Amount& a : amounts) {
        SCOPED_TRACE(a.name);
        // The bound itself is stored and read back. kMaxAmount + 0.01 and 1e308 are each refused,
        // and the stored value stays at the bound.
        EXPECT_TRUE(a.save(kMaxAmount));
        EXPECT_EQ(a.stored(), kMaxAmount);
        for (double past : {kMaxAmount + 0.01, 1e308}) {
            EXPECT_FALSE(a.save(past)) << past;
            EXPECT_EQ(a.stored(), kMaxAmount);
        }
    }
    // The item list's text of a 309-digit price, as a forged console would send it.
    EXPECT_FALSE(
        fee.SaveConfigFee("p1", "P", "Adv", "A4&1" + std::string(308, '0') + "&0;", 0, 0, false));

    // A paper type's prices arrive by an apply: the writer holds the same bound.
    auto setPrice = [&](double price) {
        // A paper type's price changes through an apply with -1, so the refusal comes back as an
        // error message.
        return conn_->Apply("TPaperTypes", "DSP_PaperTypes",
                            json::array({{{"op", "modify"},
                                          {"key", {{"PaperTypeID", "A4"}}},
                                          {"values", {{"GrayFee", price}}}}}),
                            -1);
    };
    EXPECT_TRUE(setPrice(kMaxAmount).empty());
    // A negative price is refused as well: paper prices run from 0 to the bound.
    for (double past : {kMaxAmount + 0.01, 1e308, -1.0}) {
        auto errors = setPrice(past);
        ASSERT_EQ(errors.size(), 1u) << past;
        EXPECT_EQ(errors[0].Message.rfind(
                      "The field PaperTypes.GrayFee holds an amount from 0 to 1000000, not ", 0),
                  0u)
            << errors[0].Message;
    }
    // The stored price stays at the bound, 1000000.
    EXPECT_EQ(Count("PaperTypes", "PaperTypeID = 'A4' AND GrayFee = 1000000"), 1);

    // A balance set in the user list: below zero is fine, past the bound either way is not.
    auto setBalance = [&](double balance) {
        // A user's balance may be negative down to minus the bound.
        return conn_->Apply("TUsers", "DSP_Users",
                            json::array({{{"op", "modify"},
                                          {"key", {{"UserID", "u1"}}},
                                          {"values", {{"CurrentQuota", balance}}}}}),
                            -1);
    };
    // Both ends of the range and a negative value in between are accepted.
    for (double kept : {-kMaxAmount, -2.5, kMaxAmount})
        EXPECT_TRUE(setBalance(kept).empty()) << kept;
    // Just past either end, and 1e308, are refused with the range in the message.
    for (double past : {kMaxAmount + 0.01, -kMaxAmount - 0.01, 1e308}) {
        auto errors = setBalance(past);
        ASSERT_EQ(errors.size(), 1u) << past;
        EXPECT_EQ(errors[0].Message.rfind("The field Users.CurrentQuota holds an amount from "
                                          "-1000000 to 1000000, not ",
                                          0),
                  0u)
            << errors[0].Message;
    }
    EXPECT_EQ(Count("Users", "UserID = 'u1' AND CurrentQuota = 1000000"), 1);
}

TEST_P(ProvidersTest, MonitoringAndReferenceTables) {
    // Monitor and capture flags per subject, for each of the four kind codes. A second save
    // replaces the first, so each subject keeps one header and the read returns Y and N.
    TConfigMonitorCaptureClient config(conn_.get());
    for (auto [id, who] : {std::pair{"u1", "U"}, {"g1", "G"}, {"p1", "P"}, {"pg1", "PG"}}) {
        EXPECT_TRUE(config.SaveConfig(id, who, "N", "Y", false)) << who;
        EXPECT_TRUE(config.SaveConfig(id, who, "Y", "N", false)) << who;
        std::string monitor, capture;
        EXPECT_TRUE(config.OutPutConfig(id, who, monitor, capture)) << who;
        EXPECT_EQ(monitor, "Y");
        EXPECT_EQ(capture, "N");
    }
    // One header for each of the four subjects.
    EXPECT_EQ(Count("MonitorCapture"), 4);
    // Inherit removes p1's header only.
    EXPECT_TRUE(config.SaveConfig("p1", "P", "", "", true));
    EXPECT_EQ(Count("MonitorCapture"), 3);
    EXPECT_FALSE(config.SaveConfig("p1", "p", "N", "N", false));  // codes are exact
    // An empty subject ID is refused.
    EXPECT_FALSE(config.SaveConfig("", "U", "N", "N", false));

    // The header's unique key: a second row of one ConfigID cannot be written.
    {
        // Inserting a second header for CU1 directly throws. The transaction is never committed.
        TTransaction tx(DM());
        EXPECT_ANY_THROW(tx.Insert(
            "MonitorCapture", {{"ConfigID", "CU1"}, {"IsMonitored", "N"}, {"IsSaveImg", "N"}}));
    }

    // Reference tables list with no filter, and inserts go through an apply.
    TNotifyClient notify(conn_.get());
    EXPECT_TRUE(notify.OutPutTable());
    auto errors = conn_->Apply(
        "TNotify", "DSP_Notify",
        json::array({{{"op", "insert"},
                      {"values", {{"NotifyID", "n1"}, {"InUse", "Y"}, {"NotifyText", "hi"}}}}}));
    // The message is streamed only when the list is not empty, so errors[0] is read only when it
    // exists.
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].Message);
    // The inserted notice is the last row served.
    EXPECT_EQ(Column("TNotify", "DSP_Notify", "NotifyText").back(), "\"hi\"");
}

// Every test runs once on SQLite and once on MariaDB. TestDBName gives each instance its name.
INSTANTIATE_TEST_SUITE_P(Kinds, ProvidersTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
