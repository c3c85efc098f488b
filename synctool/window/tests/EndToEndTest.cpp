// VLSync as an operator runs it: the program on Xvfb, clicked with xdotool
// at the window's positions, against the Samba DC that samba-dc-run starts
// and a real VLServer on SQLite. Run by samba-dc-run and run-xvfb (ctest does).

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <functional>

#include "common/tests/ChildProcess.h"
#include "common/tests/TestSupport.h"
#include "server/testsupport/ServerFixture.h"

namespace vl::sync {
namespace {

using namespace std::chrono_literals;

// The server's config and the tool's Config.ini both get the same two passwords, so the tool's
// client and FTP logins match the server.
constexpr const char* kClientPassword = "wizard-e2e-client-41c2";
constexpr const char* kFtpPassword = "wizard-e2e-ftp-9d03";
// The window sits centred on the 1024x768 screen at (215, 156); the wizard's
// controls lie 23 px lower in its client panel.
constexpr int kLeft = 215, kTop = 156 + 23;
// A point inside the Next button. The same button acts as Finish on the last page, so FullSync
// clicks this point for both.
const QPoint kNext(kLeft + 466 + 49, kTop + 395 + 12);
// A point on the main window's close image. It lies in the title strip above the client panel, so
// the 23 px offset is not added. Clicking it ends VLSync.
const QPoint kCloseImage(215 + 572 + 8, 156 + 5 + 6);

bool WaitUntil(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    // Polls every 100 ms. qWait keeps processing events between checks. The condition is tested
    // before the time, so it is always checked at least once.
    while (!cond()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

QImage Root() {
    // Window 0 is the root window, so this grabs the whole test display in screen coordinates.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// An enabled button writes its caption in black; a disabled one in grey.
bool ButtonEnabled(const QImage& root, QPoint centre) {
    // Counts near-black pixels (every channel below 60) in an 81 x 17 box around the point. More
    // than 10 means a black caption, which marks the button as enabled.
    int dark = 0;
    for (int y = centre.y() - 8; y <= centre.y() + 8; ++y) {
        for (int x = centre.x() - 40; x <= centre.x() + 40; ++x) {
            QColor c = root.pixelColor(x, y);
            dark += c.red() < 60 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
    }
    return dark > 10;
}

bool TitleBlue(const QImage& root, int x, int y) {
    QColor c = root.pixelColor(x, y);
    // The ends of the title strip gradient, (74, 118, 196) and (29, 62, 132), both pass this
    // check, so any pixel of that strip counts.
    return c.blue() > 110 && c.red() < 110 && c.blue() > c.red() + 40;
}

void Keep(const QImage& image, const std::string& name) {
    // Screenshots go to VL_SCREENSHOT_DIR, or /tmp by default. They are kept whether the test
    // passes or fails.
    QString dir = qEnvironmentVariable("VL_SCREENSHOT_DIR", "/tmp");
    std::filesystem::create_directories(dir.toStdString());
    image.save(dir + "/" + QString::fromStdString(name) + ".png");
}

// A program of PATH by its full name (the child is started without a search).
std::string Which(const std::string& name) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    // Walks the PATH entries separated by ':'. For "/a:/b" the candidates are "/a/name" and
    // "/b/name". When no entry holds an executable, the bare name is returned and the start then
    // fails.
    for (size_t at = 0; at <= path.size();) {
        size_t end = std::min(path.find(':', at), path.size());
        std::string candidate = path.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return name;
}

std::string RunTool(std::vector<std::string> argv) {
    argv[0] = Which(argv[0]);
    test::TempDir out;
    test::ChildProcess p(argv, {}, out.Path());
    auto code = p.WaitExit(test::kPatience);
    // The failure is non-fatal: the caller still gets whatever the tool printed.
    EXPECT_EQ(code, 0) << argv[0] << ": " << p.Stderr();
    return p.Stdout();
}

void ClickAt(QPoint at) {
    RunTool({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest()
        : server_(test::TestServer::DefaultConfig() + "[Ftp]\nPassword=" + kFtpPassword +
                  "\n[Security]\nClientPassword=" + kClientPassword + "\n") {}

    void SetUp() override {
        // Without a domain controller there is nothing to read, so the test is skipped rather than
        // failed.
        if (std::getenv("VL_TEST_SAMBA_DIR") == nullptr) {
            GTEST_SKIP() << "no domain controller: run through samba-dc-run (ctest does)";
        }
        // The server's setup run must finish with exit code 0 before the server is started for
        // real.
        server_.Start({"--setup"});
        ASSERT_EQ(server_.Process().WaitExit(test::kPatience), 0) << server_.Process().Stderr();
        server_.Start();
        std::filesystem::create_directories(tool_.Path() + "/bin");
        std::filesystem::create_directories(tool_.Path() + "/bin/Language");
        for (const char* code : {"CHS", "CHT", "ENG"}) {
            std::filesystem::copy_file(std::string(VL_LANGUAGE_DIR) + "/" + code + ".ini",
                                       tool_.Path() + "/bin/Language/" + code + ".ini");
        }
        // VL_HOME points to bin, so the tool reads this Config.ini and finds its language files in
        // bin/Language. No VL.ini is written into VL_INI_DIR, so the server is found through
        // discovery on the test server's port.
        test::WriteFile(tool_.Path() + "/bin/Config.ini",
                        std::string("[Language]\nLanguageFolder=Language\nDefaultLanguage=ENG\n"
                                    "[Directory]\nURI=ldap://dc1.vellumark.test\n"
                                    "[Ftp]\nPassword=") +
                            kFtpPassword + "\n[Security]\nClientPassword=" + kClientPassword +
                            "\n");
    }

    // Starts VLSync and waits for its start page.
    void StartTool() {
        sync_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{VLSYNC_PATH, "/lang", "ENG"},
            std::map<std::string, std::string>{
                {"VL_HOME", tool_.Path() + "/bin"},
                {"VL_DISCOVERY_ADDR", "127.0.0.1:" + std::to_string(server_.DiscoveryPort())},
                {"VL_INI_DIR", tool_.Path()},
                {"VL_NAME_LOOKUP", "loopback"}},
            out_.Path());
        ASSERT_TRUE(WaitUntil(
            [&] {
                QImage root = Root();
                // A blue title and an enabled Next button together mean the start-up checks are
                // done and the start page is drawn.
                return TitleBlue(root, 515, 168) && ButtonEnabled(root, kNext);
            },
            std::chrono::milliseconds(test::kPatience).count()))
            << sync_->Stderr();
    }
    // Clicks Next and waits for the buttons to come back.
    void NextAndWait(const std::string& shot) {
        ClickAt(kNext);
        // The pause lets the click disable the buttons first. Otherwise the poll could see the
        // still-enabled button from before the click.
        QTest::qWait(300);
        // The 180 s wait covers the directory and server reads behind each page.
        ASSERT_TRUE(WaitUntil([&] { return ButtonEnabled(Root(), kNext); }, 180000));
        QTest::qWait(200);
        Keep(Root(), shot);
    }
    std::string Db(const std::string& sql) {
        // Prints the first column of the first row, so results end in a newline, for example
        // "1\n".
        return RunTool({"python3", "-c",
                        "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                        "print(c.execute(sys.argv[2]).fetchone()[0])",
                        server_.Home().Path() + "/vellumark.db", sql});
    }

    // Next, Next, Next, Finish, and the success box closed: VLSync ends.
    void FullSync(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(StartTool());
        Keep(Root(), name + "-start");
        ASSERT_NO_FATAL_FAILURE(NextAndWait(name + "-groups"));
        ASSERT_NO_FATAL_FAILURE(NextAndWait(name + "-users"));
        ASSERT_NO_FATAL_FAILURE(NextAndWait(name + "-finish"));
        ClickAt(kNext);  // Finish
        // The success box: its caption is the title alone.
        std::string box;
        // The success box is found by an exact window-name match. The wait allows 300 s for the
        // save.
        ASSERT_TRUE(WaitUntil(
            [&] {
                test::TempDir out;
                test::ChildProcess p(
                    {Which("xdotool"), "search", "--name", "^Account Sync Wizard$"}, {},
                    out.Path());
                p.WaitExit(test::kPatience);
                box = p.Stdout();
                return !box.empty();
            },
            300000));
        QTest::qWait(300);
        Keep(Root(), name + "-success");
        // xdotool prints one window id per line; the first one is taken.
        box = box.substr(0, box.find('\n'));
        // Pressing Return on the focused box closes it, and VLSync must then end with exit code 0.
        RunTool({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
        auto code = sync_->WaitExit(test::kPatience);
        ASSERT_TRUE(code.has_value()) << "VLSync did not end";
        EXPECT_EQ(*code, 0) << sync_->Stderr();
    }

    test::TestServer server_;
    test::TempDir tool_;
    test::TempDir out_;
    std::unique_ptr<test::ChildProcess> sync_;
};

TEST_F(EndToEndTest, NextNextNextFinishSavesTheDomainAndEnds) {
    ASSERT_NO_FATAL_FAILURE(FullSync("e2e"));
    // Each check counts rows in the server's database that the sync saved from the domain.
    EXPECT_EQ(Db("SELECT COUNT(*) FROM Groups WHERE GroupName = 'A/B/C'"), "1\n");
    EXPECT_GE(std::stoi(Db("SELECT COUNT(*) FROM Users")), 1206);
    EXPECT_EQ(Db("SELECT COUNT(*) FROM Users WHERE UserName = '张三'"), "1\n");
}

TEST_F(EndToEndTest, AServerGoneBeforeTheUserSearchGivesAPopupLineAndTheButtonsBack) {
    // A later sync: the user search reads the server's users (a first one
    // does not ask the server for them).
    ASSERT_NO_FATAL_FAILURE(FullSync("e2e-first"));
    ASSERT_NO_FATAL_FAILURE(StartTool());
    ASSERT_NO_FATAL_FAILURE(NextAndWait("e2e-stopped-groups"));
    // The server is stopped while the groups page is shown, so the following Next makes the user
    // search fail.
    server_.Stop();
    ClickAt(kNext);
    bool back = WaitUntil(
        [&] {
            QImage root = Root();
            // The point (960, 595) lies in the pop-up's title strip. On the 1024 x 768 screen
            // RollIn places the pop-up at (779, 574).
            return TitleBlue(root, 960, 574 + 21) && ButtonEnabled(root, kNext);
        },
        120000);
    QTest::qWait(400);
    // The screenshot is saved before the assertion, so a failed run still leaves a picture of the
    // screen.
    Keep(Root(), "e2e-stopped-popup");
    ASSERT_TRUE(back) << sync_->Stderr();
    ClickAt(kCloseImage);
    auto code = sync_->WaitExit(test::kPatience);
    ASSERT_TRUE(code.has_value()) << "VLSync did not end";
    EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace vl::sync

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The test process needs its own QApplication for the screen grabs and for qWait's event
    // processing.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
