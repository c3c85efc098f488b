#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "webconsole/pages/FormBase_Unit.h"
#include "webconsole/toolkit/GridCore.h"
#include "webconsole/toolkit/GridDataSet.h"

namespace vl {

class TDBGridFormBase;

enum class TColumnType { ctNormal, ctLink };
enum class TColumnAlign { taLeftJustify, taCenter, taRightJustify };

struct TGridColumn {
    std::string Title, Field;
    TColumnType Type = TColumnType::ctNormal;
    TColumnAlign Align = TColumnAlign::taLeftJustify;
    int Width = 0;  // percent of the grid's width
    TEditorKind Editor = TEditorKind::None;
    std::string DisplayFormat;  // "0.000"
    // The shown text of a stored value; empty: the value by its kind.
    std::function<std::string(const json&)> GetText;
    // A shown text that is a lookup (a group's name for its ID) also sorts by
    // what is shown; other columns sort by their stored values.
    bool SortByText = false;
    // What a choice editor offers (value: the stored value); a page may
    // offer other items per row.
    std::vector<TIWComboBox::Item> Choices;
};

// The editor of one column in the row being edited: a text field or a
// choice. Return moves to the next one (the page script).
class TGridCellEditor : public TIWControl {
  public:
    using TIWControl::TIWControl;
    bool Choice = false;
    std::string Text;
    std::vector<TIWComboBox::Item> Items;

    bool TakesValue() const override { return true; }
    void SetValue(const std::string& v) override { Text = v; }
    bool Offers(const std::string& value) const;

  protected:
    const char* Tag() const override { return Choice ? "select" : "input"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

// The data grid: columns 0 to 2 are the tick, the row number and the data
// buttons; the page's columns follow from index 3. Every row event names
// its row by key.
class TTIWDBAdvWebGrid : public TIWControl {
  public:
    TTIWDBAdvWebGrid(std::string name) : TIWControl(std::move(name)) {}
    const TDBGridFormBase* Owner = nullptr;

  protected:
    // Only its headers, boxes, buttons, links and pager send events.
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;
};

// What a post sends: the fields whose text changed, parsed, and what the
// page adds. Row is null for a new row.
struct TGridPost {
    bool IsNew = false;
    const TGridDataSet::Row* Row = nullptr;
    std::map<std::string, json> Values;
};

// The base of every page that shows one provider's rows as a paged grid.
class TDBGridFormBase : public TFormBase {
  public:
    TDBGridFormBase(TIWUserSession& session, std::string name);

    // The grid's events ("sort:4", "page:2", "tick:KEY", "all", "edit:KEY",
    // "post:KEY", "cancel:KEY", "link:KEY:3"; a new row's key is "new").
    void WebDBGridEvent(const std::string& arg);
    void ButDelClick();
    void ButToExcelClick();

    // For rendering and tests.
    const std::vector<size_t>& View() const;  // rows of DataSet shown, in order
    std::string CellText(size_t column, const TGridDataSet::Row& row) const;
    void RenderGrid(THtml& html) const;
    int RowCount = 15;  // rows per grid page
    int CurrentPage() const { return page_; }
    const std::set<std::string>& Ticks() const { return ticks_; }
    const TGridDataSet& Data() const { return DataSet; }

  protected:
    // Appends a data column (index 3 + the columns before it).
    TGridColumn& AddGridColumn(const std::string& title, const std::string& field, TColumnType type,
                               TColumnAlign align, int width, TEditorKind editor);
    TGridColumn& Column(size_t index) { return columns_.at(index - 3); }
    TGridCellEditor* EditorOf(size_t index) { return editors_.at(index - 3); }
    size_t ColumnCount() const { return columns_.size() + 3; }

    // Opens the page's dataset on a provider the listing call prepared; drops
    // sort, ticks, filter, edit mode and goes to the first grid page.
    void OpenDataSet(const std::string& className, const std::string& provider);
    // Shows only the rows whose field holds value, until the next query.
    void SetFilter(const std::string& field, const std::string& value);
    // "增加": a blank row in edit mode on top of the shown grid page.
    void AppendRow();

    // The filter bar of the list pages: "查询", the filter text with its
    // label, and "显示" with the rows per grid page.
    TIWEdit* AddFilterBar(const std::string& editName, const std::string& labelName,
                          const std::string& caption);
    // The rows per page chosen under "显示"; a value it does not offer is refused.
    int ChosenRowCount() const;
    TIWRegion* IWRegion3 = nullptr;
    TIWButton* ButQuery = nullptr;
    TIWLabel* LabelLogNum = nullptr;
    TIWComboBox* ComboBoxLogNum = nullptr;

    // The page's own steps.
    virtual void OnEditRow(const TGridDataSet::Row* /*row*/) {}
    // Fills keys, dates and checks what the page rules; TPageError refuses
    // the post (the row stays in edit mode, nothing is sent).
    virtual void OnPost(TGridPost& /*post*/) {}
    virtual void OnLinkClick(size_t /*column*/, const TGridDataSet::Row& /*row*/) {}

    TRemoteConnection& Connection();

    TIWRegion* IWRegion2 = nullptr;
    TIWButton* ButDel = nullptr;
    TIWButton* ButToExcel = nullptr;
    TTIWDBAdvWebGrid* WebDBGrid = nullptr;
    TIWLabel* LabelCut = nullptr;
    TGridDataSet DataSet;
    TSortState Sort;
    bool DataButtons = true;

  private:
    const TGridDataSet::Row& RowOf(const std::string& key) const;
    void HeaderClick(size_t column);
    void Tick(const std::string& key);
    void TickShownPage();
    void StartEdit(const std::string& key);
    void Post(const std::string& key);
    void LeaveEdit();
    void Changed() { viewValid_ = false; }
    void AlertRefused(const std::vector<std::string>& messages);
    std::vector<size_t> ShownPage() const;

    std::vector<TGridColumn> columns_;
    std::vector<TGridCellEditor*> editors_;  // per data column; null: not editable
    int page_ = 0;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    std::string filterField_, filterValue_;
    std::set<std::string> ticks_;
    std::string editingKey_;                   // "new" for the row "增加" made
    std::map<size_t, std::string> editStart_;  // column -> text when editing began
    mutable bool viewValid_ = false;
    mutable std::vector<size_t> view_;
};

}  // namespace vl
