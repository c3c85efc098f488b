// The window on a real X server (Xvfb, no window manager): where it and the
// pop-up land on the screen, what a grab of the root window shows, and
// screenshots kept for a look (no pixel-exact golden images).

#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <condition_variable>
#include <mutex>

#include "synctool/window/tests/WindowFixture.h"

namespace vl::sync::test_window {
namespace {

// A server whose user inserts wait until the test lets them go on.
class SlowServer : public fake::FakeServer {
  public:
    json Call(const std::string& method, const json& args, json& vars) override {
        if (method.ends_with("sInsertUser_Table")) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return go; });
        }
        return FakeServer::Call(method, args, vars);
    }
    void Go() {
        std::lock_guard lock(m);
        go = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
};

QImage GrabRoot() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void Keep(const QImage& image, const std::string& name) {
    QString dir = qEnvironmentVariable("VL_SCREENSHOT_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/" + QString::fromStdString(name) + ".png"));
}

// The title strips are blue; the bare root window is black.
bool TitleBlue(const QImage& image, int x, int y) {
    QColor c = image.pixelColor(x, y);
    return c.blue() > 110 && c.red() < 110 && c.blue() > c.red() + 40;
}
bool Black(const QImage& image, int x, int y) {
    QColor c = image.pixelColor(x, y);
    return c.red() < 16 && c.green() < 16 && c.blue() < 16;
}

// Pixels of the screen where a widget sits that differ from what the widget
// draws when asked now: stale pixels show as differences.
int StalePixels(QWidget* widget) {
    QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage shown = GrabRoot()
                       .copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()))
                       .convertToFormat(QImage::Format_RGB32);
    if (drawn.size() != shown.size()) {
        return -1;
    }
    int differ = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            differ += drawn.pixel(x, y) != shown.pixel(x, y);
        }
    }
    return differ;
}

class XvfbTest : public WindowTest {
  protected:
    void Settle() { QTest::qWait(150); }
};

TEST_F(XvfbTest, StartPageSitsCentredInEachLanguage) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    for (const char* code : {"CHS", "ENG", "CHT"}) {
        SCOPED_TRACE(code);
        TearDown();
        serverOwned_ = std::make_unique<fake::FakeServer>();
        Open(code);
        Settle();
        EXPECT_EQ(window->geometry(), QRect(215, 156, 594, 456));
        QImage root = GrabRoot();
        Keep(root, std::string("start-") + code);
        EXPECT_TRUE(TitleBlue(root, 215 + 300, 156 + 12));
        EXPECT_TRUE(TitleBlue(root, 215 + 2, 156 + 12));
        EXPECT_TRUE(Black(root, 213, 156 + 12));
        EXPECT_TRUE(Black(root, 215 + 300, 153));
        EXPECT_FALSE(Black(root, 215 + 593, 156 + 455));
        EXPECT_TRUE(Black(root, 215 + 595, 156 + 457));
    }
}

TEST_F(XvfbTest, GroupPageAfterASearchAndFinishPageWhileSaving) {
    dir->AddUnit(dir->NamingContext, "财务部");
    auto slow = std::make_unique<SlowServer>();
    SlowServer* server = slow.get();
    server->ServerGroups = {"IT"};  // known to the server: the other image
    server->GroupCount = 1;
    serverOwned_ = std::move(slow);
    Open("CHS");
    Click("btnNextFinish");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    // Sort the right list once: ascending, with its mark.
    auto* right = Child<QTableView>("lvGroupIn");
    window->Wizard().SortColumn(LK_GROUP, true, 0);
    window->Refresh();
    right->selectRow(0);
    Settle();
    Keep(window->grab().toImage(), "groups-CHS");

    Click("btnNextFinish");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    Settle();
    Keep(window->grab().toImage(), "users-CHS");
    Click("btnNextFinish");
    Click("btnNextFinish");  // Finish: the save stops at the first user
    ASSERT_TRUE(WaitUntil([&] { return window->Wizard().ProgressPosition() > 0; }));
    Settle();
    EXPECT_TRUE(Child("pbDBStatus")->isVisible());
    EXPECT_FALSE(Child("btnPre")->isEnabled());
    Keep(window->grab().toImage(), "finish-saving-CHS");
    server->Go();
    ASSERT_TRUE(WaitUntil([&] { return Box() != nullptr; }));
    Settle();
    Keep(GrabRoot(), "success-box-CHS");
    Box()->close();
}

TEST_F(XvfbTest, PopupRollsInAtTheBottomRightAndKeepsItsLines) {
    Open("CHS");
    window->activateWindow();
    TfrmPopu& popu = window->Popu();
    for (int i = 1; i <= 3; ++i) {
        window->OnSyncEvent({MSG_ERROR, "错误 " + std::to_string(i) + ": <img src=x>"});
    }
    ASSERT_TRUE(WaitUntil([&] { return !popu.Rolling(); }));
    Settle();
    EXPECT_EQ(popu.Rolls(), 1);
    EXPECT_EQ(popu.geometry(), QRect(779, 574, 235, 194));
    QImage root = GrabRoot();
    Keep(root, "popup-CHS");
    EXPECT_TRUE(TitleBlue(root, 960, 574 + 21));
    EXPECT_TRUE(TitleBlue(root, 880, 574 + 21));
    EXPECT_TRUE(Black(root, 1018, 574 + 12));  // 10 px left free at the right
    EXPECT_TRUE(Black(root, 1000, 570));       // nothing above it
    EXPECT_FALSE(Black(root, 1000, 767));      // flush with the bottom
    EXPECT_EQ(popu.Lines().size(), 3);
    EXPECT_NE(QApplication::activeWindow(), &popu);

    QTest::mouseClick(popu.findChild<QWidget*>("imgExit"), Qt::LeftButton);
    Settle();
    EXPECT_FALSE(popu.isVisible());
    root = GrabRoot();
    EXPECT_TRUE(Black(root, 960, 574 + 21));

    window->OnSyncEvent({MSG_ERROR, "错误 4"});
    ASSERT_TRUE(WaitUntil([&] { return !popu.Rolling(); }));
    Settle();
    root = GrabRoot();
    Keep(root, "popup-again-CHS");
    EXPECT_TRUE(TitleBlue(root, 960, 574 + 21));
    EXPECT_EQ(popu.geometry(), QRect(779, 574, 235, 194));
    EXPECT_EQ(popu.Lines().size(), 4);
    EXPECT_EQ(popu.Rolls(), 2);
    // The screen shows the text as the memo draws it now, its last line the new one.
    auto* memo = popu.findChild<QPlainTextEdit*>("mmPopu");
    EXPECT_TRUE(memo->toPlainText().endsWith("错误 4"));
    EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    EXPECT_EQ(StalePixels(memo->viewport()), 0);
}

}  // namespace
}  // namespace vl::sync::test_window
