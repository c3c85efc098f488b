// The wizard's lists with many users: AllToRight, AllToleft and a column sort
// clicked in the real window (Qt offscreen, both lists repainted), against
// the same operations on the controller alone, in one run.

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "synctool/window/MainForm.h"

using namespace vl::sync;
using Clock = std::chrono::steady_clock;

namespace {

// A view that discards boxes, popup lines and the program's end, so the controller can run with no
// window at all.
class NoView : public IWizardView {
  public:
    void ShowBox(TBoxKind, const std::string&) override {}
    void AddPopupLine(const std::string&) override {}
    void EndProgram() override {}
};

// n users on each side, as a search leaves them.
void Fill(TGlobalVar& gv, int n) {
    // Every user below names this single group.
    gv.GroupIn.AddGroup(std::make_shared<TGroup>(0, "G", "", GT_GROUP, true, TP_NEW));
    for (int i = 0; i < 2 * n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "user%07d", (i * 7919) % (2 * n));
        // Even indexes go into UserIn and odd ones into UserNotIn, giving n users on each side.
        // Every third user is marked TP_DB and the rest TP_NEW.
        bool in = i % 2 == 0;
        auto u = std::make_shared<TUser>(name, std::string("Full ") + name, "", "G", GT_OU, in,
                                         i % 3 == 0 ? TP_DB : TP_NEW);
        gv.AllUser.AddUser(u);
        (in ? gv.UserIn : gv.UserNotIn).AddUser(u);
    }
    // Both sides start sorted descending by name before anything is timed.
    gv.UserIn.SortDESCByName("UserName");
    gv.UserNotIn.SortDESCByName("UserName");
}

// Returns f's wall time in milliseconds on the steady clock.
double Ms(const std::function<void()>& f) {
    auto a = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

// Takes its vector by value, so sorting leaves the caller's samples alone. With an even count it
// picks the upper middle; for four samples, that is the third smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int n = 100000, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: sync_wizard_bench [USERS] [ROUNDS]\n"
                "Moves USERS (default 100000) users on each side of the wizard's user page\n"
                "right and back and sorts a column, in the window (Qt offscreen) and on the\n"
                "controller alone; prints the medians of ROUNDS (default 5) and the ratios.\n");
            return 0;
        }
    }
    if (argc > 1) {
        // atoi gives 0 for text that is not a number, and max lifts that to 1, so a bad argument
        // runs one user or one round rather than none.
        n = std::max(1, std::atoi(argv[1]));
    }
    if (argc > 2) {
        rounds = std::max(1, std::atoi(argv[2]));
    }
    // The offscreen platform is set only when none was chosen, and it is set before QApplication
    // is built, since the platform is picked at that point.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont("Tahoma", 8));
    TLanguage lang;
    for (std::string_view key : LanguageKeys()) {
        // Each language key's text is the key itself, so every caption has some text to lay out.
        lang.SetText(key, std::string(key));
    }

    const char* names[3] = {"AllToRight", "AllToleft", "sort"};
    std::vector<double> core[3], window[3];
    for (int r = 0; r < rounds; ++r) {
        {
            // Each round builds fresh state for both runs, so neither measures what the other left
            // behind.
            TGlobalVar gv({"bench"}, nullptr, nullptr, nullptr);
            Fill(gv, n);
            NoView view;
            TWizardController wizard(gv, lang, view);
            // The finish event puts the controller in the state that follows a user search, as it
            // would be when a real search ends.
            wizard.HandleEvent({MSG_USER_SEARCH_FINISH, ""});
            core[0].push_back(Ms([&] { wizard.Move(LK_USER, MB_ALL_TO_RIGHT, {}); }));
            core[1].push_back(Ms([&] { wizard.Move(LK_USER, MB_ALL_TO_LEFT, {}); }));
            core[2].push_back(Ms([&] { wizard.SortColumn(LK_USER, false, 1); }));
            // After all right then all left, every one of the 2n users must be back on the not-in
            // side; otherwise the timings are discarded with exit code 1.
            if (gv.UserNotIn.GetCount() != 2 * n || gv.UserIn.GetCount() != 0) {
                std::fprintf(stderr, "controller: wrong result\n");
                return 1;
            }
        }
        {
            TWindowSink sink;
            TGlobalVar gv({"bench"}, nullptr, nullptr, &sink);
            Fill(gv, n);
            TfrmMain w(gv, lang);
            sink.SetWindow(&w);
            w.ApplyLanguage();
            w.show();
            w.Wizard().HandleEvent({MSG_USER_SEARCH_FINISH, ""});
            w.Wizard().ShowUserFrameTab();  // no search: the lists stand
            w.Refresh();
            QApplication::processEvents();
            QTableView* left = w.List(LK_USER, false);
            QTableView* right = w.List(LK_USER, true);
            // Pending events are processed first, then both viewports are repainted at once, so
            // each timing includes the work and the painting it causes.
            auto painted = [&] {
                QApplication::processEvents();
                left->viewport()->repaint();
                right->viewport()->repaint();
            };
            painted();
            window[0].push_back(Ms([&] {
                w.MoveButton(LK_USER, MB_ALL_TO_RIGHT)->click();
                painted();
            }));
            window[1].push_back(Ms([&] {
                w.MoveButton(LK_USER, MB_ALL_TO_LEFT)->click();
                painted();
            }));
            window[2].push_back(Ms([&] {
                // The header's click signal is emitted directly, as a mouse click on column 1
                // would emit it.
                emit left->horizontalHeader()->sectionClicked(1);
                painted();
            }));
            if (left->model()->rowCount() != 2 * n || right->model()->rowCount() != 0) {
                std::fprintf(stderr, "window: wrong result\n");
                return 1;
            }
        }
    }
    std::printf("%d users on each side, median of %d rounds\n", n, rounds);
    std::printf("%-11s %12s %12s %7s\n", "operation", "window ms", "controller ms", "ratio");
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        double wm = Median(window[i]), cm = Median(core[i]);
        double ratio = wm / cm;
        std::printf("%-11s %12.1f %12.1f %7.2f\n", names[i], wm, cm, ratio);
        // The target needs each operation in the window to be at most 1.5 times the controller's
        // median and under 1000 ms. The program exits with 0 whether the target is met or missed.
        ok = ok && ratio <= 1.5 && wm < 1000;
    }
    std::printf("target (window <= 1.5 x controller and under 1 s): %s\n", ok ? "met" : "missed");
    return 0;
}
