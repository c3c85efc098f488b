/*
 * Builds the base of the paged grid pages. The first constructor lays out the tool bar with delete
 * and export, a hidden cut notice, a progress line and the grid, and it forwards the grid's edit,
 * post and link hooks to virtual methods that pages override. The second constructor works from a
 * TGridPageDecl: it adds the title, an optional filter bar, an optional add button and the
 * declared columns. ButQueryClick takes the rows per page from the filter bar, runs the declared
 * listing call with the filter text, and then opens the grid on the prepared provider. After that,
 * and again whenever the grid finishes loading, the cut notice is shown or hidden.
 */
#include "webconsole/pages/DBGridFormBase_Unit.h"

#include <algorithm>
#include <stdexcept>

#include "common/TextRoutines.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

// Children of Content are added in this order: tool bar, cut notice, progress and grid.
// AddFilterBar relies on that order when it moves its own region to the front.
TDBGridFormBase::TDBGridFormBase(TIWUserSession& session, std::string name)
    : TFormBase(session, std::move(name)) {
    IWRegion2 = Add<TIWRegion>(Content, "IWRegion2");
    IWRegion2->CssClass = "vl-toolbar";
    ButDel = Add<TIWButton>(IWRegion2, "ButDel");
    ButDel->Caption = "删除";
    ButDel->CssClass = "vl-button vl-tool";
    // The browser asks for this confirmation before the delete is sent.
    ButDel->Confirm = "您确定要删除吗？";
    ButDel->OnClick = [this](const std::string&) { ButDelClick(); };
    ButToExcel = Add<TIWButton>(IWRegion2, "ButToExcel");
    ButToExcel->Caption = "导出";
    ButToExcel->CssClass = "vl-button vl-tool";
    ButToExcel->OnClick = [this](const std::string&) { ButToExcelClick(); };
    // The tool bars, the cut notice and the grid stack; the grid takes the rest.
    Content->CssClass += " vl-gridpage";
    LabelCut = Add<TIWLabel>(Content, "LabelCut");
    LabelCut->CssClass = "vl-cut";
    LabelCut->Visible = false;
    WorkProgress = Add<TIWWorkProgress>(Content, "WorkProgress", Session.Works);
    WebDBGrid = Add<TTIWDBAdvWebGrid>(Content, "WebDBGrid", Session);
    // The first screen shows at once; the rest is read as long work.
    WebDBGrid->Progress = WorkProgress;
    // Loading can finish long after OpenDataSet has returned, so the cut notice is evaluated again
    // at that point.
    WebDBGrid->OnLoaded = [this] { ShowCut(); };
    WebDBGrid->CssClass = "vl-grid";
    // Each hook calls a virtual method, so a page changes behaviour by overriding the method and
    // leaves the grid untouched.
    WebDBGrid->OnEditRow = [this](const TGridDataSet::Row* row) { OnEditRow(row); };
    WebDBGrid->OnPost = [this](TGridPost& post) { OnPost(post); };
    WebDBGrid->OnLinkClick = [this](const std::string& field, const TGridDataSet::Row& row) {
        OnLinkClick(field, row);
    };
}

// A new row must carry the field, and any post that carries it must have non-blank text after
// trimming. An edit that leaves the field out passes. For example, a new row with no Name is
// refused, an edited row with Name "  " is refused, and an edited row without Name is accepted.
void CheckNameGiven(const TGridPost& post, const std::string& nameField,
                    const std::string& message) {
    auto name = post.Values.find(nameField);
    if ((post.IsNew && name == post.Values.end()) ||
        (name != post.Values.end() && Trim(ValueText(name->second)).empty())) {
        throw TPageError(message);
    }
}

// Only the address of decl is kept, so the declaration must outlive the page.
TDBGridFormBase::TDBGridFormBase(TIWUserSession& session, const TGridPageDecl& decl)
    : TDBGridFormBase(session, decl.Name) {
    decl_ = &decl;
    Title = "Vellumark - " + decl.Title;
    // ButQuery exists only once AddFilterBar has run, which is why its click is wired only inside
    // this branch.
    if (!decl.FilterBar.Edit.empty()) {
        AddFilterBar(decl.FilterBar.Edit, decl.FilterBar.Label, decl.FilterBar.Caption);
        ButQuery->OnClick = [this](const std::string&) { ButQueryClick(); };
    }
    if (decl.AddButton) {
        ButAddAndPost = AddButton(IWRegion2, "ButAddAndPost", "增加", "vl-button vl-tool",
                                  [this] { AppendRow(); });
    }
    AddGridColumns(decl.Columns);
}

// Each column is created with its basic layout first and then gets its display, text, range,
// choices and image settings copied from the declaration.
void TDBGridFormBase::AddGridColumns(const std::vector<TGridColumnDecl>& columns) {
    for (const TGridColumnDecl& c : columns) {
        TGridColumn& column = AddGridColumn(c.Title, c.Field, c.Kind, c.Align, c.Width, c.Editor);
        column.Name = c.Name;
        column.DisplayFormat = c.Display;
        column.GetText = c.Text;
        column.Minimum = c.Minimum;
        column.Choices = c.Choices;
        // With Pixels set, Width 80 gives an absolute width of 80 pixels, while Width 0 gives
        // wtNone, so the column takes the space the others leave. Without Pixels, the width type
        // AddColumn chose is kept.
        if (c.Pixels) {
            // Without a width the column takes what the others leave.
            column.WidthType = c.Width > 0 ? TWidthType::wtAbsolute : TWidthType::wtNone;
        }
        if (!c.ImageField.empty()) {
            // The grid pointer and the field name are captured by value. The icon shows on a row
            // when that field's text is not empty.
            column.ShowsImage = [grid = WebDBGrid, field = c.ImageField](const auto& row) {
                return !ValueText(grid->DataSet.Value(row, field)).empty();
            };
        }
    }
}

void TDBGridFormBase::ButQueryClick() {
    // Reached only on a page built without a declaration.
    if (decl_ == nullptr) {
        throw std::logic_error(Name() + " declares no listing");
    }
    // ComboBoxLogNum is set only by AddFilterBar. Pages without a filter bar keep the grid's
    // current row count.
    if (ComboBoxLogNum != nullptr) {
        WebDBGrid->RowCount = ChosenRowCount();
    }
    // The listing call has to prepare the provider before the grid opens it. Without a filter box
    // the filter text is empty.
    decl_->OutPutTable(Connection(), FilterEdit != nullptr ? FilterEdit->Text : std::string());
    OpenDataSet(decl_->ClassName, decl_->Provider);
}

TRemoteConnection& TDBGridFormBase::Connection() {
    return Session.Connection();
}

TIWEdit* TDBGridFormBase::AddFilterBar(const std::string& editName, const std::string& labelName,
                                       const std::string& caption) {
    IWRegion3 = Add<TIWRegion>(Content, "IWRegion3");
    IWRegion3->CssClass = "vl-filterbar";
    if (!labelName.empty()) {
        Add<TIWLabel>(IWRegion3, labelName)->Caption = caption;
    }
    auto* edit = Add<TIWEdit>(IWRegion3, editName);
    // Pressing Enter in the filter box submits the page to ButQuery.
    edit->SubmitTo = "ButQuery";
    FilterEdit = edit;
    LabelLogNum = Add<TIWLabel>(IWRegion3, "LabelLogNum");
    LabelLogNum->Caption = "显示";
    ComboBoxLogNum = Add<TIWComboBox>(IWRegion3, "ComboBoxLogNum");
    for (const char* n : {"15", "30", "50", "100"}) {
        ComboBoxLogNum->Items.push_back({n, n});
    }
    // The default of 15 is one of the offered counts, so ChosenRowCount accepts it.
    ComboBoxLogNum->Value = "15";
    ButQuery = Add<TIWButton>(IWRegion3, "ButQuery");
    ButQuery->Caption = "查询";
    ButQuery->CssClass = "vl-button vl-tool";
    // The filter bar comes before the tool bar.
    auto& children = Content->Children;
    // Moves the last child of Content, the filter region just added, to the front. This works only
    // while that region is the last child added to Content, so no Content child may be added
    // between the start of this method and this line.
    std::rotate(children.begin(), children.end() - 1, children.end());
    return edit;
}

int TDBGridFormBase::ChosenRowCount() const {
    // Value comes back from the browser. Checking it against the offered items first means stoi
    // only ever sees 15, 30, 50 or 100.
    if (!ComboBoxLogNum->Offers(ComboBoxLogNum->Value)) {
        throw TPageError("显示：不是可选的行数。");
    }
    return std::stoi(ComboBoxLogNum->Value);
}

void TDBGridFormBase::OpenDataSet(const std::string& className, const std::string& provider) {
    WebDBGrid->Open(className, provider);
    if (FilterEdit != nullptr) {
        // Clears the cell filter's text that FilterByCell put in the box, because a new listing
        // drops that filter.
        FilterEdit->Placeholder.clear();
    }
    ShowCut();
}

void TDBGridFormBase::ShowCut() {
    // For example, with MaxRows 100000 the notice says the first 100000 rows are shown. The
    // caption is set even while the label stays hidden.
    const std::string max = std::to_string(Session.Config().MaxRows);
    LabelCut->Visible = WebDBGrid->DataSet.Cut();
    LabelCut->Caption =
        "结果超过 " + max + " 行，只显示了前 " + max + " 行；请用查询条件缩小结果。";
}

void TDBGridFormBase::MakeReportGrid() {
    WebDBGrid->DataSet.RowsByPosition = true;
    WebDBGrid->DataButtons = false;
    WebDBGrid->Ticks = false;
    ButDel->Visible = false;
}

// The placeholder uses the cell's displayed text, while the filter compares the stored value's
// text. For example, with title 组名 and cell Lab the box shows 组名：Lab.
void TDBGridFormBase::FilterByCell(const std::string& field, const TGridDataSet::Row& row) {
    const std::string shown = Column(field).Title + "：" + WebDBGrid->CellText(field, row);
    SetFilter(field, ValueText(WebDBGrid->DataSet.Value(row, field)));
    if (FilterEdit != nullptr) {
        // The typed text is cleared so the placeholder shows in the box.
        FilterEdit->Text.clear();
        FilterEdit->Placeholder = shown;
    }
}

void TDBGridFormBase::ButDelClick() {
    // Deletes only the rows ticked in the grid.
    WebDBGrid->DeleteTicked();
}

void TDBGridFormBase::ButToExcelClick() {
    // The page's name is what Export receives.
    WebDBGrid->Export(Name());
}

}  // namespace vl
