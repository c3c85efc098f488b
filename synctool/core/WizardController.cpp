/*
 * Drives the sync wizard for a view that calls Next, Back, ExitSkip, Move and SortColumn, reads
 * back row counts, status text, header images and cell text, and passes worker messages to
 * HandleEvent. Each list kind has a NotIn (left) and In (right) container in gv_. Moving in keeps
 * one right item per folded name by sending a same-named right item back left. While a worker
 * runs, navigation and moves are disabled until its finish message or MSG_ERROR. generation_ rises
 * whenever a list's content or order may have changed.
 */
#include "synctool/core/WizardController.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "common/Clock.h"
#include "common/GroupNames.h"

namespace vl::sync {

namespace {

const std::string& NameOf(const TGroup& g) {
    return g.GroupName();
}
const std::string& NameOf(const TWorkGroup& g) {
    return g.WorkGroupName();
}
const std::string& NameOf(const TUser& u) {
    return u.UserName();
}
const std::string& NameOf(const TComputer& c) {
    return c.ComputerName();
}

// Distinct rows in range, from the last to the first: the order the buttons
// visit them in, so that a row taken out never shifts one still to come.
std::vector<int> RowsFromLast(std::vector<int> rows, int count) {
    // Example: rows {2, 5, 2, -1} with count 4 give {2}; with count 6 they give {5, 2}.
    std::erase_if(rows, [count](int r) { return r < 0 || r >= count; });
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

template <class C>
void Rewrite(C& container, const std::vector<typename C::Item>& items,
             const std::vector<bool>& alive) {
    // Refills the container in the items' order, keeping only those whose alive flag is set; alive
    // must be at least as long as items.
    container.Clear();
    for (size_t i = 0; i < items.size(); ++i) {
        if (alive[i]) {
            container.Add(items[i]);
        }
    }
}

template <class C>
void MoveItemIn(int index, C& left, C& right) {
    // Any right item GetIndex finds under the chosen item's name goes back left before the chosen
    // item moves right.
    auto item = left.GetItem(index);
    int j = right.GetIndex(NameOf(*item));
    if (j >= 0) {
        right.MoveObject(j, left);
    }
    left.MoveObject(index, right);
}

template <class C>
void MoveItemOut(int index, C& left, C& right) {
    right.MoveObject(index, left);
}

template <class C>
void ResetKind(C& all, C& in, C& notIn, std::string_view key) {
    // Rebuilds both sides from the All container by each item's Selected flag, dropping any moves
    // made since; both sides are then sorted descending by key.
    in.Clear();
    notIn.Clear();
    auto items = all.Items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        ((*it)->Selected() ? in : notIn).Add(*it);
    }
    in.SortDESCByName(key);
    notIn.SortDESCByName(key);
}

}  // namespace

template <class C>
void MoveRowsIn(const std::vector<int>& rows, C& left, C& right) {
    // Does for many rows what MoveItemIn does for one, on copies of both lists. Moved items are
    // appended and their old places flagged dead, and the containers are rewritten once at the
    // end. Rows run from the last, and appends land beyond every original row, so the indices into
    // l stay valid.
    auto l = left.Items();
    auto r = right.Items();
    std::vector<int> order = RowsFromLast(rows, static_cast<int>(l.size()));
    if (order.empty()) {
        return;
    }
    std::vector<bool> lAlive(l.size(), true), rAlive(r.size(), true);
    // Right-side positions by folded name, in increasing order; the first
    // living one is what a lookup from the front would find.
    struct Slots {
        // Positions only ever die and never revive, so head moves forward for good and the dead
        // ones are skipped once.
        std::vector<size_t> at;
        size_t head = 0;
    };
    std::unordered_map<std::string, Slots> byName;
    byName.reserve(r.size() + order.size());
    for (size_t i = 0; i < r.size(); ++i) {
        byName[FoldName(NameOf(*r[i]))].at.push_back(i);
    }
    for (int row : order) {
        auto item = l[static_cast<size_t>(row)];
        Slots& slots = byName[FoldName(NameOf(*item))];
        while (slots.head < slots.at.size() && !rAlive[slots.at[slots.head]]) {
            ++slots.head;
        }
        if (slots.head < slots.at.size()) {
            size_t j = slots.at[slots.head];
            rAlive[j] = false;
            // The displaced right item is appended to the left copy, and lAlive grows with it so
            // the flags stay aligned with l.
            l.push_back(r[j]);
            lAlive.push_back(true);
        }
        lAlive[static_cast<size_t>(row)] = false;
        r.push_back(item);
        rAlive.push_back(true);
        // The item just moved is filed under its name, so a later row of the same name pushes it
        // back left. Example: left rows 3 and 1 both 'ann', right empty: row 3 goes right, then
        // row 1 goes right and sends row 3's item to the end of the left.
        slots.at.push_back(r.size() - 1);
    }
    Rewrite(left, l, lAlive);
    Rewrite(right, r, rAlive);
}

template <class C>
void MoveRowsOut(const std::vector<int>& rows, C& left, C& right) {
    auto l = left.Items();
    auto r = right.Items();
    // Moving out needs no name check: the taken rows are appended to the left in order from the
    // last and dropped from the right.
    std::vector<int> order = RowsFromLast(rows, static_cast<int>(r.size()));
    if (order.empty()) {
        return;
    }
    std::vector<bool> rAlive(r.size(), true);
    for (int row : order) {
        rAlive[static_cast<size_t>(row)] = false;
        l.push_back(r[static_cast<size_t>(row)]);
    }
    Rewrite(left, l, std::vector<bool>(l.size(), true));
    Rewrite(right, r, rAlive);
}

// Explicit instantiations for the four container kinds, since the templates are defined only in
// this file.
#define VL_MOVE_ROWS(C)                                           \
    template void MoveRowsIn<C>(const std::vector<int>&, C&, C&); \
    template void MoveRowsOut<C>(const std::vector<int>&, C&, C&);
VL_MOVE_ROWS(TGroupContainer)
VL_MOVE_ROWS(TWorkGroupContainer)
VL_MOVE_ROWS(TUserContainer)
VL_MOVE_ROWS(TComputerContainer)
#undef VL_MOVE_ROWS

void MoveGroupIn(int index, TGroupContainer& left, TGroupContainer& right) {
    MoveItemIn(index, left, right);
}
void MoveWorkGroupIn(int index, TWorkGroupContainer& left, TWorkGroupContainer& right) {
    MoveItemIn(index, left, right);
}
void MoveUserIn(int index, TUserContainer& left, TUserContainer& right) {
    MoveItemIn(index, left, right);
}
void MoveComputerIn(int index, TComputerContainer& left, TComputerContainer& right) {
    MoveItemIn(index, left, right);
}
void MoveGroupOut(int index, TGroupContainer& left, TGroupContainer& right) {
    MoveItemOut(index, left, right);
}
void MoveWorkGroupOut(int index, TWorkGroupContainer& left, TWorkGroupContainer& right) {
    MoveItemOut(index, left, right);
}
void MoveUserOut(int index, TUserContainer& left, TUserContainer& right) {
    MoveItemOut(index, left, right);
}
void MoveComputerOut(int index, TComputerContainer& left, TComputerContainer& right) {
    MoveItemOut(index, left, right);
}
void ResetGroups(TGlobalVar& gv) {
    ResetKind(gv.AllGroup, gv.GroupIn, gv.GroupNotIn, "GroupName");
}
void ResetWorkGroups(TGlobalVar& gv) {
    ResetKind(gv.AllWorkGroup, gv.WorkGroupIn, gv.WorkGroupNotIn, "WorkGroupName");
}
void ResetUsers(TGlobalVar& gv) {
    ResetKind(gv.AllUser, gv.UserIn, gv.UserNotIn, "UserName");
}
void ResetComputers(TGlobalVar& gv) {
    ResetKind(gv.AllComputer, gv.ComputerIn, gv.ComputerNotIn, "ComputerName");
}

TWizardController::TWizardController(TGlobalVar& gv, const TLanguage& lang, IWizardView& view)
    : gv_(gv),
      lang_(lang),
      view_(view),
      fileExists_([](const std::string& path) {
          std::error_code ec;
          // The error_code overload keeps a missing or unreadable path from throwing; either case
          // counts as no file.
          return !path.empty() && std::filesystem::is_regular_file(path, ec);
      }),
      owner_(std::this_thread::get_id()) {
    for (auto& kind : headers_) {
        for (auto& side : kind) {
            // Every header starts with its first column marked descending, as the searches end
            // with descending sorts by name.
            side = {IMG_SORT_DESC, IMG_NONE, IMG_NONE};
        }
    }
}

int TWizardController::ColumnCount(TListKind kind) const {
    switch (kind) {
        case LK_USER:
            return 3;
        case LK_COMPUTER:
            return 2;
        default:
            return 1;
    }
}

int TWizardController::HeaderImage(TListKind kind, bool right, int column) const {
    if (column < 0 || column >= ColumnCount(kind)) {
        return IMG_NONE;
    }
    return headers_[kind][right ? 1 : 0][static_cast<size_t>(column)];
}

int TWizardController::RowImage(TListKind kind, bool right, int row) const {
    // TP_DB and TP_DBANDNEW both show the database image. A row out of range lands in the catch
    // and yields IMG_NONE.
    auto isDb = [](TSign s) { return s == TP_DB || s == TP_DBANDNEW; };
    try {
        switch (kind) {
            case LK_GROUP:
                return isDb((right ? gv_.GroupIn : gv_.GroupNotIn).GetItem(row)->Sign())
                           ? IMG_GROUP_DB
                           : IMG_GROUP_NEW;
            case LK_WORKGROUP:
                return isDb((right ? gv_.WorkGroupIn : gv_.WorkGroupNotIn).GetItem(row)->Sign())
                           ? IMG_WORKGROUP_DB
                           : IMG_WORKGROUP_NEW;
            case LK_USER:
                return isDb((right ? gv_.UserIn : gv_.UserNotIn).GetItem(row)->Sign())
                           ? IMG_USER_DB
                           : IMG_USER_NEW;
            case LK_COMPUTER:
                return isDb((right ? gv_.ComputerIn : gv_.ComputerNotIn).GetItem(row)->Sign())
                           ? IMG_COMPUTER_DB
                           : IMG_COMPUTER_NEW;
        }
    } catch (const std::out_of_range&) {
    }
    return IMG_NONE;
}

std::string TWizardController::CellText(TListKind kind, bool right, int row, int column) const {
    try {
        switch (kind) {
            case LK_GROUP:
                // The server's temporary group by its display name; the
                // stored name stays what is saved.
                return column == 0
                           ? UserGroupNameText(
                                 (right ? gv_.GroupIn : gv_.GroupNotIn).GetItem(row)->GroupName())
                           : std::string();
            case LK_WORKGROUP:
                return column == 0 ? (right ? gv_.WorkGroupIn : gv_.WorkGroupNotIn)
                                         .GetItem(row)
                                         ->WorkGroupName()
                                   : std::string();
            case LK_USER: {
                auto u = (right ? gv_.UserIn : gv_.UserNotIn).GetItem(row);
                return column == 0   ? u->UserName()
                       : column == 1 ? u->FullName()
                       : column == 2 ? UserGroupNameText(u->GroupName())
                                     : std::string();
            }
            case LK_COMPUTER: {
                auto c = (right ? gv_.ComputerIn : gv_.ComputerNotIn).GetItem(row);
                if (column == 0) {
                    return c->ComputerName();
                }
                // A computer with no work group shows an empty second column.
                return column == 1 && c->WorkGroup() != nullptr ? c->WorkGroup()->WorkGroupName()
                                                                : std::string();
            }
        }
    } catch (const std::out_of_range&) {
    }
    return {};
}

void TWizardController::SetNavigation(bool enabled) {
    exitSkipEnabled_ = preEnabled_ = nextFinishEnabled_ = enabled;
}

void TWizardController::SetRowCounts(TListKind kind) {
    auto counts = [&]() -> std::array<int, 2> {
        switch (kind) {
            case LK_GROUP:
                // Index 0 holds the left (NotIn) count and index 1 the right (In) count, matching
                // the right flag used elsewhere.
                return {gv_.GroupNotIn.GetCount(), gv_.GroupIn.GetCount()};
            case LK_WORKGROUP:
                return {gv_.WorkGroupNotIn.GetCount(), gv_.WorkGroupIn.GetCount()};
            case LK_USER:
                return {gv_.UserNotIn.GetCount(), gv_.UserIn.GetCount()};
            case LK_COMPUTER:
                return {gv_.ComputerNotIn.GetCount(), gv_.ComputerIn.GetCount()};
        }
        return {0, 0};
    }();
    rows_[kind] = counts;
    ++generation_[kind];
}

void TWizardController::SetSearchMode() {
    gv_.UniteBy = start_.UniteByDomain ? UT_DOMAIN : UT_DATABASE;
    if (start_.ByUser) {
        // Sources 0 and 1 pick a domain or a local/workgroup mode, depending on ByUser. Source 2
        // selects the file mode whatever ByUser says, and any other source leaves SearchMode
        // unchanged.
        if (start_.Source == 0) {
            gv_.SearchMode = SCH_USERDOMAIN;
        } else if (start_.Source == 1) {
            gv_.SearchMode = SCH_USERLOCAL;
        }
    } else if (start_.Source == 0) {
        gv_.SearchMode = SCH_COMPUTERDOMAIN;
    } else if (start_.Source == 1) {
        gv_.SearchMode = SCH_COMPUTERWORKGROUP;
    }
    if (start_.Source == 2) {
        gv_.SearchMode = SCH_USERFILE;
    }
}

void TWizardController::ClearAll() {
    gv_.ClearAll();
}

void TWizardController::SourceClicked(int source) {
    start_.Source = source;
    filePathEnabled_ = source == 2;
}

void TWizardController::Next() {
    if (!nextFinishEnabled_) {
        return;
    }
    switch (page_) {
        case PG_START:
            gv_.CurrController = start_.Controller;
            SetSearchMode();
            // From the start page only the domain and file user modes open a page here; other
            // modes stay on PG_START.
            if (gv_.SearchMode == SCH_USERDOMAIN) {
                ShowDomainGroupTab();
            } else if (gv_.SearchMode == SCH_USERFILE) {
                ShowFileGroupTab();
            }
            break;
        case PG_GROUP:
            ShowUserFrameTab();
            break;
        case PG_USER:
        case PG_COMPUTER:
            // Finishing needs at least one item on the right side of the current page.
            if (RowCount(page_ == PG_USER ? LK_USER : LK_COMPUTER, true) == 0) {
                view_.ShowBox(BOX_WARNING, T("HaveNoItem"));
                return;
            }
            page_ = PG_FINISH;
            stepNameKey_ = "SyncTitle";
            exitSkipKey_ = "Exit";
            progress_ = 0;
            nextFinishKey_ = "Finish";
            skip_ = false;
            break;
        case PG_FINISH: {
            rightInfo_ = 0;
            SetNavigation(false);
            dbStatus_.clear();
            progress_ = 0;
            dbStatusVisible_ = true;
            bool users = gv_.SearchMode == SCH_USERDOMAIN || gv_.SearchMode == SCH_USERLOCAL ||
                         gv_.SearchMode == SCH_USERFILE;
            // progressMax_ counts the right-side items of the mode's two lists; each
            // MSG_UPDATE_GROUP or MSG_UPDATE_USER adds one to progress_.
            progressMax_ = users ? gv_.GroupIn.GetCount() + gv_.UserIn.GetCount()
                                 : gv_.WorkGroupIn.GetCount() + gv_.ComputerIn.GetCount();
            busy_ = true;
            gv_.StartUpdate();
            break;
        }
        default:
            break;
    }
}

void TWizardController::ShowDomainGroupTab() {
    exitSkipKey_ = "Skip";
    skip_ = true;
    stepNameKey_ = "SelGroups";
    // When IsSameSearchMode holds, the lists already loaded are shown again and no worker starts.
    if (gv_.IsSameSearchMode()) {
        preEnabled_ = true;
        page_ = PG_GROUP;
        return;
    }
    busy_ = true;
    step_ = 1;
    SetNavigation(false);
    moveEnabled_[LK_GROUP] = false;
    rows_[LK_GROUP] = {0, 0};
    ++generation_[LK_GROUP];
    status_[LK_GROUP] = T("LoadingGroupPrepare");
    // Recording the mode lets a later visit reuse this search; OnErrorMsg sets it back to SCH_INIT
    // so a failed search is run again.
    gv_.CompareSearchMode = gv_.SearchMode;
    gv_.CompareUnitby = gv_.UniteBy;
    page_ = PG_GROUP;
    ClearAll();
    gv_.StartGroupSearch();
}

void TWizardController::ShowFileGroupTab() {
    if (!fileExists_(start_.FilePath)) {
        view_.ShowBox(BOX_WARNING, T("ChooseFile"));
        return;
    }
    if (!view_.PrepareImportFile()) {
        return;
    }
    // A new search every time: the file may have changed.
    gv_.CompareSearchMode = SCH_INIT;
    ShowDomainGroupTab();
}

void TWizardController::ShowUserFrameTab() {
    if (gv_.GroupIn.GetCount() == 0) {
        view_.ShowBox(BOX_WARNING, T("HaveNoItem"));
        return;
    }
    exitSkipKey_ = "Skip";
    skip_ = true;
    stepNameKey_ = "SelUsers";
    // step_ becomes 2 once a user search starts; a group or work-group move sets it back to 1, so
    // the next visit searches users again.
    if (!gv_.IsSameSearchMode() || step_ >= 2) {
        preEnabled_ = true;
        page_ = PG_USER;
        return;
    }
    busy_ = true;
    step_ = 2;
    SetNavigation(false);
    moveEnabled_[LK_USER] = false;
    rows_[LK_USER] = {0, 0};
    ++generation_[LK_USER];
    status_[LK_USER] = T("LoadingUserPrepare");
    page_ = PG_USER;
    // UniteUsers starts from whatever UserIn holds, so all three user lists are emptied before the
    // worker refills them.
    gv_.UserIn.Clear();
    gv_.UserNotIn.Clear();
    gv_.AllUser.Clear();
    gv_.StartUserSearch();
}

void TWizardController::Back() {
    if (!preEnabled_) {
        return;
    }
    auto toStart = [this] {
        page_ = PG_START;
        skip_ = false;
        stepNameKey_ = "AuthTitle";
        preEnabled_ = false;
        exitSkipKey_ = "Exit";
    };
    switch (page_) {
        case PG_GROUP:
        case PG_WORKGROUP:
            toStart();
            break;
        case PG_USER:
            page_ = PG_GROUP;
            stepNameKey_ = "SelGroups";
            break;
        case PG_COMPUTER:
            if (gv_.SearchMode == SCH_COMPUTERDOMAIN) {
                toStart();
                nextFinishKey_ = "Next";
            } else if (gv_.SearchMode == SCH_COMPUTERWORKGROUP) {
                page_ = PG_WORKGROUP;
                stepNameKey_ = "SelWorkGroups";
            }
            break;
        case PG_FINISH:
            nextFinishKey_ = "Next";
            exitSkipKey_ = "Skip";
            skip_ = true;
            if (gv_.SearchMode == SCH_COMPUTERDOMAIN || gv_.SearchMode == SCH_COMPUTERWORKGROUP) {
                page_ = PG_COMPUTER;
                stepNameKey_ = "SelComputers";
            } else {
                page_ = PG_USER;
                stepNameKey_ = "SelUsers";
            }
            break;
        default:
            break;
    }
}

void TWizardController::ExitSkip() {
    if (!exitSkipEnabled_) {
        return;
    }
    // While skip_ is set the button jumps straight to the finish page; otherwise it closes the
    // program.
    if (!skip_) {
        Close();
        return;
    }
    page_ = PG_FINISH;
    stepNameKey_ = "SyncTitle";
    nextFinishKey_ = "Finish";
    exitSkipKey_ = "Exit";
    skip_ = false;
}

void TWizardController::Close() {
    // Nothing may be left half-done: the worker stops between items and is
    // joined before the program ends.
    gv_.ClearSearchThread();
    view_.EndProgram();
}

bool TWizardController::RunMove(TListKind kind, TMoveButton button, const std::vector<int>& rows) {
    // The All buttons list rows 0 to n-1 from the counts last stored by SetRowCounts; rows beyond
    // the real size are dropped by RowsFromLast.
    auto all = [](int count) {
        std::vector<int> v(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            v[static_cast<size_t>(i)] = i;
        }
        return v;
    };
    int leftRows = rows_[kind][0], rightRows = rows_[kind][1];
    auto run = [&](auto& notIn, auto& in, void (*reset)(TGlobalVar&)) {
        switch (button) {
            case MB_LEFT_TO_RIGHT:
                MoveRowsIn(rows, notIn, in);
                break;
            case MB_ALL_TO_RIGHT:
                MoveRowsIn(all(leftRows), notIn, in);
                break;
            case MB_RIGHT_TO_LEFT:
                MoveRowsOut(rows, notIn, in);
                break;
            case MB_ALL_TO_LEFT:
                MoveRowsOut(all(rightRows), notIn, in);
                break;
            case MB_RESET:
                reset(gv_);
                break;
        }
    };
    try {
        switch (kind) {
            case LK_GROUP:
                run(gv_.GroupNotIn, gv_.GroupIn, &ResetGroups);
                break;
            case LK_WORKGROUP:
                run(gv_.WorkGroupNotIn, gv_.WorkGroupIn, &ResetWorkGroups);
                break;
            case LK_USER:
                run(gv_.UserNotIn, gv_.UserIn, &ResetUsers);
                break;
            case LK_COMPUTER:
                run(gv_.ComputerNotIn, gv_.ComputerIn, &ResetComputers);
                break;
        }
        return true;
    } catch (const std::exception& e) {
        view_.ShowBox(BOX_ERROR, e.what());
        return false;
    }
}

void TWizardController::Move(TListKind kind, TMoveButton button, const std::vector<int>& rows) {
    if (!moveEnabled_[kind]) {
        return;
    }
    // The kind's buttons, list and navigation are disabled for the move. The row counts are
    // refreshed even after a failed move.
    busy_ = true;
    moveEnabled_[kind] = false;
    listsEnabled_[kind] = false;
    SetNavigation(false);
    bool ok = RunMove(kind, button, rows);
    SetRowCounts(kind);
    // A changed group or work-group selection makes the user search stale, so step_ drops back to
    // 1.
    if (ok && (kind == LK_GROUP || kind == LK_WORKGROUP)) {
        step_ = 1;
    }
    moveEnabled_[kind] = true;
    listsEnabled_[kind] = true;
    SetNavigation(true);
    busy_ = false;
}

void TWizardController::SortColumn(TListKind kind, bool right, int column) {
    static const char* const keys[LIST_KINDS][3] = {
        {"GroupName", nullptr, nullptr},
        {"WorkGroupName", nullptr, nullptr},
        {"UserName", "FullName", "GroupName"},
        {"ComputerName", "GroupName", nullptr},
    };
    // Columns without a sort key, such as a group list's second column, are ignored.
    if (column < 0 || column >= ColumnCount(kind) || keys[kind][column] == nullptr) {
        return;
    }
    auto& header = headers_[kind][right ? 1 : 0];
    // User and computer lists keep the arrow only on the clicked column; single-column kinds just
    // overwrite their one image.
    if (kind == LK_USER || kind == LK_COMPUTER) {
        header.fill(IMG_NONE);
    }
    auto sort = [&](auto& c) {
        // Clicking toggles: an ascending side goes descending, any other order goes ascending.
        if (c.SortType() == SO_ASC) {
            c.SortDESCByName(keys[kind][column]);
            header[static_cast<size_t>(column)] = IMG_SORT_DESC;
        } else {
            c.SortASCByName(keys[kind][column]);
            header[static_cast<size_t>(column)] = IMG_SORT_ASC;
        }
    };
    switch (kind) {
        case LK_GROUP:
            sort(right ? gv_.GroupIn : gv_.GroupNotIn);
            break;
        case LK_WORKGROUP:
            sort(right ? gv_.WorkGroupIn : gv_.WorkGroupNotIn);
            break;
        case LK_USER:
            sort(right ? gv_.UserIn : gv_.UserNotIn);
            break;
        case LK_COMPUTER:
            sort(right ? gv_.ComputerIn : gv_.ComputerNotIn);
            break;
    }
    ++generation_[kind];
}

void TWizardController::SearchFinished(TListKind kind, const char* completeKey) {
    busy_ = false;
    status_[kind] = T(completeKey);
    SetRowCounts(kind);
    // The finish message is the worker's last act, so this only joins a thread that is ending.
    gv_.ClearSearchThread();
    SetNavigation(true);
    moveEnabled_[kind] = true;
}

void TWizardController::OnErrorMsg(const std::string& text) {
    // A failed search says so where it said it was searching.
    if (busy_ && (page_ == PG_GROUP || page_ == PG_USER)) {
        status_[page_ == PG_GROUP ? LK_GROUP : LK_USER] = T("SearchFailed");
    }
    busy_ = false;
    SetNavigation(true);
    moveEnabled_.fill(true);
    listsEnabled_.fill(true);
    // Resetting CompareSearchMode makes the next visit search again instead of showing lists a
    // failed search may have left partly filled.
    gv_.CompareSearchMode = SCH_INIT;
    progress_ = 0;
    // The error is the worker's last act: it is joined before anything new starts.
    gv_.ClearSearchThread();
    view_.AddPopupLine("[" + NowText() + "] " + text);
}

void TWizardController::HandleEvent(const TSyncEvent& event) {
    if (std::this_thread::get_id() != owner_) {
        // Events handled off the constructing thread are counted, not refused.
        ++foreignThreadEvents_;
    }
    const std::string& text = event.Text;
    switch (event.Id) {
        case MSG_ERROR:
            OnErrorMsg(text);
            break;
        case MSG_GROUP_FIND:
            status_[LK_GROUP] = T("LoadingGroup") + text;
            break;
        case MSG_WORKGROUP_FIND:
            status_[LK_WORKGROUP] = T("LoadingWorkGroup") + text;
            break;
        case MSG_USER_FIND:
            status_[LK_USER] = T("LoadingUser") + text;
            break;
        case MSG_COMPUTER_FIND:
            status_[LK_COMPUTER] = T("LoadingComputer") + text;
            break;
        case MSG_GROUP_SEARCH_OVER:
        case MSG_GROUP_MOVE:
            status_[LK_GROUP] = T("MovingDefaultGroup");
            break;
        case MSG_GROUP_MOVE_OVER:
            status_[LK_GROUP] = T("Uniting");
            break;
        case MSG_WORKGROUP_SEARCH_OVER:
            status_[LK_WORKGROUP] = T("Uniting");
            break;
        case MSG_USER_SEARCH_OVER:
            status_[LK_USER] = T("Uniting");
            break;
        case MSG_COMPUTER_SEARCH_OVER:
            status_[LK_COMPUTER] = T("Uniting");
            break;
        case MSG_GROUP_UNITE:
            status_[LK_GROUP] = T("Uniting") + text + "%";
            break;
        case MSG_WORKGROUP_UNITE:
            status_[LK_WORKGROUP] = T("Uniting") + text + "%";
            break;
        case MSG_USER_UNITE:
            status_[LK_USER] = T("Uniting") + text + "%";
            break;
        case MSG_COMPUTER_UNITE:
            status_[LK_COMPUTER] = T("Uniting") + text + "%";
            break;
        case MSG_GROUP_SEARCH_FINISH:
            SearchFinished(LK_GROUP, "LoadingGroupComplete");
            break;
        case MSG_WORKGROUP_SEARCH_FINISH:
            SearchFinished(LK_WORKGROUP, "LoadingWorkGroupComplete");
            break;
        case MSG_USER_SEARCH_FINISH:
            SearchFinished(LK_USER, "LoadingUserComplete");
            break;
        case MSG_COMPUTER_SEARCH_FINISH:
            SearchFinished(LK_COMPUTER, "LoadingComputerComplete");
            break;
        case MSG_UPDATE_GROUP:
            dbStatus_ = T("SavingGroup") + text;
            ++progress_;
            break;
        case MSG_UPDATE_USER:
            dbStatus_ = T("SavingUser") + text;
            ++progress_;
            break;
        case MSG_UPDATE_FINISH:
            busy_ = false;
            // The worker is joined before the success box and the end of the program.
            gv_.ClearSearchThread();
            view_.ShowBox(BOX_INFORMATION, T("SyncSuccess"));
            view_.EndProgram();
            break;
        case MSG_SKIPPED:
            view_.AddPopupLine("[" + NowText() + "] " + T("SkippedNoGroup") + text);
            break;
        case MSG_UPDATE_RIGHT_INFO:
            // Nothing sets GroupCount: without it there is no percentage to show.
            ++rightInfo_;
            dbStatus_ = T("SavingRightInfo");
            if (gv_.GroupCount > 0) {
                dbStatus_ += PercentText(rightInfo_, gv_.GroupCount) + "%";
            }
            break;
        default:
            break;
    }
}

}  // namespace vl::sync
