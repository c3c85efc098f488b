/*
 * Renders a data grid over a TGridDataSet as an HTML table with tick boxes, row numbers, data
 * buttons, sortable headers and a pager. The browser's clicks arrive as "verb:argument" texts and
 * become changes of the grid's state. View() leaves out deleted and filtered rows, sorts by the
 * chosen column and caches the order in view_ while viewValid_ holds, and ShownPage cuts one page
 * from it. Editing starts with StartEdit or AppendRow and ends with Post, which checks each
 * editor's text, writes it into the data set and, with ApplyAtOnce, sends it to the server. With
 * Progress set, reading the rest of a result and deleting all rows run as long work on a held
 * session connection, and their results are applied on a later request of the page.
 */
#include "webconsole/toolkit/DBAdvWebGrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "webconsole/toolkit/Alerts.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

// The editing key of a row not yet stored; it is rendered as that row's data-key and in its post
// and cancel arguments.
constexpr const char* kNewKey = "new";

const char* AlignText(TColumnAlign a) {
    switch (a) {
        case TColumnAlign::taCenter:
            return "center";
        case TColumnAlign::taRightJustify:
            return "right";
        default:
            return "left";
    }
}

// Only a whole decimal int passes; "", "3x" or a number beyond int throws TPageError before it can
// be used as an index. For example, "12" gives 12, and "-1" gives -1, which callers then
// range-check.
int ParseIndex(std::string_view text) {
    int v = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw TPageError("bad grid event");
    }
    return v;
}

// Columns that all have widths and leave part of the grid over get an empty
// last column for it; otherwise the browser gives it all to the row number.
bool NeedsFiller(const std::vector<TGridColumn>& columns) {
    // Any column without a width means no filler. Widths of 30% and 200px sum to 30 percent, below
    // 100, so a filler is added; 60% and 40% reach 100, so none is.
    int percent = 0;
    for (const TGridColumn& c : columns) {
        if (c.WidthType == TWidthType::wtNone || c.Width <= 0) {
            return false;
        }
        if (c.WidthType == TWidthType::wtPercent) {
            percent += c.Width;
        }
    }
    return !columns.empty() && percent < 100;
}

std::string WidthStyle(const TGridColumn& c) {
    switch (c.WidthType) {
        case TWidthType::wtAbsolute:
            return "width:" + std::to_string(c.Width) + "px;";
        case TWidthType::wtPercent:
            return "width:" + std::to_string(c.Width) + "%;";
        default:
            return {};
    }
}

// The grid's own columns, as the style sheet sizes them.
constexpr int kTickPixels = 28, kNumberPixels = 44, kButtonPixels = 52;
// A column without a width gets at least this much.
constexpr int kAutoPixels = 120;
// What a cell adds to its column's width: its padding and border.
constexpr int kCellPixels = 3;

// A row number column of a set width still shows its largest number whole:
// a digit takes 9 pixels beyond the first's 15.
int NumberPixels(int width, size_t largest) {
    // For example, a largest number of 1234 has 4 digits, giving 6 + 36 = 42 pixels, so a set
    // width of 30 grows to 42 while 50 stays 50.
    const int digits = static_cast<int>(std::to_string(largest).size());
    return std::max(width, 6 + 9 * digits);
}

void EventAttrs(THtml& html, const std::string& target, const std::string& arg) {
    html.Attr("data-vl-event", "click").Attr("data-vl-target", target).Attr("data-vl-arg", arg);
}

// The image column's icon: a framed picture, drawn inline (the page's
// content rules allow no picture by data address).
void RenderPictureIcon(THtml& html) {
    html.Begin("svg")
        .Attr("class", "vl-icon")
        .Attr("viewBox", "0 0 16 16")
        .Attr("width", 16)
        .Attr("height", 16)
        .Attr("aria-hidden", "true")
        .Open();
    html.Begin("rect")
        .Attr("x", 1)
        .Attr("y", 2)
        .Attr("width", 14)
        .Attr("height", 12)
        .Attr("fill", "#fff")
        .Attr("stroke", "#4682b4")
        .Open()
        .End("rect");
    html.Begin("path")
        .Attr("d", "M2 13l4-5 3 3 2-2 4 4z")
        .Attr("fill", "#2e8b57")
        .Open()
        .End("path");
    html.Begin("circle").Attr("cx", 11).Attr("cy", 5).Attr("r", "1.5").Attr("fill", "#e0a000");
    html.Open().End("circle");
    html.End("svg");
}

// A row's data button: an icon with its word as the hint and the name, so the
// button column stays narrow enough for the columns after it.
enum class TDataButton { Edit, Post, Cancel };
void RenderDataButton(THtml& html, const std::string& target, TDataButton kind,
                      const std::string& arg) {
    struct TLook {
        const char* Word;
        const char* Path;
        const char* Colour;
    };
    static constexpr TLook kLooks[] = {
        {"编辑", "M3 11.5V13h1.5l7-7L10 4.5zM11 3.5l1.5 1.5 1-1L12 2.5z", "#1e3a6a"},
        {"保存", "M2.5 8l3.5 3.5 7.5-7.5", "#2e8b57"},
        {"取消", "M3.5 3.5l9 9m0-9l-9 9", "#c00"},
    };
    // The enum's value indexes kLooks, so the enum and the table must keep the same order.
    const TLook& look = kLooks[static_cast<int>(kind)];
    html.Begin("button")
        .Attr("type", "button")
        .Attr("class", "vl-gridbtn")
        .Attr("title", look.Word)
        .Attr("aria-label", look.Word);
    if (kind == TDataButton::Post) {
        html.Flag("data-vl-post");
    }
    EventAttrs(html, target, arg);
    html.Open();
    html.Begin("svg")
        .Attr("viewBox", "0 0 16 16")
        .Attr("width", 14)
        .Attr("height", 14)
        .Attr("aria-hidden", "true")
        .Open();
    html.Begin("path").Attr("d", look.Path).Attr("stroke", look.Colour).Attr("stroke-width", 2);
    // Only the edit icon is filled; the save and cancel icons are strokes only.
    html.Attr("fill", kind == TDataButton::Edit ? look.Colour : "none");
    html.Attr("stroke-linecap", "round").Attr("stroke-linejoin", "round").Open().End("path");
    html.End("svg").End("button");
}

}  // namespace

// Compares stored values, not the captions shown.
bool TGridCellEditor::Offers(const std::string& value) const {
    return std::any_of(Items.begin(), Items.end(),
                       [&](const TIWComboBox::Item& i) { return i.Value == value; });
}

// A choice editor gets no type or value attribute; its selection comes from the options
// RenderContent writes with Text.
void TGridCellEditor::RenderAttrs(THtml& html) const {
    html.Attr("name", Name).Attr("data-vl-value", "1").Attr("data-vl-cell", "1");
    if (!Choice) {
        html.Attr("type", "text").Attr("value", Text);
    }
}

void TGridCellEditor::RenderContent(THtml& html) const {
    RenderOptions(html, Items, Text);
}

TTIWDBAdvWebGrid::TTIWDBAdvWebGrid(std::string name, TIWUserSession& session)
    : TIWControl(std::move(name)), session_(session) {
    // Every click on the grid's elements arrives as the text of its data-vl-arg and goes to Event.
    OnClick = [this](const std::string& arg) { Event(arg); };
}

// Each column gets exactly one slot in editors_, null when it has no editor, so editors_[c]
// belongs to columns_[c]. An editor is a hidden control of the form named "<grid>_<field>" and is
// shown only while a row is edited.
TGridColumn& TTIWDBAdvWebGrid::AddColumn(const std::string& title, const std::string& field,
                                         TColumnType type, TColumnAlign align, int width,
                                         TEditorKind editor) {
    TGridColumn c;
    c.Title = title;
    c.Field = field;
    c.Type = type;
    c.Align = align;
    c.Width = width;
    c.Editor = editor;
    columns_.push_back(std::move(c));
    TGridCellEditor* e = nullptr;
    if (editor != TEditorKind::None) {
        e = Form->Add<TGridCellEditor>(this, Name + "_" + field);
        e->Choice = editor == TEditorKind::Choice;
        e->Visible = false;
    }
    editors_.push_back(e);
    return columns_.back();
}

TGridColumn& TTIWDBAdvWebGrid::AddColumnAt(const std::string& title, size_t position,
                                           TColumnAlign align, TWidthType widthType, int width) {
    // position indexes the data set's current fields, and .at throws when it is out of range. The
    // column keeps both the field's name and its position, and FieldOf prefers the position.
    TGridColumn& c = AddColumn(title, DataSet.Fields().at(position).Name, TColumnType::ctNormal,
                               align, width, TEditorKind::None);
    c.FieldPosition = static_cast<int>(position);
    c.WidthType = widthType;
    return c;
}

// The edit is left and the editors are removed from the form before both lists are cleared
// together, keeping editors_ and columns_ the same length.
void TTIWDBAdvWebGrid::ClearColumns() {
    LeaveEdit();
    for (TGridCellEditor* e : editors_) {
        if (e != nullptr) {
            Form->Remove(e);
        }
    }
    editors_.clear();
    columns_.clear();
    sortColumn_ = -1;
    Changed();
}

// Events number the data columns after the grid's own columns, so column 0 is sent as kOwnColumns.
std::string TTIWDBAdvWebGrid::PositionOf(size_t column) {
    return std::to_string(column + kOwnColumns);
}

// Reverses PositionOf and throws for any position outside the data columns.
size_t TTIWDBAdvWebGrid::ColumnAt(std::string_view position) const {
    const int n = ParseIndex(position);
    if (n < static_cast<int>(kOwnColumns) ||
        static_cast<size_t>(n) - kOwnColumns >= columns_.size()) {
        throw TPageError("bad grid event");
    }
    return static_cast<size_t>(n) - kOwnColumns;
}

// The first column whose FieldOrName matches wins; no match throws std::out_of_range, not
// TPageError.
size_t TTIWDBAdvWebGrid::IndexOf(const std::string& field) const {
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].FieldOrName() == field) {
            return c;
        }
    }
    throw std::out_of_range("the grid " + Name + " has no column " + field);
}

// A position past the current fields gives -1, which callers read as no value: an empty text or a
// null export cell.
int TTIWDBAdvWebGrid::FieldOf(const TGridColumn& column) const {
    if (column.FieldPosition >= 0) {
        return static_cast<size_t>(column.FieldPosition) < DataSet.Fields().size()
                   ? column.FieldPosition
                   : -1;
    }
    return DataSet.FieldIndex(column.Field);
}

// Without Progress, the whole result up to MaxRows is read in this request. With Progress, any
// running work is cancelled, the first rows are read now, and the rest only if the server has
// more.
void TTIWDBAdvWebGrid::Open(const std::string& className, const std::string& provider) {
    LeaveEdit();
    if (Progress == nullptr) {
        DataSet.Open(session_.Connection(), className, provider, session_.Config().MaxRows);
    } else {
        Progress->Work.Cancel();
        DataSet.OpenFirst(session_.Connection(), className, provider, session_.Config().MaxRows);
        if (DataSet.More()) {
            StartReading();
        }
    }
    NewRows();
}

void TTIWDBAdvWebGrid::Close() {
    LeaveEdit();
    if (Progress != nullptr) {
        Progress->Work.Cancel();
    }
    DataSet = TGridDataSet();
    NewRows();
}

// Every new result drops sort, filter, ticks, page and current row. OnLoaded runs here only when
// no reading is going; otherwise StartReading's apply step calls it once the rest is in.
void TTIWDBAdvWebGrid::NewRows() {
    sort_.Reset();
    sortColumn_ = -1;
    filterField_.clear();
    filterValue_.clear();
    ticks_.clear();
    page_ = 0;
    CurrentKey.clear();
    Changed();
    if (OnChange) {
        OnChange();
    }
    if (OnLoaded && (Progress == nullptr || !Progress->Work.Running())) {
        OnLoaded();
    }
}

void TTIWDBAdvWebGrid::StartReading() {
    // The provider stays open on the session's connection: the reading holds
    // it, so no other request of the session ends it unasked.
    auto hold = session_.HoldConnection(Progress->Work);
    // deleting_ false marks the long work as a reading, so FinishChanging waits for it only
    // through FinishReading.
    deleting_ = false;
    Progress->Work.CountWord = "已读";
    // have is both where the rest starts and the count the progress begins from.
    const size_t have = DataSet.Rows().size();
    const size_t maxRows = session_.Config().MaxRows;
    Progress->Work.Start(
        "正在读取",
        [this, hold, have, maxRows](TWorkProgress& progress) {
            TRemoteConnection* connection = &hold->Connection();
            progress.OnAbort([connection] { connection->Abort(); });
            // The background part touches only the held connection and its own result; the data
            // set is changed only in the returned apply step.
            auto rest = std::make_shared<TGridDataSet::TRest>(
                TGridDataSet::ReadRest(*connection, have, maxRows, &progress));
            // Runs on the page's request only, never for a page that is gone.
            return TLongWork::TApply([this, rest] {
                DataSet.AppendRest(std::move(*rest));
                Changed();
                if (OnChange) {
                    OnChange();
                }
                if (OnLoaded) {
                    OnLoaded();
                }
            });
        },
        have);
}

// Waits up to kFinishWait for a reading still going and refuses the event with a TPageError if it
// has not ended. With nothing left to read, it returns at once.
void TTIWDBAdvWebGrid::FinishReading() {
    if (Progress != nullptr && DataSet.More() && Progress->Work.Running() &&
        !Progress->Work.Finish(kFinishWait)) {
        throw TPageError("数据还在读取中，请稍候再试。");
    }
}

void TTIWDBAdvWebGrid::FinishChanging() {
    FinishReading();
    // A change must not act on rows a delete still going removes.
    if (Progress != nullptr && deleting_ && Progress->Work.Running() &&
        !Progress->Work.Finish(kFinishWait)) {
        throw TPageError("正在删除，请稍候再试。");
    }
}

// The rows held are deleted in one batch first; with rest, the query is run again in rounds to
// delete the rows the page never held.
void TTIWDBAdvWebGrid::StartDeleting(std::vector<std::string> keys, bool rest,
                                     std::function<bool(TRemoteConnection&)> narrowRest) {
    auto batch = std::make_shared<const TGridDataSet::TApplyBatch>(DataSet.DeleteBatch(keys));
    auto hold = session_.HoldConnection(Progress->Work);
    deleting_ = true;
    const size_t maxRows = session_.Config().MaxRows;
    Progress->Work.CountWord = "已删除";
    Progress->Work.Start(
        "正在删除",
        [this, hold, batch, keys = std::move(keys), rest, maxRows,
         narrowRest = std::move(narrowRest)](TWorkProgress& progress) {
            TRemoteConnection* connection = &hold->Connection();
            progress.OnAbort([connection] { connection->Abort(); });
            auto errors = TGridDataSet::Send(*connection, *batch);
            // heldGone is set only when the server refused none of the held rows. Otherwise no
            // rounds run, and the page keeps those rows.
            const bool heldGone = errors.empty();
            if (heldGone) {
                progress.AddRows(keys.size());
            }
            // The page held only the first rows of the result: the rest is
            // read again on the query's provider and deleted in rounds of at
            // most maxRows until it serves no row. A stopped run (another
            // call of the session waits for the connection) ends after its
            // round; a row served again after its delete ends it too.
            bool whole = !rest;
            // Unnarrowed, the rounds would take rows written since the query.
            const bool rounds = rest && heldGone && (!narrowRest || narrowRest(*connection));
            // sent holds every key deleted so far; a key served a second time ends the rounds,
            // which would otherwise repeat without end.
            std::set<std::string> sent(keys.begin(), keys.end());
            while (rounds && errors.empty() && !progress.Cancelled()) {
                TGridDataSet next;
                next.Open(*connection, batch->ClassName, batch->Provider, maxRows);
                std::vector<std::string> more;
                bool again = false;
                for (const auto& row : next.Rows()) {
                    again = again || !sent.insert(row.Key).second;
                    more.push_back(row.Key);
                }
                // whole is true only when a round found no rows left; a stop on a repeated key
                // leaves the data set marked cut.
                if (more.empty() || again) {
                    whole = more.empty();
                    break;
                }
                errors = TGridDataSet::Send(*connection, next.DeleteBatch(more));
                if (errors.empty()) {
                    progress.AddRows(more.size());
                }
            }
            // Runs on the page's request only, never for a page that is gone.
            return TLongWork::TApply([this, keys, heldGone, whole = whole && heldGone,
                                      deleted = progress.Rows(), errors = std::move(errors)] {
                deleting_ = false;
                std::vector<std::string> messages;
                for (const TApplyError& e : errors) {
                    messages.push_back(e.Message);
                }
                if (heldGone) {
                    DataSet.Forget(keys);
                    if (whole) {
                        DataSet.Uncut();
                    }
                    ticks_.clear();
                    page_ = 0;
                    // The current row is dropped if it was among the deleted.
                    if (!CurrentKey.empty() && DataSet.Find(CurrentKey) == nullptr) {
                        CurrentKey.clear();
                    }
                    if (OnDeleted) {
                        OnDeleted(keys);
                    }
                }
                AlertRefused(messages);
                // What went, before any refusal of the server.
                std::string& alert = session_.Answer().Alert;
                const std::string count = "已删除 " + std::to_string(deleted) + " 行。";
                // The count line goes before any refusal text AlertRefused wrote to the same
                // alert.
                alert = alert.empty() ? count : count + "\n" + alert;
                if (OnChange) {
                    OnChange();
                }
                if (OnLoaded) {
                    OnLoaded();
                }
            });
        },
        0, true);
}

// A grid is partial when rows are left unread and no reading is going, that is, when the reading
// stopped early.
bool TTIWDBAdvWebGrid::Partial() const {
    return DataSet.More() && (Progress == nullptr || !Progress->Work.Running());
}

// The filter compares ValueText exactly. An empty field filters nothing, and so does a field
// FieldIndex does not find.
void TTIWDBAdvWebGrid::SetFilter(const std::string& field, const std::string& value) {
    LeaveEdit();
    filterField_ = field;
    filterValue_ = value;
    ticks_.clear();
    page_ = 0;
    Changed();
}

const std::vector<size_t>& TTIWDBAdvWebGrid::View() const {
    if (viewValid_) {
        return view_;
    }
    const auto& rows = DataSet.Rows();
    std::vector<size_t> shown;
    const int filterColumn = filterField_.empty() ? -1 : DataSet.FieldIndex(filterField_);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].Status == TGridDataSet::TStatus::Deleted) {
            continue;
        }
        if (filterColumn >= 0 &&
            ValueText(DataSet.Value(rows[i], static_cast<size_t>(filterColumn))) != filterValue_) {
            continue;
        }
        shown.push_back(i);
    }
    if (sortColumn_ >= 0) {
        const TGridColumn& c = columns_[static_cast<size_t>(sortColumn_)];
        const int field = FieldOf(c);
        TFieldKind kind = TFieldKind::Text;
        std::vector<json> keys;
        keys.reserve(shown.size());
        // SortByText, or a column without a field, sorts by the shown text. Otherwise the stored
        // values are sorted by the field's kind, so numbers sort as numbers. SortedOrder returns
        // positions into keys, which are mapped back to row indexes.
        if (c.SortByText || field < 0) {
            for (size_t i : shown) {
                keys.emplace_back(ShownText(c, rows[i]));
            }
        } else {
            kind = FieldKindOf(DataSet.Fields()[static_cast<size_t>(field)].Type);
            for (size_t i : shown) {
                keys.push_back(DataSet.Value(rows[i], static_cast<size_t>(field)));
            }
        }
        std::vector<size_t> order = SortedOrder(keys, kind, sortAscending_);
        std::vector<size_t> sorted;
        sorted.reserve(shown.size());
        for (size_t o : order) {
            sorted.push_back(shown[o]);
        }
        shown = std::move(sorted);
    }
    view_ = std::move(shown);
    viewValid_ = true;
    return view_;
}

std::string TTIWDBAdvWebGrid::CellText(const std::string& field,
                                       const TGridDataSet::Row& row) const {
    return ShownText(columns_[IndexOf(field)], row);
}

std::string TTIWDBAdvWebGrid::ShownText(const TGridColumn& c, const TGridDataSet::Row& row) const {
    const int field = FieldOf(c);
    if (field < 0) {
        return {};
    }
    const json v = DataSet.Value(row, static_cast<size_t>(field));
    // GetText gets the raw value, null included, and overrides all formatting.
    if (c.GetText) {
        return c.GetText(v);
    }
    if (v.is_null()) {
        return {};
    }
    if (v.is_number()) {
        const TDisplayFormat format = ParseDisplayFormat(c.DisplayFormat);
        if (format.Number) {
            return FormatNumber(format, v.get<double>());
        }
        // A count the server sends as a number with decimals ("8.0") shows as
        // the export's general format shows it: whole.
        const double d = v.get<double>();
        // For example, 8.0 shows as 8 and 0.0 as "0". 8.5, values of 1e15 or more, and integers go
        // to ValueText.
        if (v.is_number_float() && std::fabs(d) < 1e15 && d == std::trunc(d)) {
            return d == 0 ? "0" : FormatNumber(format, d);
        }
    }
    return ValueText(v);
}

// Rows are picked by the page MakePager reports, not by page_ itself. With RowCount 20 and page 2,
// view positions 40..59 are taken, cut at the view's end.
std::vector<size_t> TTIWDBAdvWebGrid::ShownPage() const {
    const auto& view = View();
    const TPagerView pager = MakePager(view.size(), RowCount, page_);
    const size_t first = static_cast<size_t>(pager.Page) * static_cast<size_t>(RowCount);
    const size_t last = std::min(view.size(), first + static_cast<size_t>(RowCount));
    // min(first, last) keeps the range valid when the page starts past the view's end, giving an
    // empty page.
    return {view.begin() + static_cast<std::ptrdiff_t>(std::min(first, last)),
            view.begin() + static_cast<std::ptrdiff_t>(last)};
}

const TGridDataSet::Row& TTIWDBAdvWebGrid::RowOf(const std::string& key) const {
    const TGridDataSet::Row* row = DataSet.Find(key);
    if (row == nullptr) {
        throw TPageError("这一行已不存在，请重新查询。");
    }
    return *row;
}

// For example, "link:42:5" splits into the verb "link" and the rest "42:5"; an argument without a
// colon has an empty rest. tick, all and row are accepted only when the grid shows those columns,
// and any unknown verb throws.
void TTIWDBAdvWebGrid::Event(const std::string& arg) {
    const size_t colon = arg.find(':');
    const std::string verb = arg.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : arg.substr(colon + 1);
    if (verb == "sort") {
        FinishReading();
        HeaderClick(ColumnAt(rest));
    } else if (verb == "page") {
        LeaveEdit();
        // While the rest is read, a page past those read waits for it, and
        // "末页" is the last page of every row.
        const bool last = rest == "last";
        int wanted = last ? 0 : ParseIndex(rest);
        // A page before the last one read needs no wait; the last page read or any page beyond it
        // waits, since the rest may add pages.
        if (last || wanted >= MakePager(View().size(), RowCount, page_).PageCount - 1) {
            FinishReading();
        }
        if (last) {
            // After the wait, the page count covers every row.
            wanted = MakePager(View().size(), RowCount, 0).PageCount - 1;
        }
        page_ = MakePager(View().size(), RowCount, wanted).Page;
    } else if (verb == "tick" && Ticks) {
        Tick(rest);
    } else if (verb == "all" && Ticks) {
        TickShownPage();
    } else if (verb == "row" && RowSelect && RowNumbers) {
        // RowOf throws for a key the data set lacks, so only an existing row becomes current.
        RowOf(rest);
        CurrentKey = rest;
        if (OnChange) {
            OnChange();
        }
    } else if (verb == "edit" || verb == "post" || verb == "cancel") {
        if (!DataButtons) {
            throw TPageError("这个列表不能编辑。");
        }
        if (verb == "edit") {
            StartEdit(rest);
        } else if (verb == "post") {
            Post(rest);
        } else if (rest == editingKey_) {
            LeaveEdit();
        }
    } else if (verb == "link") {
        const auto [column, row] = CellOf(rest, TColumnType::ctLink);
        if (OnLinkClick) {
            OnLinkClick(column->FieldOrName(), *row);
        }
    } else if (verb == "image") {
        const auto [column, row] = CellOf(rest, TColumnType::ctImage);
        // An image click counts only where an icon was drawn.
        if (!column->ShowsImage || !column->ShowsImage(*row)) {
            throw TPageError("bad grid event");
        }
        if (OnImageClick) {
            OnImageClick(column->FieldOrName(), *row);
        }
    } else {
        throw TPageError("bad grid event");
    }
}

std::pair<const TGridColumn*, const TGridDataSet::Row*> TTIWDBAdvWebGrid::CellOf(
    const std::string& rest, TColumnType type) const {
    // The key is everything before the last colon, so a key holding colons still splits right:
    // "a:b:5" gives the key "a:b" and the position 5.
    const size_t last = rest.rfind(':');
    if (last == std::string::npos) {
        throw TPageError("bad grid event");
    }
    const TGridColumn& column = columns_[ColumnAt(std::string_view(rest).substr(last + 1))];
    if (column.Type != type) {
        throw TPageError("bad grid event");
    }
    return {&column, &RowOf(rest.substr(0, last))};
}

void TTIWDBAdvWebGrid::HeaderClick(size_t column) {
    // An empty list changes nothing, not even the direction of the next click.
    if (!SortEnabled || View().empty()) {
        return;
    }
    LeaveEdit();
    // sort_.Click() gives the new direction; NewRows resets it.
    sortAscending_ = sort_.Click();
    sortColumn_ = static_cast<int>(column);
    page_ = 0;
    Changed();
}

void TTIWDBAdvWebGrid::Tick(const std::string& key) {
    RowOf(key);
    // Toggles: a key already ticked is removed, any other is added.
    if (!ticks_.erase(key)) {
        ticks_.insert(key);
    }
}

void TTIWDBAdvWebGrid::TickShownPage() {
    const auto shown = ShownPage();
    const auto& rows = DataSet.Rows();
    // If every row on the page is ticked, the click clears them all; otherwise it ticks them all.
    const bool all = !shown.empty() && std::all_of(shown.begin(), shown.end(), [&](size_t i) {
        return ticks_.count(rows[i].Key) != 0;
    });
    for (size_t i : shown) {
        if (all) {
            ticks_.erase(rows[i].Key);
        } else {
            ticks_.insert(rows[i].Key);
        }
    }
}

void TTIWDBAdvWebGrid::AppendRow() {
    if (!DataSet.Active()) {
        throw TPageError("请先查询。");
    }
    if (DataSet.RowsByPosition) {
        throw TPageError("这个列表不能编辑。");
    }
    // What is typed is not dropped: the row goes first, as its "保存" would.
    if (const std::string typed = editingKey_; Editing() && Typed() && !Post(typed)) {
        return;
    }
    LeaveEdit();
    editingKey_ = kNewKey;
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (TGridCellEditor* e = editors_[c]) {
            e->Visible = true;
            e->Text.clear();
            e->Items = columns_[c].Choices;
            // editStart_ is taken before OnEditRow, so defaults it fills differ from it and are
            // posted.
            editStart_[c] = e->Text;
        }
    }
    if (OnEditRow) {
        OnEditRow(nullptr);
    }
    // A choice whose text the list lacks gets an item with that value and an empty caption.
    for (size_t c = 0; c < columns_.size(); ++c) {
        TGridCellEditor* e = editors_[c];
        if (e != nullptr && e->Choice && !e->Offers(e->Text)) {
            e->Items.insert(e->Items.begin(), {"", e->Text});
        }
        if (e != nullptr) {
            editShown_[c] = e->Text;
        }
    }
}

// Compares with editShown_, the texts after OnEditRow, so defaults do not count and only the
// user's changes do.
bool TTIWDBAdvWebGrid::Typed() const {
    for (const auto& [c, text] : editShown_) {
        if (editors_[c] != nullptr && editors_[c]->Text != text) {
            return true;
        }
    }
    return false;
}

void TTIWDBAdvWebGrid::StartEdit(const std::string& key) {
    const TGridDataSet::Row& row = RowOf(key);
    LeaveEdit();
    editingKey_ = key;
    for (size_t c = 0; c < columns_.size(); ++c) {
        TGridCellEditor* e = editors_[c];
        if (e == nullptr) {
            continue;
        }
        e->Visible = true;
        e->Items = columns_[c].Choices;
        // A choice holds the stored value; a text field the shown text, so
        // an untouched display text never overwrites what is stored.
        e->Text = e->Choice ? ValueText(DataSet.Value(row, columns_[c].Field))
                            : ShownText(columns_[c], row);
    }
    if (OnEditRow) {
        OnEditRow(&row);
    }
    for (size_t c = 0; c < columns_.size(); ++c) {
        TGridCellEditor* e = editors_[c];
        if (e == nullptr) {
            continue;
        }
        if (e->Choice && !e->Offers(e->Text)) {
            // A value the list lacks (an unknown group) stays until a pick.
            e->Items.insert(e->Items.begin(), {ShownText(columns_[c], row), e->Text});
        }
        // Both are taken after OnEditRow here, so for an existing row only later changes are
        // posted.
        editStart_[c] = e->Text;
        editShown_[c] = e->Text;
    }
}

void TTIWDBAdvWebGrid::LeaveEdit() {
    editingKey_.clear();
    editStart_.clear();
    editShown_.clear();
    for (TGridCellEditor* e : editors_) {
        if (e != nullptr) {
            e->Visible = false;
        }
    }
}

// Returns false only when ApplyAtOnce is set and the server refused. A bad value throws TPageError
// before OnPost runs or the data set changes.
bool TTIWDBAdvWebGrid::Post(const std::string& key) {
    if (key.empty() || key != editingKey_) {
        throw TPageError("这一行不在编辑状态。");
    }
    FinishChanging();
    TGridPost post;
    post.IsNew = key == kNewKey;
    if (!post.IsNew) {
        post.Row = DataSet.Find(key);
        if (post.Row == nullptr) {
            LeaveEdit();
            throw TPageError("这一行已不存在，请重新查询。");
        }
    }
    for (size_t c = 0; c < columns_.size(); ++c) {
        TGridCellEditor* e = editors_[c];
        if (e == nullptr) {
            continue;
        }
        const TGridColumn& col = columns_[c];
        // Untouched cells are left out of the post, except a new row's Minimum columns, which go
        // through CheckCell even when untouched.
        if (e->Text == editStart_[c] && !(post.IsNew && col.Minimum)) {
            continue;
        }
        post.Texts[col.Field] = e->Text;
        if (e->Choice) {
            if (!e->Offers(e->Text)) {
                throw TPageError(col.Title + "：不是可选的值。");
            }
            post.Values[col.Field] = e->Text;
            continue;
        }
        const int field = FieldOf(col);
        // The field's Size goes to CheckCell; a column without a field passes 0.
        const int size = field < 0 ? 0 : DataSet.Fields()[static_cast<size_t>(field)].Size;
        TCellCheck check = CheckCell(col.Editor, col.Title, e->Text, size, col.Minimum);
        if (!check.Ok) {
            throw TPageError(check.Error);
        }
        post.Values[col.Field] = std::move(check.Value);
    }
    if (OnPost) {
        OnPost(post);
    }
    // The posted row becomes current where rows are chosen (a navigator's
    // delete acts on it), also once the row numbers are hidden.
    std::string posted = key;
    if (post.IsNew) {
        // A new row's key is its key field's posted value; without one, posted stays empty and no
        // row becomes current.
        auto k = post.Values.find(DataSet.KeyField());
        posted = k == post.Values.end() ? std::string() : ValueText(k->second);
        DataSet.Append(post.Values);
    } else {
        DataSet.Edit(key, post.Values);
    }
    LeaveEdit();
    Changed();
    if (ApplyAtOnce) {
        const bool stored = ApplyUpdates();
        if (stored && RowSelect && !posted.empty() && DataSet.Find(posted) != nullptr) {
            CurrentKey = posted;
        }
        return stored;
    }
    if (OnChange) {
        OnChange();
    }
    return true;
}

// Returns true only when the server refused nothing. Refusals become the answer's alert, and the
// current row is dropped if it no longer exists.
bool TTIWDBAdvWebGrid::ApplyUpdates() {
    FinishChanging();
    const std::vector<std::string> refused = DataSet.ApplyUpdates();
    AlertRefused(refused);
    if (!CurrentKey.empty() && DataSet.Find(CurrentKey) == nullptr) {
        CurrentKey.clear();
    }
    if (OnChange) {
        OnChange();
    }
    return refused.empty();
}

const TGridDataSet::Row* TTIWDBAdvWebGrid::CurrentRow() const {
    if (const TGridDataSet::Row* row = CurrentKey.empty() ? nullptr : DataSet.Find(CurrentKey)) {
        return row;
    }
    // None chosen (or gone): the first row shown.
    const auto& view = View();
    return view.empty() ? nullptr : &DataSet.Rows()[view.front()];
}

void TTIWDBAdvWebGrid::ShowRow(const std::string& key) {
    const auto& view = View();
    const auto& rows = DataSet.Rows();
    for (size_t i = 0; i < view.size(); ++i) {
        if (rows[view[i]].Key == key) {
            // For example, view position 47 with RowCount 20 gives page 2. A RowCount below 1 is
            // taken as 1, and a key not in the view leaves the page unchanged.
            page_ = static_cast<int>(i / static_cast<size_t>(std::max(1, RowCount)));
            return;
        }
    }
}

void TTIWDBAdvWebGrid::AlertRefused(const std::vector<std::string>& messages) {
    Changed();
    if (messages.empty()) {
        return;
    }
    // The column title of a field for the alert; empty lets RefusedChangesText fall back to the
    // field name.
    auto titleOf = [this](const std::string& field) {
        for (const TGridColumn& c : columns_) {
            if (c.Field == field) {
                return c.Title;
            }
        }
        return std::string();
    };
    // Chinese on screen; the server's own English goes to the console's log.
    session_.Answer().Alert =
        "服务器拒绝了修改，列表显示的是保存的值：\n" +
        RefusedChangesText(messages, titleOf, session_.Log(),
                           "page " + (Form != nullptr ? Form->Name() : std::string("?")));
}

void TTIWDBAdvWebGrid::DeleteTicked() {
    if (ticks_.empty() || !DataSet.Active()) {
        return;
    }
    FinishChanging();
    LeaveEdit();
    std::vector<std::string> keys;
    // Ticks of rows no longer found are skipped. Without ApplyAtOnce, the deletes only mark rows
    // until ApplyUpdates sends them.
    for (const std::string& key : ticks_) {
        if (DataSet.Find(key) != nullptr) {
            DataSet.Delete(key);
            keys.push_back(key);
        }
    }
    Changed();
    // With ApplyAtOnce, ticks are cleared and OnDeleted runs only when nothing was refused. page_
    // is then clamped to the pages left.
    if (!ApplyAtOnce || ApplyUpdates()) {
        ticks_.clear();
        page_ = MakePager(View().size(), RowCount, page_).Page;
        if (ApplyAtOnce && OnDeleted && !keys.empty()) {
            OnDeleted(keys);
        }
    }
    if (!ApplyAtOnce && OnChange) {
        OnChange();
    }
}

void TTIWDBAdvWebGrid::DeleteAll(std::function<bool(TRemoteConnection&)> narrowRest) {
    if (!DataSet.Active()) {
        return;
    }
    FinishChanging();
    LeaveEdit();
    std::vector<std::string> keys;
    for (const auto& row : DataSet.Rows()) {
        if (row.Status != TGridDataSet::TStatus::Deleted) {
            keys.push_back(row.Key);
        }
    }
    if (keys.empty()) {
        return;
    }
    // Deleting runs as long work only with both Progress and ApplyAtOnce. Otherwise rows are
    // marked deleted here and sent through ApplyUpdates.
    if (Progress != nullptr && ApplyAtOnce) {
        // A result cut at MaxRows: its rows past the held ones go too.
        StartDeleting(std::move(keys), DataSet.Cut(), std::move(narrowRest));
        return;
    }
    for (const std::string& key : keys) {
        DataSet.Delete(key);
    }
    Changed();
    if (!ApplyAtOnce || ApplyUpdates()) {
        ticks_.clear();
        page_ = 0;
        if (ApplyAtOnce && OnDeleted) {
            OnDeleted(keys);
        }
    }
    if (!ApplyAtOnce && OnChange) {
        OnChange();
    }
}

// Exports every row of the filtered and sorted view, not just the shown page, after waiting for
// any reading. Numbers without GetText go as numbers in the column's format; everything else goes
// as the shown text.
void TTIWDBAdvWebGrid::Export(const std::string& pageName) {
    FinishReading();
    std::vector<std::string> titles;
    // An icon has no text to export.
    std::vector<size_t> exported;
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].Type != TColumnType::ctImage) {
            exported.push_back(c);
            titles.push_back(columns_[c].Title);
        }
    }
    std::vector<std::vector<TExportCell>> rows;
    const auto& data = DataSet.Rows();
    for (size_t i : View()) {
        std::vector<TExportCell> cells;
        for (size_t c : exported) {
            const TGridColumn& col = columns_[c];
            TExportCell cell;
            const int field = FieldOf(col);
            const json v = field < 0 ? json() : DataSet.Value(data[i], static_cast<size_t>(field));
            if (v.is_number() && !col.GetText) {
                cell.Number = v.get<double>();
                cell.NumberFormat = SpreadsheetFormat(ParseDisplayFormat(col.DisplayFormat));
            } else {
                cell.Text = ShownText(col, data[i]);
            }
            cells.push_back(std::move(cell));
        }
        rows.push_back(std::move(cells));
    }
    TSessionResource file;
    file.ContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    file.Bytes = BuildWorkbook(titles, rows);
    file.AttachmentName = ExportFileName(pageName, Now());
    session_.Answer().Download = session_.AddResource(std::move(file));
}

void TTIWDBAdvWebGrid::RenderContent(THtml& html) const {
    const auto& rows = DataSet.Rows();
    const TPagerView pager = MakePager(View().size(), RowCount, page_);
    const std::vector<size_t> shown = ShownPage();

    if (Partial()) {
        html.Begin("div")
            .Attr("class", "vl-cut")
            .Open()
            .Text("读取已停止，只显示了前 " + std::to_string(rows.size()) + " 行；请重新查询。")
            .End("div");
    }
    // The largest row number on the page: for example, page 3 with RowCount 20 and 15 rows shown
    // gives 60 + 15 = 75.
    const size_t largestNumber =
        static_cast<size_t>(pager.Page) * static_cast<size_t>(RowCount) + shown.size();
    const int numberPixels =
        RowNumberWidth > 0 ? NumberPixels(RowNumberWidth, largestNumber) : kNumberPixels;
    html.Begin("table")
        .Attr("class", "vl-grid-table")
        .Attr("style", "min-width:" + std::to_string(MinWidth(numberPixels)) + "px")
        .Open();
    RenderHeader(html, shown, numberPixels);
    html.Begin("tbody").Open();
    // A new row's editing row is drawn above the data rows.
    if (editingKey_ == kNewKey) {
        RenderNewRow(html);
    }
    size_t number = static_cast<size_t>(pager.Page) * static_cast<size_t>(RowCount);
    for (size_t i : shown) {
        RenderRow(html, rows[i], ++number);
    }
    html.End("tbody").End("table");
    RenderPager(html, pager);
}

// For example, with row numbers at 44, ticks, no buttons and columns of 100px and 20% at a
// PixelsPerPercent of 5: 44 + 28 + 3 * 4 + 100 + 100 = 284.
int TTIWDBAdvWebGrid::MinWidth(int numberPixels) const {
    // Never narrower than its columns at PixelsPerPercent: a narrow window
    // scrolls the grid sideways instead of cutting every cell.
    int minWidth = (RowNumbers ? numberPixels : 0) + (Ticks ? kTickPixels : 0) +
                   (DataButtons ? kButtonPixels : 0) +
                   kCellPixels * ((RowNumbers ? 1 : 0) + (Ticks ? 1 : 0) + (DataButtons ? 1 : 0) +
                                  static_cast<int>(columns_.size()));
    for (const TGridColumn& col : columns_) {
        if (col.WidthType == TWidthType::wtAbsolute) {
            minWidth += col.Width;
        } else if (col.WidthType == TWidthType::wtPercent && col.Width > 0) {
            minWidth += col.Width * PixelsPerPercent;
        } else {
            minWidth += kAutoPixels;  // what the others leave, at least this
        }
    }
    return minWidth;
}

void TTIWDBAdvWebGrid::RenderFillCell(THtml& html, const char* tag) const {
    if (NeedsFiller(columns_)) {
        html.Begin(tag).Attr("class", "vl-col-fill").Open().End(tag);
    }
}

void TTIWDBAdvWebGrid::RenderHeader(THtml& html, const std::vector<size_t>& shown,
                                    int numberPixels) const {
    const std::string& target = Name;
    const auto& rows = DataSet.Rows();
    html.Begin("thead").Open().Begin("tr").Open();
    // The header's box is checked only when every row of the page is ticked, the same test
    // TickShownPage uses.
    const bool allTicked = !shown.empty() && std::all_of(shown.begin(), shown.end(), [&](size_t i) {
        return ticks_.count(rows[i].Key) != 0;
    });
    if (Ticks) {
        html.Begin("th")
            .Attr("class", "vl-col-tick")
            .Open()
            .Begin("input")
            .Attr("type", "checkbox");
        EventAttrs(html, target, "all");
        html.Attr("title", "全选本页");
        if (allTicked) {
            html.Flag("checked");
        }
        html.Open();
        html.End("th");
    }
    if (RowNumbers) {
        html.Begin("th").Attr("class", "vl-col-no");
        if (RowNumberWidth > 0) {
            html.Attr("style", "width:" + std::to_string(numberPixels) + "px");
        }
        html.Open().End("th");
    }
    if (DataButtons) {
        html.Begin("th").Attr("class", "vl-col-btn").Open().End("th");
    }
    for (size_t c = 0; c < columns_.size(); ++c) {
        const TGridColumn& col = columns_[c];
        // Each header sends "sort" with its column's event position and shows an arrow for the
        // sorted column.
        html.Begin("th").Attr("style", WidthStyle(col) + "text-align:" + AlignText(col.Align));
        EventAttrs(html, target, "sort:" + PositionOf(c));
        html.Open().Text(col.Title);
        if (sortColumn_ == static_cast<int>(c)) {
            html.Text(sortAscending_ ? " ▲" : " ▼");
        }
        html.End("th");
    }
    RenderFillCell(html, "th");
    html.End("tr").End("thead");
}

// The button cell holds save and cancel. Columns without an editor show the row's text, or nothing
// for a new row.
void TTIWDBAdvWebGrid::RenderEditingCells(THtml& html, const TGridDataSet::Row* row,
                                          const std::string& key) const {
    const std::string& target = Name;
    html.Begin("td").Attr("class", "vl-col-btn").Open();
    RenderDataButton(html, target, TDataButton::Post, "post:" + key);
    RenderDataButton(html, target, TDataButton::Cancel, "cancel:" + key);
    html.End("td");
    for (size_t c = 0; c < columns_.size(); ++c) {
        const TGridColumn& col = columns_[c];
        html.Begin("td").Attr("style", std::string("text-align:") + AlignText(col.Align)).Open();
        if (editors_[c] != nullptr) {
            editors_[c]->Render(html);
        } else if (row != nullptr) {
            html.Text(ShownText(col, *row));
        }
        html.End("td");
    }
    RenderFillCell(html, "td");
}

void TTIWDBAdvWebGrid::RenderNewRow(THtml& html) const {
    html.Begin("tr").Attr("class", "vl-row vl-editing").Attr("data-key", kNewKey).Open();
    if (Ticks) {
        html.Begin("td").Attr("class", "vl-col-tick").Open().End("td");
    }
    if (RowNumbers) {
        html.Begin("td").Attr("class", "vl-col-no").Open().Text("*").End("td");
    }
    RenderEditingCells(html, nullptr, kNewKey);
    html.End("tr");
}

void TTIWDBAdvWebGrid::RenderRow(THtml& html, const TGridDataSet::Row& row, size_t number) const {
    const std::string& target = Name;
    const bool ticked = ticks_.count(row.Key) != 0;
    const bool editing = row.Key == editingKey_;
    std::string cls = "vl-row";
    if (editing) {
        cls += " vl-editing";
    }
    if (ticked) {
        cls += " vl-ticked";
    }
    if (row.Key == CurrentKey) {
        cls += " vl-current";
    }
    html.Begin("tr").Attr("class", cls).Attr("data-key", row.Key).Open();
    if (Ticks) {
        html.Begin("td")
            .Attr("class", "vl-col-tick")
            .Open()
            .Begin("input")
            .Attr("type", "checkbox");
        EventAttrs(html, target, "tick:" + row.Key);
        if (ticked) {
            html.Flag("checked");
        }
        html.Open().End("td");
    }
    if (RowNumbers) {
        html.Begin("td").Attr("class", "vl-col-no").Open();
        if (RowSelect) {
            html.Begin("a").Attr("href", "#").Attr("class", "vl-gridlink");
            EventAttrs(html, target, "row:" + row.Key);
            html.Open().Text(std::to_string(number)).End("a");
        } else {
            html.Text(std::to_string(number));
        }
        html.End("td");
    }
    // An edited row gets editors only when the grid has data buttons; otherwise it renders like
    // any other row.
    if (editing && DataButtons) {
        RenderEditingCells(html, &row, row.Key);
        html.End("tr");
        return;
    }
    if (DataButtons) {
        html.Begin("td").Attr("class", "vl-col-btn").Open();
        RenderDataButton(html, target, TDataButton::Edit, "edit:" + row.Key);
        html.End("td");
    }
    for (size_t c = 0; c < columns_.size(); ++c) {
        RenderCell(html, row, c);
    }
    RenderFillCell(html, "td");
    html.End("tr");
}

void TTIWDBAdvWebGrid::RenderCell(THtml& html, const TGridDataSet::Row& row, size_t c) const {
    const std::string& target = Name;
    const TGridColumn& col = columns_[c];
    html.Begin("td").Attr("style", std::string("text-align:") + AlignText(col.Align)).Open();
    const std::string text = ShownText(col, row);
    // Image cells show only the icon, and only where ShowsImage says so.
    if (col.Type == TColumnType::ctImage) {
        if (col.ShowsImage && col.ShowsImage(row)) {
            html.Begin("a")
                .Attr("href", "#")
                .Attr("class", "vl-gridimg")
                .Attr("title", col.Title)
                .Attr("aria-label", col.Title);
            EventAttrs(html, target, "image:" + row.Key + ":" + PositionOf(c));
            html.Open();
            RenderPictureIcon(html);
            html.End("a");
        }
    } else if (col.Type == TColumnType::ctLink) {
        html.Begin("a").Attr("href", "#").Attr("class", "vl-gridlink");
        EventAttrs(html, target, "link:" + row.Key + ":" + PositionOf(c));
        html.Open().Text(text).End("a");
    } else {
        html.Text(text);
    }
    html.End("td");
}

void TTIWDBAdvWebGrid::RenderPager(THtml& html, const TPagerView& pager) const {
    const std::string& target = Name;
    html.Begin("div").Attr("class", "vl-pager").Open();
    // A negative page stands for the last page and is sent as "page:last", so Event resolves it
    // after the rest has been read.
    auto link = [&](const std::string& caption, int page, const char* cls) {
        html.Begin("a").Attr("href", "#").Attr("class", cls);
        EventAttrs(html, target, page < 0 ? "page:last" : "page:" + std::to_string(page));
        html.Open().Text(caption).End("a");
    };
    link("首页", 0, "vl-page");
    // Previous and next are clamped to the pages there are; on page 0 of 3, previous links to 0
    // and next to 1.
    link("上一页", std::max(0, pager.Page - 1), "vl-page");
    for (int p = pager.FirstLink; p <= pager.LastLink; ++p) {
        link(std::to_string(p + 1), p, p == pager.Page ? "vl-page vl-page-on" : "vl-page");
    }
    link("下一页", std::min(pager.PageCount - 1, pager.Page + 1), "vl-page");
    link("末页", -1, "vl-page");
    html.Begin("span").Attr("class", "vl-pager-pos").Open().Text(pager.Indicator).End("span");
    html.End("div");
}

}  // namespace vl
