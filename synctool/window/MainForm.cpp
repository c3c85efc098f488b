/*
 * The wizard's main window: a frameless, fixed-size form built in code from a title bar, a client
 * panel with six stacked pages, and the navigation buttons. All shown state comes from
 * TWizardController. Each user action is passed to the controller and then followed by Refresh,
 * which copies captions, enabled flags, status texts, progress and list models from it. Sync
 * events from worker threads arrive through TWindowSink and are queued onto the window's thread,
 * then handed to the controller. An event that ends an operation refreshes at once; any other
 * event waits for one coalesced refresh at most 33 ms later. Shutdown goes through EndProgram,
 * which waits until every open message box is closed.
 */
#include "synctool/window/MainForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QThread>

#include "common/EventLogs.h"
#include "synctool/sources/ImportFile.h"
#include "synctool/window/FieldSelectForm.h"
#include "synctool/window/Pictures.h"

namespace vl::sync {

void TWindowSink::Post(TSyncEvent event) {
    // window_ is read atomically because Post runs on worker threads; when it is null, the event
    // is dropped.
    TfrmMain* window = window_.load();
    if (window == nullptr) {
        return;
    }
    // The window is the context: the call runs on its thread, and not at all
    // once it is gone.
    QMetaObject::invokeMethod(
        window, [window, e = std::move(event)] { window->OnSyncEvent(e); }, Qt::QueuedConnection);
}

namespace {

// Indexed by TListKind; the names build language keys such as "lvUserIn.Column1".
const char* const kKindNames[LIST_KINDS] = {"Group", "WorkGroup", "User", "Computer"};
// The order must match TMoveButton, because BuildListPage casts the loop index to it.
const char* const kButtonNames[5] = {"LeftToRight", "AllToRight", "RightToLeft", "AllToleft",
                                     "Reset"};
// Only the first ColumnCount(kind) widths of each row are applied.
const int kColumnWidths[LIST_KINDS][3] = {{190, 0, 0}, {190, 0, 0}, {70, 65, 65}, {90, 90, 0}};

// These events end a search, an update or an operation, so the window refreshes at once and does
// not wait for the timer.
bool Finishes(int id) {
    switch (id) {
        case MSG_ERROR:
        case MSG_GROUP_SEARCH_FINISH:
        case MSG_WORKGROUP_SEARCH_FINISH:
        case MSG_USER_SEARCH_FINISH:
        case MSG_COMPUTER_SEARCH_FINISH:
        case MSG_UPDATE_FINISH:
            return true;
        default:
            return false;
    }
}

}  // namespace

TfrmMain::TfrmMain(TGlobalVar& gv, const TLanguage& lang, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      gv_(gv),
      lang_(lang),
      wizard_(gv, lang, *this) {
    setObjectName("frmMain");
    setFixedSize(594, 456);
    setWindowIcon(QIcon(ImageListPicture(IMG_APP)));
    // quit is queued so the application leaves its loop only after the current handler returns;
    // end_ runs either from EndProgram or when the last box closes.
    end_ = [this] {
        popu_.hide();
        hide();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };

    BuildTitleBar();
    QWidget* pnlClient = BuildClientPanel();
    BuildPages(pnlClient);
    BuildButtons(pnlClient);

    // One shot of 33 ms merges a burst of progress events into one Refresh, and Refresh stops the
    // timer whenever it runs.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(33);
    connect(&refreshTimer_, &QTimer::timeout, this, &TfrmMain::Refresh);
    // The first Refresh sets the page, captions and enabled state before any language text is
    // applied.
    Refresh();
}

// The title bar: the title strip, the program's icon, the title and the
// close button.
void TfrmMain::BuildTitleBar() {
    auto* imgTitle = new QLabel(this);
    imgTitle->setObjectName("imgTitle");
    imgTitle->setGeometry(0, 0, 594, 23);
    imgTitle->setPixmap(TitleStripPicture(imgTitle->size()));
    imgTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* imgApp = new QLabel(this);
    imgApp->setObjectName("imgApp");
    imgApp->setGeometry(5, 4, 16, 16);
    imgApp->setPixmap(ImageListPicture(IMG_APP));
    imgApp->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbTitle_ = Label(this, "lbTitle", QRect(25, 5, 540, 14));
    lbTitle_->setStyleSheet("color: white; background: transparent;");
    lbTitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* pnlExit = new QWidget(this);
    pnlExit->setObjectName("pnlExit");
    pnlExit->setGeometry(572, 5, 17, 13);
    pnlExit->setCursor(Qt::PointingHandCursor);
    auto* imgExit = new TClickImage(pnlExit);
    imgExit->setObjectName("imgExit");
    imgExit->setGeometry(0, 0, 17, 13);
    imgExit->setPixmap(CloseButtonPicture());
    imgExit->setCursor(Qt::PointingHandCursor);
    // The close image goes through the controller, as closeEvent does.
    connect(imgExit, &TClickImage::clicked, this, [this] { wizard_.Close(); });
}

// The panel below the title bar, with its banner and the step's name.
QWidget* TfrmMain::BuildClientPanel() {
    auto* pnlClient = new QWidget(this);
    pnlClient->setObjectName("pnlClient");
    pnlClient->setGeometry(0, 23, 594, 433);
    pnlClient->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* imgClient = new QLabel(pnlClient);
    imgClient->setObjectName("imgClient");
    imgClient->setGeometry(0, 0, 594, 433);
    imgClient->setPixmap(ClientPicture(imgClient->size()));
    imgClient->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* image1 = new QLabel(pnlClient);
    image1->setObjectName("Image1");
    image1->setGeometry(3, 0, 590, 70);
    image1->setPixmap(BannerPicture(image1->size()));
    image1->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbAppName_ = Label(pnlClient, "lbAppName", QRect(69, 48, 500, 20));
    QFont big = lbAppName_->font();
    big.setPixelSize(14);
    big.setBold(true);
    lbAppName_->setFont(big);
    lbAppName_->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbStepName_ = Label(pnlClient, "lbStepName", QRect(27, 90, 540, 16));
    QFont bold = lbStepName_->font();
    bold.setBold(true);
    lbStepName_->setFont(bold);
    return pnlClient;
}

// One page of the wizard's steps each.
void TfrmMain::BuildPages(QWidget* pnlClient) {
    auto* pnlPage = new QWidget(pnlClient);
    pnlPage->setObjectName("pnlPage");
    pnlPage->setGeometry(20, 112, 555, 263);
    pcStep_ = new QStackedWidget(pnlPage);
    pcStep_->setObjectName("pcStep");
    pcStep_->setGeometry(0, 0, 555, 263);
    const char* pageNames[] = {"tbStart", "tbGroup",    "tbWorkGroup",
                               "tbUser",  "tbComputer", "tbFinish"};
    for (const char* name : pageNames) {
        auto* page = new QWidget;
        page->setObjectName(name);
        pcStep_->addWidget(page);
    }
    // The PG_* values must follow the order of pageNames, since pages are found by stack index.
    BuildStartPage(pcStep_->widget(PG_START));
    BuildListPage(pcStep_->widget(PG_GROUP), LK_GROUP, "Group");
    BuildListPage(pcStep_->widget(PG_WORKGROUP), LK_WORKGROUP, "WorkGroup");
    BuildListPage(pcStep_->widget(PG_USER), LK_USER, "User");
    BuildListPage(pcStep_->widget(PG_COMPUTER), LK_COMPUTER, "Computer");
    BuildFinishPage(pcStep_->widget(PG_FINISH));
}

// Exit or skip, back, next or finish.
void TfrmMain::BuildButtons(QWidget* pnlClient) {
    btnExitSkip_ = Button(pnlClient, "btnExitSkip", QRect(256, 395, 99, 25));
    btnPre_ = Button(pnlClient, "btnPre", QRect(361, 395, 99, 25));
    btnNextFinish_ = Button(pnlClient, "btnNextFinish", QRect(466, 395, 99, 25));
    connect(btnExitSkip_, &QPushButton::clicked, this, [this] {
        wizard_.ExitSkip();
        Refresh();
    });
    connect(btnPre_, &QPushButton::clicked, this, [this] {
        wizard_.Back();
        Refresh();
    });
    connect(btnNextFinish_, &QPushButton::clicked, this, [this] {
        // The start page is read before Next, so the controller acts on the choices as shown.
        ReadStartPage();
        wizard_.Next();
        Refresh();
    });
}

TfrmMain::~TfrmMain() {
    // No worker may post to a window that is gone.
    gv_.ClearSearchThread();
}

QLabel* TfrmMain::Label(QWidget* parent, const char* name, QRect geometry) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);  // names from outside show as typed
    l->setGeometry(geometry);
    return l;
}

QPushButton* TfrmMain::Button(QWidget* parent, const char* name, QRect geometry) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    return b;
}

void TfrmMain::BuildStartPage(QWidget* page) {
    auto* desc = Label(page, "lbStartDesc", QRect(8, 4, 538, 62));
    desc->setWordWrap(true);
    desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* rgAuthBy = new QGroupBox(page);
    rgAuthBy->setObjectName("rgAuthBy");
    rgAuthBy->setGeometry(8, 72, 262, 72);
    rbUser_ = new QRadioButton(rgAuthBy);
    rbUser_->setObjectName("rbUser");
    rbUser_->setGeometry(12, 20, 240, 20);
    rbUser_->setChecked(true);
    rbComputer_ = new QRadioButton(rgAuthBy);
    rbComputer_->setObjectName("rbComputer");
    rbComputer_->setGeometry(12, 44, 240, 20);
    rbComputer_->hide();

    auto* rgUniteBy = new QGroupBox(page);
    rgUniteBy->setObjectName("rgUniteBy");
    rgUniteBy->setGeometry(284, 72, 262, 72);
    rbbyDomain_ = new QRadioButton(rgUniteBy);
    rbbyDomain_->setObjectName("rbbyDomain");
    rbbyDomain_->setGeometry(12, 20, 240, 20);
    rbbyDomain_->setChecked(true);
    rbbyDatabase_ = new QRadioButton(rgUniteBy);
    rbbyDatabase_->setObjectName("rbbyDatabase");
    rbbyDatabase_->setGeometry(12, 44, 240, 20);

    lbDomainController_ = Label(page, "lbDomainController", QRect(8, 158, 262, 16));
    cbxDomainController_ = new QComboBox(page);
    cbxDomainController_->setObjectName("cbxDomainController");
    cbxDomainController_->setGeometry(8, 176, 262, 21);
    cbxDomainController_->setEditable(true);

    // The source group is made but never shown: the tool syncs the current
    // domain. What it holds still works.
    gbUserFrom_ = new QGroupBox(page);
    gbUserFrom_->setObjectName("gbUserFrom");
    gbUserFrom_->setGeometry(284, 150, 262, 110);
    gbUserFrom_->hide();
    // Ids 0 to 2 are the same source numbers ReadStartPage stores.
    auto* sources = new QButtonGroup(gbUserFrom_);
    rbFromDomain_ = new QRadioButton(gbUserFrom_);
    rbFromDomain_->setObjectName("rbFromDomain");
    rbFromDomain_->setGeometry(8, 16, 120, 18);
    rbFromDomain_->setChecked(true);
    rbFromLocal_ = new QRadioButton(gbUserFrom_);
    rbFromLocal_->setObjectName("rbFromLocal");
    rbFromLocal_->setGeometry(130, 16, 120, 18);
    rbFromFile_ = new QRadioButton(gbUserFrom_);
    rbFromFile_->setObjectName("rbFromFile");
    rbFromFile_->setGeometry(8, 36, 120, 18);
    sources->addButton(rbFromDomain_, 0);
    sources->addButton(rbFromLocal_, 1);
    sources->addButton(rbFromFile_, 2);
    edtFilePath_ = new QLineEdit(gbUserFrom_);
    edtFilePath_->setObjectName("edtFilePath");
    edtFilePath_->setGeometry(8, 56, 216, 21);
    btnOpenFile_ = new QPushButton("...", gbUserFrom_);
    btnOpenFile_->setObjectName("btnOpenFile");
    btnOpenFile_->setGeometry(228, 56, 26, 21);
    auto* fileDesc = Label(gbUserFrom_, "lbSelFileDesc", QRect(8, 80, 246, 28));
    fileDesc->setWordWrap(true);
    // Refresh follows so the file-path controls take the enabled state the controller now gives.
    connect(sources, &QButtonGroup::idClicked, this, [this](int id) {
        wizard_.SourceClicked(id);
        Refresh();
    });
    connect(btnOpenFile_, &QPushButton::clicked, this, [this] {
        QString file = QFileDialog::getOpenFileName(
            this, QString::fromStdString(texts_["odOpenFile.Title"]), QString(),
            QString::fromStdString(texts_["odOpenFile.Filter"]));
        if (!file.isEmpty()) {
            edtFilePath_->setText(file);
        }
    });
}

void TfrmMain::BuildListPage(QWidget* page, TListKind kind, const char* name) {
    std::string n = name;
    Label(page, ("lb" + n + "NotIn").c_str(), QRect(0, 1, 225, 14));
    Label(page, ("lb" + n + "In").c_str(), QRect(319, 1, 225, 14));
    // Side 0 is the left "NotIn" list and side 1 the right "In" list, and that is also their index
    // in lists_ and models_.
    for (int side = 0; side < 2; ++side) {
        bool right = side == 1;
        auto* list = new QTableView(page);
        list->setObjectName(QString::fromStdString("lv" + n + (right ? "In" : "NotIn")));
        list->setGeometry(right ? 319 : 0, 16, 225, 218);
        // The model is parented to its view, so it is deleted with it.
        auto* model = new TListModel(wizard_, kind, right, list);
        list->setModel(model);
        list->setShowGrid(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setWordWrap(false);
        list->setIconSize(QSize(16, 16));
        list->verticalHeader()->hide();
        list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        list->verticalHeader()->setDefaultSectionSize(18);
        list->horizontalHeader()->setSectionsClickable(true);
        list->horizontalHeader()->setHighlightSections(false);
        list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        for (int c = 0; c < wizard_.ColumnCount(kind); ++c) {
            list->setColumnWidth(c, kColumnWidths[kind][c]);
        }
        connect(list->horizontalHeader(), &QHeaderView::sectionClicked, this,
                [this, kind, right](int column) {
                    // Sorting happens in the controller; Refresh then picks up the reordered rows.
                    wizard_.SortColumn(kind, right, column);
                    Refresh();
                });
        connect(list, &QTableView::doubleClicked, this, [this, kind, right] {
            // A double-click moves the selection away from its side by clicking the move button,
            // and a disabled button ignores click().
            moveButtons_[kind][right ? MB_RIGHT_TO_LEFT : MB_LEFT_TO_RIGHT]->click();
        });
        lists_[kind][side] = list;
        models_[kind][side] = model;
    }
    for (int b = 0; b < 5; ++b) {
        auto* button =
            Button(page, ("btn" + n + kButtonNames[b]).c_str(), QRect(231, 32 + 40 * b, 82, 25));
        connect(button, &QPushButton::clicked, this,
                [this, kind, b] { Move(kind, static_cast<TMoveButton>(b)); });
        moveButtons_[kind][b] = button;
    }
    status_[kind] = Label(page, ("lb" + n + "SearchStatus").c_str(), QRect(0, 236, 544, 16));
}

void TfrmMain::BuildFinishPage(QWidget* page) {
    auto* desc = Label(page, "lbSyncDesc", QRect(8, 4, 538, 167));
    desc->setWordWrap(true);
    desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbDBStatus_ = Label(page, "lbDBStatus", QRect(8, 184, 538, 16));
    pbDBStatus_ = new QProgressBar(page);
    pbDBStatus_->setObjectName("pbDBStatus");
    pbDBStatus_->setGeometry(8, 204, 497, 18);
    pbDBStatus_->setTextVisible(false);
}

void TfrmMain::ApplyLanguage() {
    texts_ = vl::sync::ApplyLanguage(lang_);
    // Each key is matched to a child widget by object name; keys with no widget, or with a widget
    // that is not a label, button or group box, change nothing.
    for (const auto& [control, text] : texts_) {
        QString value = QString::fromStdString(text);
        QWidget* w = findChild<QWidget*>(QString::fromStdString(control));
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setText(value);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            button->setText(value);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            group->setTitle(value);
        }
    }
    setWindowTitle(QString::fromStdString(texts_["Application.Title"]));
    for (int k = 0; k < LIST_KINDS; ++k) {
        for (int side = 0; side < 2; ++side) {
            QStringList titles;
            for (int c = 0; c < wizard_.ColumnCount(TListKind(k)); ++c) {
                // For the user kind, right side, column 1 the key is "lvUserIn.Column1".
                std::string key = std::string("lv") + kKindNames[k] + (side == 1 ? "In" : "NotIn") +
                                  ".Column" + std::to_string(c);
                titles << QString::fromStdString(texts_[key]);
            }
            models_[k][side]->SetColumnTitles(titles);
        }
    }
    popu_.SetTitle(QString::fromStdString(texts_["lbPopuTitle"]));
    Refresh();
}

void TfrmMain::ApplyInit(const TInitWizardResult& init) {
    if (init.DisableDomainSource) {
        rbFromDomain_->setEnabled(false);
        rbFromLocal_->setChecked(false);
    }
    // The file path is enabled only when it is not disabled and the file source is the one
    // checked.
    wizard_.SetFilePathEnabled(!init.DisableFilePath && rbFromFile_->isChecked());
    cbxDomainController_->clear();
    for (const std::string& name : init.Controllers) {
        cbxDomainController_->addItem(QString::fromStdString(name));
    }
    // An empty controller list leaves the editable combo blank for typing.
    if (!init.Controllers.empty()) {
        cbxDomainController_->setCurrentIndex(0);
    }
    lbDomainController_->setVisible(init.ShowControllers);
    cbxDomainController_->setVisible(init.ShowControllers);
    Refresh();
}

void TfrmMain::Centre() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a 1024x768 desk is assumed, giving a top-left corner of (215, 156)
    // for this 594x456 window.
    QRect desk = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    move(desk.x() + (desk.width() - width()) / 2, desk.y() + (desk.height() - height()) / 2);
}

void TfrmMain::ReadStartPage() {
    TStartChoices& s = wizard_.Start();
    s.ByUser = rbUser_->isChecked();
    s.UniteByDomain = rbbyDomain_->isChecked();
    // File wins over local, and local over domain; 2, 1 and 0 match the button ids.
    s.Source = rbFromFile_->isChecked() ? 2 : rbFromLocal_->isChecked() ? 1 : 0;
    s.Controller = cbxDomainController_->currentText().toStdString();
    s.FilePath = edtFilePath_->text().toStdString();
}

void TfrmMain::Refresh() {
    refreshTimer_.stop();
    ++refreshes_;
    pcStep_->setCurrentIndex(wizard_.ActivePage());
    lbStepName_->setText(QString::fromStdString(wizard_.StepName()));
    btnExitSkip_->setText(QString::fromStdString(wizard_.ExitSkipCaption()));
    btnNextFinish_->setText(QString::fromStdString(wizard_.NextFinishCaption()));
    btnExitSkip_->setEnabled(wizard_.ExitSkipEnabled());
    btnPre_->setEnabled(wizard_.PreEnabled());
    btnNextFinish_->setEnabled(wizard_.NextFinishEnabled());
    for (int k = 0; k < LIST_KINDS; ++k) {
        auto kind = TListKind(k);
        status_[k]->setText(QString::fromStdString(wizard_.Status(kind)));
        for (QPushButton* b : moveButtons_[k]) {
            b->setEnabled(wizard_.MoveButtonsEnabled(kind));
        }
        for (int side = 0; side < 2; ++side) {
            lists_[k][side]->setEnabled(wizard_.ListsEnabled(kind));
            models_[k][side]->Refresh();
        }
    }
    lbDBStatus_->setText(QString::fromStdString(wizard_.DBStatus()));
    lbDBStatus_->setVisible(wizard_.DBStatusVisible());
    pbDBStatus_->setVisible(wizard_.DBStatusVisible());
    // A maximum of at least 1 keeps the bar from its busy mode at 0 and 0, and the value is
    // clamped into the range.
    pbDBStatus_->setMaximum(std::max(wizard_.ProgressMax(), 1));
    pbDBStatus_->setValue(std::min(wizard_.ProgressPosition(), pbDBStatus_->maximum()));
    edtFilePath_->setEnabled(wizard_.FilePathEnabled());
    btnOpenFile_->setEnabled(wizard_.FilePathEnabled());
    if (wizard_.Busy()) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
}

void TfrmMain::ScheduleRefresh() {
    // A running timer is not restarted, so a steady stream of events still refreshes every 33 ms
    // and is not put off forever.
    if (!refreshTimer_.isActive()) {
        refreshTimer_.start();
    }
}

void TfrmMain::OnSyncEvent(const TSyncEvent& event) {
    if (QThread::currentThread() != thread()) {
        // A call off the window's thread would touch widgets from a worker, so it stops the
        // program.
        qFatal("a sync event reached the window off its thread");
    }
    wizard_.HandleEvent(event);
    if (Finishes(event.Id)) {
        Refresh();
    } else {
        ScheduleRefresh();
    }
}

void TfrmMain::Move(TListKind kind, TMoveButton button) {
    std::vector<int> rows;
    // Only the two single moves take the selection; the all and reset buttons pass no rows.
    if (button == MB_LEFT_TO_RIGHT || button == MB_RIGHT_TO_LEFT) {
        QTableView* list = lists_[kind][button == MB_RIGHT_TO_LEFT ? 1 : 0];
        // Model rows are the controller's own indexes, since the model holds no rows of its own.
        for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
            rows.push_back(index.row());
        }
    }
    wizard_.Move(kind, button, rows);
    Refresh();
}

void TfrmMain::ShowBox(TBoxKind kind, const std::string& text) {
    // boxes_ records the kind and text of every box shown.
    boxes_.push_back({kind, text});
    QMessageBox::Icon icon = kind == BOX_WARNING       ? QMessageBox::Warning
                             : kind == BOX_INFORMATION ? QMessageBox::Information
                                                       : QMessageBox::Critical;
    auto* box = new QMessageBox(icon, QString::fromStdString(lang_.Text("AppTitle")),
                                QString::fromStdString(text), QMessageBox::Ok, this);
    box->setObjectName("messageBox");
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    ++openBoxes_;
    // Once EndProgram has been called, the last box to close ends the program.
    connect(box, &QMessageBox::finished, this, [this] {
        if (--openBoxes_ == 0 && ending_) {
            end_();
        }
    });
    // Not exec(): no nested loop runs inside a click or an event.
    box->open();
}

void TfrmMain::AddPopupLine(const std::string& line) {
    popu_.AddLine(QString::fromStdString(line));
}

void TfrmMain::EndProgram() {
    // Repeated calls do nothing.
    if (ending_) {
        return;
    }
    ending_ = true;
    // With boxes open, ending waits for the last box's finished signal.
    if (openBoxes_ == 0) {
        end_();
    }
}

// Prepares the file, then asks for its columns in a modal dialog; on OK the three indexes go into
// gv_. Cancel returns false, and an exception from either step is logged with its reason while the
// operator is shown the generic WrongFile text.
bool TfrmMain::PrepareImportFile() {
    try {
        vl::sync::PrepareImportFile(gv_, edtFilePath_->text().toStdString());
        TfrmFieldSelect dialog(gv_, lang_, this);
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        gv_.FieldUserNameIndex = dialog.NameIndex();
        gv_.FieldFullNameIndex = dialog.FullNameIndex();
        gv_.FieldGroupIndex = dialog.GroupIndex();
        return true;
    } catch (const std::exception& e) {
        WriteErrorLog(EV_IMPORT_FILE, e.what());
        gv_.Post(MSG_ERROR, lang_.Text("WrongFile"));
        return false;
    }
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    // Before EndProgram, closing asks the controller as the close image does; afterwards it only
    // closes. Either way the event is accepted.
    if (!ending_) {
        wizard_.Close();
    }
    e->accept();
}

}  // namespace vl::sync
