/*
 * Sets up a real wizard window over the core, using a fake directory, a fake server and copies of
 * the language files. SetUp builds a temporary home with a bin folder, the three language files
 * and a Config.ini, and fills the fake directory with two units and three users. Open hands
 * serverOwned_ to a new TGlobalVar, loads the language, builds the window, points the sink at it,
 * then applies language and init and shows it. Tests change dir or serverOwned_ before Open, and
 * give back a fresh server before each reopen. Helpers find children, click them, test for
 * idleness and find the open message box.
 */
#pragma once

// A real wizard window over the core with fakes of the directory and the
// server, and the shipped language files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <functional>

#include "common/tests/TestSupport.h"
#include "synctool/core/tests/SyncFakes.h"
#include "synctool/window/MainForm.h"

namespace vl::sync::test_window {

// Runs the event loop until cond holds; false when it still does not after
// the patience.
inline bool WaitUntil(const std::function<bool()>& cond) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        // Elapsed milliseconds are compared with the patience; qWait(5) processes events between
        // checks, so signals queued from worker threads get delivered.
        if (t.elapsed() > std::chrono::milliseconds(test::kPatience).count()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.Path() + "/bin");
        std::filesystem::create_directories(home_.Path() + "/bin/Language");
        for (const char* code : {"CHS", "CHT", "ENG"}) {
            std::filesystem::copy_file(std::string(VL_LANGUAGE_DIR) + "/" + code + ".ini",
                                       home_.Path() + "/bin/Language/" + code + ".ini");
        }
        test::WriteFile(home_.Path() + "/bin/Config.ini",
                        "[Language]\nLanguageFolder=Language\nDefaultLanguage=ENG\n");
        // Both units hang straight under the naming context, and users are keyed by the unit
        // string that AddUnit returns.
        const std::string nc = dir->NamingContext;
        std::string sales = dir->AddUnit(nc, "Sales");
        std::string it = dir->AddUnit(nc, "IT");
        dir->Users[sales] = {{"zhang", "张三", "CN=zhang," + sales},
                             {"li", "李四", "CN=li," + sales}};
        dir->Users[it] = {{"admin", "Admin", "CN=admin," + it}};
    }
    void TearDown() override {
        // The window is built from *gv, so it goes first; tests that reopen call TearDown
        // themselves before Open.
        window.reset();
        gv.reset();
    }
    // Makes the window in a language, as VLSync does.
    void Open(const std::string& code = "ENG") {
        // serverOwned_ is moved into the globals, so a second Open needs a new server assigned
        // first; server keeps pointing at the one handed over.
        gv = std::make_unique<TGlobalVar>(std::vector<std::string>{"VLSync", "/lang", code},
                                          std::move(serverOwned_), dir, &sink);
        lang = LoadLanguage(home_.Path() + "/bin/", gv->Language, {home_.Path() + "/bin/"});
        window = std::make_unique<TfrmMain>(*gv, lang);
        sink.SetWindow(window.get());
        window->SetEndAction([this] { ended = true; });
        window->ApplyLanguage();
        window->ApplyInit(InitWizard(*gv));
        window->Centre();
        window->show();
        // An ASSERT inside this void helper only returns from Open; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    template <class W = QWidget>
    W* Child(const char* name) const {
        W* w = window->findChild<W*>(name);
        // A missing child is reported by name and null is returned.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* name) {
        auto* b = Child<QAbstractButton>(name);
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // An enabled Next/Finish button is taken as the sign that background work has finished.
    bool Idle() const { return Child<QAbstractButton>("btnNextFinish")->isEnabled(); }
    // The open message box, if any.
    QMessageBox* Box() const {
        // Message boxes are top-level windows, so they are searched there; the first visible one
        // is returned.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }

    test::TempDir home_;
    // Declared after home_ so that it is built from an existing path; VL_HOME points at bin for
    // the fixture's life.
    test::ScopedEnv homeEnv_{"VL_HOME", home_.Path() + "/bin"};
    std::shared_ptr<fake::FakeDirectory> dir = std::make_shared<fake::FakeDirectory>();
    std::unique_ptr<fake::FakeServer> serverOwned_ = std::make_unique<fake::FakeServer>();
    fake::FakeServer* server = serverOwned_.get();
    TWindowSink sink;
    std::unique_ptr<TGlobalVar> gv;
    TLanguage lang;
    std::unique_ptr<TfrmMain> window;
    // Set by the end action given to the window in Open.
    bool ended = false;
};

}  // namespace vl::sync::test_window
