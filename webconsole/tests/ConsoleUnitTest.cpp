#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "client/FtpClient.h"
#include "client/RemoteConnection.h"
#include "common/RandomToken.h"
#include "common/ReasonTags.h"
#include "common/TextRoutines.h"
#include "common/tests/TestSupport.h"
#include "webconsole/host/ServerController.h"
#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/pages/LoginForm_Unit.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/toolkit/Alerts.h"
#include "webconsole/toolkit/Html.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

TEST(ConsoleEscapeTest, HostileTextsStayTextInEveryContext) {
    const std::string hostile[] = {
        "<script>alert(1)</script>",
        "\"><img src=x onerror=alert(1)>",
        "' onmouseover='alert(1)",
        "</script><script>alert(1)</script>",
        "a&b<c>d\"e'f",
        "line\xE2\x80\xA8sep\xE2\x80\xA9",
        "bad utf8 \xC3\x28 \xFF",
        std::string("nul\0byte", 8),
        "用户名<b>",
    };
    for (const auto& text : hostile) {
        const std::string html = HtmlText(text);
        for (char c : std::string("<>\"'\0", 5)) {
            EXPECT_EQ(html.find(c), std::string::npos) << text;
        }
        // Attribute values take the same escaper and can never end the quote.
        THtml attr;
        attr.Begin("input").Attr("value", text).Open();
        EXPECT_EQ(attr.Str().find('"', 14), attr.Str().size() - 2) << attr.Str();

        const std::string script = ScriptString(text);
        ASSERT_GE(script.size(), 2u);
        EXPECT_EQ(script.front(), '"');
        EXPECT_EQ(script.back(), '"');
        for (const char* banned : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
            EXPECT_EQ(script.find(banned), std::string::npos) << banned << " in " << script;
        }
        // What the browser parses back is the text (bad bytes replaced).
        const std::string back = nlohmann::json::parse(script).get<std::string>();
        if (text.find('\xFF') == std::string::npos) {
            EXPECT_EQ(back, text);
        }
    }
    EXPECT_EQ(HtmlText("a&b<c>\"'"), "a&amp;b&lt;c&gt;&quot;&#39;");
    EXPECT_EQ(ScriptString("</script>"), "\"\\u003c/script\\u003e\"");
}

// Script strings are written by hand in one pass: random texts of every kind
// of character read back as themselves, and random bytes as valid JSON with
// each stray byte, overlong form, surrogate and out-of-range code as U+FFFD.
TEST(ConsoleEscapeTest, ScriptStringsReadBackAsTheirText) {
    std::mt19937 random(7);
    auto pick = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    auto utf8 = [](char32_t c) {
        std::string s;
        AppendUtf8(s, c);
        return s;
    };
    auto readBack = [](const std::string& script) {
        for (const char* banned : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
            EXPECT_EQ(script.find(banned), std::string::npos) << banned << " in " << script;
        }
        return nlohmann::json::parse(script).get<std::string>();  // throws on bad UTF-8
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int n = pick(0, 12); n > 0; --n) {
            switch (pick(0, 5)) {
                case 0:
                    text += utf8(pick(0, 0x7F));
                    break;
                case 1:
                    text += "\"\\<>&"[pick(0, 4)];
                    break;
                case 2:
                    text += utf8(pick(0x80, 0x7FF));
                    break;
                case 3:
                    text += utf8(pick(0, 1) ? pick(0x2027, 0x202A) : pick(0x800, 0xD7FF));
                    break;
                case 4:
                    text += utf8(pick(0xE000, 0xFFFF));
                    break;
                default:
                    text += utf8(pick(0x10000, 0x10FFFF));
                    break;
            }
        }
        EXPECT_EQ(readBack(ScriptString(text)), text);
    }
    const std::string bad[][2] = {
        {"\xFF", ""},         {"a\xC3(", "a("},         {"\xC0\x80", ""}, {"\xE0\x80\x80", ""},
        {"\xED\xA0\x80", ""}, {"\xF4\x90\x80\x80", ""}, {"\xE4\xB8", ""}, {"\x80x", "x"},
    };
    for (const auto& [text, kept] : bad) {
        std::string back = readBack(ScriptString(text));
        const std::string fffd = "\xEF\xBF\xBD";
        EXPECT_NE(back.find(fffd), std::string::npos) << text;
        for (size_t at; (at = back.find(fffd)) != std::string::npos;)
            back.erase(at, fffd.size());
        EXPECT_EQ(back, kept) << text;
    }
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (int n = pick(0, 12); n > 0; --n)
            bytes += static_cast<char>(pick(0, 255));
        readBack(ScriptString(bytes));
    }
}

TEST(ConsoleRoutinesTest, SplitJoinReplace) {
    struct {
        std::string s, d;
        TStringList pieces;
    } splits[] = {
        {"a;b;", ";", {"a", "b", ""}},
        {"a;;b", ";", {"a", "", "b"}},
        {"abc", ";", {"abc"}},
        {"abc", "", {"abc"}},
        {"", ";", {""}},
        {"x--y--z", "--", {"x", "y", "z"}},
        {"甲，乙，", "，", {"甲", "乙", ""}},
    };
    for (const auto& c : splits) {
        EXPECT_EQ(SplitWideString(c.s, c.d), c.pieces) << c.s;
        std::string joined = "stale";
        JoinWideStrings(c.pieces, c.d.empty() ? "" : c.d, joined);
        EXPECT_EQ(joined, c.s) << c.s;
    }
    struct {
        std::string s, o, n, want;
    } replaces[] = {
        {"[DenyMono] and [DenyMono]", "[DenyMono]", "X", "X and X"},
        {"abc", "zz", "Y", "abc"},
        {"", "a", "b", ""},
        {"aaa", "aa", "b", "ba"},  // left to right, no overlap
    };
    for (const auto& c : replaces) {
        std::string s = c.s;
        WideReplaceAll(s, c.o, c.n);
        EXPECT_EQ(s, c.want) << c.s;
    }
    const std::string guid = NewGuidString();
    EXPECT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const std::string token = RandomToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, RandomToken());
}

TEST(ConsoleRoutinesTest, SharedTagSentencesAndAmounts) {
    EXPECT_EQ(ReasonSentences("[UserInExceptList]"), "您无权使用该打印机(用户被打印机排除)");
    EXPECT_EQ(ReasonSentences("[DenyDuplex]x[DenyDuplex]"),
              "您无权使用双面打印x您无权使用双面打印");
    EXPECT_EQ(ReasonSentences("no tag"), "no tag");
    EXPECT_EQ(FormatAmount(0), "0.000");
    EXPECT_EQ(FormatAmount(1.23456), "1.235");
    EXPECT_EQ(FormatAmount(-2.5), "-2.500");
}

TEST(ConsoleRoutinesTest, ChartNames) {
    struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"0123456789ABCDEF0123456789abcdef.png", true},
        {"0123456789ABCDEF0123456789ABCDEF.PNG", false},
        {"0123456789ABCDEF0123456789ABCDE.png", false},
        {"../3456789ABCDEF0123456789ABCDEF.png", false},
        {"0123456789ABCDEF0123456789ABCDEG.png", false},
        {"0123456789ABCDEF0123456789ABCDEF.png/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsChartName(c.name), c.ok) << c.name;
    }
}

// Sets a file's last write to a local date and time.
void Touch(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    const time_t when = std::mktime(&t);
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ConsoleRoutinesTest, DeleteOldFilesAroundTheSixtyDayLine) {
    test::TempDir dir;
    // Today is 2026-05-10; its midnight minus 60 days is 2026-03-11 00:00.
    test::FixedClock clock({2026, 5, 10, 15, 30, 0});
    struct {
        const char* name;
        int y, mo, d, h, mi, s;
        bool deleted;
    } files[] = {
        {"exactly60.png", 2026, 3, 11, 0, 0, 0, false},
        {"later.png", 2026, 3, 11, 0, 0, 1, false},
        {"day61late.png", 2026, 3, 10, 23, 59, 59, true},
        {"day61early.png", 2026, 3, 10, 0, 0, 0, true},
        {"old.png", 2025, 1, 1, 12, 0, 0, true},
        {"today.png", 2026, 5, 10, 9, 0, 0, false},
    };
    for (const auto& f : files) {
        test::WriteFile(dir / f.name, "x");
        Touch(dir / f.name, f.y, f.mo, f.d, f.h, f.mi, f.s);
    }
    fs::create_directory(dir / "sub");
    test::WriteFile(dir / "sub/old.png", "x");
    Touch(dir / "sub/old.png", 2020, 1, 1, 0, 0, 0);
    Touch(dir / "sub", 2020, 1, 1, 0, 0, 0);
    test::TempDir outside;
    test::WriteFile(outside / "target.png", "x");
    Touch(outside / "target.png", 2020, 1, 1, 0, 0, 0);
    fs::create_symlink(outside / "target.png", dir / "link.png");
    Touch(dir / "link.png", 2020, 1, 1, 0, 0, 0);

    EXPECT_EQ(DeleteOldFiles(dir.Path(), 60), 3);
    for (const auto& f : files) {
        EXPECT_EQ(fs::exists(dir / f.name), !f.deleted) << f.name;
    }
    EXPECT_TRUE(fs::exists(dir / "sub/old.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_TRUE(fs::exists(outside / "target.png"));
    EXPECT_EQ(DeleteOldFiles(dir / "missing", 60), 0);
}

TEST(ConsoleSessionTest, HandOverPairsKeepOneIdEach) {
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    session.SelectPrinter("P1", "Printer 1");
    session.SelectPrinterGroup("PG1", "Group 1");
    EXPECT_EQ(session.GlobalPrinterID(), "");
    EXPECT_EQ(session.GlobalPrinterName(), "");
    EXPECT_EQ(session.GlobalPrinterGroupID(), "PG1");
    session.SelectPrinter("P2", "Printer 2");
    EXPECT_EQ(session.GlobalPrinterGroupID(), "");
    EXPECT_EQ(session.GlobalPrinterID(), "P2");
    session.SelectUser("U1", "Alice");
    session.SelectGroup("G1", "Staff");
    EXPECT_EQ(session.GlobalUserID(), "");
    EXPECT_EQ(session.GlobalGroupName(), "Staff");
    session.SelectUser("U2", "Bob");
    EXPECT_EQ(session.GlobalGroupID(), "");
    EXPECT_EQ(session.GlobalUserName(), "Bob");
    // The two pairs are independent.
    EXPECT_EQ(session.GlobalPrinterID(), "P2");

    // Another session sees none of it.
    TIWUserSession other(config, "t2", "r2");
    EXPECT_EQ(other.GlobalPrinterID(), "");
    EXPECT_EQ(other.GlobalUserID(), "");
}

TEST(ConsoleFrameTest, PanelOfPageFromThePageTable) {
    struct {
        const char* page;
        int panel;
    } cases[] = {
        {"PrinterForm", 0},
        {"PrinterGroupForm", 0},
        {"PrinterSetupForm", 0},
        {"UserForm", 1},
        {"GroupForm", 1},
        {"UserSetupForm", 1},
        {"PrintLogsForm", 2},
        {"ReportCrossCountForm", 3},
        {"ReportPrinterCountForm", 3},
        {"ClientInfoForm", 4},
        {"AdminsForm", 4},
        {"FormChart", -1},
        {"AdminsAddForm", -1},
        {"AdminsChangePWDForm", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PanelOfPage(c.page), c.panel) << c.page;
    }
}

// An entry clicked shows its page through the row's factory: an entry
// without one would do nothing.
TEST(ConsoleFrameTest, EveryPageEntryHasItsFactory) {
    for (int panel = 0; panel < static_cast<int>(NavPanels().size()); ++panel) {
        for (const TPageRow* row : NavEntries(panel)) {
            if (row->Action == TNavAction::ShowPage) {
                EXPECT_NE(row->Make, nullptr) << row->Entry;
            }
        }
    }
}

TEST(ConsoleFrameTest, MoveKeepsTheOldPageWhenTheNewOneFails) {
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    session.Show(std::make_unique<TLoginForm>(session));
    const int before = session.PageId();
    session.Move([](TIWUserSession&) -> std::unique_ptr<TIWAppForm> {
        throw std::runtime_error("page failed");
    });
    // The administrator reads Chinese; the English text goes to the log.
    EXPECT_EQ(session.Answer().Alert, "操作没有完成。原因已写入控制台的日志。");
    ASSERT_NE(session.ActiveForm(), nullptr);
    EXPECT_EQ(session.ActiveForm()->Name(), "LoginForm");
    EXPECT_EQ(session.PageId(), before);
}

TEST(ConsoleAlertTest, AlertsAreChineseAndTheLibrariesTextsGoToTheLog) {
    const std::string seeLog = "原因已写入控制台的日志。";
    struct {
        const char* What;
        std::unique_ptr<std::exception> Error;
        std::string Alert;
        bool Logged;
    } cases[] = {
        // A lost server is told one way, without a new login: the session
        // works again once the server is back.
        {"connection refused",
         std::make_unique<TConnectionError>("Cannot connect to 127.0.0.1:9: Connection refused"),
         "无法连接监控服务端", true},
        {"not connected", std::make_unique<TConnectionError>("Not connected to the server"),
         "无法连接监控服务端", true},
        {"lost during a call",
         std::make_unique<TConnectionError>("The connection to the server was lost"),
         "无法连接监控服务端", true},
        {"no answer in time",
         std::make_unique<TConnectionError>("The server did not answer in time"),
         "服务器没有及时应答，请重试。", true},
        {"another connection failure", std::make_unique<TConnectionError>("socket: EMFILE"),
         "与服务器的连接出错，请重试。", true},
        {"the server's English", std::make_unique<TRemoteError>("Remote error: no provider X"),
         "服务器没有完成这个操作。" + seeLog, true},
        {"the server's Chinese", std::make_unique<TRemoteError>("Remote error: 组名已存在"),
         "组名已存在", false},
        {"FTP", std::make_unique<TFtpError>("FTP: 550 Refused"),
         "与服务器的文件服务通信出错。" + seeLog, true},
        {"a page's own words", std::make_unique<TPageError>("组名：不能为空。"), "组名：不能为空。",
         false},
        {"a page's English", std::make_unique<TPageError>("bad grid event"),
         "操作没有完成。" + seeLog, true},
        {"anything else", std::make_unique<std::runtime_error>("vector::at"),
         "操作没有完成。" + seeLog, true},
    };
    for (const auto& c : cases) {
        const TAlertText text = AlertOf(*c.Error);
        EXPECT_EQ(text.Alert, c.Alert) << c.What;
        EXPECT_EQ(text.Detail, c.Logged ? std::string(c.Error->what()) : std::string()) << c.What;
        EXPECT_TRUE(HasChinese(text.Alert)) << c.What;
    }
}

TEST(ConsoleLoginTest, PasswordIsNeverRendered) {
    test::TempDir home;
    fs::create_directories(home / "Files/Client");
    test::WriteFile(home / "Files/Client/Vellumark_Client_Setup.msi", "installer");
    TConsoleConfig config;
    config.AppPath = home.Path() + "/";
    TIWUserSession session(config, "t", "r");
    auto login = std::make_unique<TLoginForm>(session);
    TLoginForm* page = login.get();
    session.Show(std::move(login));
    EXPECT_EQ(page->EditLoginUserName->Text, "Admin");
    page->EditLoginPWD->SetValue("Zq9\"se<cret>");
    page->EditLoginUserName->SetValue("<b>Admin</b>");
    const std::string html = RenderPage(session);
    EXPECT_EQ(html.find("Zq9"), std::string::npos);
    EXPECT_NE(html.find("value=\"&lt;b&gt;Admin&lt;/b&gt;\""), std::string::npos);
    EXPECT_NE(html.find("id=\"EditLoginPWD\""), std::string::npos);
    EXPECT_NE(html.find("点击--&gt; 安装客户端"), std::string::npos);
}

// A controller on a clock of the test's own; pages are made from the address
// given and named by their tokens.
class ConsoleSessionRulesTest : public ::testing::Test {
  protected:
    TIWServerController& Controller(size_t maxSessions) {
        TConsoleConfig config;
        config.AppPath = home_.Path() + "/";
        config.SessionTimeout = 600;
        config.MaxSessions = maxSessions;
        controller_ = std::make_unique<TIWServerController>(config, [this] { return now_; });
        return *controller_;
    }
    // A new page from an address (empty when refused); the clock moves on a
    // step first, so pages made later are less idle.
    std::string NewPage(const std::string& from,
                        std::chrono::milliseconds step = std::chrono::seconds(1)) {
        now_ += step;
        const THttpResponse page = controller_->Handle({"GET", "/", "", "", from});
        const std::string field = "id=\"vl_token\" value=\"";
        const size_t at = page.Body.find(field);
        return page.Status != 200 || at == std::string::npos
                   ? std::string()
                   : page.Body.substr(at + field.size(), 32);
    }
    bool Alive(const std::string& token) const {
        return controller_->FindSession(token) != nullptr;
    }
    void LogIn(const std::string& token) { controller_->FindSession(token)->SetLoggedIn(); }
    ~ConsoleSessionRulesTest() override {
        if (controller_) {
            controller_->Stop();
        }
    }

    test::TempDir home_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    std::unique_ptr<TIWServerController> controller_;
};

// A page that never logged in ends two minutes after it was made, even when
// used meanwhile; a logged-in one ends only when idle past SessionTimeout.
TEST_F(ConsoleSessionRulesTest, PagesThatNeverLoggedInLiveTwoMinutes) {
    using namespace std::chrono_literals;
    TIWServerController& controller = Controller(100);
    const std::string early = NewPage("192.0.2.1"), admin = NewPage("192.0.2.2");
    LogIn(admin);
    now_ += 60s;
    const std::string late = NewPage("192.0.2.3");
    now_ += 50s;
    // An event of the first page: it answers, but does not lengthen the life.
    const THttpResponse used =
        controller.Handle({"POST", "/event", "text/plain; charset=utf-8",
                           "token=" + early + "&page=x&event=x", "192.0.2.1"});
    EXPECT_EQ(used.Status, 200);
    now_ += 8s;  // the first page is two minutes old, to the second
    controller.Sweep();
    EXPECT_TRUE(Alive(early));
    now_ += 1s;
    controller.Sweep();
    EXPECT_FALSE(Alive(early));
    EXPECT_TRUE(Alive(late));
    EXPECT_TRUE(Alive(admin));
    now_ += 62s;  // the later page is past two minutes
    controller.Sweep();
    EXPECT_FALSE(Alive(late));
    EXPECT_TRUE(Alive(admin));  // idle 3 minutes of its 10
    now_ += 420s;
    controller.Sweep();
    EXPECT_FALSE(Alive(admin));
}

// Full, the console ends a never-logged-in page of the address holding the
// most (the longest idle of them), never a logged-in session nor a page
// younger than kVisitorGrace: with none to end, the newcomer is refused. Pages
// that never logged in hold at most half of MaxSessions.
TEST_F(ConsoleSessionRulesTest, AFullConsoleTakesRoomFromTheAddressHoldingMost) {
    TIWServerController& controller = Controller(10);
    const std::vector<std::string> admins = {NewPage("192.0.2.1"), NewPage("192.0.2.1")};
    for (const auto& token : admins) {
        LogIn(token);
    }
    const std::vector<std::string> two = {NewPage("192.0.2.2"), NewPage("192.0.2.2"),
                                          NewPage("192.0.2.2")};
    const std::vector<std::string> three = {NewPage("192.0.2.3"), NewPage("192.0.2.3")};
    // Five pages not logged in: the half is reached. All were just made, so
    // a newcomer is refused and none of them ends.
    EXPECT_EQ(NewPage("192.0.2.9"), "");
    EXPECT_EQ(controller.SessionCount(), 7u);
    // Once they are old enough the newcomer's page takes the place of
    // 192.0.2.2's longest idle one.
    now_ += kVisitorGrace;
    const std::string newcomer = NewPage("192.0.2.9");
    ASSERT_FALSE(newcomer.empty());
    EXPECT_EQ(controller.SessionCount(), 7u);
    EXPECT_FALSE(Alive(two[0]));
    EXPECT_TRUE(Alive(two[1]) && Alive(three[0]) && Alive(three[1]));
    // 192.0.2.2 and 192.0.2.3 hold two each: the longer idle page goes.
    const std::string eight = NewPage("192.0.2.8");
    ASSERT_FALSE(eight.empty());
    EXPECT_FALSE(Alive(two[1]));
    EXPECT_TRUE(Alive(two[2]) && Alive(three[0]) && Alive(newcomer));

    // Six logged in, four more pages (under the half) fill the console ...
    std::vector<std::string> loggedIn = {admins[0], admins[1], two[2],
                                         three[0],  three[1],  newcomer};
    for (const auto& token : loggedIn) {
        LogIn(token);
    }
    const std::string seven = NewPage("192.0.2.7");
    const std::vector<std::string> four = {NewPage("192.0.2.4"), NewPage("192.0.2.4")};
    EXPECT_EQ(controller.SessionCount(), 10u);
    // ... so the next page takes the place of one of the address holding most
    // once that one is old enough.
    EXPECT_EQ(NewPage("192.0.2.5"), "");
    now_ += kVisitorGrace;
    const std::string five = NewPage("192.0.2.5");
    ASSERT_FALSE(five.empty());
    EXPECT_FALSE(Alive(four[0]));
    EXPECT_TRUE(Alive(four[1]) && Alive(seven) && Alive(eight));
    EXPECT_EQ(controller.SessionCount(), 10u);
    // All logged in: a visitor is refused and ends nobody.
    for (const auto& token : {eight, seven, four[1], five}) {
        LogIn(token);
        loggedIn.push_back(token);
    }
    now_ += kVisitorGrace;
    EXPECT_EQ(NewPage("192.0.2.6"), "");
    for (const auto& token : loggedIn) {
        EXPECT_TRUE(Alive(token));
    }
}

// An address holding kMaxVisitorSessions pages that never logged in gets a
// new one only in place of its own longest idle one, once that one is old
// enough; another address's page is never taken.
TEST_F(ConsoleSessionRulesTest, AnAddressReplacesOnlyItsOwnPagesPastTheGrace) {
    using namespace std::chrono_literals;
    TIWServerController& controller = Controller(100);
    const std::string other = NewPage("192.0.2.2");
    std::vector<std::string> own;
    for (size_t i = 0; i < kMaxVisitorSessions; ++i) {
        own.push_back(NewPage("192.0.2.1", 100ms));
    }
    EXPECT_EQ(NewPage("192.0.2.1", 100ms), "");
    EXPECT_TRUE(Alive(own[0]));
    now_ += kVisitorGrace;
    const std::string next = NewPage("192.0.2.1", 100ms);
    ASSERT_FALSE(next.empty());
    EXPECT_FALSE(Alive(own[0]));
    EXPECT_TRUE(Alive(own[1]) && Alive(other));
    EXPECT_EQ(controller.SessionCount(), kMaxVisitorSessions + 1);
}

}  // namespace
}  // namespace vl
