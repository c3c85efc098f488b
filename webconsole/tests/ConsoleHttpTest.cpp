/*
 * Drives the web console end to end over HTTP through a WebFixture, with a real application server
 * behind it and the built program run as a child process. Most tests share ConsoleHttpTest, which
 * opens a page, logs in as Admin and keeps the last frame HTML. That HTML is what Nav looks up, so
 * each navigation must store its answer's HTML before the next lookup. Requests carry a PageState
 * of token and page number. Each event answer either holds HTML, read through HtmlOf, or is JSON
 * with keys such as open, download, restart, alert and html. Other tests cover session idling and
 * limits, picture loading, the purge of the Temp folder, and the program's command line and
 * start-up checks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "client/ServerConn.h"
#include "client/ServerProxyClass.h"
#include "webconsole/host/ServerController.h"
#include "webconsole/tests/WebFixture.h"
#include "webconsole/toolkit/IWControls.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HtmlOf;
using test::PageState;
using test::PostEvent;
using test::StateOf;

// Parses with exceptions off, so a body that is not JSON gives nlohmann's discarded value and the
// expectations fail instead of throwing. The result is dereferenced, so a request that failed
// outright is not allowed here.
nlohmann::json JsonOf(const httplib::Result& res) {
    return nlohmann::json::parse(res->body, nullptr, false);
}

// The server's connected-clients rows, seen through an administrator's own
// connection (which is one of them).
size_t ConnectedClients(test::TestServer& server) {
    // This admin connection is itself counted in the rows, so every count includes it; tests
    // compare against a baseline taken the same way.
    TRemoteConnection admin;
    admin.Open("127.0.0.1", server.AppPort(), {{"User_Name", "Admin"}, {"Password", "secret"}});
    TClientInfoClient proxy(&admin);
    proxy.OutPutTable();
    return admin.OpenProvider("TClientInfo", "DSP_ClientInfo").Rows.size();
}

class ConsoleHttpTest : public ::testing::Test {
  protected:
    // The web settings text is handed to the fixture; ConsoleIdleTest passes its SessionTimeout
    // this way.
    explicit ConsoleHttpTest(const std::string& webSettings = "") : web_(webSettings) {}

    // Each GET of the root opens a new login page, and its state holds that session's token and
    // page number.
    PageState NewPage(httplib::Client& client) {
        auto res = client.Get("/");
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        return StateOf(res->body);
    }

    // Logs in; answers the frame page's state, and keeps its HTML.
    PageState Login(httplib::Client& client, const std::string& password = "secret") {
        PageState login = NewPage(client);
        auto res = PostEvent(client, login, "ButLogin",
                             {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", password}});
        EXPECT_TRUE(res && res->status == 200);
        // Kept for Nav. A failed request leaves it empty, so later Nav lookups find nothing.
        frameHtml_ = res ? HtmlOf(res->body) : std::string();
        PageState frame = StateOf(frameHtml_);
        // The frame's page number is used with the login page's token; LoginMessagesAndTheFrame
        // checks that logging in keeps the token.
        frame.Token = login.Token;
        return frame;
    }
    // A navigation entry of the last frame, by its panel's caption and its own.
    test::Clickable Nav(const std::string& panel, const std::string& entry) const {
        return test::NavEntryOf(frameHtml_, panel, entry);
    }

    test::WebFixture web_;
    std::string frameHtml_;
};

TEST_F(ConsoleHttpTest, LoginMessagesAndTheFrame) {
    auto client = web_.Client();
    auto first = client.Get("/");
    ASSERT_TRUE(first);
    // The user name box must carry value="Admin" before its tag closes, and the password box an
    // empty value.
    const size_t name = first->body.find("id=\"EditLoginUserName\"");
    ASSERT_NE(name, std::string::npos);
    EXPECT_LT(first->body.find("value=\"Admin\"", name), first->body.find('>', name));
    const size_t pwd = first->body.find("id=\"EditLoginPWD\"");
    ASSERT_NE(pwd, std::string::npos);
    EXPECT_LT(first->body.find("value=\"\"", pwd), first->body.find('>', pwd));
    PageState login = StateOf(first->body);
    // Tokens are 32 characters long; the wrong-token cases below use a well-formed token of that
    // length.
    ASSERT_EQ(login.Token.size(), 32u);

    struct {
        const char* password;
        const char* message;
    } attempts[] = {
        {"wrong", "用户名或密码错误 !"},
        {"", "用户名或密码错误 !"},
    };
    for (const auto& a : attempts) {
        auto res = PostEvent(client, login, "ButLogin",
                             {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", a.password}});
        ASSERT_TRUE(res);
        const std::string html = HtmlOf(res->body);
        EXPECT_NE(html.find(a.message), std::string::npos) << html;
        EXPECT_NE(html.find("LoginForm"), std::string::npos);
        // A non-empty wrong password must never be echoed back in the answer; the empty one cannot
        // be searched for.
        if (*a.password) {
            EXPECT_EQ(html.find(a.password), std::string::npos);
        }
    }
    // The same session logs in after its failures.
    auto res = PostEvent(client, login, "ButLogin",
                         {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
    ASSERT_TRUE(res);
    const std::string frame = HtmlOf(res->body);
    EXPECT_NE(frame.find("id=\"FormChart\""), std::string::npos) << frame;
    EXPECT_NE(frame.find("id=\"LabelTop\" class=\"vl-labeltop\">Admin<"), std::string::npos);
    EXPECT_EQ(frame.find("secret"), std::string::npos);
    EXPECT_EQ(StateOf(frame).Token, login.Token);

    // A server that is not there.
    web_.WriteVLIni(test::FreeLoopbackPort(SOCK_STREAM));
    PageState other = NewPage(client);
    web_.Server().Stop();
    res = PostEvent(client, other, "ButLogin",
                    {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
    ASSERT_TRUE(res);
    EXPECT_NE(HtmlOf(res->body).find("登录失败, 监控服务端没有启动"), std::string::npos);
}

TEST_F(ConsoleHttpTest, NavigationEntries) {
    auto client = web_.Client();
    PageState frame = Login(client);
    struct {
        const char *panel, *entry;
        const char* expect;  // in the answer's HTML
    } entries[] = {
        {"打印机", "所有打印机", "id=\"PrinterForm\""},
        {"用户", "用户组", "id=\"GroupForm\""},
        {"报表", "交叉表分析", "id=\"ReportCrossCountForm\""},
        {"设置", "管理员", "id=\"AdminsForm\""},
    };
    // Taken while the session lives, so it can still be posted after the exit entry has ended the
    // session.
    const test::Clickable printers = Nav("打印机", "所有打印机");
    for (const auto& e : entries) {
        const test::Clickable link = Nav(e.panel, e.entry);
        auto res = PostEvent(client, frame, link.Control, {}, link.Arg);
        ASSERT_TRUE(res && res->status == 200) << e.entry;
        // Stored so the next Nav lookup uses this answer's panels. The page number is updated too,
        // because each navigation answers a new page.
        frameHtml_ = HtmlOf(res->body);
        EXPECT_NE(frameHtml_.find(e.expect), std::string::npos) << e.entry;
        EXPECT_NE(frameHtml_.find(
                      std::string("<details class=\"vl-panel\" open data-active=\"1\"><summary>") +
                      e.panel),
                  std::string::npos)
            << frameHtml_;
        EXPECT_NE(frameHtml_.find(">Admin<"), std::string::npos);
        frame.Page = StateOf(frameHtml_).Page;
    }
    // "关于" changes nothing; the manual opens in a new window.
    auto about = PostEvent(client, frame, Nav("帮助", "关于").Control, {}, Nav("帮助", "关于").Arg);
    ASSERT_TRUE(about);
    // The about entry answers with the same page number, so it can be posted to keep a session
    // busy without moving it.
    EXPECT_EQ(StateOf(HtmlOf(about->body)).Page, frame.Page);
    const test::Clickable manualEntry = Nav("帮助", "用户手册");
    auto manual = JsonOf(PostEvent(client, frame, manualEntry.Control, {}, manualEntry.Arg));
    EXPECT_EQ(manual["open"], "files/Help/help.pdf");
    // Exit ends the session: its token then gets a new login page.
    const test::Clickable exitEntry = Nav("退出", "退出系统");
    auto exit = JsonOf(PostEvent(client, frame, exitEntry.Control, {}, exitEntry.Arg));
    EXPECT_EQ(exit["restart"], true);
    // Posting with the ended session's token yields a new login page under a new token, not an
    // error.
    auto after = PostEvent(client, frame, printers.Control, {}, printers.Arg);
    ASSERT_TRUE(after);
    PageState fresh = StateOf(HtmlOf(after->body));
    EXPECT_NE(fresh.Token, frame.Token);
    EXPECT_NE(HtmlOf(after->body).find("id=\"LoginForm\""), std::string::npos);
}

TEST_F(ConsoleHttpTest, TokenAndInputRules) {
    auto client = web_.Client();
    PageState login = NewPage(client);
    // Ten bytes past kMaxEventBody, so the body exceeds the event size limit however the other
    // fields are counted.
    const std::string big(kMaxEventBody + 10, 'a');
    struct {
        const char* what;
        std::string body;
        int status;
        const char* inAnswer;  // nullptr: nothing to look for
    } cases[] = {
        {"no token", "page=1&event=ButLogin", 400, nullptr},
        {"malformed", "token=" + login.Token + "&page=1&event=ButLogin&v.x=%zz", 400, nullptr},
        {"repeated field", "token=" + login.Token + "&page=1&page=1&event=ButLogin", 400, nullptr},
        {"unknown control", "token=" + login.Token + "&page=" + login.Page + "&event=Nothing", 400,
         nullptr},
        {"value of a control the page lacks",
         "token=" + login.Token + "&page=" + login.Page + "&event=ButLogin&v.LabelTop=x", 400,
         nullptr},
        {"over 1 MiB",
         "token=" + login.Token + "&page=" + login.Page + "&event=ButLogin&v.x=" + big, 400,
         nullptr},
        {"wrong token", "token=0123456789abcdef0123456789abcdef&page=1&event=ButLogin", 200,
         "id=\"LoginForm\""},
        {"stale page", "token=" + login.Token + "&page=99&event=ButLogin&v.EditLoginPWD=secret",
         200, "id=\"LoginForm\""},
    };
    // Malformed requests are refused with 400. An unknown or wrong token, or a stale page number,
    // is answered 200 with a login page instead.
    for (const auto& c : cases) {
        auto res = client.Post("/event", c.body, "text/plain; charset=utf-8");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body.substr(0, 200);
        if (c.inAnswer) {
            EXPECT_NE(HtmlOf(res->body).find(c.inAnswer), std::string::npos) << c.what;
        }
    }
    // Nothing of the refused events changed the page: the stale one neither.
    auto again = PostEvent(client, login, "ButLogin", {{"EditLoginPWD", "x"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(StateOf(HtmlOf(again->body)).Page, login.Page);
    // A wrong token starts a new session with a token of its own.
    auto wrong = client.Post("/event", "token=0123456789abcdef0123456789abcdef&page=1&event=x",
                             "text/plain; charset=utf-8");
    PageState fresh = StateOf(HtmlOf(wrong->body));
    EXPECT_EQ(fresh.Token.size(), 32u);
    EXPECT_NE(fresh.Token, login.Token);
    // A bad navigation argument is the page's error: a Chinese alert, the
    // reason in the console's log.
    PageState frame = Login(client);
    // The argument "0,x" is not a valid navigation entry. The answer is an alert in JSON, and the
    // log line carries code 5201 and the page name FormChart.
    auto bad = JsonOf(PostEvent(client, frame, "TIWSideNavBar1", {}, "0,x"));
    EXPECT_EQ(bad["alert"], "操作没有完成。原因已写入控制台的日志。");
    EXPECT_NE(test::ReadFile(web_.WebHome() / "Logs/Logs.txt")
                  .find("[5201] Error:page FormChart: bad navigation entry"),
              std::string::npos);
}

TEST_F(ConsoleHttpTest, StaticFilesAndHeaders) {
    // A link leading out of Files to Config.ini, and a second name for Temp, are set up before any
    // request. Both must answer 404 below.
    fs::create_symlink("../Config.ini", web_.WebHome() / "Files/leak.txt");
    fs::create_symlink("Temp", web_.WebHome() / "Files/Pictures");
    auto client = web_.Client();
    struct {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/files/Help/help.pdf", 200, "%PDF-1.4 manual"},
        {"/FILES/help/HELP.PDF", 200, "%PDF-1.4 manual"},
        {"/Files/Client/Vellumark_Client_Setup.msi", 200, "MSI installer bytes"},
        {"/files/Temp/picture.png", 404, nullptr},
        {"/files/TEMP/picture.png", 404, nullptr},
        {"/files/Pictures/picture.png", 404, nullptr},
        {"/files/leak.txt", 404, nullptr},
        {"/files/../Config.ini", 404, nullptr},
        {"/files/%2e%2e/Config.ini", 404, nullptr},
        {"/files/Help", 404, nullptr},
        {"/files/", 404, nullptr},
        {"/Config.ini", 404, nullptr},
        {"/res/none/none", 404, nullptr},
    };
    // Lookups ignore letter case, so Help/help.pdf is found in any case. Temp is never served, not
    // even through the link, and neither are directories, parent paths (written plainly or
    // percent-encoded), files outside Files, or unknown resources. Only files actually served get
    // the two-hour cache header.
    for (const auto& c : cases) {
        auto res = client.Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        if (c.body) {
            EXPECT_EQ(res->body, c.body) << c.path;
            EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=7200") << c.path;
        }
    }
    // These headers are checked on pages, scripts, files and 404 answers alike.
    for (const char* path : {"/", "/vl.js", "/files/Help/help.pdf", "/nothing"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->get_header_value("Connection"), "close") << path;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
                  std::string::npos)
            << path;
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"),
                  std::string::npos)
            << path;
        EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer") << path;
    }
    auto page = client.Get("/");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    // Every address of the page is relative, so it may be mounted below a path.
    EXPECT_EQ(page->body.find("=\"/"), std::string::npos);
}

TEST_F(ConsoleHttpTest, InstallerLinkOnlyWhenShipped) {
    auto client = web_.Client();
    PageState login = NewPage(client);
    auto answer = JsonOf(PostEvent(client, login, "URLDownloadClient"));
    ASSERT_TRUE(answer.contains("download")) << answer.dump();
    // The installer is a public file of the console; the session holds none of it.
    EXPECT_EQ(answer["download"].get<std::string>(), "files/Client/Vellumark_Client_Setup.msi");
    auto file = client.Get("/" + answer["download"].get<std::string>());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "MSI installer bytes");
    // Without an installer a new login page has no link, and a click sent
    // anyway downloads nothing.
    fs::remove(web_.WebHome() / "Files/Client/Vellumark_Client_Setup.msi");
    const std::string fresh = client.Get("/")->body;
    EXPECT_EQ(fresh.find("URLDownloadClient"), std::string::npos);
    EXPECT_NE(fresh.find("id=\"LoginForm\""), std::string::npos);
    auto missing = JsonOf(PostEvent(client, login, "URLDownloadClient"));
    EXPECT_FALSE(missing.contains("download")) << missing.dump();
    EXPECT_FALSE(missing.contains("alert")) << missing.dump();
    EXPECT_EQ(missing["html"].get<std::string>().find("URLDownloadClient"), std::string::npos);
}

TEST_F(ConsoleHttpTest, BusySessionAnswersAtOnce) {
    // A VL.ini port that never answers makes each login wait for the probe.
    test::TempDir unused;
    // The listen backlog of zero is filled by the eight connects below, so a further connection
    // attempt to this port waits instead of being accepted or refused. Each login then blocks on
    // its probe for as long as that probe waits.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    web_.WriteVLIni(ntohs(a.sin_port));

    auto client = web_.Client();
    PageState login = NewPage(client);
    auto slow = [&] {
        auto c = web_.Client();
        auto res = PostEvent(c, login, "ButLogin",
                             {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "wrong"}});
        return res ? res->status : -1;
    };
    auto first = std::async(std::launch::async, slow);
    // The pauses let the first login start its probe before the second, and both before the third
    // request.
    std::this_thread::sleep_for(150ms);
    auto second = std::async(std::launch::async, slow);
    std::this_thread::sleep_for(150ms);
    auto start = std::chrono::steady_clock::now();
    auto third = PostEvent(client, login, "ButLogin", {{"EditLoginPWD", "wrong"}});
    ASSERT_TRUE(third);
    // While two events of the same session are still in flight, a third is refused with 429 at
    // once, well inside 300 ms. The two waiting logins still end with 200.
    EXPECT_EQ(third->status, 429);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(second.get(), 200);
    // The sockets are closed only after both logins have answered, so the port stays silent for
    // the whole wait.
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(silent);
}

// Sessions idle past [Web] SessionTimeout (3 s, checked every second).
class ConsoleIdleTest : public ConsoleHttpTest {
  protected:
    ConsoleIdleTest() : ConsoleHttpTest("SessionTimeout=3\n") {}
};

TEST_F(ConsoleIdleTest, IdleSessionsAndStopCloseTheirServerConnections) {
    auto client = web_.Client();
    // Baseline taken before any login; it includes the counting connection itself.
    const size_t before = ConnectedClients(web_.Server());
    // A logged-in session holds its connection; the home page's report
    // connections close once its charts are in. The sessions are kept busy
    // meanwhile ("关于" changes nothing), however long the charts take.
    const size_t perSession = 1;
    // Posts the about entry for every session on each poll, so no session idles past its timeout
    // while the home page's report connections are still closing.
    auto held = [&](const std::vector<PageState>& sessions, size_t connections) {
        const test::Clickable about = Nav("帮助", "关于");
        return test::Eventually([&] {
            for (const PageState& s : sessions) {
                PostEvent(client, s, about.Control, {}, about.Arg);
            }
            return ConnectedClients(web_.Server()) == connections;
        });
    };
    PageState idle = Login(client);
    EXPECT_TRUE(held({idle}, before + perSession));
    // With the session no longer kept busy, it times out after 3 s, and its server connection
    // closes, bringing the count back to the baseline.
    EXPECT_TRUE(test::Eventually([&] { return ConnectedClients(web_.Server()) == before; }));
    const test::Clickable printers = Nav("打印机", "所有打印机");
    // The timed-out session's token now gets a login page.
    auto res = PostEvent(client, idle, printers.Control, {}, printers.Arg);
    ASSERT_TRUE(res);
    EXPECT_NE(HtmlOf(res->body).find("id=\"LoginForm\""), std::string::npos);

    PageState first = Login(client);
    PageState second = Login(client);
    EXPECT_TRUE(held({first, second}, before + 2 * perSession));
    // SIGTERM must end the console with exit code 0, close both sessions' connections and print
    // "stopped".
    EXPECT_EQ(web_.StopWeb(SIGTERM), 0);
    EXPECT_TRUE(test::Eventually([&] { return ConnectedClients(web_.Server()) == before; }));
    EXPECT_NE(web_.Web().Stdout().find("stopped"), std::string::npos);
}

TEST_F(ConsoleHttpTest, LoadServerPictureOfARealChart) {
    TConsoleConfig config;
    config.Logins.FtpPassword = test::kWebFtpPassword;
    // Builds a session directly rather than over HTTP; VL_INI_DIR points it at the fixture's ini
    // folder, so it finds the test server.
    test::ScopedEnv ini("VL_INI_DIR", web_.IniDir().Path());
    TIWUserSession session(config, "t", "r");
    session.FServerConn->SQLConn.Params["User_Name"] = "Admin";
    session.FServerConn->SQLConn.Params["PassWord"] = "secret";
    ASSERT_TRUE(session.CheckServerOnLine()) << session.FServerConn->ConnError;

    TReportsClient reports(session.FServerConn->SQLConn.DBXConnection());
    std::string png;
    // The report call returns the name of a chart it has produced, and IsChartName must accept
    // that name.
    ASSERT_TRUE(reports.OutPutTable_CountSortUser(1, png, "1900-01-01", "2099-12-31"));
    ASSERT_TRUE(IsChartName(png)) << png;

    TIWImage image("ImageUserSort");
    LoadServerPicture(session, image, png);
    // Loaded pictures are held as session resources; removing the six-character "res/r/" prefix
    // gives the key for FindResource.
    ASSERT_EQ(image.Source.rfind("res/r/", 0), 0u) << image.Source;
    TSessionResource picture;
    ASSERT_TRUE(session.FindResource(image.Source.substr(6), picture));
    EXPECT_EQ(picture.ContentType, "image/png");
    ASSERT_GT(picture.Bytes.size(), 24u);
    EXPECT_EQ(picture.Bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(picture.Bytes[at]) << 24) |
               (static_cast<unsigned char>(picture.Bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(picture.Bytes[at + 2]) << 8) |
               static_cast<unsigned char>(picture.Bytes[at + 3]);
    };
    // By the PNG layout, bytes 16 and 20 hold the big-endian width and height of the image header,
    // so the chart must be 400 by 250.
    EXPECT_EQ(be32(16), 400u);
    EXPECT_EQ(be32(20), 250u);
    // Gone from the server, and nothing written beside the program.
    EXPECT_THROW(session.FServerConn->FtpClient.Get(png), TFtpError);
    EXPECT_FALSE(fs::exists(config.AppPath + png));

    // Every load starts from an empty image: an empty name, a name of another
    // form and a chart the server no longer holds each leave it empty.
    LoadServerPicture(session, image, "");
    EXPECT_TRUE(image.Source.empty());
    // Source is reset to a non-empty value before each failing load, so the check shows that the
    // load itself emptied it.
    const std::string again = image.Source = "res/r/old";
    EXPECT_THROW(LoadServerPicture(session, image, "../Config.ini"), TPageError);
    EXPECT_TRUE(image.Source.empty());
    image.Source = again;
    EXPECT_THROW(LoadServerPicture(session, image, png), TFtpError);
    EXPECT_TRUE(image.Source.empty());

    // Files of a chart's name that are no PNG, or larger than a chart can
    // be, are refused, leave the image empty and are gone from the server.
    const fs::path picTemp = fs::path(web_.Server().Home().Path()) / "PicTemp";
    struct {
        std::string name, bytes;
        bool ftpError;
    } bad[] = {
        {"0123456789ABCDEF0123456789ABCDEF.png", "GIF89a not a png", false},
        {"ABCDEF0123456789ABCDEF0123456789.png",
         std::string("\x89PNG\r\n\x1a\n") + std::string(kMaxChartBytes, 'x'), true},
    };
    for (const auto& c : bad) {
        test::WriteFile((picTemp / c.name).string(), c.bytes);
        image.Source = again;
        if (c.ftpError) {
            EXPECT_THROW(LoadServerPicture(session, image, c.name), TFtpError) << c.name;
        } else {
            EXPECT_THROW(LoadServerPicture(session, image, c.name), TPageError) << c.name;
        }
        EXPECT_TRUE(image.Source.empty()) << c.name;
        EXPECT_FALSE(fs::exists(picTemp / c.name)) << c.name;
    }
}

TEST(ConsoleCapTest, NeverLoggedInSessionsMakeRoomFirstOnceOldEnough) {
    // A cap of three sessions: two logged in, and a third that has only opened its login page.
    test::WebFixture web("MaxSessions=3\n");
    auto client = web.Client();
    std::string frame;
    auto login = [&] {
        PageState page = StateOf(client.Get("/")->body);
        auto res = PostEvent(client, page, "ButLogin",
                             {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
        frame = HtmlOf(res->body);
        page.Page = StateOf(frame).Page;
        return page;
    };
    // "关于" changes nothing: the home page answers while the session lives.
    auto alive = [&](const PageState& s) {
        const test::Clickable about = test::NavEntryOf(frame, "帮助", "关于");
        auto res = PostEvent(client, s, about.Control, {}, about.Arg);
        return res && HtmlOf(res->body).find("id=\"FormChart\"") != std::string::npos;
    };
    PageState a = login();
    PageState b = login();
    const auto made = std::chrono::steady_clock::now();
    PageState third = StateOf(client.Get("/")->body);
    // Full: a new session may only replace the one that never logged in, and
    // not while that one is younger than the grace; it is refused instead
    // (the replacing is shown with a clock of the test's own).
    const auto next = client.Get("/");
    // The outcome depends on whether kVisitorGrace has passed since the third session was opened.
    // Within the grace the fourth visitor is refused with 503; on a machine slow enough to pass
    // it, the fourth replaces the never-logged-in session, and the test carries on with it.
    if (std::chrono::steady_clock::now() - made < kVisitorGrace) {
        EXPECT_EQ(next->status, 503);
    } else {
        third = StateOf(next->body);  // a stalled machine: it replaced the first
    }
    auto in = PostEvent(client, third, "ButLogin",
                        {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
    third.Page = StateOf(HtmlOf(in->body)).Page;
    EXPECT_TRUE(alive(third));
    EXPECT_TRUE(alive(a));
    EXPECT_TRUE(alive(b));
    // All logged in: no room for another until one ends.
    EXPECT_EQ(client.Get("/")->status, 503);
    EXPECT_TRUE(alive(a));
    const test::Clickable exit = test::NavEntryOf(frame, "退出", "退出系统");
    // Exiting one session frees its place, and the next visitor is answered with 200.
    PostEvent(client, a, exit.Control, {}, exit.Arg);
    EXPECT_EQ(client.Get("/")->status, 200);
}

TEST(ConsolePurgeTest, OldFilesOfTempGoOneIntervalAfterTheStart) {
    test::WebFixture web("PurgeInterval=1\n");
    const std::string temp = web.WebHome() / "Files/Temp";
    test::WriteFile(temp + "/old.png", "x");
    // The access time is left as it is, and the modification time is set far in the past, so only
    // old.png is old enough to be purged; picture.png must stay.
    const timespec old[2] = {{0, UTIME_OMIT}, {1577836800, 0}};  // 2020-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp + "/old.png").c_str(), old, 0), 0);
    EXPECT_TRUE(test::Eventually([&] { return !fs::exists(temp + "/old.png"); }));
    EXPECT_TRUE(fs::exists(temp + "/picture.png"));
}

TEST(ConsoleProgramTest, HelpInstallAndStartFailure) {
    test::TempDir home;
    // VL_SYSTEMD_DIR points the install at the temporary home, which is why the unit file is read
    // from there.
    const std::map<std::string, std::string> env = {{"VL_HOME", home.Path()},
                                                    {"VL_SYSTEMD_DIR", home.Path()}};
    {
        test::ChildProcess help({VLWEBSERVER_PATH, "--help"}, env, home.Path());
        EXPECT_EQ(help.WaitExit(test::kPatience), 0);
        for (const char* key : {"WEBServerPort", "ProxySocketGroup", "[Security] ConsoleKey"})
            EXPECT_NE(help.Stdout().find(key), std::string::npos) << key;
    }
    {
        test::ChildProcess install({VLWEBSERVER_PATH, "--install"}, env, home.Path());
        EXPECT_EQ(install.WaitExit(test::kPatience), 0);
        const std::string unit = test::ReadFile(home / "vellumark-web.service");
        EXPECT_NE(unit.find("Description=Vellumark Web Server"), std::string::npos);
        EXPECT_NE(unit.find("Environment=\"VL_HOME=" + home.Path() + "\""), std::string::npos);
        test::ChildProcess uninstall({VLWEBSERVER_PATH, "--uninstall"}, env, home.Path());
        EXPECT_EQ(uninstall.WaitExit(test::kPatience), 0);
        EXPECT_FALSE(fs::exists(home / "vellumark-web.service"));
    }
    {
        test::ChildProcess bad({VLWEBSERVER_PATH, "--bogus"}, env, home.Path());
        // An unknown option exits with code 2.
        EXPECT_EQ(bad.WaitExit(test::kPatience), 2);
    }
    {
        // A port that is taken: stderr and a failing exit code.
        test::LoopbackListener taken;
        test::WriteFile(home / "Config.ini",
                        "[Port]\nWEBServerPort=" + std::to_string(taken.Port()) + "\n");
        test::ChildProcess start({VLWEBSERVER_PATH}, env, home.Path());
        auto code = start.WaitExit(test::kPatience);
        EXPECT_TRUE(code && *code != 0);
        EXPECT_NE(start.Stderr().find("cannot listen"), std::string::npos);
        // The start failure is written both to stderr and to the log, with code 5101.
        EXPECT_NE(test::ReadFile(home / "Logs/Logs.txt").find("] [5101] Error:cannot listen"),
                  std::string::npos);
    }
    {
        // Settings that cannot be used stop the start, naming the key and value.
        const std::string web = "[Port]\nWEBServerPort=0\n[Web]\n";
        const std::string socket = "ProxySocket=" + home.Path() + "/console.sock\n";
        struct {
            std::string config;
            std::string named;
        } cases[] = {
            {"[Port]\nWEBServerPort=abc\n", "[Port] WEBServerPort=abc"},
            {"[Port]\nWEBServerPort=0\n[Web]\nSessionTimeout=10m\n", "[Web] SessionTimeout=10m"},
            {"[Port]\nWEBServerPort=0\n[Web]\nProxyAddresses=127.0.0.1, nginx\n", "ProxyAddresses"},
            {"[Port]\nWEBServerPort=0\n[Web]\nBindAddress=no-such-host.invalid\n",
             "[Web] BindAddress=no-such-host.invalid"},
            {"[Port]\nWEBServerPort=70000\n", "[Port] WEBServerPort=70000"},
            {web + "ProxySocket=console.sock\n", "[Web] ProxySocket=console.sock"},
            {web + socket + "ProxySocketGroup=no-such-group-vl\n",
             "ProxySocketGroup=no-such-group-vl"},
            // Never a file that is not a socket.
            {web + "ProxySocket=" + home.Path() + "/Config.ini\n", "is not a socket"},
        };
        // Each bad setting makes the start fail with a non-zero exit code, names itself on stderr
        // and never prints "listening".
        for (const auto& c : cases) {
            test::WriteFile(home / "Config.ini", c.config);
            test::ChildProcess start({VLWEBSERVER_PATH}, env, home.Path());
            auto code = start.WaitExit(test::kPatience);
            EXPECT_TRUE(code && *code != 0) << c.config;
            EXPECT_NE(start.Stderr().find(c.named), std::string::npos)
                << c.config << start.Stderr();
            EXPECT_EQ(start.Stdout().find("listening"), std::string::npos) << c.config;
        }
    }
    {
        // Port 0: a free port, printed.
        test::WriteFile(home / "Config.ini", "[Port]\nWEBServerPort=0\n");
        test::ChildProcess start({VLWEBSERVER_PATH}, env, home.Path());
        // With port 0 the program chooses a free port and prints its loopback URL; SIGINT then
        // ends it with exit code 0.
        EXPECT_TRUE(test::Eventually([&] {
            return start.Stdout().find("listening on http://127.0.0.1:") != std::string::npos;
        }));
        start.Signal(SIGINT);
        EXPECT_EQ(start.WaitExit(test::kPatience), 0);
    }
}

}  // namespace
}  // namespace vl
