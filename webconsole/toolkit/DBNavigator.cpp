/*
 * Drives one grid's current row and its edits. The buttons move through the grid's shown rows
 * (View), and insert, edit, post, cancel and delete change DataSet and then apply through the
 * grid. Bound controls register with the navigator. While browsing they show the current row's
 * field text; while editing they hold their own typed text, which Post compares with start_ so
 * that only changed fields are sent. Post checks each changed text with CheckCell, lets BeforePost
 * amend the post, then appends or edits in DataSet and calls ApplyUpdates. TIWDBImage shows a
 * stored Base64 field as a session resource.
 */
#include "webconsole/toolkit/DBNavigator.h"

#include <algorithm>

#include "common/TextRoutines.h"
#include "common/Wire.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

struct TButtonText {
    TNavButton Button;
    const char* Code;  // the event's argument
    const char* Caption;
};
// TextOf indexes this table by the enum's value, so each button must sit at its enum position; the
// static_assert checks only the last entry. The codes are what the page sends back as data-vl-arg.
constexpr TButtonText kButtons[] = {
    {TNavButton::nbFirst, "first", "首条"},   {TNavButton::nbPrior, "prior", "上一条"},
    {TNavButton::nbNext, "next", "下一条"},   {TNavButton::nbLast, "last", "末条"},
    {TNavButton::nbInsert, "insert", "增加"}, {TNavButton::nbDelete, "delete", "删除"},
    {TNavButton::nbEdit, "edit", "编辑"},     {TNavButton::nbPost, "post", "保存"},
    {TNavButton::nbCancel, "cancel", "取消"},
};

// Listed in the enum's order.
static_assert(kButtons[static_cast<size_t>(TNavButton::nbCancel)].Button == TNavButton::nbCancel);

const TButtonText& TextOf(TNavButton button) {
    return kButtons[static_cast<size_t>(button)];
}

}  // namespace

const char* TIWDBNavigator::Caption(TNavButton button) {
    return TextOf(button).Caption;
}

const char* TIWDBNavigator::Code(TNavButton button) {
    return TextOf(button).Code;
}

TIWDBNavigator::TIWDBNavigator(std::string name, TTIWDBAdvWebGrid& grid)
    : TIWControl(std::move(name)), grid_(grid) {
    CssClass = "vl-navbar";
    // An unknown code is refused with TPageError. A known code for a button not offered now
    // reaches Click, which ignores it.
    OnClick = [this](const std::string& arg) {
        for (const TButtonText& b : kButtons) {
            if (arg == b.Code) {
                Click(b.Button);
                return;
            }
        }
        throw TPageError("bad navigator button");
    };
}

const TGridDataSet::Row* TIWDBNavigator::Current() const {
    // With no insert going, CurrentRow falls back to the first row shown when CurrentKey is empty
    // or names a row that is gone.
    return mode_ == TMode::Insert ? nullptr : grid_.CurrentRow();
}

std::string TIWDBNavigator::FieldText(const std::string& field) const {
    // Insert mode reads newRow_, which holds only what OnNewRow put there; any other field shows
    // empty.
    if (mode_ == TMode::Insert) {
        auto it = newRow_.find(field);
        return it == newRow_.end() ? std::string() : ValueText(it->second);
    }
    const TGridDataSet::Row* row = Current();
    // A field that is not in the packet shows empty text instead of making Value fail.
    if (row == nullptr || grid_.DataSet.FieldIndex(field) < 0) {
        return {};
    }
    return ValueText(grid_.DataSet.Value(*row, field));
}

// Every button must be visible and the DataSet open. Post and cancel need edit mode, and insert
// needs browse mode. Edit with no current row is allowed only with EditInsertsWhenEmpty, and Click
// then turns it into an insert. Moves and delete need a current row.
bool TIWDBNavigator::Applicable(TNavButton button) const {
    if (std::find(VisibleButtons.begin(), VisibleButtons.end(), button) == VisibleButtons.end() ||
        !grid_.DataSet.Active()) {
        return false;
    }
    switch (button) {
        case TNavButton::nbPost:
        case TNavButton::nbCancel:
            return Editing();
        case TNavButton::nbInsert:
            return !Editing();
        case TNavButton::nbEdit:
            return !Editing() && (Current() != nullptr || EditInsertsWhenEmpty);
        default:
            return !Editing() && Current() != nullptr;
    }
}

void TIWDBNavigator::Click(TNavButton button) {
    // A button not offered now (a forged or stale click) changes nothing.
    if (!Applicable(button)) {
        return;
    }
    switch (button) {
        case TNavButton::nbInsert:
            StartEdit(true);
            break;
        case TNavButton::nbEdit:
            StartEdit(Current() == nullptr);
            break;
        case TNavButton::nbPost:
            Post();
            break;
        case TNavButton::nbCancel:
            // The row being inserted goes; an edited one shows its stored values.
            Cancel();
            if (AfterCancel) {
                AfterCancel();
            }
            break;
        case TNavButton::nbDelete:
            Delete();
            break;
        default:
            Move(button);
            break;
    }
}

// The current row is found in the view by address; if it is not there, moves count from index 0.
void TIWDBNavigator::Move(TNavButton button) {
    const auto& view = grid_.View();
    const auto& rows = grid_.DataSet.Rows();
    const TGridDataSet::Row* current = Current();
    size_t at = 0;
    for (size_t i = 0; i < view.size(); ++i) {
        if (&rows[view[i]] == current) {
            at = i;
        }
    }
    size_t to = at;
    if (button == TNavButton::nbFirst) {
        to = 0;
    } else if (button == TNavButton::nbPrior) {
        to = at == 0 ? 0 : at - 1;
    } else if (button == TNavButton::nbNext) {
        // With 5 rows shown and the current one at index 4, next gives min(4, 5) = 4, so it stays
        // on the last row.
        to = std::min(view.size() - 1, at + 1);
    } else if (button == TNavButton::nbLast) {
        to = view.size() - 1;
    }
    grid_.CurrentKey = rows[view[to]].Key;
    // ShowRow switches the grid page so the new current row is on screen.
    grid_.ShowRow(grid_.CurrentKey);
    if (AfterScroll) {
        AfterScroll();
    }
}

void TIWDBNavigator::StartEdit(bool insert) {
    newRow_.clear();
    if (insert) {
        if (OnNewRow) {
            OnNewRow(newRow_);
        }
        mode_ = TMode::Insert;
    } else {
        // Pins CurrentKey to the row being edited, which may have been current only by the
        // first-row fallback, so later view changes keep the same row.
        grid_.CurrentKey = Current()->Key;
        mode_ = TMode::Edit;
    }
    for (TIWDBControl* c : bound_) {
        c->text_ = FieldText(c->DataField);
        // A new row sends every input that holds a text, defaults included.
        c->start_ = insert ? std::string() : c->text_;
    }
    EnableInputs();
    if (AfterEdit) {
        AfterEdit();
    }
}

void TIWDBNavigator::Cancel() {
    mode_ = TMode::Browse;
    newRow_.clear();
    EnableInputs();
}

// Read-only controls stay disabled in every mode.
void TIWDBNavigator::EnableInputs() {
    for (TIWDBControl* c : bound_) {
        c->Enabled = Editing() && !c->ReadOnly;
    }
}

void TIWDBNavigator::Post() {
    TGridPost post;
    post.IsNew = mode_ == TMode::Insert;
    if (post.IsNew) {
        post.Values = newRow_;
    } else {
        post.Row = Current();
        if (post.Row == nullptr) {
            // A row that vanished ends edit mode before the error, so the inputs go back to
            // showing stored values.
            Cancel();
            throw TPageError("这一行已不存在，请重新查询。");
        }
    }
    for (TIWDBControl* c : bound_) {
        // Only texts that differ from their start are parsed and sent. The field's size comes from
        // the packet and is 0 when the field is not in it.
        if (c->ReadOnly || c->text_ == c->start_) {
            continue;
        }
        const int field = grid_.DataSet.FieldIndex(c->DataField);
        const int size = field < 0 ? 0 : grid_.DataSet.Fields()[static_cast<size_t>(field)].Size;
        post.Texts[c->DataField] = c->text_;
        TCellCheck check =
            CheckCell(c->Kind, c->Caption.empty() ? c->DataField : c->Caption, c->text_, size);
        // A failed check throws before BeforePost runs, leaving edit mode on with the typed texts.
        if (!check.Ok) {
            throw TPageError(check.Error);
        }
        post.Values[c->DataField] = std::move(check.Value);
    }
    if (BeforePost) {
        BeforePost(post);
    }
    std::string key;
    if (post.IsNew) {
        // A new row's key must be among the values, set by OnNewRow, an input or BeforePost.
        auto it = post.Values.find(grid_.DataSet.KeyField());
        if (it == post.Values.end()) {
            throw std::logic_error("a new row needs its key field");
        }
        key = ValueText(it->second);
        grid_.DataSet.Append(post.Values);
    } else {
        key = post.Row->Key;
        grid_.DataSet.Edit(key, post.Values);
    }
    // Edit mode ends before applying, so a refusal from the server leaves the navigator browsing.
    // Its messages become the grid's alert inside ApplyUpdates.
    Cancel();
    grid_.Changed();
    // The stored row becomes current only when everything was stored and it is still held.
    if (grid_.ApplyUpdates() && grid_.DataSet.Find(key) != nullptr) {
        grid_.CurrentKey = key;
        grid_.ShowRow(key);
    }
    if (AfterPost) {
        AfterPost();
    }
}

void TIWDBNavigator::Delete() {
    const TGridDataSet::Row* row = Current();
    const std::string key = row->Key;
    // The row after it becomes current, or the one before at the end.
    const auto& view = grid_.View();
    const auto& rows = grid_.DataSet.Rows();
    std::string next;
    for (size_t i = 0; i < view.size(); ++i) {
        if (rows[view[i]].Key == key) {
            next = i + 1 < view.size() ? rows[view[i + 1]].Key
                   : i > 0             ? rows[view[i - 1]].Key
                                       : std::string();
        }
    }
    grid_.DataSet.Delete(key);
    grid_.Changed();
    // A refused apply keeps the deleted row's key current.
    grid_.CurrentKey = grid_.ApplyUpdates() ? next : key;
    if (!grid_.CurrentKey.empty()) {
        grid_.ShowRow(grid_.CurrentKey);
    }
    if (AfterDelete) {
        AfterDelete();
    }
}

// Each visible button is disabled when it is not applicable now or the navigator itself is
// disabled. Delete may also carry a confirm text.
void TIWDBNavigator::RenderContent(THtml& html) const {
    for (TNavButton b : VisibleButtons) {
        html.Begin("button")
            .Attr("type", "button")
            .Attr("id", Name + "_" + Code(b))
            .Attr("class", "vl-button vl-navbtn")
            .Attr("data-vl-event", "click")
            .Attr("data-vl-target", Name)
            .Attr("data-vl-arg", Code(b));
        if (b == TNavButton::nbDelete && !ConfirmDelete.empty()) {
            html.Attr("data-vl-confirm", ConfirmDelete);
        }
        if (!Applicable(b) || !Enabled) {
            html.Flag("disabled");
        }
        html.Open().Text(Caption(b)).End("button");
    }
}

TIWDBControl::TIWDBControl(std::string name, TIWDBNavigator& navigator, std::string field)
    : TIWControl(std::move(name)), DataField(std::move(field)), Navigator(navigator) {
    // Registering makes StartEdit, EnableInputs and Post reach this control.
    navigator.Bind(this);
    Enabled = false;  // until the navigator edits
}

std::string TIWDBControl::Text() const {
    // Editable controls show their typed text while editing; read-only ones always show the stored
    // value.
    return Navigator.Editing() && !ReadOnly ? text_ : Navigator.FieldText(DataField);
}

void TIWDBEdit::RenderAttrs(THtml& html) const {
    html.Attr("type", "text").Attr("value", Text());
    // A read-only input has no name and no data-vl-value mark, so it sends no value.
    if (!ReadOnly) {
        html.Attr("name", Name).Attr("data-vl-value", "1");
    }
    if (!KeyFilter.empty()) {
        html.Attr("data-vl-keys", KeyFilter);
    }
    if (Navigator.Editing()) {
        // Enter posts the row.
        html.Attr("data-vl-submit", Navigator.Name).Attr("data-vl-submit-arg", "post");
    }
}

void TIWDBMemo::SetValue(const std::string& v) {
    std::string text = v;
    // A text arriving with "\r\n" breaks is kept with "\n" ones, so the text Post compares with
    // start_ has one kind of break.
    ReplaceAllText(text, "\r\n", "\n");
    TIWDBControl::SetValue(text);
}

void TIWDBMemo::RenderAttrs(THtml& html) const {
    if (!ReadOnly) {
        html.Attr("name", Name).Attr("data-vl-value", "1");
    }
}

void TIWDBMemo::RenderContent(THtml& html) const {
    html.Text(Text());
}

TIWDBImage::TIWDBImage(std::string name, TIWDBNavigator& navigator, std::string field,
                       TIWUserSession& session)
    : TIWControl(std::move(name)),
      DataField(std::move(field)),
      navigator_(navigator),
      session_(session) {}

// The stored field holds Base64 bytes, turned into a session resource each time it is drawn.
void TIWDBImage::Render(THtml& html) const {
    if (!Visible) {
        return;
    }
    std::string source;
    const std::string stored = navigator_.FieldText(DataField);
    if (!stored.empty()) {
        TSessionResource picture;
        try {
            // A text that does not decode gives an empty picture instead of an error on the page.
            picture.Bytes = Base64Decode(stored);
        } catch (const std::exception&) {
            picture.Bytes.clear();
        }
        // A new address at every showing; no picture type, no address.
        source = session_.AddResource(std::move(picture));
    }
    BeginTag(html, source.empty() ? "span" : "img", true);
    if (!source.empty()) {
        html.Attr("data-vl-src", source).Attr("alt", AltText);
    }
    html.Open();
    // Only the span gets a closing tag; the img tag is left without one.
    if (source.empty()) {
        html.End("span");
    }
}

}  // namespace vl
