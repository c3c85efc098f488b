#pragma once

#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "synctool/core/ClassDefine.h"
#include "synctool/core/Language.h"

namespace vl::sync {

// The pages of the wizard, by index.
enum TWizardPage : int {
    PG_START = 0,
    PG_GROUP = 1,
    PG_WORKGROUP = 2,
    PG_USER = 3,
    PG_COMPUTER = 4,
    PG_FINISH = 5,
};

// The four list pages' kinds; each has a left (NotIn) and a right (In) list.
enum TListKind : int { LK_GROUP = 0, LK_WORKGROUP = 1, LK_USER = 2, LK_COMPUTER = 3 };
inline constexpr int LIST_KINDS = 4;

// The five move buttons of a list page.
enum TMoveButton : int {
    MB_LEFT_TO_RIGHT = 0,
    MB_ALL_TO_RIGHT = 1,
    MB_RIGHT_TO_LEFT = 2,
    MB_ALL_TO_LEFT = 3,
    MB_RESET = 4,
};

enum TBoxKind : int { BOX_WARNING, BOX_INFORMATION, BOX_ERROR };

// Images of the window's image list.
enum TImageIndex : int {
    IMG_NONE = -1,
    IMG_GROUP_NEW = 0,
    IMG_GROUP_DB = 1,
    IMG_USER_NEW = 2,
    IMG_USER_DB = 3,
    IMG_WORKGROUP_NEW = 4,
    IMG_WORKGROUP_DB = 5,
    IMG_COMPUTER_NEW = 6,
    IMG_COMPUTER_DB = 7,
    IMG_SORT_ASC = 8,
    IMG_SORT_DESC = 9,
    IMG_APP = 10,
};

// What only a window can do; the controller asks for it.
class IWizardView {
  public:
    virtual ~IWizardView() = default;
    // A message box with AppTitle as its caption; it must not block the caller.
    virtual void ShowBox(TBoxKind kind, const std::string& text) = 0;
    // Appends a line to the error pop-up, shows its last line and shows it.
    virtual void AddPopupLine(const std::string& line) = 0;
    // Ends the program (after an open box is closed).
    virtual void EndProgram() = 0;
    // The import file's column dialog: true when the operator confirmed.
    virtual bool PrepareImportFile() { return false; }
};

// The choices of the start page as the window holds them.
struct TStartChoices {
    bool ByUser = true;         // rbUser, else rbComputer
    bool UniteByDomain = true;  // rbbyDomain, else rbbyDatabase
    int Source = 0;             // 0 rbFromDomain, 1 rbFromLocal, 2 rbFromFile
    std::string Controller;     // cbxDomainController's text
    std::string FilePath;       // edtFilePath
};

// The wizard window as a state machine without a display: the active page,
// the navigation and move buttons, the step title, the status texts, the
// lists' row counts and header images, and what each click and each worker
// event does to them. The window draws what this holds.
class TWizardController {
  public:
    using TFileExists = std::function<bool(const std::string&)>;

    TWizardController(TGlobalVar& gv, const TLanguage& lang, IWizardView& view);

    // Clicks.
    void Next();
    void Back();
    void ExitSkip();
    // The close image: stops and joins a running worker, then ends.
    void Close();
    // rows: the selected rows of the list the button works on.
    void Move(TListKind kind, TMoveButton button, const std::vector<int>& rows);
    void SortColumn(TListKind kind, bool right, int column);
    // rbFromDomain / rbFromLocal / rbFromFile clicked.
    void SourceClicked(int source);

    // A worker's event, on the window's thread.
    void HandleEvent(const TSyncEvent& event);

    // Reads the start page into the global state.
    void SetSearchMode();
    // Empties every container.
    void ClearAll();
    void ShowDomainGroupTab();
    void ShowFileGroupTab();
    void ShowUserFrameTab();

    TStartChoices& Start() { return start_; }
    // Whether the import file's path box and "..." button take input.
    bool FilePathEnabled() const { return filePathEnabled_; }
    void SetFilePathEnabled(bool value) { filePathEnabled_ = value; }
    // Replaces how the import file's existence is checked (tests).
    void SetFileExists(TFileExists fn) { fileExists_ = std::move(fn); }

    // What the window shows.
    int ActivePage() const { return page_; }
    bool FSkip() const { return skip_; }
    int FStep() const { return step_; }
    int FUpdateRightInfoStatus() const { return rightInfo_; }
    const std::string& StepNameKey() const { return stepNameKey_; }
    const std::string& ExitSkipKey() const { return exitSkipKey_; }
    const std::string& NextFinishKey() const { return nextFinishKey_; }
    std::string StepName() const { return lang_.Text(stepNameKey_); }
    std::string ExitSkipCaption() const { return lang_.Text(exitSkipKey_); }
    std::string NextFinishCaption() const { return lang_.Text(nextFinishKey_); }
    bool ExitSkipEnabled() const { return exitSkipEnabled_; }
    bool PreEnabled() const { return preEnabled_; }
    bool NextFinishEnabled() const { return nextFinishEnabled_; }
    bool MoveButtonsEnabled(TListKind kind) const { return moveEnabled_[kind]; }
    bool ListsEnabled(TListKind kind) const { return listsEnabled_[kind]; }
    const std::string& Status(TListKind kind) const { return status_[kind]; }
    const std::string& DBStatus() const { return dbStatus_; }
    bool DBStatusVisible() const { return dbStatusVisible_; }
    int ProgressPosition() const { return progress_; }
    int ProgressMax() const { return progressMax_; }
    bool Busy() const { return busy_; }
    int RowCount(TListKind kind, bool right) const { return rows_[kind][right ? 1 : 0]; }
    int ColumnCount(TListKind kind) const;
    // Header image of a column: IMG_SORT_ASC, IMG_SORT_DESC or IMG_NONE.
    int HeaderImage(TListKind kind, bool right, int column) const;
    // Changes whenever the rows of a list may have changed (moves, sorts,
    // searches): a window redraws the list's rows then.
    unsigned ListGeneration(TListKind kind) const { return generation_[kind]; }
    // Row image and cell texts of a row as the list draws it.
    int RowImage(TListKind kind, bool right, int row) const;
    std::string CellText(TListKind kind, bool right, int row, int column) const;
    // Events handled off the thread that made the controller (must stay 0).
    int ForeignThreadEvents() const { return foreignThreadEvents_; }

    const TLanguage& Language() const { return lang_; }
    TGlobalVar& Global() { return gv_; }

  private:
    std::string T(std::string_view key) const { return lang_.Text(key); }
    void SetNavigation(bool enabled);
    void SetRowCounts(TListKind kind);
    void SearchFinished(TListKind kind, const char* completeKey);
    void OnErrorMsg(const std::string& text);
    bool RunMove(TListKind kind, TMoveButton button, const std::vector<int>& rows);

    TGlobalVar& gv_;
    const TLanguage& lang_;
    IWizardView& view_;
    TStartChoices start_;
    TFileExists fileExists_;
    std::thread::id owner_;

    int page_ = PG_START;
    bool skip_ = false;
    int step_ = 1;
    int rightInfo_ = 0;
    std::string stepNameKey_ = "AuthTitle";
    std::string exitSkipKey_ = "Exit";
    std::string nextFinishKey_ = "Next";
    bool exitSkipEnabled_ = true;
    bool preEnabled_ = false;
    bool nextFinishEnabled_ = true;
    std::array<bool, LIST_KINDS> moveEnabled_{true, true, true, true};
    std::array<bool, LIST_KINDS> listsEnabled_{true, true, true, true};
    std::array<std::string, LIST_KINDS> status_;
    std::string dbStatus_;
    bool dbStatusVisible_ = false;
    int progress_ = 0;
    int progressMax_ = 0;
    bool busy_ = false;
    bool filePathEnabled_ = false;
    std::array<std::array<int, 2>, LIST_KINDS> rows_{};
    // [kind][side][column]
    std::array<std::array<std::array<int, 3>, 2>, LIST_KINDS> headers_{};
    std::array<unsigned, LIST_KINDS> generation_{};
    int foreignThreadEvents_ = 0;
};

// Moving entries between a kind's left (NotIn) and right (In) containers.
// One row: the right side never holds two entries of one name (A-Z without
// letter case); an entry of that name there goes to the end of the left side
// first.
void MoveGroupIn(int index, TGroupContainer& left, TGroupContainer& right);
void MoveWorkGroupIn(int index, TWorkGroupContainer& left, TWorkGroupContainer& right);
void MoveUserIn(int index, TUserContainer& left, TUserContainer& right);
void MoveComputerIn(int index, TComputerContainer& left, TComputerContainer& right);
void MoveGroupOut(int index, TGroupContainer& left, TGroupContainer& right);
void MoveWorkGroupOut(int index, TWorkGroupContainer& left, TWorkGroupContainer& right);
void MoveUserOut(int index, TUserContainer& left, TUserContainer& right);
void MoveComputerOut(int index, TComputerContainer& left, TComputerContainer& right);
// The split the last search left: FSelected on the right, each side sorted
// descending by name.
void ResetGroups(TGlobalVar& gv);
void ResetWorkGroups(TGlobalVar& gv);
void ResetUsers(TGlobalVar& gv);
void ResetComputers(TGlobalVar& gv);

// Many rows at once, with the result of moving them one by one from the last
// to the first, in linear time: each container is rewritten once. rows may
// come in any order; rows out of range are skipped.
template <class C>
void MoveRowsIn(const std::vector<int>& rows, C& left, C& right);
template <class C>
void MoveRowsOut(const std::vector<int>& rows, C& left, C& right);

}  // namespace vl::sync
