#pragma once

#include <string>
#include <vector>

#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/toolkit/DBAdvWebGrid.h"

namespace vl {

// The base of every page that shows one provider's rows as a paged grid:
// the frame, the tool bar ("删除", "导出"), the cut notice and one grid.
class TDBGridFormBase : public TFormBase {
  public:
    TDBGridFormBase(TIWUserSession& session, std::string name);

    void ButDelClick();
    void ButToExcelClick();

    const TTIWDBAdvWebGrid& Grid() const { return *WebDBGrid; }

  protected:
    TGridColumn& AddGridColumn(const std::string& title, const std::string& field, TColumnType type,
                               TColumnAlign align, int width, TEditorKind editor) {
        return WebDBGrid->AddColumn(title, field, type, align, width, editor);
    }
    TGridColumn& Column(size_t index) { return WebDBGrid->Column(index); }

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
    TGridCellEditor* EditorOf(size_t index) { return WebDBGrid->EditorOf(index); }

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
    void FilterByCell(size_t column, const TGridDataSet::Row& row, const std::string& field);
    void AppendRow() { WebDBGrid->AppendRow(); }

    // The filter bar of the list pages: "查询", the filter text with its
    // label, and "显示" with the rows per grid page.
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
    virtual void OnLinkClick(size_t /*column*/, const TGridDataSet::Row& /*row*/) {}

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
};

}  // namespace vl
