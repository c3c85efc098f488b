/*
 * Holds the behaviour of the input controls. A value the browser posts is checked by Accepts,
 * stored by SetValue, and later read back or rendered into HTML through THtml. Most controls only
 * add attributes and content to the base control's tag. The check box builds its whole markup
 * itself. Linked radio buttons untick one another through their Others lists, and the tab control
 * makes its pages through its form's Add. The date selector and the time edit store what was
 * posted as it came and raise a TPageError only when the page reads the value.
 */
#include "webconsole/toolkit/IWInputs.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/TextRoutines.h"
#include "common/Wire.h"

namespace vl {

namespace {

// Monday first, indexed by weekday - 1 for the week grid's row headers and cell titles.
const char* const kWeekDays[7] = {"星期一", "星期二", "星期三", "星期四",
                                  "星期五", "星期六", "星期日"};

// A number of one to maxDigits digits, nothing else; -1 otherwise.
int SmallNumber(std::string_view text, size_t maxDigits) {
    // The length check caps the value at 99 for two digits and 9999 for four. Examples: "08" gives
    // 8, "123" with two digits gives -1, and "1a" fails the end check.
    if (text.empty() || text.size() > maxDigits) {
        return -1;
    }
    int v = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size() && v >= 0 ? v : -1;
}

// Pads to two places, so 8 gives "08"; a larger number prints in full.
std::string TwoDigits(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", v);
    return text;
}

template <typename TItems>
int IndexOf(const TItems& items, const std::string& value) {
    // A linear search in which the first item with the value wins when values repeat.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].Value == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

void TIWCheckBox::Render(THtml& html) const {
    if (!Visible) {
        return;
    }
    // The outer span gets position and class but no id, so the id goes to the input. That lets the
    // caption's label point at it.
    BeginTag(html, "span", false);
    html.Open();
    html.Begin("input")
        .Attr("type", InputType())
        .Attr("id", Name)
        .Attr("name", GroupName())
        .Attr("data-vl-value", "check");
    // Without a handler, ticking the box sends nothing by itself; its state travels with the next
    // event.
    if (OnClick) {
        html.Attr("data-vl-event", "click");
    }
    if (Checked) {
        html.Flag("checked");
    }
    if (!Enabled) {
        html.Flag("disabled");
    }
    html.Open();
    if (!Caption.empty()) {
        html.Begin("label").Attr("for", Name).Open().Text(Caption).End("label");
    }
    html.End("span");
}

void TIWRadioButton::SetValue(const std::string& v) {
    // Only "1" ticks the button. Values are taken in name order, so if a forged event ticks two
    // linked buttons, the one whose name comes later stays ticked.
    if (v == "1") {
        Check();
    } else {
        Checked = false;
    }
}

void TIWRadioButton::Check() {
    Checked = true;
    for (TIWRadioButton* other : Others) {
        other->Checked = false;
    }
}

// Each button takes the first button's Name as its HTML name, so the browser keeps one of them
// ticked. Others is rebuilt each time, so linking again adds no duplicates: for buttons A, B and
// C, A's Others is {B, C}. An empty list never reaches front().
void LinkRadios(const std::vector<TIWRadioButton*>& buttons) {
    for (TIWRadioButton* b : buttons) {
        b->Group = buttons.front()->Name;
        b->Others.clear();
        for (TIWRadioButton* other : buttons) {
            if (other != b) {
                b->Others.push_back(other);
            }
        }
    }
}

bool TIWRadioGroup::Offers(const std::string& value) const {
    return IndexOf(Items, value) >= 0;
}

int TIWRadioGroup::ItemIndex() const {
    return IndexOf(Items, Value);
}

void TIWRadioGroup::SetValue(const std::string& v) {
    // None ticked in the browser keeps what the page holds.
    if (!v.empty()) {
        Value = v;
    }
}

void TIWRadioGroup::RenderAttrs(THtml& html) const {
    html.Attr("data-vl-value", "radio").Attr("role", "radiogroup");
}

void TIWRadioGroup::RenderContent(THtml& html) const {
    for (size_t i = 0; i < Items.size(); ++i) {
        // Ids run "<Name>_0", "<Name>_1" and so on, while every input shares the name Name. The
        // group's own tag keeps Name as its id.
        const std::string id = Name + "_" + std::to_string(i);
        html.Begin("span").Attr("class", Vertical ? "vl-radio vl-radio-v" : "vl-radio").Open();
        html.Begin("input")
            .Attr("type", "radio")
            .Attr("id", id)
            .Attr("name", Name)
            .Attr("value", Items[i].Value);
        if (Items[i].Value == Value) {
            html.Flag("checked");
        }
        if (!Enabled) {
            html.Flag("disabled");
        }
        html.Open();
        html.Begin("label").Attr("for", id).Open().Text(Items[i].Text).End("label");
        html.End("span");
    }
}

std::string TIWMemo::Text() const {
    return JoinStrings(Lines, "\n");
}

void TIWMemo::SetText(const std::string& text) {
    std::string plain = text;
    // Browsers send line ends as CR LF.
    ReplaceAllText(plain, "\r\n", "\n");
    Lines = SplitString(plain, "\n");
}

void TIWMemo::RenderAttrs(THtml& html) const {
    // A read-only memo gets neither a name nor data-vl-value, so the script sends nothing for it,
    // which matches TakesValue.
    if (ReadOnly) {
        html.Flag("readonly");
    } else {
        html.Attr("name", Name).Attr("data-vl-value", "1");
    }
    if (MaxLength > 0) {
        html.Attr("maxlength", MaxLength);
    }
}

void TIWMemo::RenderContent(THtml& html) const {
    html.Text(Text());
}

void TIWListBox::RenderAttrs(THtml& html) const {
    TIWComboBox::RenderAttrs(html);
    // In HTML a select of size 1 is drawn as a drop-down, so at least 2 keeps the list open.
    html.Attr("size", std::max(2, Rows));
}

void TIWFileField::Clear() {
    chosen_ = false;
    size_ = 0;
    bytes_.clear();
    fileName_.clear();
}

bool TIWFileField::Accepts(const std::string& v) const {
    if (v.empty()) {
        return true;
    }
    // A size report is only accepted as a too-large file: it needs at least one digit and a number
    // of MaxBytes or more. With 100000, "size:250000" passes and "size:500" is refused.
    if (v.starts_with("size:")) {
        size_t n = 0;
        const char* first = v.data() + 5;
        auto [end, ec] = std::from_chars(first, v.data() + v.size(), n);
        return ec == std::errc() && end == v.data() + v.size() && end != first && n >= MaxBytes;
    }
    if (!v.starts_with("data:")) {
        return false;
    }
    const size_t colon = v.find(':', 5);
    if (colon == std::string::npos) {
        return false;
    }
    // Bytes sent inline must decode to fewer than MaxBytes. A decoding error caught here refuses
    // the event instead of escaping.
    try {
        return Base64Decode(std::string_view(v).substr(5, colon - 5)).size() < MaxBytes;
    } catch (const std::exception&) {
        return false;
    }
}

void TIWFileField::SetValue(const std::string& v) {
    // Clearing first means any value, including the empty one, drops the previous file. The
    // parsing below relies on Accepts having passed.
    Clear();
    if (v.starts_with("size:")) {
        chosen_ = true;
        size_ = std::stoull(v.substr(5));
    } else if (v.starts_with("data:")) {
        const size_t colon = v.find(':', 5);
        chosen_ = true;
        bytes_ = Base64Decode(std::string_view(v).substr(5, colon - 5));
        size_ = bytes_.size();
        // Everything after the colon that ends the base64 is the name, so a name may itself
        // contain colons.
        fileName_ = v.substr(colon + 1);
    }
}

void TIWFileField::RenderAttrs(THtml& html) const {
    html.Attr("type", "file")
        .Attr("name", Name)
        .Attr("data-vl-value", "file")
        .Attr("data-vl-limit", std::to_string(MaxBytes));
    if (!LimitText.empty()) {
        html.Attr("data-vl-limit-text", LimitText);
    }
    if (!Accept.empty()) {
        html.Attr("accept", Accept);
    }
}

TIWTabControl::TIWTabControl(std::string name) : TIWControl(std::move(name)) {
    OnClick = [this](const std::string& arg) {
        int page = -1;
        auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), page);
        // A non-number, an index out of range or a hidden page refuses the click with an alert and
        // leaves ActivePage unchanged. With three pages, "2" activates the third.
        if (ec != std::errc() || end != arg.data() + arg.size() || page < 0 ||
            static_cast<size_t>(page) >= pages_.size() || !pages_[page]->Visible) {
            throw TPageError("bad tab");
        }
        Activate(page);
    };
}

TIWTabPage* TIWTabControl::AddPage(const std::string& name, const std::string& caption) {
    // The page is made through Form so it is indexed by name and owned by Children. This needs the
    // tab control itself to be on a form already; pages_ only points at the pages.
    TIWTabPage* page = Form->Add<TIWTabPage>(this, name);
    page->Caption = caption;
    page->CssClass = "vl-tabpage";
    pages_.push_back(page);
    return page;
}

const TIWTabPage* TIWTabControl::ShownPage() const {
    // ActivePage is left as it is when it is hidden. For example, if page 1 is hidden, page 0 is
    // shown, but ActivePage stays 1.
    if (ActivePage >= 0 && static_cast<size_t>(ActivePage) < pages_.size() &&
        pages_[ActivePage]->Visible) {
        return pages_[ActivePage];
    }
    for (const TIWTabPage* page : pages_) {
        if (page->Visible) {
            return page;
        }
    }
    return nullptr;
}

void TIWTabControl::Activate(int page) {
    ActivePage = page;
    if (OnChange) {
        OnChange(page);
    }
}

std::string TIWTabControl::CaptionText(const std::string& caption) {
    return "\u00A0" + caption + "\u00A0";
}

void TIWTabControl::RenderContent(THtml& html) const {
    const TIWTabPage* shown = ShownPage();
    html.Begin("div").Attr("class", "vl-tabbar").Attr("role", "tablist").Open();
    for (size_t i = 0; i < pages_.size(); ++i) {
        const TIWTabPage* page = pages_[i];
        if (!page->Visible) {
            continue;
        }
        html.Begin("a")
            .Attr("href", "#")
            .Attr("role", "tab")
            .Attr("id", page->Name + "_tab")
            .Attr("class", page == shown ? "vl-tab vl-tab-on" : "vl-tab")
            .Attr("data-vl-event", "click")
            .Attr("data-vl-target", Name)
            .Attr("data-vl-arg", std::to_string(i))
            .Open()
            .Text(CaptionText(page->Caption))
            .End("a");
    }
    html.End("div");
    if (shown != nullptr) {
        // Only the shown page's controls reach the HTML at all.
        shown->Render(html);
    }
}

bool TIWWeekGrid::Blocked(int weekDay, int hour) const {
    // A day or hour outside the grid reads as allowed rather than indexing past the array.
    if (weekDay < 1 || weekDay > 7 || hour < 0 || hour > 23) {
        return false;
    }
    return blocked_[weekDay - 1][hour];
}

void TIWWeekGrid::SetHours(int weekDay, int start, int stop, bool blocked) {
    if (weekDay < 1 || weekDay > 7 || start < 0 || stop > 23 || stop < start) {
        return;
    }
    for (int h = start; h <= stop; ++h) {
        blocked_[weekDay - 1][h] = blocked;
    }
}

void TIWWeekGrid::Clear() {
    blocked_ = {};
}

void TIWWeekGrid::RenderContent(THtml& html) const {
    // The header row starts with an empty corner cell above the day names.
    html.Begin("tr").Open().Begin("th").Open().End("th");
    for (int h = 0; h < 24; ++h) {
        html.Element("th", std::to_string(h));
    }
    html.End("tr");
    for (int d = 1; d <= 7; ++d) {
        html.Begin("tr").Open().Element("th", kWeekDays[d - 1]);
        for (int h = 0; h < 24; ++h) {
            const bool b = blocked_[d - 1][h];
            html.Begin("td")
                .Attr("class", b ? "vl-hour vl-blocked" : "vl-hour vl-allowed")
                .Attr("data-day", d)
                .Attr("data-hour", h)
                .Attr("title", std::string(kWeekDays[d - 1]) + " " + std::to_string(h) + ":00")
                .Open()
                .End("td");
        }
        html.End("tr");
    }
}

bool IsRealDate(int year, int month, int day) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    // Gregorian leap rule: 2000 and 2024 are leap years, 1900 is not, so 29 February 1900 is
    // rejected.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string NormalTimeText(std::string_view text) {
    // " 8:5:07 " gives "08:05:07". "8:30" has only two parts and "24:00:00" is out of range, so
    // both give "".
    const TStringList parts = SplitString(std::string(Trim(text)), ":");
    if (parts.size() != 3) {
        return {};
    }
    const int h = SmallNumber(parts[0], 2), m = SmallNumber(parts[1], 2),
              s = SmallNumber(parts[2], 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
        return {};
    }
    return TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
}

void TIWDateSelector::SetYears(int first, int last) {
    firstYear_ = first;
    // A last year before the first collapses to it, so SetYears(2030, 2020) offers 2030 only. Only
    // the year is moved into range.
    lastYear_ = std::max(first, last);
    year_ = std::clamp(year_, firstYear_, lastYear_);
}

void TIWDateSelector::SetToday() {
    const LocalDateTime now = Now();
    SetYears(now.Year - 5, now.Year + 5);
    SetDate(now.Year, now.Month, now.Day);
}

void TIWDateSelector::SetDate(int year, int month, int day) {
    // Each part is clamped into its choices, and any error from a posted value is cleared.
    year_ = std::clamp(year, firstYear_, lastYear_);
    month_ = std::clamp(month, 1, 12);
    day_ = std::clamp(day, 1, 31);
    error_.clear();
}

void TIWDateSelector::SetValue(const std::string& v) {
    const TStringList parts = SplitString(v, "-");
    const int y = parts.size() == 3 ? SmallNumber(parts[0], 4) : -1;
    const int m = parts.size() == 3 ? SmallNumber(parts[1], 2) : -1;
    const int d = parts.size() == 3 ? SmallNumber(parts[2], 2) : -1;
    // "2024-13-01" is outside the choices, so the page keeps its old date and only the error is
    // set.
    if (y < firstYear_ || y > lastYear_ || m < 1 || m > 12 || d < 1 || d > 31) {
        // Not what the choices offer: the page keeps its date.
        error_ = Caption + "：不是可选的日期。";
        return;
    }
    year_ = y;
    month_ = m;
    day_ = d;
    // A date within the choices is stored even when the day does not exist, such as "2024-2-30".
    // The error waits until Date() or DateText() is read.
    error_ = IsRealDate(y, m, d) ? std::string() : Caption + "：这一天不存在。";
}

LocalDateTime TIWDateSelector::Date() const {
    if (!error_.empty()) {
        throw TPageError(error_);
    }
    LocalDateTime date;
    date.Year = year_;
    date.Month = month_;
    date.Day = day_;
    return date;
}

std::string TIWDateSelector::DateText() const {
    const LocalDateTime date = Date();
    return std::to_string(date.Year) + "-" + TwoDigits(date.Month) + "-" + TwoDigits(date.Day);
}

void TIWDateSelector::RenderAttrs(THtml& html) const {
    html.Attr("data-vl-value", "date");
}

void TIWDateSelector::RenderContent(THtml& html) const {
    auto choice = [&](const char* part, int first, int last, int chosen, const char* unit) {
        // The ids "<Name>_Year", "<Name>_Month" and "<Name>_Day" identify the three choices.
        html.Begin("select").Attr("id", Name + "_" + part).Attr("title", Caption);
        if (!Enabled) {
            html.Flag("disabled");
        }
        html.Open();
        for (int v = first; v <= last; ++v) {
            html.Begin("option").Attr("value", std::to_string(v));
            if (v == chosen) {
                html.Flag("selected");
            }
            html.Open().Text(std::to_string(v)).End("option");
        }
        html.End("select").Text(unit);
    };
    choice("Year", firstYear_, lastYear_, year_, "年");
    choice("Month", 1, 12, month_, "月");
    // Days always run from 1 to 31 whatever the month, so a day that does not exist is only caught
    // when the page reads the date.
    choice("Day", 1, 31, day_, "日");
}

std::string TIWTimeEdit::TimeText() const {
    // Text is checked only here, so any text of up to 32 characters is taken when posted.
    std::string text = NormalTimeText(Text);
    if (text.empty()) {
        throw TPageError(Caption + "：请按 时:分:秒 输入，例如 8:30:00。");
    }
    return text;
}

}  // namespace vl
