// The printer and user policy pages through the event wire against a real
// VLServer (SQLite and MariaDB) and VLWebServer: forged posts are refused and
// change nothing, a refused save writes nothing, texts and pictures come back
// from the database exactly as they were sent.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "client/ClientDataSet.h"
#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "common/Wire.h"
#include "server/testsupport/DatabaseFixture.h"
#include "webconsole/pages/policy/PolicyDefs.h"
#include "webconsole/pages/policy/PolicyPages.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Builds the ini text that points the web fixture's server at a fresh test database of the given
// kind, created under home. An empty string means that kind could not be provided, which SetUp
// turns into a skip.
std::string DatabaseSection(test::TestDB kind, const test::TempDir& home) {
    auto settings = test::NewTestDatabase(kind, home);
    if (!settings) {
        return {};
    }
    return "[DataBase]\nDBType=" + settings->DBType + "\nConnectString=" + settings->ConnectString +
           "\n";
}

// Parameterized by database kind, so every test below runs once on SQLite and once on MariaDB.
// Each test gets its own database directory, web fixture and lazily opened admin connection.
class PolicyPagesTest : public ::testing::TestWithParam<test::TestDB> {
  protected:
    // The order matters: the database section must exist before the web fixture starts the server,
    // and the agent job needs that server running. The job creates the printer and user rows that
    // PrinterID and UserID look up.
    void SetUp() override {
        const std::string database = DatabaseSection(GetParam(), dbHome_);
        if (database.empty()) {
            // GTEST_SKIP returns from SetUp and leaves web_ null; gtest then skips the test body.
            GTEST_SKIP() << "no MariaDB server for the tests (VL_TEST_MARIADB_DIR)";
        }
        web_ = std::make_unique<test::WebFixture>("", false, database);
        // Running the agent once makes the server record the printer on that port and the job
        // user, so both policy pages have a row to open.
        Job({"job", "--printer", "HP 1000", "--port", "IP_10.1.1.9", "--job-user", "张三"});
    }

    // Runs the agent binary with the server's address placed before the given options, in a
    // temporary directory with the server's environment. It fails with the agent's stdout unless
    // the agent exits 0 within the patience limit.
    void Job(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {VLAGENT_PATH, "--server",
                                         "127.0.0.1:" + std::to_string(web_->Server().AppPort())};
        argv.insert(argv.end(), options.begin(), options.end());
        test::TempDir out;
        test::ChildProcess agent(argv, web_->Server().Environment(), out.Path());
        // An ASSERT inside a void helper returns only from Job. The test goes on, so a failed job
        // shows up later as lookups that find no row.
        ASSERT_EQ(agent.WaitExit(test::kPatience), 0) << agent.Stdout();
    }

    // Opens the connection on first use and reuses it after that. Every direct server check in
    // these tests goes through this connection rather than through a console session.
    TRemoteConnection& Admin() {
        if (!admin_.IsOpen()) {
            admin_.Open("127.0.0.1", web_->Server().AppPort(),
                        {{"User_Name", "Admin"}, {"Password", "secret"}});
        }
        return admin_;
    }
    // The first row of a provider whose field holds value.
    json RowWhere(const std::string& cls, const std::string& provider, const std::string& field,
                  const std::string& value) {
        // Reads the whole packet and scans it row by row. The provider must already have been
        // filled by the matching client's OutPutTable call, as PrinterID and UserID do.
        TDataPacket p = Admin().OpenProvider(cls, provider);
        for (const auto& r : p.Rows) {
            if (r[static_cast<size_t>(p.FieldIndex(field))] == value) {
                // Maps each field name of the matching row to its value, so callers can index the
                // result by name.
                json row;
                for (size_t i = 0; i < p.Fields.size(); ++i) {
                    row[p.Fields[i].Name] = r[i];
                }
                return row;
            }
        }
        // Returns a null json when no row holds the value.
        return json();
    }
    std::string PrinterID() {
        // OutPutTable with an empty filter loads every printer before RowWhere reads the provider.
        TPrintersClient(&Admin()).OutPutTable("");
        return RowWhere("TPrinters", "DSP_Printers", "PrinterName", "HP 1000")["PrinterID"];
    }
    std::string UserID() {
        TUsersClient(&Admin()).OutPutTable("");
        return RowWhere("TUsers", "DSP_Users", "UserName", "张三")["UserID"];
    }

    // A new session on the policy page of a list's row; the list by its
    // panel and entry.
    std::unique_ptr<test::ConsoleSession> PolicyPage(const char* panel, const char* list,
                                                     const std::string& key,
                                                     const std::string& form) {
        // Every call starts a new console session, so the page opened here shares no page state
        // with sessions opened earlier in the same test.
        auto c = std::make_unique<test::ConsoleSession>(*web_);
        c->Open(panel, list);
        // Clicks the link in column 3 of the row with this key to open the row's policy form. The
        // expectation checks that the form's id is in the page.
        c->Grid("link:" + key + ":3");
        EXPECT_TRUE(c->Has("id=\"" + form + "\"")) << c->Html();
        return c;
    }
    std::unique_ptr<test::ConsoleSession> PrinterPage() {
        return PolicyPage("打印机", "所有打印机", PrinterID(), "PrinterSetupForm");
    }
    std::unique_ptr<test::ConsoleSession> UserPage() {
        return PolicyPage("用户", "所有用户", UserID(), "UserSetupForm");
    }

    // Declared before web_, so it is destroyed after the web fixture and its server, which use the
    // database inside it.
    test::TempDir dbHome_;
    std::unique_ptr<test::WebFixture> web_;
    // Declared after web_, so it is destroyed first and the connection closes while the server is
    // still running.
    TRemoteConnection admin_;
};

TEST_P(PolicyPagesTest, ForgedPostsAreRefusedAndChangeNothing) {
    auto c = PrinterPage();
    // A tab the page does not offer: past the last one it shows.
    const std::vector<test::Clickable> tabs = test::TabsOf(c->Html());
    ASSERT_FALSE(tabs.empty());
    // One past the last tab shown: if the last tab's Arg is "5", this is "6".
    const std::string notOffered = std::to_string(std::stoi(tabs.back().Arg) + 1);
    // Each case on its tab, its inherit box unticked first as a click does.
    struct Case {
        // A case gives the tab to open, an optional inherit box to untick, the control whose event
        // is posted with Values and Arg, and the expected status and alert. Status 400 is expected
        // for a value outside a control's options. Status 200 with an alert is expected for a
        // refusal the page reports itself.
        const char *What, *Tab, *Inherit, *Event;
        std::map<std::string, std::string> Values;
        std::string Arg;
        int Status;
        const char* Alert;
    };
    const Case cases[] = {
        // Refused; the reason ("bad tab") goes to the console's log.
        {"a tab not offered",
         "基本信息",
         "",
         "TabControlPrinterSetup",
         {},
         notOffered,
         200,
         "操作没有完成。原因已写入控制台的日志。"},
        {"a weekday not offered",
         "限制打印时间",
         "CheckBoxInheritTime",
         "ButTimeApp",
         {{"ComboBoxTimeWeek", "8"}},
         "",
         400,
         ""},
        {"an hour not offered",
         "限制打印时间",
         "",
         "ButTimeApp",
         {{"ComboBoxTimeStart", "-1"}},
         "",
         400,
         ""},
        {"no fee mode",
         "计费",
         "CheckBoxInheritFee",
         "ButSaveFee",
         {{"RadioSimpleFee", "0"}, {"RadioAreaFee", "0"}, {"RadioAdvFee", "0"}},
         "",
         200,
         "计费模式：无效的选择"},
        {"no rule over the list",
         "限制用户",
         "CheckBoxInheritUser",
         "ButUserSave",
         {{"RadioAllUserAllow", "0"}, {"RadioAllUserDeny", "0"}},
         "",
         200,
         "默认情况：无效的选择"},
        {"a refused kind not offered",
         "限制文档类型",
         "CheckBoxInheritFileType",
         "ButFileTypeSave",
         {{"CombFileTypeLimitColor", "X"}},
         "",
         400,
         ""},
        {"a navigator button not offered",
         "省墨",
         "CheckBoxInheritInkSave",
         "DBNavigatorInkSave",
         {},
         "first",
         200,
         ""},
        {"a control on a tab not shown",
         "基本信息",
         "",
         "ButTimeApp",
         {{"ComboBoxTimeWeek", "3"}},
         "",
         200,
         ""},
    };
    // All cases run on one session. Each opens its own tab first, except that the last case posts
    // to a control of a tab other than the one it opened.
    for (const Case& k : cases) {
        c->OpenTab(k.Tab);
        // An empty Inherit string skips the untick.
        if (*k.Inherit) {
            c->Event(k.Inherit, {{k.Inherit, "0"}});
        }
        c->Event(k.Event, k.Values, k.Arg);
        EXPECT_EQ(c->Status(), k.Status) << k.What;
        EXPECT_EQ(c->Alert(), k.Alert) << k.What;
    }
    c->OpenTab("限制打印时间");
    // After the forged posts, the time tab still has weekday 1 selected and no blocked marker. It
    // still holds exactly one ButTimeApp, because the first and last matches coincide.
    EXPECT_TRUE(c->Has("<option value=\"1\" selected>星期一</option>")) << c->Html();
    EXPECT_FALSE(c->Has("vl-blocked"));
    EXPECT_EQ(c->Html().find("ButTimeApp"), c->Html().rfind("ButTimeApp"));

    // Nothing reached the server.
    std::string mode;
    double gray = 0, color = 0;
    // Each read is expected to return false, meaning no setting of that kind was stored for the
    // printer.
    EXPECT_FALSE(TConfigFeeClient(&Admin()).OutPutConfigFee(PrinterID(), "P", mode, gray, color));
    std::string rule, keywords, paper, dc, dor, dd;
    double size = 0, pages = 0, cost = 0;
    EXPECT_FALSE(TConfigFileTypeClient(&Admin()).OutPutFileTypeList(
        PrinterID(), "P", rule, size, pages, cost, keywords, paper, dc, dor, dd));
    EXPECT_FALSE(TConfigPrinterClient(&Admin()).OutPutUserList(PrinterID(), "P", rule));
    // Ink-save rows are keyed by the printer's config id, so the table is loaded for that id
    // before it is checked for emptiness.
    TInkSaveClient(&Admin()).OutPutTable(
        TPrinterGroupClient(&Admin()).GetForWhoConfigID(PrinterID(), "P"));
    EXPECT_TRUE(Admin().OpenProvider("TInkSave", "DSP_InkSave").Rows.empty());

    auto u = UserPage();
    u->OpenTab("配额");
    // The same check on the user page: a radio value the group does not offer gets 400, and no
    // quota is stored.
    u->Event("CheckBoxInheritQuota", {{"CheckBoxInheritQuota", "0"}});
    u->Event("ButQuotaSave", {{"EditQuota", "250"}, {"RadioGroupConfigQuota", "X"}});
    EXPECT_EQ(u->Status(), 400);
    double quota = 0;
    std::string type;
    EXPECT_FALSE(TConfigQuotaClient(&Admin()).OutPutConfigQuota(UserID(), "U", quota, type));
}

TEST_P(PolicyPagesTest, ARefusedSaveWritesNothing) {
    auto c = PrinterPage();
    c->OpenTab("计费");
    c->Event("CheckBoxInheritFee", {{"CheckBoxInheritFee", "0"}});
    // Empty, two dots, a negative value, an exponent, a decimal comma and hex all get the same
    // alert naming the gray price field.
    for (const char* bad : {"", "1.2.3", "-1", "1e3", "0,2", "0x1"}) {
        c->Event("ButSaveFee", {{"RadioSimpleFee", "1"},
                                {"RadioAreaFee", "0"},
                                {"RadioAdvFee", "0"},
                                {"EditSimpleGrayFee", bad},
                                {"EditSimpleColorFee", "0.5"}});
        EXPECT_EQ(c->Alert(), "简单计费 灰色单价：请输入有效的数字") << bad;
    }
    std::string mode;
    double gray = 0, color = 0;
    // None of those saves reached the server: the printer has no fee setting.
    EXPECT_FALSE(TConfigFeeClient(&Admin()).OutPutConfigFee(PrinterID(), "P", mode, gray, color));

    // The server refuses: the printer went away meanwhile.
    const std::string id = PrinterID();
    TPrintersClient(&Admin()).OutPutTable("");
    // Deletes the printer through a client dataset while the page still holds its id. An empty
    // result from ApplyUpdates is asserted as success.
    TClientDataSet printers;
    printers.Open(Admin(), "TPrinters", "DSP_Printers");
    for (const auto& row : printers.Rows()) {
        if (printers.Value(row, "PrinterID") == id) {
            printers.Delete(row.Key);
            // Only one row carries this id; the loop stops there instead of walking rows after
            // Delete has changed them.
            break;
        }
    }
    ASSERT_TRUE(printers.ApplyUpdates().empty());
    c->OpenTab("基本信息");
    // The base-info save then fails on the server, the page says so, and nothing is stored under
    // the deleted id.
    c->Event("ButSaveBaseInfo", {{"CheckBoxInheritBaseInfo", "0"},
                                 {"CheckBoxIsMonitorPrinter", "0"},
                                 {"CheckBoxIsCapture", "1"}});
    EXPECT_EQ(c->Alert(), "更新失败");
    std::string monitor, capture;
    EXPECT_FALSE(TConfigMonitorCaptureClient(&Admin()).OutPutConfig(id, "P", monitor, capture));
}

// Prices, quotas and document limits: up to the bound they are saved; past it
// (a 309-digit price would make a job's fee infinite) the alert names the
// field and the server keeps what it had.
TEST_P(PolicyPagesTest, AmountsPastTheBoundAreRefusedNamingTheField) {
    // Finds a tab definition by its internal name and returns a copy. An unknown name throws, so a
    // renamed tab fails the test loudly.
    auto tabOf = [](const TPolicyPageDef& page, const std::string& name) {
        for (const TPolicyTabDef& tab : page.Tabs) {
            if (tab.Name == name) {
                return tab;
            }
        }
        throw std::runtime_error("no tab " + name + " on " + page.Name);
    };
    // Reads back the value under test: the gray price for Fee, the quota for Quota, and for
    // FileType the page limit or the fee limit, chosen by control name. The -1 starting values
    // show when nothing was read.
    auto stored = [&](const std::string& tab, const std::string& control) {
        std::string mode, type, rule, keywords, paper, color, orientation, duplex;
        double gray = -1, colour = -1, quota = -1, size = -1, pages = -1, cost = -1;
        if (tab == "Fee") {
            TConfigFeeClient(&Admin()).OutPutConfigFee(PrinterID(), "P", mode, gray, colour);
            return gray;
        }
        if (tab == "Quota") {
            TConfigQuotaClient(&Admin()).OutPutConfigQuota(UserID(), "U", quota, type);
            return quota;
        }
        TConfigFileTypeClient(&Admin()).OutPutFileTypeList(
            PrinterID(), "P", rule, size, pages, cost, keywords, paper, color, orientation, duplex);
        return control == "EditFileTypeLimitPage" ? pages : cost;
    };
    struct {
        bool printer;
        const char* tab;
        const char* control;
        const char* field;
    } inputs[] = {
        {true, "Fee", "EditSimpleGrayFee", "简单计费 灰色单价"},
        {false, "Quota", "EditQuota", "用户配额"},
        {true, "FileType", "EditFileTypeLimitPage", "页数不得超过"},
        {true, "FileType", "EditFileTypeLimitFee", "任务费用不得超过"},
    };
    // 1 followed by 308 zeros is 1e308, below the largest double (about 1.8e308). It parses as a
    // finite number, so it must be refused by the bound, not by overflow.
    const std::string huge = "1" + std::string(308, '0');  // finite as a double
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.control);
        const TPolicyPageDef& page = in.printer ? PrinterSetupPage() : UserSetupPage();
        const TPolicyTabDef tab = tabOf(page, in.tab);
        auto c = in.printer ? PrinterPage() : UserPage();
        c->OpenTab(tab.Page);
        // The inherit box is unticked first, so the save applies to the subject itself.
        c->Event(tab.InheritBox, {{tab.InheritBox, "0"}});
        auto save = [&](const std::string& value) {
            std::map<std::string, std::string> values = {{in.control, value}};
            // A fee save also needs exactly one mode chosen, and simple mode is the one whose gray
            // price is the control under test.
            if (std::string(in.tab) == "Fee") {
                values.insert(
                    {{"RadioSimpleFee", "1"}, {"RadioAreaFee", "0"}, {"RadioAdvFee", "0"}});
            }
            c->Event(tab.SaveButton, values);
            return c->Alert();
        };
        // 1000000 is the bound itself and is saved. Each value past it, even by one cent, is
        // refused with the field's name, and the stored value stays 1000000.
        EXPECT_EQ(save("1000000"), "更新成功");
        EXPECT_EQ(stored(in.tab, in.control), 1000000);
        for (const std::string& past : {std::string("1000000.01"), std::string("1000001"), huge}) {
            // Streaming the length tells which of the three values failed without printing 309
            // digits.
            EXPECT_EQ(save(past), std::string(in.field) + "：请输入 0 到 1000000 之间的数字")
                << past.size();
            EXPECT_EQ(stored(in.tab, in.control), 1000000);
        }
    }
}

TEST_P(PolicyPagesTest, AChineseMarkWithPlaceholdersComesBackAsSent) {
    // The text has curly quotes, two placeholders, and markup holding an entity. It must be stored
    // exactly as sent and shown escaped.
    const std::string text = "机密文件 “内部” 用户:[User]打印时间:[Submit Time] <b>&amp;</b>";
    auto c = PrinterPage();
    c->OpenTab("页眉与文字水印");
    c->Event("CheckBoxInheritPageMark", {{"CheckBoxInheritPageMark", "0"}});
    c->Event("DBNavigatorPageMark", {}, "insert");
    // Types the first part of the text, then picks list items 4 and 8. Each pick appends its
    // placeholder to the memo, as the textarea check below confirms.
    c->Event("ListboxDispPageMark",
             {{"DBEdtPageMarkText", "机密文件 “内部” "}, {"ListboxDispPageMark", "4"}});
    c->Event("ListboxDispPageMark", {{"ListboxDispPageMark", "8"}});
    EXPECT_TRUE(c->Has("机密文件 “内部” 用户:[User]打印时间:[Submit Time]</textarea>"))
        << c->Html();
    // Posts the record with the part up to " <b>" plus the markup, which rebuilds text exactly.
    c->Event("DBNavigatorPageMark",
             {{"DBEdtPageMarkX", "10"},
              {"DBEdtPageMarkY", "20"},
              {"DBEdtPageMarkTransparent", "40"},
              {"DBEdtPageMarkFontSize", "5"},
              {"DBEdtPageMarkAngle", "0"},
              {"DBEdtPageMarkText", text.substr(0, text.find(" <b>")) + " <b>&amp;</b>"}},
             "post");
    // An empty alert means the post was accepted.
    ASSERT_EQ(c->Alert(), "");

    // Page marks are stored under the printer's config id, not its printer id.
    const std::string configID = TPrinterGroupClient(&Admin()).GetForWhoConfigID(PrinterID(), "P");
    TPageMarkClient(&Admin()).OutPutTable(configID);
    const json stored = RowWhere("TPageMark", "DSP_PageMark", "ConfigID", configID);
    EXPECT_EQ(stored["Text"], text);
    EXPECT_EQ(stored["FontSize"], 5);

    // A new session shows it again, as text.
    auto again = PrinterPage();
    again->OpenTab("页眉与文字水印");
    // In a new session the stored text is shown escaped once more: the angle brackets of the
    // markup and the ampersand of the entity become entities.
    EXPECT_TRUE(again->Has("用户:[User]打印时间:[Submit Time] &lt;b&gt;&amp;amp;&lt;/b&gt;"))
        << again->Html();
}

// A real JPEG of a colour ramp, and the same bytes with a comment segment
// that makes every byte value appear (the blob must not be read as text).
std::string SampleJpeg() {
    // A 64x48 RGB buffer filled with i*13 mod 256, compressed at quality 85 with 4:2:0
    // subsampling.
    std::vector<unsigned char> pixels(64 * 48 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(i * 13);
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(
        tjCompress2(handle, pixels.data(), 64, 0, 48, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0), 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    // FF FE is a JPEG comment marker. The two bytes after it give a segment length of 0x0102 =
    // 258, which is the two length bytes plus the 256 data bytes appended below.
    std::string comment = "\xFF\xFE\x01\x02";
    for (int b = 0; b < 256; ++b) {
        comment += static_cast<char>(b);
    }
    // Inserted at offset 2, right after the start-of-image marker. The result is still a JPEG and
    // now contains every byte value from 0 to 255, NUL included.
    bytes.insert(2, comment);
    return bytes;
}

TEST_P(PolicyPagesTest, AWatermarkIsStoredExactlyAsUploadedAndShownFromMemory) {
    const std::string jpeg = SampleJpeg();
    auto c = PrinterPage();
    c->OpenTab("图像水印");
    c->Event("CheckBoxInheritWaterMark", {{"CheckBoxInheritWaterMark", "0"}});
    const std::map<std::string, std::string> inputs = {
        {"DBEdtWaterMarkX", "5"}, {"DBEdtWaterMarkY", "6"}, {"DBEdtWaterMarkTransparent", "30"}};
    struct Case {
        const char* What;
        std::string File;
        const char* Alert;
    };
    const Case refused[] = {
        {"no file", "", "图像文件：请选择图像文件"},
        {"a PNG named .jpg", "data:" + Base64Encode("\x89PNG\r\n\x1A\nrest") + ":mark.jpg",
         "必须是JPG文件且不大于100KB"},
        {"100,000 bytes", "size:100000", "必须是JPG文件且不大于100KB"},
        {"a console file's name", "data:" + Base64Encode("../../Files/Temp/picture.png") + ":x.jpg",
         "必须是JPG文件且不大于100KB"},
    };
    // Each refused case inserts, posts and cancels, so the next case starts from a clean insert.
    // The page answers 200 with an alert, not an HTTP error.
    for (const Case& k : refused) {
        c->Event("DBNavigatorWaterMark", {}, "insert");
        auto values = inputs;
        values["IWFilePickerWaterMark"] = k.File;
        c->Event("DBNavigatorWaterMark", values, "post");
        EXPECT_EQ(c->Status(), 200) << k.What;
        EXPECT_EQ(c->Alert(), k.Alert) << k.What;
        c->Event("DBNavigatorWaterMark", {}, "cancel");
    }
    // After all refusals, the watermark table for the printer's config id is still empty.
    const std::string configID = TPrinterGroupClient(&Admin()).GetForWhoConfigID(PrinterID(), "P");
    TWaterMarkClient(&Admin()).OutPutTable(configID);
    EXPECT_TRUE(Admin().OpenProvider("TWaterMark", "DSP_WaterMark").Rows.empty());

    c->Event("DBNavigatorWaterMark", {}, "insert");
    auto values = inputs;
    // The picker value is "data:", then the base64 content, then ":" and the file name; here the
    // name is not ASCII.
    values["IWFilePickerWaterMark"] = "data:" + Base64Encode(jpeg) + ":水印.jpg";
    c->Event("DBNavigatorWaterMark", values, "post");
    ASSERT_EQ(c->Alert(), "");
    TWaterMarkClient(&Admin()).OutPutTable(configID);
    const json stored = RowWhere("TWaterMark", "DSP_WaterMark", "ConfigID", configID);
    ASSERT_TRUE(stored["BmpFile"].is_string());
    // The stored blob decodes to exactly the uploaded bytes, comment segment included.
    EXPECT_TRUE(Base64Decode(stored["BmpFile"].get<std::string>()) == jpeg);
    EXPECT_EQ(stored["PicTransparentValue"], 30);

    // Shown from the session's memory, fetched with the session's token only.
    static const std::regex img(R"re(<img id="DBImageWaterMark"[^>]* data-vl-src="([^"]+)")re");
    // Takes the address from the image's data-vl-src attribute.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c->Html(), m, img)) << c->Html();
    const std::string address = "/" + m[1].str();
    // The image is answered only to a POST carrying the owning session's token. A plain GET gets
    // 404, and so does a fetch with another session's token.
    auto fetch = [&](test::ConsoleSession& s) {
        return s.Client().Post(address, "token=" + s.State().Token, "text/plain");
    };
    auto mine = fetch(*c);
    ASSERT_TRUE(mine && mine->status == 200);
    EXPECT_TRUE(mine->body == jpeg);
    EXPECT_EQ(mine->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(c->Client().Get(address)->status, 404);
    auto other = PrinterPage();
    EXPECT_EQ(fetch(*other)->status, 404);
    // Leaving the page lets it go.
    c->Open("打印机", "所有打印机");
    // Opening another page drops the image from session memory, so the same fetch now gets 404.
    EXPECT_EQ(fetch(*c)->status, 404);
}

TEST_P(PolicyPagesTest, WithoutAConfigIDTheMarkTabsOfferNothing) {
    // A printer row left without ConfigID (an import that did not set it).
    const std::string id = PrinterID();
    TPrintersClient(&Admin()).OutPutTable("");
    TClientDataSet printers;
    printers.Open(Admin(), "TPrinters", "DSP_Printers");
    for (const auto& row : printers.Rows()) {
        if (printers.Value(row, "PrinterID") == id) {
            // Blanks ConfigID on the printer's row before the page is opened, so the page finds no
            // config id for it.
            printers.Edit(row.Key, {{"ConfigID", ""}});
        }
    }
    ASSERT_TRUE(printers.ApplyUpdates().empty());

    auto c = PolicyPage("打印机", "所有打印机", id, "PrinterSetupForm");
    // Opening the page names the printer and the three config-keyed tabs that cannot be set.
    EXPECT_EQ(c->Alert(), "找不到HP 1000的配置编号：页眉与文字水印、图像水印和省墨不能设置。");
    for (const char* tab : {"页眉与文字水印", "图像水印", "省墨"}) {
        // Each of those tabs then shows no navigator, inherit box or save button.
        c->OpenTab(tab);
        EXPECT_FALSE(c->Has("DBNavigator")) << tab;
        EXPECT_FALSE(c->Has("CheckBoxInherit")) << tab;
        EXPECT_FALSE(c->Has("ButSave")) << tab;
    }
    // Forged: the navigator is not shown, so nothing happens.
    c->Event("DBNavigatorPageMark", {}, "insert");
    // A forged insert on the hidden navigator raises no alert and stores nothing.
    EXPECT_EQ(c->Alert(), "");
    // An empty filter loads page marks for every config id, so any stored row at all would show
    // up.
    TPageMarkClient(&Admin()).OutPutTable("");
    EXPECT_TRUE(Admin().OpenProvider("TPageMark", "DSP_PageMark").Rows.empty());
}

TEST_P(PolicyPagesTest, ListsArePickedFromEveryEntryNotListed) {
    // Document types through their provider, as the settings page adds them.
    TFileTypesClient(&Admin()).OutPutTable();
    TClientDataSet types;
    types.Open(Admin(), "TFileTypes", "DSP_FileTypes");
    // The keys and names carry markup and a single quote, to check escaping in both grids and that
    // a quoted key still works in a tick event.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"FT-DOC", "doc"}, {"ft-x", "<b>exe</b>"}, {"FT-O'K", "o'k"}}) {
        types.Append({{"FileTypeID", id}, {"FileTypeName", name}, {"FileTypeDesc", "说明"}});
    }
    ASSERT_TRUE(types.ApplyUpdates().empty());

    auto u = UserPage();
    u->OpenTab("限制文档类型");
    u->Event("CheckBoxInheritFileType", {{"CheckBoxInheritFileType", "0"}});
    u->Event("ButFileTypeAdd");
    // The pick list shows the markup name escaped and never raw.
    ASSERT_TRUE(u->Has("&lt;b&gt;exe&lt;/b&gt;")) << u->Html();
    EXPECT_FALSE(u->Has("<b>exe</b>"));
    // A key with a quote is listed and picked like any other.
    u->Event("WebDBGridDispAllFileType", {}, "tick:FT-O'K");
    // Two of the three are ticked, moved into the list and saved.
    u->Event("WebDBGridDispAllFileType", {}, "tick:ft-x");
    u->Event("ButRegionFileTypeAdd");
    u->Event("ButFileTypeSave");
    EXPECT_EQ(u->Alert(), "更新成功");

    // Read again: the two are listed, and the pick list offers only the third.
    auto again = UserPage();
    again->OpenTab("限制文档类型");
    again->Event("ButFileTypeAdd");
    const std::string html = again->Html();
    // The page text before the pick grid's id is the saved list, and the text after it is the pick
    // grid. The two saved types must appear only before it, and doc only after it.
    const size_t pick = html.find("id=\"WebDBGridDispAllFileType\"");
    ASSERT_NE(pick, std::string::npos);
    EXPECT_NE(html.substr(0, pick).find("o&#39;k"), std::string::npos);
    EXPECT_NE(html.substr(0, pick).find("&lt;b&gt;exe"), std::string::npos);
    EXPECT_NE(html.find(">doc<", pick), std::string::npos);
    EXPECT_EQ(html.find("o&#39;k", pick), std::string::npos);
    EXPECT_EQ(html.find("&lt;b&gt;exe", pick), std::string::npos);
}

// The inherit box and what it locks, as the page shows them, for every tab
// of both pages and every kind of subject, before and after the subject has
// a setting of its own.
TEST_P(PolicyPagesTest, InheritStatesOfEveryTabForEverySubject) {
    // A control's start tag as shown; empty when it is not shown.
    auto tagOf = [](const std::string& html, const std::string& id) {
        // Returns a control's start tag, from its '<' up to the '>' after the id. An empty string
        // means the control is not in the page.
        const size_t at = html.find("id=\"" + id + "\"");
        if (at == std::string::npos) {
            return std::string();
        }
        const size_t start = html.rfind('<', at);
        return html.substr(start, html.find('>', at) - start);
    };
    // A boolean attribute is matched with a leading space, so a word that merely contains the name
    // without a space before it does not count.
    auto flag = [](const std::string& tag, const char* name) {
        return tag.find(std::string(" ") + name) != std::string::npos;
    };
    struct Subject {
        const char *ForWho, *Panel, *List, *Entry;
        bool Group;
    };
    // One subject per ForWho code. The two group subjects are flagged, since groups show no
    // inherit box.
    const Subject subjects[] = {{"P", "打印机", "所有打印机", "HP 1000", false},
                                {"PG", "打印机", "打印机组", "打印机临时组", true},
                                {"U", "用户", "所有用户", "张三", false},
                                {"G", "用户", "用户组", "用户临时组", true}};
    const std::string jpeg = SampleJpeg();
    for (const Subject& who : subjects) {
        // Codes starting with P (P and PG) use the printer page; the others use the user page.
        const bool printerSide = who.ForWho[0] == 'P';
        const TPolicyPageDef& page = printerSide ? PrinterSetupPage() : UserSetupPage();
        // The subject's key from its list row.
        std::string key;
        {
            // Finds the subject's row key by matching the first cell of each list row against the
            // entry's name. The list session ends with the block.
            test::ConsoleSession list(*web_);
            list.Open(who.Panel, who.List);
            for (const std::string& k : list.Keys()) {
                const auto cells = list.Cells(k);
                if (!cells.empty() && cells[0] == who.Entry) {
                    key = k;
                }
            }
        }
        ASSERT_FALSE(key.empty()) << who.ForWho;
        auto open = [&] { return PolicyPage(who.Panel, who.List, key, page.Name); };
        for (const TPolicyTabDef& tab : page.Tabs) {
            // Skips tabs that a group does not get and tabs without an inherit box.
            if ((who.Group && !tab.GroupsToo) || tab.InheritBox.empty()) {
                continue;
            }
            // Each tab is checked twice, each time in a new session: first while inheriting, then
            // after that first pass has saved a setting of the subject's own.
            for (bool own : {false, true}) {
                auto c = open();
                c->OpenTab(tab.Page);
                const std::string what =
                    std::string(who.ForWho) + " " + tab.Title + (own ? " own" : " inheriting");
                const std::string box = tagOf(c->Html(), tab.InheritBox);
                // Only a single printer or user that inherits is locked, with its box ticked and
                // the tab's listed controls disabled or hidden. Groups show no box and are never
                // locked.
                const bool locked = !who.Group && !own;
                EXPECT_EQ(box.empty(), who.Group) << what;
                // A group's mark tabs have no "保存": it serves only the box.
                EXPECT_EQ(tagOf(c->Html(), tab.SaveButton).empty(), who.Group && tab.KeyedByConfig)
                    << what;
                EXPECT_EQ(flag(box, "checked"), locked) << what;
                // Unlocked, the fee's area inputs and price grid follow the
                // mode (simple): only the rest is the inherit box's.
                auto byMode = [&](const std::string& name) {
                    // Unlocked in simple fee mode, the area inputs and the advanced price grid are
                    // disabled or hidden by the mode rather than by the box, so they are left out
                    // of the check.
                    return !locked && tab.Name == "Fee" &&
                           (name.starts_with("EditArea") || name == "RegionAdvFee");
                };
                for (const auto& name : tab.InheritDisables) {
                    if (!byMode(name)) {
                        // Each control the box disables carries the disabled attribute exactly
                        // when the tab is locked; each control it hides is absent exactly then.
                        EXPECT_EQ(flag(tagOf(c->Html(), name), "disabled"), locked) << what << name;
                    }
                }
                for (const auto& name : tab.InheritHides) {
                    if (!byMode(name)) {
                        EXPECT_EQ(tagOf(c->Html(), name).empty(), locked) << what << name;
                    }
                }
                // The own pass only checks; the setting is saved during the inheriting pass.
                if (own) {
                    continue;
                }
                // A setting of its own, made as an administrator does.
                if (!who.Group) {
                    // A group has no box to untick.
                    c->Event(tab.InheritBox, {{tab.InheritBox, "0"}});
                }
                if (tab.KeyedByConfig) {
                    // With two navigator buttons the existing record is edited; otherwise a new
                    // one is inserted. Each input gets "7", or text for memo inputs, and the
                    // watermark tab also gets the sample JPEG.
                    c->Event(tab.Navigator, {},
                             tab.NavigatorButtons.size() == 2 ? "edit" : "insert");
                    std::map<std::string, std::string> values;
                    for (const auto& input : tab.Inputs) {
                        values[input.Control] = input.Kind == TBoundKind::Memo ? "机密" : "7";
                    }
                    if (tab.ServerClass == "TWaterMark") {
                        values["IWFilePickerWaterMark"] = "data:" + Base64Encode(jpeg) + ":m.jpg";
                    }
                    c->Event(tab.Navigator, values, "post");
                    EXPECT_EQ(c->Alert(), "") << what;
                } else {
                    // Tabs with a save button save directly. Quota needs a value; the other tabs
                    // save what the page already shows.
                    std::map<std::string, std::string> values;
                    if (tab.Name == "Quota") {
                        values["EditQuota"] = "100";
                    }
                    c->Event(tab.SaveButton, values);
                    EXPECT_EQ(c->Alert(), "更新成功") << what;
                }
            }
        }
    }
}

// Runs every test of the suite for SQLite and for MariaDB, naming each instance with TestDBName.
INSTANTIATE_TEST_SUITE_P(Kinds, PolicyPagesTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
