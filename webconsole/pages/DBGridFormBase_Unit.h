#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/toolkit/DBAdvWebGrid.h"

namespace vl {

// One column of a declared grid page.
struct TGridColumnDecl {
    std::string Title, Field;
    TColumnType Kind = TColumnType::ctNormal;
    TColumnAlign Align = TColumnAlign::taLeftJustify;
    int Width = 0;  // percent
    TEditorKind Editor = TEditorKind::None;
    // What a cell shows: a display format ("0.000") for numbers, or the text
    // of the stored value (a temporary group's shown name).
    std::string Display{};
    std::function<std::string(const json&)> Text{};
    std::optional<int> Minimum{};        // whole numbers: the least value
    std::vector<TChoiceItem> Choices{};  // a choice editor's fixed items
    // An image column: the icon shows on the rows whose field here is not
    // empty; having no field of its own, it is addressed by Name.
    std::string ImageField{};
    std::string Name{};
    // Width in pixels instead of percent; 0 pixels: what the others leave.
    bool Pixels = false;
};

// What a grid page is: its server class, the listing call that prepares the
// provider, the provider, and its columns; optionally the filter bar (the
// text goes to the listing call) and "增加".
struct TGridPageDecl {
    std::string Name;   // the component name, "PrinterForm"
    std::string Title;  // the window title after "Vellumark - "
    std::string ClassName, Provider;
    std::function<void(TRemoteConnection&, const std::string& filter)> OutPutTable;
    std::vector<TGridColumnDecl> Columns;
    struct Filter {
        std::string Edit, Label, Caption;  // Edit empty: no filter bar
    } FilterBar{};
    bool AddButton = false;  // "增加" (ButAddAndPost): a blank row in edit mode
};

// A post whose name field is left empty (or a new row without one) is
// refused with message.
void CheckNameGiven(const TGridPost& post, const std::string& nameField,
                    const std::string& message);

// The base of every page that shows one provider's rows as a paged grid:
// the frame, the tool bar ("删除", "导出"), the cut notice and one grid.
class TDBGridFormBase : public TFormBase {
  public:
    TDBGridFormBase(TIWUserSession& session, std::string name);
    // A declared page: its title, filter bar, "增加" and columns. The page
    // lists (ButQueryClick) once its own setup is done.
    TDBGridFormBase(TIWUserSession& session, const TGridPageDecl& decl);

    void ButDelClick();
    void ButToExcelClick();
    // The declared listing call with the filter text, then the grid opened
    // on the provider with the rows per page chosen under "显示".
    void ButQueryClick();
    TIWButton* ButAddAndPost = nullptr;

    const TTIWDBAdvWebGrid& Grid() const { return *WebDBGrid; }

  protected:
    TGridColumn& AddGridColumn(const std::string& title, const std::string& field, TColumnType type,
                               TColumnAlign align, int width, TEditorKind editor) {
        return WebDBGrid->AddColumn(title, field, type, align, width, editor);
    }
    TGridColumn& Column(const std::string& field) { return WebDBGrid->Column(field); }
    // Appends a column table's columns (a declared page's, or a page with a
    // filter bar of its own).
    void AddGridColumns(const std::vector<TGridColumnDecl>& columns);

    // The report pages' grid: rows without a key, held by position and
    // read-only; the row number is its only column of its own; "删除"
    // hidden, "导出" kept.
    void MakeReportGrid();
    // Each run removes the data columns and adds them again from the
    // packet's fields, each bound to its field's position.
    void ClearGridColumns() { WebDBGrid->ClearColumns(); }
    TGridColumn& AddGridColumnAt(const std::string& title, size_t position, TColumnAlign align,
                                 TWidthType widthType, int width) {
        return WebDBGrid->AddColumnAt(title, position, align, widthType, width);
    }
    TGridCellEditor* EditorOf(const std::string& field) { return WebDBGrid->EditorOf(field); }

    // Opens the grid on a provider the listing call prepared (the grid drops
    // sort, ticks, filter and edit mode) and shows the cut notice when the
    // result was cut.
    void OpenDataSet(const std::string& className, const std::string& provider);
    void SetFilter(const std::string& field, const std::string& value) {
        WebDBGrid->SetFilter(field, value);
    }
    // A group cell's link: only the rows whose field holds the row's value,
    // until the next query; the filter box shows it ("组名：Lab") in place
    // of the typed name.
    void FilterByCell(const std::string& field, const TGridDataSet::Row& row);
    void AppendRow() { WebDBGrid->AppendRow(); }

    // The filter bar of the list pages: "查询", the filter text with its
    // label (none when labelName is empty), and "显示" with the rows per grid
    // page.
    TIWEdit* AddFilterBar(const std::string& editName, const std::string& labelName,
                          const std::string& caption);
    // The rows per page chosen under "显示"; a value it does not offer is refused.
    int ChosenRowCount() const;
    TIWRegion* IWRegion3 = nullptr;
    TIWEdit* FilterEdit = nullptr;
    TIWButton* ButQuery = nullptr;
    TIWLabel* LabelLogNum = nullptr;
    TIWComboBox* ComboBoxLogNum = nullptr;

    // The page's own steps (the grid's hooks).
    virtual void OnEditRow(const TGridDataSet::Row* /*row*/) {}
    // Fills keys, dates and checks what the page rules; TPageError refuses
    // the post (the row stays in edit mode, nothing is sent).
    virtual void OnPost(TGridPost& /*post*/) {}
    // A link cell's click: its column's field and the row.
    virtual void OnLinkClick(const std::string& /*field*/, const TGridDataSet::Row& /*row*/) {}

    TRemoteConnection& Connection();

    TIWRegion* IWRegion2 = nullptr;
    TIWButton* ButDel = nullptr;
    TIWButton* ButToExcel = nullptr;
    TIWLabel* LabelCut = nullptr;
    // The page's long work and its progress line: the grid's reading past
    // the first packet, or a page's own work (a report).
    TIWWorkProgress* WorkProgress = nullptr;
    TTIWDBAdvWebGrid* WebDBGrid = nullptr;

  private:
    void ShowCut();
    const TGridPageDecl* decl_ = nullptr;
};

}  // namespace vl
