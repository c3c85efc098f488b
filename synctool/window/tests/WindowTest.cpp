/*
 * Drives the real wizard window through the fixture: control geometry, a full click-through to the
 * success box, the error pop-up, repaint throttling under a burst of events from another thread,
 * plain-text display of outside strings, list moves and sorting, caption fit and glyph coverage in
 * three languages, window dragging and closing, and the import-file column dialog. Searches and
 * saves finish off the GUI thread, so steps that start them are followed by a wait on Idle or Box
 * before anything is checked.
 */
#include <QGroupBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QRadioButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTextLayout>
#include <thread>

#include "synctool/sources/ImportFile.h"
#include "synctool/window/FieldSelectForm.h"
#include "synctool/window/tests/WindowFixture.h"

namespace vl::sync::test_window {
namespace {

// Each geometry is checked in its parent, so list and button rectangles are relative to their
// page, not to the window.
TEST_F(WindowTest, ControlsSitWhereTheWizardPutsThem) {
    Open();
    EXPECT_EQ(window->size(), QSize(594, 456));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->windowTitle(), "Vellumark-Account Sync Wizard");
    struct {
        const char* name;
        QRect geometry;  // in its parent
    } cases[] = {
        {"imgApp", {5, 4, 16, 16}},
        {"pnlExit", {572, 5, 17, 13}},
        {"Image1", {3, 0, 590, 70}},
        {"pnlPage", {20, 112, 555, 263}},
        {"btnExitSkip", {256, 395, 99, 25}},
        {"btnPre", {361, 395, 99, 25}},
        {"btnNextFinish", {466, 395, 99, 25}},
        {"lvGroupNotIn", {0, 16, 225, 218}},
        {"lvUserIn", {319, 16, 225, 218}},
        {"btnUserLeftToRight", {231, 32, 82, 25}},
        {"btnUserReset", {231, 192, 82, 25}},
        {"lbGroupSearchStatus", {0, 236, 544, 16}},
        {"pbDBStatus", {8, 204, 497, 18}},
        {"lbSyncDesc", {8, 4, 538, 167}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Child(c.name)->geometry(), c.geometry) << c.name;
    }
    EXPECT_EQ(Child("lbTitle")->pos(), QPoint(25, 5));
    EXPECT_EQ(Child("lbAppName")->pos(), QPoint(69, 48));
    EXPECT_EQ(Child("lbStepName")->pos(), QPoint(27, 90));
    // isVisibleTo checks the widget's own hidden state against the window.
    EXPECT_FALSE(Child("gbUserFrom")->isVisibleTo(window.get()));
    EXPECT_FALSE(Child("rbComputer")->isVisibleTo(window.get()));
    EXPECT_EQ(Child<QComboBox>("cbxDomainController")->currentText(), "DC1");
    auto* lv = Child<QTableView>("lvUserNotIn");
    EXPECT_EQ(lv->columnWidth(0), 70);
    EXPECT_EQ(lv->columnWidth(2), 65);
    EXPECT_EQ(lv->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(WindowTest, ClickThroughFromTheStartPageToTheSuccessBox) {
    Open();
    Click("btnNextFinish");
    // The group search runs in the background; Next comes back on when it has ended.
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(Child<QLabel>("lbStepName")->text(), "Step 2: choose the user groups");
    EXPECT_EQ(Child<QAbstractButton>("btnExitSkip")->text(), "Skip");
    EXPECT_EQ(Child<QLabel>("lbGroupSearchStatus")->text(), "The user groups were read.");
    auto* right = Child<QTableView>("lvGroupIn");
    // The two units from SetUp, Sales and IT, end up in the right list.
    ASSERT_EQ(right->model()->rowCount(), 2);
    EXPECT_EQ(right->model()->index(0, 0).data().toString(), "Sales");
    EXPECT_EQ(right->model()->headerData(0, Qt::Horizontal).toString(), "Name");

    Click("btnNextFinish");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    auto* users = Child<QTableView>("lvUserIn");
    // Three users: two in Sales and one in IT.
    EXPECT_EQ(users->model()->rowCount(), 3);
    EXPECT_EQ(Child<QLabel>("lbUserSearchStatus")->text(), "The users were read.");

    // The third Next only changes the page, so there is nothing to wait for; the fourth click is
    // Finish.
    Click("btnNextFinish");
    EXPECT_EQ(Child<QAbstractButton>("btnNextFinish")->text(), "Finish");
    EXPECT_FALSE(Child("lbDBStatus")->isVisible());
    Click("btnNextFinish");
    ASSERT_TRUE(WaitUntil([&] { return Box() != nullptr; }));
    EXPECT_EQ(Box()->text(), "The synchronisation has finished.");
    EXPECT_EQ(Box()->windowTitle(), "Account Sync Wizard");
    EXPECT_EQ(Child<QProgressBar>("pbDBStatus")->value(), 5);  // 2 groups + 3 users
    EXPECT_FALSE(ended);  // the program ends when the box is closed
    QTest::mouseClick(Box()->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return ended; }));
    // One insert call per user is expected, so three.
    auto calls = server->Calls();
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& c) { return c.starts_with("sInsertUser_Table"); }),
        3);
    EXPECT_EQ(window->Wizard().ForeignThreadEvents(), 0);
}

TEST_F(WindowTest, ErrorsGiveTheControlsBackAndStackInThePopup) {
    // The IT unit's search fails, so reading the groups stops with an error that goes to the
    // pop-up.
    dir->Failing.insert("Units:OU=IT,DC=corp,DC=example");
    Open();
    TfrmPopu& popu = window->Popu();
    Click("btnNextFinish");
    ASSERT_TRUE(WaitUntil([&] { return popu.isVisible(); }));
    EXPECT_TRUE(Idle());
    // After the failure, all five move buttons of every list kind are usable again.
    for (int k = 0; k < LIST_KINDS; ++k) {
        for (int b = 0; b < 5; ++b) {
            EXPECT_TRUE(window->MoveButton(TListKind(k), TMoveButton(b))->isEnabled());
        }
    }
    // Each pop-up line starts with a bracketed date and time.
    QRegularExpression line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] cannot search Units:OU=IT)");
    ASSERT_EQ(popu.Lines().size(), 1);
    EXPECT_TRUE(line.match(popu.Lines()[0]).hasMatch()) << popu.Lines()[0].toStdString();
    EXPECT_EQ(popu.Rolls(), 1);
    // The pop-up shows without taking activation or focus away from the wizard.
    EXPECT_TRUE(popu.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(popu.windowFlags() & Qt::WindowDoesNotAcceptFocus);

    // More lines while it shows: no second roll, the last line in view.
    for (int i = 0; i < 12; ++i) {
        window->OnSyncEvent({MSG_ERROR, "line " + std::to_string(i)});
    }
    EXPECT_EQ(popu.Rolls(), 1);
    auto* memo = popu.findChild<QPlainTextEdit*>("mmPopu");
    EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    // A maximum above zero proves that the thirteen lines overflow the memo, so value equal to
    // maximum really means scrolled to the end.
    EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);

    // The close image hides it; the next error brings it back with every line.
    ASSERT_TRUE(WaitUntil([&] { return !popu.Rolling(); }));
    QTest::mouseClick(popu.findChild<QWidget*>("imgExit"), Qt::LeftButton);
    EXPECT_FALSE(popu.isVisible());
    window->OnSyncEvent({MSG_ERROR, "<img src=x>"});
    EXPECT_TRUE(popu.isVisible());
    EXPECT_EQ(popu.Rolls(), 2);
    // Hidden lines are kept: 1 + 12 + 1 = 14.
    EXPECT_EQ(popu.Lines().size(), 14);
    EXPECT_TRUE(popu.Lines().back().endsWith("] <img src=x>"));
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The pop-up sits 10 px in from the right of the available area and flush with its bottom;
    // QRect right() is one less than left plus width, hence the +1. On a free 1024x768 area that
    // gives x = 1024 - 10 - 235 = 779 and y = 768 - 194 = 574.
    EXPECT_EQ(popu.geometry(),
              QRect(area.right() + 1 - 10 - 235, area.bottom() + 1 - 194, 235, 194));
    ASSERT_TRUE(WaitUntil([&] { return !popu.Rolling(); }));
    EXPECT_TRUE(popu.mask().isEmpty());  // fully rolled in
}

TEST_F(WindowTest, ABurstOfEventsRepaintsAtMostAboutThirtyTimesASecond) {
    Open();
    int before = window->Refreshes();
    QElapsedTimer t;
    t.start();
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            // Posting comes from a non-GUI thread, 20000 times, faster than the window may
            // repaint.
            sink.Post({MSG_GROUP_FIND, std::string("g").append(std::to_string(i))});
        }
    });
    worker.join();
    ASSERT_TRUE(
        WaitUntil([&] { return window->Wizard().Status(LK_GROUP) == "Group found: g19999"; }));
    // 60 ms more lets one pending timed refresh happen inside the measured time.
    QTest::qWait(60);
    double seconds = t.elapsed() / 1000.0;
    int refreshes = window->Refreshes() - before;
    // Up to 30 refreshes a second plus 3 are allowed; for example 0.5 s allows 15 + 3 = 18.
    EXPECT_LE(refreshes, int(seconds * 30) + 3) << refreshes << " in " << seconds << " s";
    EXPECT_EQ(Child<QLabel>("lbGroupSearchStatus")->text(), "Group found: g19999");
    EXPECT_EQ(window->Wizard().ForeignThreadEvents(), 0);
}

TEST_F(WindowTest, OutsideTextShowsAsTyped) {
    dir->AddUnit(dir->NamingContext, "<b>bold</b>");
    Open();
    Click("btnNextFinish");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    auto* model = Child<QTableView>("lvGroupIn")->model();
    QStringList names;
    for (int r = 0; r < model->rowCount(); ++r) {
        names << model->index(r, 0).data().toString();
    }
    // A unit's own "/" is escaped in its group name.
    EXPECT_TRUE(names.contains("<b>bold<\\/b>")) << names.join(",").toStdString();
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Image labels are skipped; only text labels must show plain text.
        if (!label->pixmap().isNull()) {
            continue;
        }
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    window->ShowBox(BOX_ERROR, "<i>x</i>");
    ASSERT_NE(Box(), nullptr);
    EXPECT_EQ(Box()->textFormat(), Qt::PlainText);
    // Closed so that it does not stay among the top-level widgets that Box scans.
    Box()->close();
}

TEST_F(WindowTest, MovesSortsAndDoubleClicksGoThroughTheController) {
    Open();
    Click("btnNextFinish");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    auto* left = Child<QTableView>("lvGroupNotIn");
    auto* right = Child<QTableView>("lvGroupIn");
    // Row 1 is IT, the second of the two units.
    right->selectRow(1);
    Click("btnGroupRightToLeft");
    EXPECT_EQ(left->model()->rowCount(), 1);
    EXPECT_EQ(left->model()->index(0, 0).data().toString(), "IT");
    // Moving rows leaves the wizard on the same step.
    EXPECT_EQ(window->Wizard().FStep(), 1);
    // Double-click on the left list moves the row back.
    left->selectRow(0);
    QRect cell = left->visualRect(left->model()->index(0, 0));
    // A single click comes first, as a user's two clicks would arrive before the double-click.
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(left->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(left->model()->rowCount(), 0);
    EXPECT_EQ(right->model()->rowCount(), 2);
    // A header click sorts ascending and marks the column.
    auto* header = right->horizontalHeader();
    // The click lands 20 px into section 0, half-way down the header, so it hits the first
    // column's title.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 20, header->height() / 2));
    // Ascending by name puts IT before Sales.
    EXPECT_EQ(right->model()->index(0, 0).data().toString(), "IT");
    EXPECT_FALSE(right->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
    EXPECT_EQ(window->Wizard().HeaderImage(LK_GROUP, true, 0), IMG_SORT_ASC);
    // Rows carry their sign's image.
    EXPECT_FALSE(right->model()->index(0, 0).data(Qt::DecorationRole).isNull());
}

// Every text the three languages put on the window fits its control, and
// every character has a glyph in the font that draws it.
TEST_F(WindowTest, CaptionsFitAndNoCharacterIsMissingInAnyLanguage) {
    // Every language gets a freshly built window; a new server is needed because Open moved the
    // last one away.
    for (const char* code : {"CHS", "CHT", "ENG"}) {
        SCOPED_TRACE(code);
        TearDown();
        serverOwned_ = std::make_unique<fake::FakeServer>();
        Open(code);
        QStringList texts;
        auto fits = [&](QWidget* w, const QString& text, int room) {
            texts << text;
            int width = w->fontMetrics().horizontalAdvance(text);
            EXPECT_LE(width, room) << w->objectName().toStdString() << ": " << text.toStdString();
        };
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            if (b->text().isEmpty()) {
                continue;  // the lists' corner buttons
            }
            // Radio buttons lose 22 px to the indicator and its gap; other buttons lose 8 px to
            // their margins.
            int room = qobject_cast<QRadioButton*>(b) != nullptr ? b->width() - 22 : b->width() - 8;
            fits(b, b->text(), room);
        }
        for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
            fits(g, g->title(), g->width() - 16);
        }
        for (QLabel* l : window->findChildren<QLabel*>()) {
            // Single-line text labels must fit their width; word-wrapped ones must fit their
            // height once wrapped inside their rectangle.
            if (l->pixmap().isNull() && !l->wordWrap()) {
                fits(l, l->text(), l->width());
            } else if (l->wordWrap()) {
                QRect need = l->fontMetrics().boundingRect(l->rect(), Qt::TextWordWrap, l->text());
                texts << l->text();
                EXPECT_LE(need.height(), l->height()) << l->objectName().toStdString();
            }
        }
        // The step titles and status texts the pages show later.
        QLabel* step = Child<QLabel>("lbStepName");
        for (const char* key : {"SelGroups", "SelUsers", "SyncTitle"}) {
            fits(step, QString::fromStdString(lang.Text(key)), step->width());
        }
        QLabel* status = Child<QLabel>("lbGroupSearchStatus");
        for (const char* key :
             {"LoadingGroupPrepare", "LoadingGroupComplete", "MovingDefaultGroup"}) {
            fits(status, QString::fromStdString(lang.Text(key)), status->width());
        }
        for (const char* key : {"Skip", "Finish"}) {
            auto* b = Child<QAbstractButton>("btnExitSkip");
            fits(b, QString::fromStdString(lang.Text(key)), b->width() - 8);
        }
        auto* lv = Child<QTableView>("lvUserIn");
        for (int c = 0; c < 3; ++c) {
            QString title = lv->model()->headerData(c, Qt::Horizontal).toString();
            // The first column also loses 18 px; a 70 px column, for example, leaves 70 - 4 - 18 =
            // 48 px for its title.
            fits(lv->horizontalHeader(), title, lv->columnWidth(c) - 4 - (c == 0 ? 18 : 0));
        }
        for (const QString& text : texts) {
            // Each text is laid out in the window font; font fallback may draw runs in other
            // fonts, and glyph index 0 in any run means a character that font cannot draw.
            QTextLayout layout(text, window->font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            for (const QGlyphRun& run : layout.glyphRuns()) {
                for (quint32 glyph : run.glyphIndexes()) {
                    EXPECT_NE(glyph, 0u)
                        << text.toStdString() << " in " << run.rawFont().familyName().toStdString();
                }
            }
        }
    }
}

}  // namespace
}  // namespace vl::sync::test_window

namespace vl::sync::test_window {
namespace {

TEST_F(WindowTest, TheSurfaceDragsTheWindowAndTheCloseImageEndsIt) {
    Open();
    QPoint start = window->pos();
    // The press at (300, 10) and the move to (330, 50) drag by (30, 40).
    QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(300, 10));
    QTest::mouseMove(window.get(), QPoint(330, 50));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(330, 50));
    EXPECT_EQ(window->pos(), start + QPoint(30, 40));
    EXPECT_EQ(Child("pnlExit")->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(Child("imgExit"), Qt::LeftButton);
    EXPECT_TRUE(ended);
}

TEST_F(WindowTest, TheColumnDialogListsTheFirstLineOrTheRowAfterIt) {
    Open();
    const std::string good = home_.Path() + "/users.csv";
    test::WriteFile(good, "Account,Name,Dept#1\nzhang,张三,Sales\n");
    // The file is read into the globals before the dialog that lists its columns is built.
    ASSERT_TRUE(PrepareImportFile(*gv, good));
    {
        TfrmFieldSelect dialog(*gv, lang, window.get());
        EXPECT_EQ(dialog.size(), QSize(304, 312));
        EXPECT_EQ(dialog.windowTitle(), "Columns of the import file");
        auto* name = dialog.findChild<QComboBox*>("cbxName");
        auto entries = [&] {
            QStringList l;
            for (int i = 0; i < name->count(); ++i) {
                l << name->itemText(i);
            }
            return l;
        };
        // The '#' in the third header shows as '.'.
        EXPECT_EQ(entries(), (QStringList{"Account", "Name", "Dept.1"}));
        // By default the first three columns are taken as name, full name and group.
        EXPECT_EQ(dialog.NameIndex(), 0);
        EXPECT_EQ(dialog.FullNameIndex(), 1);
        EXPECT_EQ(dialog.GroupIndex(), 2);
        // Choice 1 lists the first data row instead of the header and sets IgnoreFirstLine.
        dialog.rgSelectClick(1);
        EXPECT_EQ(entries(), (QStringList{"zhang", "张三", "Sales"}));
        EXPECT_TRUE(gv->IgnoreFirstLine);
        EXPECT_TRUE(dialog.findChild<QPushButton*>("btnOK")->isEnabled());
        EXPECT_EQ(dialog.findChild<QLabel*>("lbName")->text(), "Name:");
    }
    // A Windows-1252 file: the dialog names the encoding found; another choice reads anew.
    const std::string western = home_.Path() + "/western.csv";
    test::WriteFile(western,
                    "Konto,Name,Abteilung\nmm,M\xFC"
                    "ller,Vertrieb\n");
    ASSERT_TRUE(PrepareImportFile(*gv, western));
    {
        TfrmFieldSelect dialog(*gv, lang, window.get());
        auto* encoding = dialog.findChild<QComboBox*>("cbxEncoding");
        EXPECT_TRUE(encoding->isEnabled());
        EXPECT_EQ(encoding->currentText(), "Windows-1252");
        EXPECT_EQ(dialog.findChild<QLabel*>("lbEncoding")->text(), "Encoding:");
        dialog.rgSelectClick(1);
        auto* full = dialog.findChild<QComboBox*>("cbxFullName");
        EXPECT_EQ(full->itemText(1), "Müller");
        // Reading the same bytes again as GBK turns the second row's full name into different
        // text.
        encoding->setCurrentText("GBK");
        dialog.EncodingChosen(encoding->currentIndex());
        EXPECT_EQ(gv->FileEncoding, "GBK");
        EXPECT_EQ(full->itemText(1), "M黮ler");
    }
    // Two columns: nothing to choose, OK stays off, the reason goes to the pop-up.
    const std::string narrow = home_.Path() + "/narrow.csv";
    test::WriteFile(narrow, "a,b\nc,d\n");
    ASSERT_TRUE(PrepareImportFile(*gv, narrow));
    // Left outside a block, so this dialog lives until the test ends.
    TfrmFieldSelect dialog(*gv, lang, window.get());
    // Two columns cannot fill three choices, so the group list stays empty.
    EXPECT_EQ(dialog.findChild<QComboBox*>("cbxGroup")->count(), 0);
    EXPECT_FALSE(dialog.findChild<QPushButton*>("btnOK")->isEnabled());
    dialog.rgSelectClick(1);
    EXPECT_FALSE(dialog.findChild<QPushButton*>("btnOK")->isEnabled());
    // The reasons reach the pop-up as two lines.
    ASSERT_TRUE(WaitUntil([&] { return window->Popu().Lines().size() == 2; }));
}

}  // namespace
}  // namespace vl::sync::test_window
