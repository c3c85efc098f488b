/*
 * Keeps one row of a TGridDataSet on show in bound edits and memos and moves it through browse,
 * edit and insert modes. Open loads the rows and shows the first live one. Click sends a button to
 * insert, edit, post, delete or a move, and moving away from an open row posts it first. Post
 * reads and checks every input, lets OnBeforePost adjust the values, then appends or edits the row
 * and applies it to the server at once. current_ holds the shown row's key, mode_ the mode and
 * new_ the row being inserted, and every change ends in Show.
 */
#include "webconsole/pages/policy/PolicyNavigator.h"

#include <algorithm>

#include "common/TextRoutines.h"
#include "webconsole/pages/policy/PolicyControls.h"
#include "webconsole/pages/policy/PolicyValues.h"

namespace vl {

namespace {

struct TButtonLook {
    const char *Name, *Caption, *Title;
};
const TButtonLook kLooks[] = {
    {"first", "|◀", "First"}, {"prior", "◀", "Prior"},   {"next", "▶", "Next"},
    {"last", "▶|", "Last"},   {"insert", "+", "Insert"}, {"delete", "−", "Delete"},
    {"edit", "▲", "Edit"},    {"post", "✔", "Post"},
};

// Gives the text of an edit, or else treats the control as a TIWMemo; any other control type makes
// the reference cast throw std::bad_cast.
std::string& TextOf(TIWControl* control) {
    if (auto* edit = dynamic_cast<TIWEdit*>(control)) {
        return edit->Text;
    }
    return dynamic_cast<TIWMemo&>(*control).Text;
}

}  // namespace

// maxRows goes to the dataset's Open. Afterwards the first row not marked deleted is shown in
// browse mode, or no row when there are none.
void TPolicyNavigator::Open(TRemoteConnection& connection, const std::string& className,
                            const std::string& provider, size_t maxRows) {
    data_.Open(connection, className, provider, maxRows);
    const auto rows = Rows();
    current_ = rows.empty() ? std::string() : rows.front()->Key;
    mode_ = TMode::Browse;
    Show();
}

// Rows marked deleted stay in the dataset but are hidden from moving, counting and the position
// text.
std::vector<const TGridDataSet::Row*> TPolicyNavigator::Rows() const {
    std::vector<const TGridDataSet::Row*> rows;
    for (const auto& row : data_.Rows()) {
        if (row.Status != TGridDataSet::TStatus::Deleted) {
            rows.push_back(&row);
        }
    }
    return rows;
}

const TGridDataSet::Row* TPolicyNavigator::Current() const {
    // Null while inserting, when there is no current key, or when Find finds no row with that key.
    return mode_ == TMode::Insert || current_.empty() ? nullptr : data_.Find(current_);
}

json TPolicyNavigator::Value(const std::string& field) const {
    // While inserting, values come from new_, the defaults OnNewRow filled, and a field it left
    // out shows as null.
    if (mode_ == TMode::Insert) {
        auto it = new_.find(field);
        return it == new_.end() ? json() : it->second;
    }
    const auto* row = Current();
    return row == nullptr || data_.FieldIndex(field) < 0 ? json() : data_.Value(*row, field);
}

void TPolicyNavigator::Show() {
    for (const Bound& input : Inputs) {
        TextOf(input.Control) = ValueText(Value(input.Field));
        input.Control->Enabled = mode_ != TMode::Browse;
    }
    if (OnRowShown) {
        OnRowShown();
    }
}

void TPolicyNavigator::Click(const std::string& button) {
    // Only names in Buttons are accepted, so a click on a button that is not shown is refused.
    if (std::find(Buttons.begin(), Buttons.end(), button) == Buttons.end()) {
        throw TPageError("没有这个按钮");
    }
    if (button == "insert") {
        Insert();
    } else if (button == "edit") {
        Edit();
    } else if (button == "post") {
        Post();
    } else if (button == "delete") {
        Delete();
    } else {
        // A refused post throws here, so the shown row does not change.
        if (mode_ != TMode::Browse) {
            Post();  // leaving a row posts it first
        }
        const auto rows = Rows();
        if (rows.empty()) {
            return;
        }
        auto at = std::find_if(rows.begin(), rows.end(),
                               [&](const TGridDataSet::Row* r) { return r->Key == current_; });
        // If the shown key is no longer among the live rows, the move starts from index 0. With 3
        // rows and the third shown, "next" gives min(3, 2) = 2 and stays put.
        size_t i = at == rows.end() ? 0 : static_cast<size_t>(at - rows.begin());
        if (button == "first") {
            i = 0;
        } else if (button == "prior") {
            i = i == 0 ? 0 : i - 1;
        } else if (button == "next") {
            i = std::min(i + 1, rows.size() - 1);
        } else {
            i = rows.size() - 1;
        }
        current_ = rows[i]->Key;
        Show();
    }
}

void TPolicyNavigator::Insert() {
    // A pending edit or insert is posted first, and if it is refused the throw stops the new
    // insert.
    if (mode_ != TMode::Browse) {
        Post();
    }
    new_.clear();
    if (OnNewRow) {
        OnNewRow(new_);
    }
    mode_ = TMode::Insert;
    Show();
}

void TPolicyNavigator::Edit() {
    if (mode_ != TMode::Browse) {
        return;
    }
    if (Current() == nullptr) {
        Insert();  // editing an empty dataset starts its row
        return;
    }
    mode_ = TMode::Edit;
    Show();
}

void TPolicyNavigator::Post() {
    if (mode_ == TMode::Browse) {
        return;
    }
    std::map<std::string, json> values;
    for (const Bound& input : Inputs) {
        const std::string& text = TextOf(input.Control);
        // Every bound input is required, and text that is blank after trimming refuses the post
        // with that input's caption.
        if (Trim(text).empty()) {
            throw TPageError(input.Caption + "：不能为空");
        }
        if (input.Whole) {
            // Whole inputs must parse as whole numbers and are stored as numbers; the others are
            // stored as their raw text.
            const auto n = ParsePolicyWholeNumber(text);
            if (!n) {
                throw TPageError(WholeNumberAlert(input.Caption));
            }
            values[input.Field] = *n;
        } else {
            values[input.Field] = text;
        }
    }
    const bool isNew = mode_ == TMode::Insert;
    // OnBeforePost may change the values or throw, and a throw leaves mode_ untouched, so the row
    // stays open.
    if (OnBeforePost) {
        OnBeforePost(values, isNew);
    }
    if (isNew) {
        // Typed values override the defaults in new_. The key field must be present in the merged
        // row, or at() throws std::out_of_range.
        std::map<std::string, json> row = new_;
        for (auto& [field, value] : values) {
            row[field] = std::move(value);
        }
        const std::string key = ValueText(row.at(data_.KeyField()));
        data_.Append(row);
        Apply();
        current_ = key;
    } else {
        data_.Edit(current_, values);
        Apply();
    }
    // Browse mode is set only after Apply returns, so a refused apply keeps the row open for
    // correction.
    mode_ = TMode::Browse;
    Show();
}

void TPolicyNavigator::Delete() {
    if (mode_ == TMode::Insert) {
        mode_ = TMode::Browse;  // the new row was never sent
        Show();
        return;
    }
    if (Current() == nullptr) {
        return;
    }
    data_.Delete(current_);
    mode_ = TMode::Browse;
    Apply();
    // After a delete the first live row is shown, not the neighbour of the removed one.
    const auto rows = Rows();
    current_ = rows.empty() ? std::string() : rows.front()->Key;
    Show();
}

void TPolicyNavigator::Apply() {
    // Each refusal message from ApplyUpdates is joined with newlines into one TPageError; two
    // messages "a" and "b" become "a\nb".
    const auto refused = data_.ApplyUpdates();
    if (!refused.empty()) {
        std::string text;
        for (const auto& m : refused) {
            text += (text.empty() ? "" : "\n") + m;
        }
        throw TPageError(text);
    }
}

void TPolicyNavigator::RenderContent(THtml& html) const {
    for (const std::string& button : Buttons) {
        // A name missing from kLooks uses the name itself as both caption and title.
        const TButtonLook* look = nullptr;
        for (const auto& l : kLooks) {
            if (button == l.Name) {
                look = &l;
            }
        }
        html.Begin("button")
            .Attr("type", "button")
            .Attr("class", "vl-navbtn")
            .Attr("title", look ? look->Title : button)
            .Attr("data-vl-event", "click")
            .Attr("data-vl-target", Name)
            .Attr("data-vl-arg", button);
        if (button == "delete") {
            html.Attr("data-vl-confirm", "是否要删除当前记录?");
        }
        const bool editing = mode_ != TMode::Browse;
        // Post is disabled while browsing, and edit is disabled while editing or inserting.
        if ((button == "post" && !editing) || (button == "edit" && editing)) {
            html.Flag("disabled");
        }
        html.Open().Text(look ? look->Caption : button).End("button");
    }
    const auto rows = Rows();
    // at is the 1-based position of the shown row, or 0 if it is not among the live rows; the
    // second of five reads "2 / 5".
    size_t at = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]->Key == current_) {
            at = i + 1;
        }
    }
    html.Begin("span").Attr("class", "vl-navpos").Open();
    html.Text(mode_ == TMode::Insert ? std::string("新记录")
                                     : std::to_string(at) + " / " + std::to_string(rows.size()));
    html.End("span");
}

}  // namespace vl
