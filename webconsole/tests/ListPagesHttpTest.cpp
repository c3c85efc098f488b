// The four list pages driven through the event wire against a real VLServer
// and VLWebServer, with printers, users and groups made by vlagent jobs.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

using Console = test::ConsoleSession;

// Fixture for the list-page tests: each test gets its own WebFixture with a running server and web
// console, makes data by running vlagent as a child process, and reads back what the server stored
// through a single admin connection that is opened on first use.
class ListPagesTest : public ::testing::Test {
  protected:
    // Runs vlagent against this fixture's application port with the given options, using the
    // server's environment and a fresh temporary directory. It must exit with 0 within
    // test::kPatience, and its stdout is printed on failure. Because ASSERT_EQ sits in a void
    // helper, a failure only leaves the helper, not the calling test.
    void Job(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {VLAGENT_PATH, "--server",
                                         "127.0.0.1:" + std::to_string(web_.Server().AppPort())};
        argv.insert(argv.end(), options.begin(), options.end());
        test::TempDir out;
        test::ChildProcess agent(argv, web_.Server().Environment(), out.Path());
        ASSERT_EQ(agent.WaitExit(test::kPatience), 0) << agent.Stdout();
    }

    // Opens the connection as Admin on the first call and reuses it afterwards, so Stored,
    // KeyWhere and direct Apply calls all share one session.
    TRemoteConnection& Admin() {
        if (!admin_.IsOpen()) {
            admin_.Open("127.0.0.1", web_.Server().AppPort(),
                        {{"User_Name", "Admin"}, {"Password", "secret"}});
        }
        return admin_;
    }
    // A table's rows by key field, as the server holds them.
    std::map<std::string, std::map<std::string, json>> Stored(const char* cls, const char* provider,
                                                              const char* keyField) {
        // The matching client's OutPutTable("") is called before its provider is opened. Any class
        // not named in the first three branches is handled as TGroups.
        if (std::string(cls) == "TPrinters") {
            TPrintersClient(&Admin()).OutPutTable("");
        } else if (std::string(cls) == "TPrinterGroup") {
            TPrinterGroupClient(&Admin()).OutPutTable("");
        } else if (std::string(cls) == "TUsers") {
            TUsersClient(&Admin()).OutPutTable("");
        } else {
            TGroupsClient(&Admin()).OutPutTable("");
        }
        TDataPacket p = Admin().OpenProvider(cls, provider);
        std::map<std::string, std::map<std::string, json>> rows;
        // Rows are keyed by the string value of keyField, and get<std::string> throws if that
        // value is not a string. Two rows with the same key would merge into one entry, with the
        // later row's fields overwriting the earlier ones.
        const int key = p.FieldIndex(keyField);
        for (const auto& r : p.Rows) {
            auto& row = rows[r[static_cast<size_t>(key)].get<std::string>()];
            for (size_t i = 0; i < p.Fields.size(); ++i) {
                row[p.Fields[i].Name] = r[i];
            }
        }
        return rows;
    }
    // Returns the first key, in std::map key order, whose row has field equal to value, or an
    // empty string if no row matches. It calls Stored again on every use, so it always sees the
    // server's current rows. row.at throws if the field is absent.
    std::string KeyWhere(const char* cls, const char* provider, const char* keyField,
                         const char* field, const std::string& value) {
        for (const auto& [key, row] : Stored(cls, provider, keyField)) {
            if (row.at(field) == value) {
                return key;
            }
        }
        return {};
    }

    test::WebFixture web_;
    // Declared after web_, so it is destroyed first and the admin connection closes before the
    // server goes down.
    TRemoteConnection admin_;
};

TEST_F(ListPagesTest, PrinterListFiltersPagesLinksAndEdits) {
    // After these three jobs the test expects 42 printers (see the ASSERT below): the load run's
    // printers plus the two named ones.
    Job({"load", "--agents", "1", "--jobs", "40", "--new-ratio", "1"});
    // The quote and percent sign in this name, and the name "Q 100" below, exercise the name
    // filter's treatment of quotes, % and _ as literal text.
    Job({"job", "--printer", "Q 'x' 100%", "--port", "IP_10.9.0.7"});
    Job({"job", "--printer", "Q 100", "--port", "IP_10.9.0.8"});
    auto printers = Stored("TPrinters", "DSP_Printers", "PrinterID");
    ASSERT_EQ(printers.size(), 42u);

    Console c(web_);
    c.Open("打印机", "所有打印机");
    ASSERT_TRUE(c.Has("id=\"PrinterForm\"")) << c.Html();
    // Only the first grid page is listed, 15 rows, while the indicator counts all 42 stored
    // printers.
    EXPECT_EQ(c.Keys().size(), 15u);
    EXPECT_EQ(c.Indicator(), "第 1 条，共 " + std::to_string(printers.size()) + " 条");
    // The temporary group's shown name; its stored name stays.
    EXPECT_TRUE(c.Has("打印机临时组"));
    EXPECT_FALSE(c.Has("[PrinterTempGroupName]"));
    // This relies on the temporary group being the lowest key in the group table. Its stored name
    // is the bracketed placeholder, while the page shows the translated text.
    EXPECT_EQ(Stored("TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID")
                  .begin()
                  ->second.at("PrinterGroupName"),
              "[PrinterTempGroupName]");

    struct {
        const char* filter;
        size_t rows;
    } filters[] = {{"Q '", 1}, {"100%", 1}, {"Q", 2}, {"", 15}, {"%", 1}, {"_", 0}, {"HP", 15}};
    for (const auto& f : filters) {
        c.Event("ButQuery", {{"EdtQueryLimitPrinterName", f.filter}, {"ComboBoxLogNum", "15"}});
        EXPECT_EQ(c.Alert(), "") << f.filter;
        EXPECT_EQ(c.Keys().size(), f.rows) << f.filter;
    }

    // A header click on an empty list changes nothing: the next one still ascends.
    c.Event("ButQuery", {{"EdtQueryLimitPrinterName", "no such printer"}});
    c.Grid("sort:3");
    EXPECT_FALSE(c.Has("▲") || c.Has("▼"));
    c.Event("ButQuery", {{"EdtQueryLimitPrinterName", ""}});
    // The first click on column 7 marks it ascending, which shows that the click on the empty list
    // left no sort state behind.
    c.Grid("sort:7");
    EXPECT_TRUE(c.Has("总页数 ▲"));
    // A page opened after a sorted one shows the provider's order.
    c.Open("打印机", "所有打印机");
    EXPECT_FALSE(c.Has("▲"));

    for (const char* perPage : {"30", "50", "100", "15"}) {
        c.Event("ButQuery", {{"EdtQueryLimitPrinterName", ""}, {"ComboBoxLogNum", perPage}});
        // With 42 printers the expected rows are 30, then 42 for both 50 and 100, then 15 again.
        EXPECT_EQ(c.Keys().size(), std::min<size_t>(std::stoul(perPage), printers.size()));
    }
    c.Event("ButQuery", {{"ComboBoxLogNum", "17"}});
    // The page asks for 17 rows, a count the combo box does not offer, so the page must alert.
    EXPECT_NE(c.Alert(), "") << "a row count the list does not offer";

    // Row 3 of the second grid page is the 18th printer.
    c.Event("ButQuery", {{"ComboBoxLogNum", "15"}});
    // Pages are zero-based: page 1 starts at row 1*15+1 = 16, so its third row (index 2) is the
    // 18th printer.
    c.Grid("page:1");
    ASSERT_EQ(c.Indicator(), "第 16 条，共 " + std::to_string(printers.size()) + " 条");
    const std::string third = c.Keys().at(2);
    // A link on column 3 opens the setup form. The check looks for the stored name as a whole
    // element text, between > and <.
    c.Grid("link:" + third + ":3");
    ASSERT_TRUE(c.Has("id=\"PrinterSetupForm\"")) << c.Html();
    EXPECT_TRUE(c.Has(">" + printers.at(third).at("PrinterName").get<std::string>() + "<"));

    // The group link shows only that group's printers until the next query.
    c.Open("打印机", "所有打印机");
    const std::string first = c.Keys().at(0);
    // Writes the cost straight to the server, with more decimals than the grid shows. An empty
    // result from Apply means the change was accepted.
    ASSERT_TRUE(Admin()
                    .Apply("TPrinters", "DSP_Printers",
                           json::array({{{"op", "modify"},
                                         {"key", {{"PrinterID", first}}},
                                         {"values", {{"TotalCost", 0.31185}}}}}))
                    .empty());
    printers = Stored("TPrinters", "DSP_Printers", "PrinterID");
    c.Event("ButQuery");
    // Shown with three decimals: 0.31185 rounds to 0.312.
    EXPECT_EQ(c.Cells(first).at(5), "0.312");
    // This printer is made after the list was queried and is missing from printers. If the group
    // view below listed it, printers.at would throw. The fresh query then counts it: 42 + 1 = 43.
    Job({"job", "--printer", "Other", "--port", "IP_10.9.0.9"});
    c.Grid("link:" + first + ":5");
    EXPECT_EQ(c.Alert(), "");
    for (const auto& key : c.Keys()) {
        // Every printer shown by the group link belongs to the same group as the clicked row.
        EXPECT_EQ(printers.at(key).at("PrinterGroupID"), printers.at(first).at("PrinterGroupID"));
    }
    c.Event("ButQuery", {{"EdtQueryLimitPrinterName", ""}});
    EXPECT_EQ(c.Indicator(), "第 1 条，共 " + std::to_string(printers.size() + 1) + " 条");

    // Bad texts: an alert naming the column, nothing sent, still editing.
    c.Grid("edit:" + first);
    ASSERT_TRUE(c.Has("id=\"WebDBGrid_TotalJobs\""));
    struct {
        std::string field, text, column;
    } bad[] = {{"WebDBGrid_TotalJobs", "12x", "总任务数"},
               {"WebDBGrid_TotalJobs", "4294967296", "总任务数"},
               {"WebDBGrid_TotalCost", "inf", "总费用(￥)"},
               {"WebDBGrid_PrinterName", std::string(256, 'x'), "打印机名称"},
               {"WebDBGrid_PrinterGroupID", "FORGED0000", "打印机组"}};
    for (const auto& b : bad) {
        c.Grid("post:" + first, {{b.field, b.text}});
        // rfind(column, 0) == 0 means the alert begins with the column's heading.
        EXPECT_EQ(c.Alert().rfind(b.column, 0), 0u) << c.Alert();
        EXPECT_TRUE(c.Has("id=\"" + b.field + "\"")) << "left edit mode";
        // Cancel and edit again so each case starts from the stored values, not the rejected text.
        c.Grid("cancel:" + first);
        c.Grid("edit:" + first);
    }
    // None of the rejected posts reached the server: the stored row equals the earlier snapshot.
    EXPECT_EQ(Stored("TPrinters", "DSP_Printers", "PrinterID").at(first), printers.at(first));

    // A stored amount with more decimals than shown survives a post of other
    // fields; the group stays without a pick.
    std::this_thread::sleep_for(1100ms);  // a later UpdateDate
    // Only TotalJobs is posted. The cost's shown text 0.312 must not replace the stored 0.31185,
    // and the group select must keep the stored group.
    c.Grid("post:" + first, {{"WebDBGrid_TotalJobs", "77"}});
    EXPECT_EQ(c.Alert(), "");
    const auto after = Stored("TPrinters", "DSP_Printers", "PrinterID").at(first);
    EXPECT_EQ(after.at("TotalJobs"), 77);
    EXPECT_EQ(after.at("TotalCost"), 0.31185);
    EXPECT_EQ(after.at("PrinterGroupID"), printers.at(first).at("PrinterGroupID"));
    // The sleep above puts just over a second between the two writes, so the update date must
    // differ.
    EXPECT_NE(after.at("UpdateDate"), printers.at(first).at("UpdateDate"));

    // Events naming rows the page does not hold change nothing.
    for (const char* arg : {"edit:NOSUCHKEY", "tick:NOSUCHKEY", "link:NOSUCHKEY:3",
                            "link:NOSUCHKEY:4", "post:NOSUCHKEY", "sort:99", "page:x"}) {
        c.Grid(arg);
        EXPECT_NE(c.Alert(), "") << arg;
    }
}

TEST_F(ListPagesTest, TicksSurvivePagesAndSortsAndDeleteExactlyThem) {
    Job({"load", "--agents", "1", "--jobs", "35", "--new-ratio", "1"});
    TConfigChangeClient crc(&Admin());
    // New printers' snapshot is rewritten after their jobs are answered:
    // wait for it before taking the CRC that nothing may change.
    std::string crcBefore = crc.CRC32_Printers();
    // Polls every 200 ms, at most 50 times (about 10 s), until two reads in a row give the same
    // CRC.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(200ms);
        const std::string now = crc.CRC32_Printers();
        if (now == crcBefore) {
            break;
        }
        crcBefore = now;
    }
    Console c(web_);
    c.Open("打印机", "所有打印机");
    // Nothing ticked: nothing is sent.
    c.Event("ButDel");
    EXPECT_EQ(c.Alert(), "");
    // The delete with nothing ticked left the printer snapshot unchanged.
    EXPECT_EQ(crc.CRC32_Printers(), crcBefore);

    // The expected tick set, kept alongside the page's own so the two can be compared after pages
    // and sorts.
    std::set<std::string> ticked;
    ticked.insert(c.Keys().at(1));
    c.Grid("tick:" + c.Keys().at(1));
    c.Grid("page:1");
    ticked.insert(c.Keys().at(4));
    c.Grid("tick:" + c.Keys().at(4));
    c.Grid("sort:3");  // ascending by name
    c.Grid("sort:6");  // descending by jobs
    // With 35 printers and 15 per page, page 2 shows the last 5 rows in the current sort, and
    // "all" ticks just those.
    c.Grid("page:2");
    c.Grid("all");  // ticks the shown page only
    for (const auto& k : c.Keys()) {
        ticked.insert(k);
    }
    c.Grid("tick:" + c.Keys().at(0));  // and unticks one again
    ticked.erase(c.Keys().at(0));
    c.Grid("page:0");
    for (const auto& k : c.Keys()) {
        // Back on page 0, each row's checkbox must show checked exactly when its key is in ticked,
        // no matter which page or sort it was ticked under.
        EXPECT_EQ(c.Html().find("data-vl-arg=\"tick:" + k + "\" checked") != std::string::npos,
                  ticked.count(k) != 0);
    }

    const auto before = Stored("TPrinters", "DSP_Printers", "PrinterID");
    // A page mark of one ticked printer goes with it.
    const std::string config = before.at(*ticked.begin()).at("ConfigID").get<std::string>();
    // Counts the page marks stored for config, asking the client to output that config's table
    // first.
    auto pageMarks = [&] {
        TPageMarkClient(&Admin()).OutPutTable(config);
        return Admin().OpenProvider("TPageMark", "DSP_PageMark").Rows.size();
    };
    pageMarks();
    ASSERT_TRUE(
        Admin()
            .Apply("TPageMark", "DSP_PageMark",
                   json::array(
                       {{{"op", "insert"},
                         {"values",
                          {{"PageMarkID", "PM1"}, {"ConfigID", config}, {"Text", "[User]"}}}}}))
            .empty());
    ASSERT_EQ(pageMarks(), 1u);
    c.Event("ButDel");
    EXPECT_EQ(c.Alert(), "");
    const auto after = Stored("TPrinters", "DSP_Printers", "PrinterID");
    // Exactly the ticked printers are gone: the count drops by ticked.size(), and the loop checks
    // each key.
    EXPECT_EQ(after.size(), before.size() - ticked.size());
    for (const auto& [key, row] : before) {
        EXPECT_EQ(after.count(key) == 0, ticked.count(key) != 0) << key;
    }
    EXPECT_NE(crc.CRC32_Printers(), crcBefore);
    // Deleting the ticked printer also removed the page mark inserted for its ConfigID.
    EXPECT_EQ(pageMarks(), 0u);
    EXPECT_EQ(c.Indicator(), "第 1 条，共 " + std::to_string(after.size()) + " 条");
}

TEST_F(ListPagesTest, GroupPagesAddGroupsWithKeysAndDates) {
    Job({"job", "--printer", "P1", "--port", "IP_10.0.0.1"});
    Console c(web_);
    c.Open("打印机", "打印机组");
    ASSERT_TRUE(c.Has("id=\"PrinterGroupForm\""));
    EXPECT_TRUE(c.Has("打印机临时组"));
    EXPECT_TRUE(c.Has("打印机临时分配的组"));

    c.Event("ButAddAndPost");
    // A name of only spaces is refused as empty.
    c.Grid("post:new", {{"WebDBGrid_PrinterGroupName", "  "}});
    EXPECT_EQ(c.Alert(), "打印机组名：不能为空。");
    c.Grid("post:new",
           {{"WebDBGrid_PrinterGroupName", "财务部"}, {"WebDBGrid_PrinterGroupDesc", "三楼"}});
    EXPECT_EQ(c.Alert(), "");
    const std::string id = KeyWhere("TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID",
                                    "PrinterGroupName", "财务部");
    // The new group's key is 32 uppercase hex digits. Its ConfigID has the same form but is a
    // different value.
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
    auto stored = Stored("TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID").at(id);
    EXPECT_TRUE(
        std::regex_match(stored.at("ConfigID").get<std::string>(), std::regex("[0-9A-F]{32}")));
    EXPECT_NE(stored.at("ConfigID"), id);
    EXPECT_FALSE(stored.at("AddDate").is_null());
    // Editing keeps when the group was added.
    std::this_thread::sleep_for(1100ms);
    c.Grid("edit:" + id);
    c.Grid("post:" + id, {{"WebDBGrid_PrinterGroupDesc", "四楼"}});
    auto edited = Stored("TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID").at(id);
    EXPECT_EQ(edited.at("PrinterGroupDesc"), "四楼");
    // AddDate is kept through the edit, while UpdateDate changes after the sleep.
    EXPECT_EQ(edited.at("AddDate"), stored.at("AddDate"));
    EXPECT_NE(edited.at("UpdateDate"), stored.at("UpdateDate"));
    // The temporary group's shown texts are never written back.
    const std::string temp = KeyWhere("TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID",
                                      "PrinterGroupName", "[PrinterTempGroupName]");
    c.Grid("edit:" + temp);
    // Posting the temporary group's shown texts leaves its bracketed stored name and description
    // in place.
    c.Grid("post:" + temp, {{"WebDBGrid_PrinterGroupName", "打印机临时组"},
                            {"WebDBGrid_PrinterGroupDesc", "打印机临时分配的组"}});
    auto tempRow = Stored("TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID").at(temp);
    EXPECT_EQ(tempRow.at("PrinterGroupName"), "[PrinterTempGroupName]");
    EXPECT_EQ(tempRow.at("PrinterGroupDesc"), "[PrinterTempGroupDesc]");

    // The printer page offers the new group; a move is stored.
    c.Open("打印机", "所有打印机");
    const std::string printer = c.Keys().at(0);
    c.Grid("edit:" + printer);
    // The printer editor offers the new group as an option with its key as the value.
    EXPECT_TRUE(c.Has("<option value=\"" + id + "\">财务部</option>")) << c.Html();
    c.Grid("post:" + printer, {{"WebDBGrid_PrinterGroupID", id}});
    EXPECT_EQ(Stored("TPrinters", "DSP_Printers", "PrinterID").at(printer).at("PrinterGroupID"),
              id);
    c.Grid("link:" + printer + ":5");
    // The group link now lists only this printer, because it is the only member of the new group.
    EXPECT_EQ(c.Keys(), std::vector<std::string>{printer});

    // User groups: a type is required; a new COMPUTER group keeps its domain
    // (jobs find computers through it as they find users).
    c.Open("用户", "用户组");
    ASSERT_TRUE(c.Has("id=\"GroupForm\""));
    c.Event("ButAddAndPost");
    // An empty type is refused. Below, an unknown type such as ADMIN is refused too and is never
    // stored.
    c.Grid("post:new", {{"WebDBGrid_GroupName", "机房"}, {"WebDBGrid_GroupType", ""}});
    EXPECT_EQ(c.Alert(), "组类型：请选择 COMPUTER 或 USER。");
    c.Grid("post:new", {{"WebDBGrid_GroupName", "机房"},
                        {"WebDBGrid_DomainName", "CORP"},
                        {"WebDBGrid_GroupType", "COMPUTER"}});
    EXPECT_EQ(c.Alert(), "");
    c.Event("ButAddAndPost");
    c.Grid("post:new", {{"WebDBGrid_GroupName", "Forged"}, {"WebDBGrid_GroupType", "ADMIN"}});
    EXPECT_NE(c.Alert(), "");
    const auto groups = Stored("TGroups", "DSP_Groups", "GroupID");
    bool found = false;
    for (const auto& [key, row] : groups) {
        EXPECT_NE(row.at("GroupName"), "Forged");
        if (row.at("GroupName") == "机房") {
            found = true;
            EXPECT_EQ(row.at("GroupType"), "COMPUTER");
            EXPECT_EQ(row.at("DomainName"), "CORP");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ListPagesTest, UsersMoveOnlyWithinTheirTypeAndExportOpens) {
    Job({"job", "--job-user", "张三", "--group", "Staff", "--user-type", "USER"});
    Job({"job", "--job-user", "PC-LAB-01", "--group", "Lab", "--user-type", "COMPUTER",
         "--computer", "PC-LAB-01"});
    Console c(web_);
    c.Open("用户", "用户组");
    c.Event("ButAddAndPost");
    c.Grid("post:new", {{"WebDBGrid_GroupName", "教室"}, {"WebDBGrid_GroupType", "COMPUTER"}});
    c.Event("ButAddAndPost");
    c.Grid("post:new", {{"WebDBGrid_GroupName", "教师"}, {"WebDBGrid_GroupType", "USER"}});
    const auto groups = Stored("TGroups", "DSP_Groups", "GroupID");

    c.Open("用户", "所有用户");
    ASSERT_TRUE(c.Has("id=\"UserForm\""));
    const auto users = Stored("TUsers", "DSP_Users", "UserID");
    for (const auto& [key, user] : users) {
        c.Grid("edit:" + key);
        for (const auto& [gid, g] : groups) {
            // A group is offered to a user only if its type equals the user's type, or if it is
            // the user's current group.
            const bool offered = c.Has("<option value=\"" + gid + "\"");
            const bool sameType = g.at("GroupType") == user.at("UserType");
            EXPECT_EQ(offered, sameType || gid == user.at("GroupID"))
                << user.at("UserName") << " / " << g.at("GroupName");
            if (!sameType && gid != user.at("GroupID")) {
                // Posting a group the editor did not offer must alert. Editing again restores the
                // state for the next group.
                c.Grid("post:" + key, {{"WebDBGrid_GroupID", gid}});
                EXPECT_NE(c.Alert(), "") << "a group of another type";
                c.Grid("edit:" + key);
            }
        }
        c.Grid("cancel:" + key);
    }
    // After all the refused moves, every user row is unchanged.
    EXPECT_EQ(Stored("TUsers", "DSP_Users", "UserID"), users);

    // Sort by name, then export: the workbook holds the shown texts in the shown order.
    c.Grid("sort:3");
    const auto shownOrder = c.Keys();
    c.Event("ButToExcel");
    const std::string book = c.Download();
    EXPECT_NE(c.Disposition().find("UserForm-"), std::string::npos) << c.Disposition();
    EXPECT_NE(c.Disposition().find(".xlsx"), std::string::npos);
    test::TempDir dir;
    // An xlsx file is a zip archive. unzip -p writes xl/sharedStrings.xml to the pipe, which is
    // read until fread returns 0.
    std::ofstream(dir / "u.xlsx", std::ios::binary) << book;
    FILE* p = popen(("unzip -p '" + (dir / "u.xlsx") + "' xl/sharedStrings.xml").c_str(), "r");
    std::string strings;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
        strings.append(buf, n);
    }
    pclose(p);
    EXPECT_NE(strings.find("<t>用户名</t>"), std::string::npos) << strings;
    const size_t first = strings.find(users.at(shownOrder.at(0)).at("UserName").get<std::string>());
    const size_t second =
        strings.find(users.at(shownOrder.at(1)).at("UserName").get<std::string>());
    // The first shown name appears before the second in the shared strings, which means the export
    // follows the sorted order on screen.
    EXPECT_LT(first, second);
}

TEST_F(ListPagesTest, RefusalIsShownAndRolledBackWhileAnotherSessionEdits) {
    Job({"load", "--agents", "1", "--jobs", "3", "--new-ratio", "1"});
    Console a(web_), b(web_);
    a.Open("打印机", "所有打印机");
    b.Open("用户", "用户组");  // a second session on another list at the same time
    // Three jobs give three printers. gone is deleted by another session, and kept stays stored.
    const std::string gone = a.Keys().at(0);
    const std::string kept = a.Keys().at(1);
    // Another session deletes the printer this page still shows.
    Console other(web_);
    other.Open("打印机", "所有打印机");
    other.Grid("tick:" + gone);
    other.Event("ButDel");
    ASSERT_EQ(other.Alert(), "");

    a.Grid("tick:" + gone);
    a.Grid("tick:" + kept);
    a.Event("ButDel");
    // The delete that includes the vanished row is refused as a whole. The page still holds all 3
    // rows, and kept is not deleted.
    EXPECT_NE(a.Alert(), "") << "the server refuses the delete of a row that is gone";
    EXPECT_EQ(a.Keys().size(), 3u) << "the rows show their stored values again";
    EXPECT_EQ(Stored("TPrinters", "DSP_Printers", "PrinterID").count(kept), 1u);

    b.Event("ButAddAndPost");
    // Session b, open on another list during all of this, still adds a group normally.
    b.Grid("post:new", {{"WebDBGrid_GroupName", "B组"}, {"WebDBGrid_GroupType", "USER"}});
    EXPECT_EQ(b.Alert(), "");
    EXPECT_NE(KeyWhere("TGroups", "DSP_Groups", "GroupID", "GroupName", "B组"), "");
}

TEST_F(ListPagesTest, TemporaryGroupsStayAndGroupNamesAreUnique) {
    Job({"job"});  // makes both temporary groups
    Console c(web_);
    struct {
        const char *panel, *entry;
        const char* cls;
        const char* provider;
        const char* key;
        const char* nameField;
        const char* tempName;
        const char* refusal;
    } pages[] = {{"打印机", "打印机组", "TPrinterGroup", "DSP_PrinterGroup", "PrinterGroupID",
                  "PrinterGroupName", "[PrinterTempGroupName]", "打印机临时组不能删除"},
                 {"用户", "用户组", "TGroups", "DSP_Groups", "GroupID", "GroupName",
                  "[UserTempGroupName]", "用户临时组不能删除"}};
    // The same checks run on the printer-group page and then on the user-group page, with the same
    // console session.
    for (const auto& p : pages) {
        SCOPED_TRACE(p.cls);
        c.Open(p.panel, p.entry);
        const std::string temp = KeyWhere(p.cls, p.provider, p.key, p.nameField, p.tempName);
        ASSERT_NE(temp, "");
        c.Grid("tick:" + temp);
        c.Event("ButDel");
        EXPECT_NE(c.Alert().find(p.refusal), std::string::npos) << c.Alert();
        // After the refused delete, the temporary group is still stored under the same key.
        EXPECT_EQ(KeyWhere(p.cls, p.provider, p.key, p.nameField, p.tempName), temp);

        std::map<std::string, std::string> values{
            {std::string("WebDBGrid_") + p.nameField, "财务部"}};
        // User groups also need a type, so USER is supplied.
        if (std::string(p.cls) == "TGroups") {
            values["WebDBGrid_GroupType"] = "USER";
        }
        for (int i = 0; i < 2; ++i) {
            c.Event("ButAddAndPost");
            c.Grid("post:new", values);
        }
        // The second add with the same name is refused, and only one group of that name is stored.
        EXPECT_NE(c.Alert().find("已有名为“财务部”的"), std::string::npos) << c.Alert();
        size_t named = 0;
        for (const auto& [key, row] : Stored(p.cls, p.provider, p.key)) {
            if (row.at(p.nameField) == "财务部") {
                ++named;
                // Where the table has an IsDeleted column, the new group is stored with N.
                if (row.contains("IsDeleted")) {
                    EXPECT_EQ(row.at("IsDeleted"), "N");  // as the sync tool lists groups
                }
            }
        }
        EXPECT_EQ(named, 1u);
    }
}

// Jobs find a user through his group's domain. Users made by jobs (domain
// CORP, in the temporary group) are moved on the console into a new group:
// its row starts with the domain the groups share, an empty one is refused,
// a move to a group of another domain is refused naming both, and a group
// with users is not deleted. The moved user's next jobs find him there.
TEST_F(ListPagesTest, GroupsKeepTheirUsersFindableByTheirJobs) {
    for (const char* user : {"张三", "李四"}) {
        Job({"job", "--job-user", user});
    }
    Console c(web_);
    c.Open("用户", "用户组");
    // Opens a new group row and reports whether its domain input came filled with CORP. This is
    // checked before posting the given values.
    auto add = [&](const std::map<std::string, std::string>& values) {
        c.Event("ButAddAndPost");
        const bool prefilled = std::regex_search(
            c.Html(), std::regex("id=\"WebDBGrid_DomainName\"[^>]*value=\"CORP\""));
        c.Grid("post:new", values);
        return prefilled;
    };
    EXPECT_TRUE(add({{"WebDBGrid_GroupName", "教研组"}, {"WebDBGrid_GroupType", "USER"}}))
        << "the temporary group's domain, shared by every group";
    EXPECT_EQ(c.Alert(), "");
    add({{"WebDBGrid_GroupName", "无域名"},
         {"WebDBGrid_GroupType", "USER"},
         {"WebDBGrid_DomainName", ""}});
    EXPECT_NE(c.Alert().find("域名：不能为空。"), std::string::npos) << c.Alert();
    add({{"WebDBGrid_GroupName", "Lab"},
         {"WebDBGrid_GroupType", "USER"},
         {"WebDBGrid_DomainName", "LAB"}});
    EXPECT_EQ(c.Alert(), "");
    // Once the groups have two domains (CORP and LAB), the new row comes with no domain, and
    // leaving it empty is refused.
    EXPECT_FALSE(add({{"WebDBGrid_GroupName", "Two"}, {"WebDBGrid_GroupType", "USER"}}))
        << "two domains: none is chosen for the administrator";
    EXPECT_NE(c.Alert().find("域名：不能为空。"), std::string::npos) << c.Alert();
    EXPECT_EQ(KeyWhere("TGroups", "DSP_Groups", "GroupID", "GroupName", "无域名"), "");
    EXPECT_EQ(KeyWhere("TGroups", "DSP_Groups", "GroupID", "GroupName", "Two"), "");
    const std::string staff = KeyWhere("TGroups", "DSP_Groups", "GroupID", "GroupName", "教研组");
    const std::string lab = KeyWhere("TGroups", "DSP_Groups", "GroupID", "GroupName", "Lab");
    ASSERT_NE(staff, "");
    EXPECT_EQ(Stored("TGroups", "DSP_Groups", "GroupID").at(staff).at("DomainName"), "CORP");

    c.Open("用户", "所有用户");
    const std::string zhang = KeyWhere("TUsers", "DSP_Users", "UserID", "UserName", "张三");
    const std::string li = KeyWhere("TUsers", "DSP_Users", "UserID", "UserName", "李四");
    c.Grid("edit:" + zhang);
    c.Grid("post:" + zhang, {{"WebDBGrid_GroupID", staff}});
    EXPECT_EQ(c.Alert(), "");
    c.Grid("edit:" + li);
    c.Grid("post:" + li, {{"WebDBGrid_GroupID", lab}});
    // Li is still in the temporary group with domain CORP, so the move to Lab (domain LAB) is
    // refused, and the message names both groups and both domains.
    EXPECT_NE(c.Alert().find("不能把用户“李四”从“用户临时组”（域名 CORP）移到“Lab”（域名 LAB）"),
              std::string::npos)
        << c.Alert();
    auto users = Stored("TUsers", "DSP_Users", "UserID");
    EXPECT_EQ(users.at(zhang).at("GroupID"), staff);
    EXPECT_NE(users.at(li).at("GroupID"), lab);

    c.Open("用户", "用户组");
    c.Grid("tick:" + staff);
    c.Event("ButDel");
    // The group holding Zhang (one user) cannot be deleted.
    EXPECT_NE(c.Alert().find("用户组“教研组”还有 1 个用户，不能删除"), std::string::npos)
        << c.Alert();
    // The page is opened afresh before lab is ticked, and the delete of the empty group succeeds.
    c.Open("用户", "用户组");
    c.Grid("tick:" + lab);
    c.Event("ButDel");
    EXPECT_EQ(c.Alert(), "") << "an empty group goes";
    auto groups = Stored("TGroups", "DSP_Groups", "GroupID");
    EXPECT_EQ(groups.count(staff), 1u);
    EXPECT_EQ(groups.count(lab), 0u);

    // His next jobs find him in his new group: no second 张三, and the
    // jobs are his and the group's.
    for (int i = 0; i < 2; ++i) {
        Job({"job", "--job-user", "张三"});
    }
    users = Stored("TUsers", "DSP_Users", "UserID");
    // Two more jobs as Zhang add no user: still 2 users, and Zhang is still in staff.
    EXPECT_EQ(users.size(), 2u);
    EXPECT_EQ(users.at(zhang).at("GroupID"), staff);
    // 1 job from the start plus 2 now gives 3 for the user. The group counts only the 2 jobs made
    // after the move.
    EXPECT_EQ(users.at(zhang).at("TotalJobs"), 3);
    EXPECT_EQ(Stored("TGroups", "DSP_Groups", "GroupID").at(staff).at("TotalJobs"), 2);
}

TEST(ListPagesCut, AResultOverMaxRowsIsCutAndSaysSo) {
    // Starts a server configured with MaxRows=10. Twelve load jobs then make more printers than
    // one result may hold.
    test::WebFixture web("MaxRows=10\n");
    {
        // The same vlagent call as the fixture's Job, written out here because this test has no
        // fixture.
        std::vector<std::string> argv = {
            VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(web.Server().AppPort()),
            "load",       "--agents", "1",
            "--jobs",     "12",       "--new-ratio",
            "1"};
        test::TempDir out;
        test::ChildProcess agent(argv, web.Server().Environment(), out.Path());
        ASSERT_EQ(agent.WaitExit(test::kPatience), 0) << agent.Stdout();
    }
    Console c(web);
    c.Open("打印机", "所有打印机");
    EXPECT_TRUE(c.Has("id=\"LabelCut\"")) << c.Html();
    EXPECT_TRUE(c.Has("只显示了前 10 行"));
    // The result is cut at 10 rows, and the indicator counts only those 10, not every stored
    // printer.
    EXPECT_EQ(c.Indicator(), "第 1 条，共 10 条");
    c.Event("ButQuery", {{"EdtQueryLimitPrinterName", "no such printer"}});
    // A query with no matching rows is not cut, so the notice goes away.
    EXPECT_FALSE(c.Has("id=\"LabelCut\""));
}

}  // namespace
}  // namespace vl
