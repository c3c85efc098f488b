// The settings and administrator pages driven through the event wire against
// a real VLServer and VLWebServer.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "webconsole/tests/RawHttp.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Console = test::ConsoleSession;
using Rows = std::vector<std::map<std::string, json>>;

// The text inside the element of an id (a label, a memo), entities as sent.
std::string Inner(const Console& c, const std::string& id) {
    const std::string& html = c.Html();
    const size_t at = html.find("id=\"" + id + "\"");
    if (at == std::string::npos) {
        return "<absent>";
    }
    const size_t start = html.find('>', at) + 1;
    return html.substr(start, html.find('<', start) - start);
}

// The opening tag of the element of an id.
std::string Tag(const Console& c, const std::string& id) {
    const std::string& html = c.Html();
    const size_t at = html.find("id=\"" + id + "\"");
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = html.rfind('<', at);
    return html.substr(start, html.find('>', at) - start + 1);
}

class SettingsPagesTest : public ::testing::Test {
  protected:
    TRemoteConnection& Admin() {
        if (!admin_.IsOpen() || admin_.PeerClosed()) {
            admin_.Close();
            admin_.Open("127.0.0.1", web_.Server().AppPort(),
                        {{"User_Name", "Admin"}, {"Password", "secret"}});
        }
        return admin_;
    }
    // A provider's rows as the server holds them, in its order.
    Rows Stored(const char* cls, const char* provider) {
        const std::string c = cls;
        if (c == "TAdmins") {
            TAdminsClient(&Admin()).OutPutTable();
        } else if (c == "TPaperTypes") {
            TPaperTypesClient(&Admin()).OutPutTable();
        } else if (c == "TFileTypes") {
            TFileTypesClient(&Admin()).OutPutTable();
        } else {
            TNotifyClient(&Admin()).OutPutTable();
        }
        TDataPacket p = Admin().OpenProvider(cls, provider);
        Rows rows;
        for (const auto& r : p.Rows) {
            auto& row = rows.emplace_back();
            for (size_t i = 0; i < p.Fields.size(); ++i) {
                row[p.Fields[i].Name] = r[i];
            }
        }
        return rows;
    }
    std::vector<std::string> AdminNames() {
        std::vector<std::string> names;
        for (auto& row : Stored("TAdmins", "DSP_Admins")) {
            names.push_back(row["AdminName"].get<std::string>());
        }
        return names;
    }
    bool CanLogin(const std::string& name, const std::string& password) {
        try {
            TRemoteConnection c;
            c.Open("127.0.0.1", web_.Server().AppPort(),
                   {{"User_Name", name}, {"Password", password}});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    void Apply(const char* cls, const char* provider, const json& delta) {
        auto errors = Admin().Apply(cls, provider, delta);
        ASSERT_TRUE(errors.empty()) << errors[0].Message;
    }

    test::WebFixture web_;
    TRemoteConnection admin_;
};

TEST_F(SettingsPagesTest, AdministratorsAddDeleteAndPasswords) {
    Console c(web_);
    c.Open("设置", "管理员");
    ASSERT_TRUE(c.Has("id=\"AdminsForm\"")) << c.Html();
    EXPECT_EQ(c.Keys(), std::vector<std::string>{"Admin"});

    struct {
        std::string name;
        const char *password, *again;
        const char* message;  // empty: back on the list
    } adds[] = {
        {"", "Pa1", "Pa1", "<stay>"},  // nothing happens, no message
        {"李四", "Pa1", "Pb2", "密码输入不一致 !"},
        {"admin", "Px3", "Px3", "登录名已存在 !"},
        {std::string(101, 'n'), "Pz9", "Pz9", "保存失败"},  // longer than the field
        {"李四", "Pw4", "Pw4", ""},
        {"王五", "", "", ""},  // an empty password is accepted
    };
    for (const auto& a : adds) {
        SCOPED_TRACE(a.name);
        c.Event("ButAdd");
        ASSERT_TRUE(c.Has("id=\"AdminsAddForm\""));
        c.Event("ButOK", {{"EditLoginName", a.name},
                          {"EditPWD", a.password},
                          {"EditAgainPWD", a.again},
                          {"EditRealName", "实名"}});
        if (std::string(a.message) == "<stay>") {
            EXPECT_TRUE(c.Has("id=\"AdminsAddForm\""));
            EXPECT_EQ(Inner(c, "LabelMsg"), "");
        } else if (*a.message != 0) {
            EXPECT_EQ(Inner(c, "LabelMsg"), a.message);
        } else {
            EXPECT_TRUE(c.Has("id=\"AdminsForm\""));
        }
        EXPECT_FALSE(c.Has(a.password[0] ? a.password : "no password")) << "never rendered";
        if (!c.Has("id=\"AdminsForm\"")) {
            c.Event("ButCancel");
        }
    }
    EXPECT_EQ(AdminNames(), (std::vector<std::string>{"Admin", "李四", "王五"}));
    const auto stored = Stored("TAdmins", "DSP_Admins");
    EXPECT_EQ(stored[1].at("IsDisabled"), "N");
    EXPECT_EQ(stored[1].at("IsAdmin"), "Y");
    EXPECT_TRUE(CanLogin("李四", "Pw4"));

    // Deletes: never this session's account, whatever else is ticked.
    c.Grid("tick:Admin");
    c.Grid("tick:王五");
    c.Event("ButDel");
    EXPECT_EQ(c.Alert(), "不能删除当前登录的管理员");
    EXPECT_EQ(c.Keys().size(), 3u);
    c.Grid("tick:Admin");  // untick
    c.Event("ButDel");
    EXPECT_EQ(c.Alert(), "");
    EXPECT_EQ(c.Keys(), (std::vector<std::string>{"Admin", "李四"}));
    EXPECT_EQ(AdminNames(), (std::vector<std::string>{"Admin", "李四"}));

    // This session's account disabled elsewhere (by 李四): the session ends
    // at its next request with the login page that says why, and deletes
    // nothing. The account enabled again, the browser logs in anew.
    auto disableAdmin = [&](const char* disabled) {
        TRemoteConnection lisi;
        lisi.Open("127.0.0.1", web_.Server().AppPort(),
                  {{"User_Name", "李四"}, {"Password", "Pw4"}});
        auto errors = lisi.Apply("TAdmins", "DSP_Admins",
                                 json::array({{{"op", "modify"},
                                               {"key", {{"AdminName", "Admin"}}},
                                               {"values", {{"IsDisabled", disabled}}}}}));
        EXPECT_TRUE(errors.empty());
    };
    disableAdmin("Y");
    c.Grid("tick:李四");
    EXPECT_EQ(test::LoginMessageOf(c.Html()),
              "登录已失效: 该管理员已被删除、停用或更改了密码, 请重新登录");
    disableAdmin("N");
    EXPECT_EQ(AdminNames().size(), 2u);
    c.Event("ButLogin", {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});

    // "更改密码" needs exactly one ticked account.
    c.Open("设置", "管理员");
    c.Event("ButChangePWD");
    EXPECT_EQ(c.Alert(), "请选择一个管理员");
    c.Grid("tick:Admin");
    c.Grid("tick:李四");
    c.Event("ButChangePWD");
    EXPECT_EQ(c.Alert(), "请选择一个管理员");
    c.Grid("tick:Admin");
    c.Event("ButChangePWD");
    ASSERT_TRUE(c.Has("id=\"AdminsChangePWDForm\""));
    EXPECT_NE(Tag(c, "EditLoginName").find("value=\"李四\""), std::string::npos);
    EXPECT_NE(Tag(c, "EditLoginName").find("disabled"), std::string::npos);

    struct {
        const char *old, *password, *again;
        const char* message;  // empty: back on the list with "更新成功"
    } changes[] = {
        {"Pw4", "n1", "n2", "新密码输入不一致 !"},
        {"wrong", "n", "n", "更新失败"},
        {"Pw4", "新的", "新的", ""},
    };
    for (const auto& ch : changes) {
        SCOPED_TRACE(ch.old);
        // The read-only name is the page's own: a posted one is ignored.
        c.Event("ButOK", {{"EditLoginName", "Admin"},
                          {"EditOldPWD", ch.old},
                          {"EditNewPWD", ch.password},
                          {"EditAgainPWD", ch.again}});
        if (*ch.message != 0) {
            EXPECT_EQ(Inner(c, "LabelMsg"), ch.message);
        } else {
            EXPECT_TRUE(c.Has("id=\"AdminsForm\""));
            EXPECT_EQ(c.Alert(), "更新成功");
        }
    }
    EXPECT_TRUE(CanLogin("李四", "新的"));
    EXPECT_TRUE(CanLogin("Admin", "secret"));

    // The account went away meanwhile.
    c.Grid("tick:李四");
    c.Event("ButChangePWD");
    Apply("TAdmins", "DSP_Admins",
          json::array({{{"op", "delete"}, {"key", {{"AdminName", "李四"}}}}}));
    c.Event("ButOK", {{"EditOldPWD", "新的"}, {"EditNewPWD", "x"}, {"EditAgainPWD", "x"}});
    EXPECT_EQ(Inner(c, "LabelMsg"), "该管理员不存在");
    c.Event("ButCancel");
    EXPECT_TRUE(c.Has("id=\"AdminsForm\""));

    // The logged-in name cannot be edited in the grid; the real name can.
    c.Grid("edit:Admin");
    c.Grid("post:Admin", {{"WebDBGrid_AdminName", "Boss"}});
    EXPECT_NE(c.Alert(), "");
    EXPECT_EQ(AdminNames(), std::vector<std::string>{"Admin"});
    c.Grid("cancel:Admin");
    c.Grid("edit:Admin");
    c.Grid("post:Admin", {{"WebDBGrid_RealName", "老板"}});
    EXPECT_EQ(c.Alert(), "");
    EXPECT_EQ(Stored("TAdmins", "DSP_Admins")[0].at("RealName"), "老板");

    // The session's own password: after the server restarts, the session
    // logs in again with the new one.
    c.Grid("tick:Admin");
    c.Event("ButChangePWD");
    c.Event("ButOK", {{"EditOldPWD", "secret"}, {"EditNewPWD", "s2"}, {"EditAgainPWD", "s2"}});
    EXPECT_EQ(c.Alert(), "更新成功");
    admin_.Close();
    web_.Server().Stop();
    web_.Server().Start();
    // The first event may find the old connection dead, and the server binds
    // its port before its file service listens; a later page logs in.
    for (auto end = std::chrono::steady_clock::now() + test::kPatience;
         std::chrono::steady_clock::now() < end;) {
        c.Open("设置", "管理员");
        if (c.Alert().empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(c.Alert(), "");
    EXPECT_EQ(c.Keys(), std::vector<std::string>{"Admin"});
    EXPECT_NE(Inner(c, "LabelTop"), "");
}

TEST_F(SettingsPagesTest, PaperAndDocumentTypes) {
    Console c(web_);
    c.Open("设置", "纸张类型");
    ASSERT_TRUE(c.Has("id=\"PaperTypeForm\"")) << c.Html();
    const size_t papers = Stored("TPaperTypes", "DSP_PaperTypes").size();

    // Bad rows: an alert, nothing stored, the row stays in edit mode.
    const std::map<std::string, std::string> bad[] = {
        {{"WebDBGrid_PaperTypeName", "  "}, {"WebDBGrid_PaperWidth", "1"}},
        {{"WebDBGrid_PaperWidth", "210"}},
        {{"WebDBGrid_PaperTypeName", "X"}, {"WebDBGrid_PaperWidth", "-1"}},
        {{"WebDBGrid_PaperTypeName", "X"}, {"WebDBGrid_PaperHeight", "2.5"}},
        {{"WebDBGrid_PaperTypeName", "X"}, {"WebDBGrid_PaperHeight", ""}},
        {{"WebDBGrid_PaperTypeName", "X"}, {"WebDBGrid_PaperWidth", "9999999999"}},
    };
    for (const auto& values : bad) {
        c.Event("ButAddAndPost");
        c.Grid("post:new", values);
        EXPECT_NE(c.Alert(), "") << values.begin()->second;
        c.Grid("cancel:new");
    }
    EXPECT_EQ(Stored("TPaperTypes", "DSP_PaperTypes").size(), papers);

    c.Event("ButAddAndPost");
    c.Grid("post:new", {{"WebDBGrid_PaperTypeName", "A4 试"},
                        {"WebDBGrid_PaperWidth", "210"},
                        {"WebDBGrid_PaperHeight", "0"}});
    EXPECT_EQ(c.Alert(), "");
    auto rows = Stored("TPaperTypes", "DSP_PaperTypes");
    ASSERT_EQ(rows.size(), papers + 1);
    auto a4 = rows.back();
    const std::string id = a4.at("PaperTypeID").get<std::string>();
    EXPECT_EQ(id.size(), 32u) << id;  // a new GUID key text
    EXPECT_EQ(a4.at("PaperTypeCode"), "A4 试");
    EXPECT_EQ(a4.at("PaperWidth"), 210);
    EXPECT_EQ(a4.at("PaperHeight"), 0);
    // A rename renames the code; the key stays.
    c.Grid("edit:" + id);
    c.Grid("post:" + id, {{"WebDBGrid_PaperTypeName", "A4"}});
    EXPECT_EQ(c.Alert(), "");
    a4 = Stored("TPaperTypes", "DSP_PaperTypes").back();
    EXPECT_EQ(a4.at("PaperTypeID"), id);
    EXPECT_EQ(a4.at("PaperTypeCode"), "A4");

    c.Open("设置", "文档类型");
    ASSERT_TRUE(c.Has("id=\"FileTypeForm\""));
    EXPECT_FALSE(c.Has("宽度(mm)"));
    const size_t files = Stored("TFileTypes", "DSP_FileTypes").size();
    c.Event("ButAddAndPost");
    c.Grid("post:new", {{"WebDBGrid_FileTypeDesc", "无名"}});
    EXPECT_NE(c.Alert(), "");
    c.Grid("cancel:new");
    c.Event("ButAddAndPost");
    c.Grid("post:new", {{"WebDBGrid_FileTypeName", "PDF"}, {"WebDBGrid_FileTypeDesc", "便携"}});
    EXPECT_EQ(c.Alert(), "");
    rows = Stored("TFileTypes", "DSP_FileTypes");
    ASSERT_EQ(rows.size(), files + 1);
    const std::string fileID = rows.back().at("FileTypeID").get<std::string>();
    c.Grid("edit:" + fileID);
    c.Grid("post:" + fileID, {{"WebDBGrid_FileTypeDesc", "文档"}});
    rows = Stored("TFileTypes", "DSP_FileTypes");
    EXPECT_EQ(rows.back().at("FileTypeID"), fileID);
    EXPECT_EQ(rows.back().at("FileTypeDesc"), "文档");
    EXPECT_EQ(rows.back().at("FileTypeName"), "PDF");
}

TEST_F(SettingsPagesTest, NotificationTexts) {
    auto rows = Stored("TNotify", "Dsp_Notify");
    ASSERT_EQ(rows.size(), 2u);
    const json second = rows[1];
    // A text stored with LF breaks shows as lines as well.
    Apply("TNotify", "Dsp_Notify",
          json::array({{{"op", "modify"},
                        {"key", {{"NotifyID", rows[0].at("NotifyID")}}},
                        {"values", {{"NotifyText", "甲\n乙"}, {"InUse", "Y"}}}}}));

    Console c(web_);
    c.Open("设置", "用户提醒");
    ASSERT_TRUE(c.Has("id=\"NotifyForm\"")) << c.Html();
    EXPECT_EQ(Inner(c, "MemoPrintEnd"), "甲\n乙");
    EXPECT_NE(Tag(c, "CheckBoxEndNotify").find("checked"), std::string::npos);

    // "<<" appends the chosen line to what is typed; typing elsewhere stays.
    std::map<std::string, std::string> values = {{"MemoPrintEnd", "甲\r\n乙\r\n丙"},
                                                 {"MemoPrintError", "错误 typed"},
                                                 {"ListboxDisp", "Balance"},
                                                 {"CheckBoxEndNotify", "1"},
                                                 {"CheckBoxErrorNotify", "0"}};
    c.Event("ButAddPrintEnd", values);
    EXPECT_EQ(Inner(c, "MemoPrintEnd"), "甲\n乙\n丙\n余额:[Balance]");
    EXPECT_EQ(Inner(c, "MemoPrintError"), "错误 typed");
    values["MemoPrintEnd"] = "甲\n乙\n丙\n余额:[Balance]\n";
    values["ListboxDisp"] = "";
    c.Event("ButAddPrintError", values);
    EXPECT_EQ(Inner(c, "MemoPrintError"), "错误 typed\n");

    // A placeholder the list does not offer refuses the event.
    values["ListboxDisp"] = "Password";
    c.Event("ButAddPrintEnd", values);
    EXPECT_EQ(c.Status(), 400);
    values["ListboxDisp"] = "IP";

    // Saving the first text only: the second row keeps its text, its box is
    // written because it was unticked.
    values["MemoPrintError"] =
        second.at("NotifyText").is_string() ? second.at("NotifyText").get<std::string>() : "";
    c.Event("ButNotifySave", values);
    EXPECT_EQ(c.Alert(), "");
    rows = Stored("TNotify", "Dsp_Notify");
    EXPECT_EQ(rows[0].at("NotifyText"), "甲\r\n乙\r\n丙\r\n余额:[Balance]");
    EXPECT_EQ(rows[0].at("InUse"), "Y");
    EXPECT_EQ(rows[1].at("NotifyText"), second.at("NotifyText"));
    EXPECT_EQ(rows[1].at("InUse"), "N");

    // A missing row: its box and memo disabled with a note, nothing made.
    Apply("TNotify", "Dsp_Notify",
          json::array({{{"op", "delete"}, {"key", {{"NotifyID", second.at("NotifyID")}}}}}));
    c.Open("设置", "用户提醒");
    EXPECT_NE(Tag(c, "MemoPrintError").find("disabled"), std::string::npos);
    EXPECT_NE(Tag(c, "CheckBoxErrorNotify").find("disabled"), std::string::npos);
    EXPECT_NE(Inner(c, "LabelNote"), "");
    c.Event("ButAddPrintError", {{"ListboxDisp", "IP"}});  // disabled: a forged click
    EXPECT_EQ(Inner(c, "MemoPrintError"), "");
    c.Event("ButNotifySave",
            {{"MemoPrintEnd", "新"}, {"CheckBoxEndNotify", "0"}, {"MemoPrintError", "ignored"}});
    EXPECT_EQ(c.Alert(), "");
    rows = Stored("TNotify", "Dsp_Notify");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("NotifyText"), "新");
    EXPECT_EQ(rows[0].at("InUse"), "N");
}

TEST_F(SettingsPagesTest, ConnectedClients) {
    Console c(web_);
    c.Open("设置", "客户端");
    ASSERT_TRUE(c.Has("id=\"ClientInfoForm\"")) << c.Html();
    EXPECT_TRUE(c.Has("data-vl-timer=\"10000\""));
    EXPECT_TRUE(c.Has("管理端"));
    EXPECT_FALSE(c.Has("客户端</td>"));
    EXPECT_FALSE(c.Has("id=\"ButDel\""));
    // The agents' rows, as the page shows them after its timer.
    auto agents = [&] {
        c.Event("IWTimer1");
        size_t n = 0;
        for (const std::string& key : c.Keys()) {
            const auto cells = c.Cells(key);
            n += !cells.empty() && cells.back() == "客户端";
        }
        return n;
    };
    ASSERT_EQ(agents(), 0u);

    // Two agents polling until they are stopped: listed while connected,
    // gone once they are.
    test::TempDir out;
    test::ChildProcess polling(
        {VLAGENT_PATH, "--server", "127.0.0.1:" + std::to_string(web_.Server().AppPort()), "poll",
         "--agents", "2", "--seconds", "300"},
        web_.Server().Environment(), out.Path());
    EXPECT_TRUE(test::Eventually([&] { return agents() == 2; })) << c.Html();
    polling.Signal(SIGTERM);
    ASSERT_TRUE(polling.WaitExit(test::kPatience));
    EXPECT_TRUE(test::Eventually([&] { return agents() == 0; })) << c.Html();
    const size_t consoles = c.Keys().size();
    // The hidden "删除": a forged click shows the page and deletes nothing.
    c.Event("ButDel");
    EXPECT_EQ(c.Keys().size(), consoles);
}

}  // namespace
}  // namespace vl
