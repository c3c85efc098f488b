#pragma once

// The data grid as a control: it holds its rows (a TGridDataSet), columns,
// editors, ticks, pager, sort and posts, so a page holds any number of them.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webconsole/toolkit/GridCore.h"
#include "webconsole/toolkit/GridDataSet.h"
#include "webconsole/toolkit/IWControls.h"
#include "webconsole/toolkit/LongWork.h"

namespace vl {

// ctImage: no field; per row an icon or none (ShowsImage), a click on the
// icon names the row to the page (OnImageClick).
enum class TColumnType { ctNormal, ctLink, ctImage };
enum class TColumnAlign { taLeftJustify, taCenter, taRightJustify };
enum class TWidthType { wtNone, wtAbsolute, wtPercent };

// Pages, hooks and tests address a column by its field, or by its Name
// where it has no field (an image column).
struct TGridColumn {
    std::string Title, Field;
    std::string Name;  // a column without a field: what it is called
    const std::string& FieldOrName() const { return Field.empty() ? Name : Field; }
    // Bound to the packet's field at this position instead of by name, for
    // rows whose field names may differ only in letter case (a report's).
    int FieldPosition = -1;
    TColumnType Type = TColumnType::ctNormal;
    TColumnAlign Align = TColumnAlign::taLeftJustify;
    TWidthType WidthType = TWidthType::wtPercent;
    int Width = 0;  // percent of the grid's width, or pixels (wtAbsolute)
    TEditorKind Editor = TEditorKind::None;
    // A whole-number cell's least value; a cell with one is also needed in a
    // new row (left empty it would store nothing).
    std::optional<int> Minimum;
    std::string DisplayFormat;  // "0.000", "￥0.000"
    // The shown text of a stored value; empty: the value by its kind.
    std::function<std::string(const json&)> GetText;
    // A shown text that is a lookup (a group's name for its ID) also sorts by
    // what is shown; other columns sort by their stored values.
    bool SortByText = false;
    // What a choice editor offers (value: the stored value); a page may
    // offer other items per row.
    std::vector<TIWComboBox::Item> Choices;
    // An image column's hook: whether the row shows the icon.
    std::function<bool(const TGridDataSet::Row&)> ShowsImage;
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

// What a post sends: the fields whose text changed, parsed, and what the
// page adds. Row is null for a new row. Texts holds the typed texts of the
// changed fields as they came, for pages that check them by rules of their own.
struct TGridPost {
    bool IsNew = false;
    const TGridDataSet::Row* Row = nullptr;
    std::map<std::string, json> Values;
    std::map<std::string, std::string> Texts;
};

// The data grid: the tick, the row number and the data buttons, then the
// page's columns. Every row event names its row by key: "sort:4", "page:2",
// "tick:KEY", "all", "edit:KEY", "post:KEY", "cancel:KEY", "link:KEY:3",
// "image:KEY:11", "row:KEY" (a new row's key is "new"); the column numbers
// in events are the grid's own (PositionOf), never seen by its hooks.
class TTIWDBAdvWebGrid : public TIWControl {
  public:
    TTIWDBAdvWebGrid(std::string name, TIWUserSession& session);

    // Settings, per grid.
    int RowCount = 15;        // rows per grid page
    bool DataButtons = true;  // the row's 编辑/保存/取消 column; without it no edit
    bool Ticks = true;        // the tick column and its header box
    bool SortEnabled = true;  // false: header clicks change nothing
    bool ApplyAtOnce = true;  // false: posts stay in DataSet until ApplyUpdates()
    bool RowSelect = false;   // true: a click on a row's number makes it the current row
    bool RowNumbers = true;   // the row number column; hidden, no row is chosen by it

    TGridDataSet DataSet;
    // Where the rows past the first packet are read as long work (its line
    // shows the count); null: Open reads them all before it returns.
    TIWWorkProgress* Progress = nullptr;
    // After the reading ended and its rows were added (also at once when
    // Open read everything), and after a delete of every row ended: what
    // the rows held are of the result (cut or whole) is settled.
    std::function<void()> OnLoaded;
    // Waits (up to kFinishWait) for the reading to end and adds its rows;
    // TPageError when it has not ended by then. Sort, "末页", export,
    // deletes and posts call it first.
    void FinishReading();
    static constexpr std::chrono::milliseconds kFinishWait{20000};
    // The reading was stopped before the last rows came (another call on the
    // connection): the grid shows fewer rows than the provider serves.
    bool Partial() const;

    // Appends a data column after the others.
    TGridColumn& AddColumn(const std::string& title, const std::string& field, TColumnType type,
                           TColumnAlign align, int width, TEditorKind editor);
    // Appends a plain column bound to the open packet's field at position.
    TGridColumn& AddColumnAt(const std::string& title, size_t position, TColumnAlign align,
                             TWidthType widthType, int width);
    // Removes every data column (the row number stays) and drops the sort.
    void ClearColumns();
    // The row number column's width in pixels, widened to show the page's
    // largest number whole; 0: the grid's own.
    int RowNumberWidth = 0;
    // The table's least width counts this many pixels per percent a column
    // declares; below it the grid scrolls sideways.
    int PixelsPerPercent = 10;
    // The column of a field (or of a name, for a column without a field);
    // std::out_of_range when the grid has none.
    TGridColumn& Column(const std::string& field) { return columns_[IndexOf(field)]; }
    // The column's editor; null: the column is not editable.
    TGridCellEditor* EditorOf(const std::string& field) { return editors_[IndexOf(field)]; }
    const std::vector<TGridColumn>& Columns() const { return columns_; }

    // The page's own steps.
    std::function<void(const TGridDataSet::Row* row)> OnEditRow;
    // Fills keys, dates and checks what the page rules; TPageError refuses
    // the post (the row stays in edit mode, nothing is sent).
    std::function<void(TGridPost& post)> OnPost;
    // A click on a link cell: the column's field and the row.
    std::function<void(const std::string& field, const TGridDataSet::Row& row)> OnLinkClick;
    // A click on a row's icon (the column's name); a row that shows none
    // sends no click.
    std::function<void(const std::string& field, const TGridDataSet::Row& row)> OnImageClick;
    // After rows changed (a post or delete applied or kept, a new query).
    std::function<void()> OnChange;

    // Opens DataSet on a provider the listing call prepared; drops sort,
    // ticks, filter, edit mode and goes to the first grid page.
    void Open(const std::string& className, const std::string& provider);
    // Drops the rows: no rows, nothing to delete, until the next Open.
    void Close();
    // Shows only the rows whose field holds value, until the next Open.
    void SetFilter(const std::string& field, const std::string& value);
    // "增加": a blank row in edit mode on top of the shown grid page. A row
    // being typed (new or edited) is posted first, through OnPost: a refused
    // post keeps it in edit mode (its alert), a refusal by the server leaves
    // the alert; neither starts the new row. A row in edit mode with nothing
    // typed is left as it was.
    void AppendRow();
    // Deletes exactly the ticked rows in one apply (kept local when
    // ApplyAtOnce is off); none ticked: nothing.
    void DeleteTicked();
    // Deletes every row held in one apply; none held: nothing. With a
    // Progress line (and ApplyAtOnce) the apply is long work: the rows stay
    // shown until the server answers; a run dropped (page switch, new query)
    // leaves them shown, whatever the server applied. A result cut at
    // MaxRows is deleted whole: after the held rows, the provider's further
    // rows in rounds of at most MaxRows. narrowRest, when given, runs on the
    // held connection before those rounds: it narrows the provider's listing
    // to the rows of the query as it ran, so rows written since are kept
    // (false: it could not, and no further rows are deleted).
    // The count of rows deleted is shown when the run ends.
    void DeleteAll(std::function<bool(TRemoteConnection&)> narrowRest = {});
    // After an applied delete, with the keys of the rows it removed.
    std::function<void(const std::vector<std::string>& keys)> OnDeleted;
    // Sends what is pending; the server's refusals become the answer's alert.
    // Answers whether everything was stored.
    bool ApplyUpdates();
    // Leaves edit mode without posting.
    void LeaveEdit();
    // The export of the shown rows, as a download named after pageName.
    void Export(const std::string& pageName);
    // A grid event (above).
    void Event(const std::string& arg);

    // The current row's key (RowSelect, or set by a navigator); empty or
    // gone: CurrentRow() is the first row shown.
    std::string CurrentKey;
    const TGridDataSet::Row* CurrentRow() const;

    // For rendering and tests.
    const std::vector<size_t>& View() const;  // rows of DataSet shown, in order
    std::string CellText(const std::string& field, const TGridDataSet::Row& row) const;
    int CurrentPage() const { return page_; }
    const std::set<std::string>& Ticked() const { return ticks_; }
    bool Editing() const { return !editingKey_.empty(); }
    // The grid page that shows a row (so a navigator's move shows it).
    void ShowRow(const std::string& key);
    // The view is built again at the next use (rows changed behind the grid).
    void Changed() { viewValid_ = false; }
    // The grid's message for refused changes.
    void AlertRefused(const std::vector<std::string>& messages);

  protected:
    // Only its headers, boxes, buttons, links and pager send events.
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;

  private:
    // The one mapping between a column (its index in columns_) and the
    // number the HTML and the events give it: the grid's own three columns
    // come first, also when they are not shown.
    static constexpr size_t kOwnColumns = 3;
    static std::string PositionOf(size_t column);
    // The column a number in an event names; TPageError when none does.
    size_t ColumnAt(std::string_view position) const;
    // The index in columns_ of a field's (or name's) column.
    size_t IndexOf(const std::string& field) const;
    // The position in DataSet of a column's field; -1: not in the packet.
    int FieldOf(const TGridColumn& column) const;
    std::string ShownText(const TGridColumn& column, const TGridDataSet::Row& row) const;
    TRemoteConnection& Connection();
    // After DataSet got other rows: no sort, ticks, filter, current row; page 1.
    void NewRows();
    void StartReading();
    // rest: the held rows are the first of a cut result; the others are
    // read again and deleted in rounds.
    void StartDeleting(std::vector<std::string> keys, bool rest,
                       std::function<bool(TRemoteConnection&)> narrowRest);
    // FinishReading, and a delete still going waited for: posts and deletes.
    void FinishChanging();
    bool deleting_ = false;  // the Progress line's run is a delete
    const TGridDataSet::Row& RowOf(const std::string& key) const;
    void HeaderClick(size_t column);  // column: index in columns_
    void Tick(const std::string& key);
    void TickShownPage();
    // The column and row of "KEY:position" in a column of that type.
    std::pair<const TGridColumn*, const TGridDataSet::Row*> CellOf(const std::string& rest,
                                                                   TColumnType type) const;
    void StartEdit(const std::string& key);
    // Answers whether the row was stored (or kept, without ApplyAtOnce).
    bool Post(const std::string& key);
    // Whether an editor's text differs from what it showed when the edit began.
    bool Typed() const;
    std::vector<size_t> ShownPage() const;
    // The parts RenderContent draws, in its order.
    int MinWidth(int numberPixels) const;
    void RenderHeader(THtml& html, const std::vector<size_t>& shown, int numberPixels) const;
    void RenderNewRow(THtml& html) const;
    void RenderRow(THtml& html, const TGridDataSet::Row& row, size_t number) const;
    void RenderCell(THtml& html, const TGridDataSet::Row& row, size_t column) const;  // index
    // The save and cancel buttons and the editors; row is null for a new row.
    void RenderEditingCells(THtml& html, const TGridDataSet::Row* row,
                            const std::string& key) const;
    void RenderFillCell(THtml& html, const char* tag) const;
    void RenderPager(THtml& html, const TPagerView& pager) const;

    TIWUserSession& session_;
    TSortState sort_;
    std::vector<TGridColumn> columns_;
    std::vector<TGridCellEditor*> editors_;  // per data column; null: not editable
    int page_ = 0;
    int sortColumn_ = -1;  // index in columns_; -1: not sorted
    bool sortAscending_ = true;
    std::string filterField_, filterValue_;
    std::set<std::string> ticks_;
    std::string editingKey_;                   // "new" for the row "增加" made
    std::map<size_t, std::string> editStart_;  // column index -> text when editing began
    std::map<size_t, std::string> editShown_;  // ... as the page's hook left it (a default)
    mutable bool viewValid_ = false;
    mutable std::vector<size_t> view_;
};

}  // namespace vl
