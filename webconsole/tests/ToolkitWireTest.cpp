// The grid control and the record navigator against a real VLServer: rows
// held by key, posts and deletes applied at once (or kept until the page
// applies them), bound inputs, two grids on one page.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "common/tests/TestSupport.h"
#include "webconsole/tests/SessionFixture.h"
#include "webconsole/tests/WebFixture.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/DBNavigator.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

class ToolkitWireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.AppPath = home_.Path() + "/";  // the console's Logs/Logs.txt
        session_ = test::LoggedInSession(config_);
        page_ = std::make_unique<TIWAppForm>(*session_, "TestPage");
    }

    // A grid on the page marks of one configuration.
    TTIWDBAdvWebGrid* MarkGrid(const std::string& name, const std::string& configID) {
        auto* grid = page_->Add<TTIWDBAdvWebGrid>(nullptr, name, *session_);
        TPageMarkClient(&session_->Connection()).OutPutTable(configID);
        grid->Open("TPageMark", "DSP_PageMark");
        return grid;
    }

    // The marks the server holds for a configuration: X by Text.
    std::map<std::string, std::string> Stored(const std::string& configID) {
        TPageMarkClient(&session_->Connection()).OutPutTable(configID);
        TGridDataSet rows;
        rows.Open(session_->Connection(), "TPageMark", "DSP_PageMark", 1000);
        std::map<std::string, std::string> out;
        for (const auto& row : rows.Rows()) {
            out[ValueText(rows.Value(row, "Text"))] = ValueText(rows.Value(row, "X"));
        }
        return out;
    }

    // A grid on the paper types: name and gray price editable, a new row keyed.
    TTIWDBAdvWebGrid* PaperGrid() {
        auto* grid = page_->Add<TTIWDBAdvWebGrid>(nullptr, "WebDBGrid", *session_);
        grid->AddColumn("纸张名称", "PaperTypeName", TColumnType::ctNormal, TColumnAlign::taCenter,
                        50, TEditorKind::Text);
        grid->AddColumn("灰色单价(￥)", "GrayFee", TColumnType::ctNormal, TColumnAlign::taCenter,
                        50, TEditorKind::Decimal);
        grid->OnPost = [](TGridPost& post) {
            auto name = post.Texts.find("PaperTypeName");
            if ((post.IsNew && name == post.Texts.end()) ||
                (name != post.Texts.end() && Trim(name->second).empty())) {
                throw TPageError("纸张名称：不能为空。");
            }
            if (post.IsNew) {
                post.Values["PaperTypeID"] = NewGuidString();
            }
        };
        TPaperTypesClient(&session_->Connection()).OutPutTable();
        grid->Open("TPaperTypes", "DSP_PaperTypes");
        return grid;
    }

    // The paper types the server holds: gray price by name.
    std::map<std::string, std::string> PaperTypes() {
        TPaperTypesClient(&session_->Connection()).OutPutTable();
        TGridDataSet rows;
        rows.Open(session_->Connection(), "TPaperTypes", "DSP_PaperTypes", 1000);
        std::map<std::string, std::string> out;
        for (const auto& row : rows.Rows()) {
            out[ValueText(rows.Value(row, "PaperTypeName"))] =
                ValueText(rows.Value(row, "GrayFee"));
        }
        return out;
    }

    std::string ConsoleLog() const { return test::ReadFile(home_.Path() + "/Logs/Logs.txt"); }

    test::WebFixture web_;
    test::ScopedEnv ini_{"VL_INI_DIR", web_.IniDir().Path()};
    test::TempDir home_;
    TConsoleConfig config_;
    std::unique_ptr<TIWUserSession> session_;
    std::unique_ptr<TIWAppForm> page_;
};

TEST_F(ToolkitWireTest, NavigatorEditsTheCurrentRowByKey) {
    const std::string config = NewGuidString();
    TTIWDBAdvWebGrid* grid = MarkGrid("DBGridPageMark", config);
    grid->Visible = false;  // the navigator moves through a grid not shown
    auto* nav = page_->Add<TIWDBNavigator>(nullptr, "DBNavigatorPageMark", *grid);
    auto* x = page_->Add<TIWDBEdit>(nullptr, "DBEdtPageMarkX", *nav, "X");
    x->Kind = TEditorKind::WholeNumber;
    x->Caption = "横坐标-X";
    auto* text = page_->Add<TIWDBMemo>(nullptr, "DBEdtPageMarkText", *nav, "Text");
    nav->OnNewRow = [&](std::map<std::string, json>& values) {
        values["PageMarkID"] = NewGuidString();
        values["ConfigID"] = config;
        values["FontSize"] = 5;
    };
    int posts = 0;
    nav->AfterPost = [&] { ++posts; };

    EXPECT_EQ(nav->Current(), nullptr);
    // With no row only "增加" does anything; the inputs take nothing.
    nav->Click(TNavButton::nbDelete);
    nav->Click(TNavButton::nbNext);
    EXPECT_TRUE(page_->CheckValues({{"DBEdtPageMarkX", "1"}}).Taken.empty());

    auto add = [&](const std::string& xText, const std::string& mark) {
        nav->Click(TNavButton::nbInsert);
        ASSERT_TRUE(nav->Editing());
        for (auto& [control, value] :
             page_->CheckValues({{"DBEdtPageMarkX", xText}, {"DBEdtPageMarkText", mark}}).Taken) {
            control->SetValue(value);
        }
        nav->Click(TNavButton::nbPost);
    };
    add("10", "用户:[User]\r\nIP:[IP]");
    add("20", "打印时间:[Submit Time]");
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(Stored(config),
              (std::map<std::string, std::string>{{"用户:[User]\nIP:[IP]", "10"},
                                                  {"打印时间:[Submit Time]", "20"}}));
    // The new row is current; its defaults went with it.
    ASSERT_NE(nav->Current(), nullptr);
    EXPECT_EQ(x->Text(), "20");
    EXPECT_EQ(nav->FieldText("FontSize"), "5");

    nav->Click(TNavButton::nbFirst);
    EXPECT_EQ(x->Text(), "10");
    nav->Click(TNavButton::nbPrior);  // stays on the first
    EXPECT_EQ(x->Text(), "10");
    nav->Click(TNavButton::nbLast);
    EXPECT_EQ(text->Text(), "打印时间:[Submit Time]");

    // A bad number is refused naming the input; the row stays in edit mode.
    nav->Click(TNavButton::nbEdit);
    x->SetValue("2x");
    try {
        nav->Click(TNavButton::nbPost);
        FAIL() << "posted";
    } catch (const TPageError& e) {
        EXPECT_NE(std::string(e.what()).find("横坐标-X"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(nav->Editing());
    // The page's own check refuses too, and nothing is sent.
    nav->BeforePost = [](TGridPost& post) {
        if (post.Texts.count("X") && post.Texts.at("X") == "99") {
            throw TPageError("透明度：超出范围");
        }
    };
    x->SetValue("99");
    EXPECT_THROW(nav->Click(TNavButton::nbPost), TPageError);
    EXPECT_EQ(Stored(config).at("打印时间:[Submit Time]"), "20");
    x->SetValue("25");
    nav->Click(TNavButton::nbPost);
    EXPECT_FALSE(nav->Editing());
    EXPECT_EQ(Stored(config).at("打印时间:[Submit Time]"), "25");

    // Cancel drops what was typed.
    nav->Click(TNavButton::nbEdit);
    x->SetValue("30");
    nav->Click(TNavButton::nbCancel);
    EXPECT_EQ(x->Text(), "25");

    // Delete takes the current row; the one before becomes current.
    nav->Click(TNavButton::nbDelete);
    EXPECT_EQ(Stored(config), (std::map<std::string, std::string>{{"用户:[User]\nIP:[IP]", "10"}}));
    EXPECT_EQ(x->Text(), "10");
    nav->Click(TNavButton::nbDelete);
    EXPECT_TRUE(Stored(config).empty());
    EXPECT_EQ(nav->Current(), nullptr);

    // The navigator's buttons: delete asks first; only what applies is enabled.
    THtml html;
    nav->Render(html);
    EXPECT_NE(html.Str().find("data-vl-confirm=\"是否要删除当前记录?\""), std::string::npos);
    EXPECT_NE(html.Str().find("id=\"DBNavigatorPageMark_delete\""), std::string::npos);
    EXPECT_NE(html.Str().find("data-vl-arg=\"insert\">增加"), std::string::npos);
    EXPECT_EQ(html.Str().find("data-vl-arg=\"insert\" disabled"), std::string::npos);
    EXPECT_NE(html.Str().find("data-vl-arg=\"post\" disabled"), std::string::npos);
}

TEST_F(ToolkitWireTest, TwoGridsOnOnePageKeepTheirOwnRowsAndPosts) {
    const std::string configA = NewGuidString(), configB = NewGuidString();
    TTIWDBAdvWebGrid* a = MarkGrid("GridA", configA);
    TTIWDBAdvWebGrid* b = MarkGrid("GridB", configB);
    b->ApplyAtOnce = false;
    for (TTIWDBAdvWebGrid* grid : {a, b}) {
        grid->AddColumn("显示文字", "Text", TColumnType::ctNormal, TColumnAlign::taLeftJustify, 60,
                        TEditorKind::Text);
        grid->AddColumn("横坐标-X", "X", TColumnType::ctNormal, TColumnAlign::taCenter, 20,
                        TEditorKind::WholeNumber);
        const std::string config = grid == a ? configA : configB;
        grid->OnPost = [config](TGridPost& post) {
            if (post.IsNew) {
                post.Values["PageMarkID"] = NewGuidString();
                post.Values["ConfigID"] = config;
            }
        };
    }
    auto post = [](TTIWDBAdvWebGrid* grid, const std::string& mark, const std::string& x) {
        grid->AppendRow();
        grid->EditorOf("Text")->SetValue(mark);
        grid->EditorOf("X")->SetValue(x);
        grid->Event("post:new");
    };
    post(a, "甲", "1");
    post(b, "乙", "2");
    // A's post went at once; B keeps its own until the page applies it.
    EXPECT_EQ(Stored(configA), (std::map<std::string, std::string>{{"甲", "1"}}));
    EXPECT_TRUE(Stored(configB).empty());
    EXPECT_EQ(b->View().size(), 1u);
    EXPECT_EQ(a->View().size(), 1u);
    EXPECT_TRUE(b->ApplyUpdates());
    EXPECT_EQ(Stored(configB), (std::map<std::string, std::string>{{"乙", "2"}}));

    // Sort off: a header click changes nothing; the other grid still sorts.
    b->SortEnabled = false;
    post(b, "丙", "3");
    const auto before = b->View();
    b->Event("sort:4");
    b->Event("sort:4");  // a second click would sort descending
    EXPECT_EQ(b->View(), before);
    EXPECT_EQ(session_->Answer().Alert, "");
}

// "增加" while a row is typed posts it first, as its "保存" would; what
// refuses it keeps the alert and starts no new row.
TEST_F(ToolkitWireTest, AddPostsTheTypedRowFirst) {
    TTIWDBAdvWebGrid* grid = PaperGrid();
    auto type = [&](const std::string& name, const std::string& fee) {
        grid->EditorOf("PaperTypeName")->SetValue(name);
        grid->EditorOf("GrayFee")->SetValue(fee);
    };
    // Nothing typed: nothing is sent, one blank row.
    grid->AppendRow();
    grid->AppendRow();
    EXPECT_TRUE(PaperTypes().empty());
    // Each typed row reaches the server as the next one starts.
    type("A4", "0.2");
    grid->AppendRow();
    type("A3", "0.4");
    grid->AppendRow();
    EXPECT_EQ(PaperTypes(), (std::map<std::string, std::string>{{"A3", "0.4"}, {"A4", "0.2"}}));
    EXPECT_TRUE(grid->Editing());
    EXPECT_EQ(grid->EditorOf("PaperTypeName")->Text, "");
    EXPECT_EQ(session_->Answer().Alert, "");

    // An edited row goes too; one edited without a change is left as it was.
    const std::string a4 = grid->DataSet.Rows()[grid->View()[0]].Key;
    grid->Event("edit:" + a4);
    ASSERT_EQ(grid->EditorOf("PaperTypeName")->Text, "A4");
    grid->AppendRow();
    grid->Event("edit:" + a4);
    grid->EditorOf("GrayFee")->SetValue("0.25");
    grid->AppendRow();
    EXPECT_EQ(PaperTypes().at("A4"), "0.25");

    // The page's check refuses: its alert, the row stays as typed.
    type("", "0.5");
    EXPECT_THROW(grid->AppendRow(), TPageError);
    EXPECT_TRUE(grid->Editing());
    EXPECT_EQ(grid->EditorOf("GrayFee")->Text, "0.5");
    // The server refuses: its alert, and no new row is started.
    type("B5", "2000000");
    grid->AppendRow();
    EXPECT_NE(session_->Answer().Alert, "");
    EXPECT_FALSE(grid->Editing());
    EXPECT_EQ(PaperTypes().count("B5"), 0u);
}

// What the server refuses is said in Chinese, naming the column; its own
// English goes to the console's log, its Chinese is shown as it is.
TEST_F(ToolkitWireTest, RefusedChangesAreToldInChinese) {
    const std::string before = "服务器拒绝了修改，列表显示的是保存的值：\n";
    TTIWDBAdvWebGrid* grid = PaperGrid();
    grid->AppendRow();
    grid->EditorOf("PaperTypeName")->SetValue("A4");
    grid->EditorOf("GrayFee")->SetValue("0.2");
    grid->Event("post:new");
    ASSERT_EQ(PaperTypes().size(), 1u);
    const std::string key = grid->DataSet.Rows()[grid->View()[0]].Key;

    struct Case {
        const char* What;
        std::function<void()> Change;
        std::string Alert;   // after the grid's first line
        std::string Logged;  // in the console's log; empty: nothing logged
    } cases[] = {
        {"an amount past its bound",
         [&] {
             grid->Event("edit:" + key);
             grid->EditorOf("GrayFee")->SetValue("2000000");
             grid->Event("post:" + key);
         },
         "灰色单价(￥)：只能是 0 到 1000000 之间的金额，2000000 超出了范围。",
         "The field PaperTypes.GrayFee holds an amount from 0 to 1000000, not 2000000"},
        {"a row deleted meanwhile",
         [&] {
             grid->Event("edit:" + key);
             grid->EditorOf("GrayFee")->SetValue("0.3");
             TPaperTypesClient(&session_->Connection()).OutPutTable();
             TGridDataSet other;
             other.Open(session_->Connection(), "TPaperTypes", "DSP_PaperTypes", 1000);
             other.Delete(key);
             ASSERT_TRUE(other.ApplyUpdates().empty());
             grid->Event("post:" + key);
         },
         "这一行已被他人修改或删除，请重新查询。",
         "the row was changed or deleted by another user"},
        {"the server's own Chinese",
         [&] {
             auto* groups = page_->Add<TTIWDBAdvWebGrid>(nullptr, "GroupGrid", *session_);
             groups->AddColumn("组名", "GroupName", TColumnType::ctNormal, TColumnAlign::taCenter,
                               50, TEditorKind::Text);
             groups->OnPost = [](TGridPost& post) {
                 post.Values["GroupID"] = NewGuidString();
                 post.Values["ConfigID"] = NewGuidString();
                 post.Values["GroupType"] = "USER";
                 post.Values["DomainName"] = "CORP";
             };
             TGroupsClient(&session_->Connection()).OutPutTable("");
             groups->Open("TGroups", "DSP_Groups");
             for (int i = 0; i < 2; ++i) {
                 groups->AppendRow();
                 groups->EditorOf("GroupName")->SetValue("Lab");
                 groups->Event("post:new");
             }
         },
         "已有名为“Lab”的USER组，组名和组类型不能与之相同。", ""},
    };
    for (const Case& c : cases) {
        session_->ResetAnswer();
        const size_t logged = ConsoleLog().size();
        c.Change();
        EXPECT_EQ(session_->Answer().Alert, before + c.Alert) << c.What;
        const std::string added = ConsoleLog().substr(logged);
        if (c.Logged.empty()) {
            EXPECT_EQ(added, "") << c.What;
        } else {
            EXPECT_NE(added.find("page TestPage: the server refused a change: " + c.Logged),
                      std::string::npos)
                << c.What << ": " << added;
        }
    }
}

}  // namespace
}  // namespace vl
