#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>

#include "synctool/core/WizardController.h"
#include "synctool/window/ListModel.h"
#include "synctool/window/PopuForm.h"
#include "synctool/window/Widgets.h"

namespace vl::sync {

class TfrmMain;

// The workers' events on their way to the window: each is queued, with its
// own text, to the window's thread. Events posted before a window is set
// are dropped.
class TWindowSink : public IEventSink {
  public:
    void SetWindow(TfrmMain* window) { window_ = window; }
    void Post(TSyncEvent event) override;

  private:
    std::atomic<TfrmMain*> window_{nullptr};
};

// The wizard window: a thin view of TWizardController. It reads the state
// after each click and event and draws it; labels and progress repaint at
// most about 30 times a second under a stream of events.
class TfrmMain : public QWidget, public IWizardView {
    Q_OBJECT
  public:
    TfrmMain(TGlobalVar& gv, const TLanguage& lang, QWidget* parent = nullptr);
    ~TfrmMain() override;

    TWizardController& Wizard() { return wizard_; }
    TfrmPopu& Popu() { return popu_; }
    // Puts the language file's texts on the window and the pop-up.
    void ApplyLanguage();
    // What the start-up checks found: the controllers and the disabled boxes.
    void ApplyInit(const TInitWizardResult& init);
    // Centres the window on the primary screen's desktop.
    void Centre();
    // Draws the controller's state now.
    void Refresh();
    // How the program ends (tests replace it).
    void SetEndAction(std::function<void()> end) { end_ = std::move(end); }
    // Refreshes drawn so far (tests).
    int Refreshes() const { return refreshes_; }
    // The boxes shown, in order (tests).
    const std::vector<std::pair<TBoxKind, std::string>>& Boxes() const { return boxes_; }

    QTableView* List(TListKind kind, bool right) const { return lists_[kind][right ? 1 : 0]; }
    QPushButton* MoveButton(TListKind kind, TMoveButton button) const {
        return moveButtons_[kind][button];
    }

    // IWizardView
    void ShowBox(TBoxKind kind, const std::string& text) override;
    void AddPopupLine(const std::string& line) override;
    void EndProgram() override;
    bool PrepareImportFile() override;

  public slots:
    // One worker event, on the window's thread.
    void OnSyncEvent(const vl::sync::TSyncEvent& event);

  protected:
    void mousePressEvent(QMouseEvent* e) override { drag_.Press(this, e); }
    void mouseMoveEvent(QMouseEvent* e) override { drag_.Move(this, e); }
    void mouseReleaseEvent(QMouseEvent*) override { drag_.Release(); }
    void closeEvent(QCloseEvent* e) override;

  private:
    QLabel* Label(QWidget* parent, const char* name, QRect geometry);
    QPushButton* Button(QWidget* parent, const char* name, QRect geometry);
    // The parts of the window, made in this order by the constructor.
    void BuildTitleBar();
    QWidget* BuildClientPanel();
    void BuildPages(QWidget* pnlClient);
    void BuildButtons(QWidget* pnlClient);
    void BuildStartPage(QWidget* page);
    void BuildListPage(QWidget* page, TListKind kind, const char* name);
    void BuildFinishPage(QWidget* page);
    void ReadStartPage();
    void ScheduleRefresh();
    void Move(TListKind kind, TMoveButton button);

    TGlobalVar& gv_;
    const TLanguage& lang_;
    TWizardController wizard_;
    TfrmPopu popu_;
    TWindowDrag drag_;
    QTimer refreshTimer_;
    std::function<void()> end_;
    bool ending_ = false;
    int refreshes_ = 0;
    int openBoxes_ = 0;
    std::vector<std::pair<TBoxKind, std::string>> boxes_;
    std::map<std::string, std::string> texts_;

    QLabel* lbTitle_;
    QLabel* lbAppName_;
    QLabel* lbStepName_;
    QStackedWidget* pcStep_;
    QPushButton* btnExitSkip_;
    QPushButton* btnPre_;
    QPushButton* btnNextFinish_;
    QRadioButton* rbUser_;
    QRadioButton* rbComputer_;
    QRadioButton* rbbyDomain_;
    QRadioButton* rbbyDatabase_;
    QRadioButton* rbFromDomain_;
    QRadioButton* rbFromLocal_;
    QRadioButton* rbFromFile_;
    QLabel* lbDomainController_;
    QComboBox* cbxDomainController_;
    QGroupBox* gbUserFrom_;
    QLineEdit* edtFilePath_;
    QPushButton* btnOpenFile_;
    QLabel* lbDBStatus_;
    QProgressBar* pbDBStatus_;
    QTableView* lists_[LIST_KINDS][2] = {};
    TListModel* models_[LIST_KINDS][2] = {};
    QLabel* status_[LIST_KINDS] = {};
    QPushButton* moveButtons_[LIST_KINDS][5] = {};
};

}  // namespace vl::sync

Q_DECLARE_METATYPE(vl::sync::TSyncEvent)
