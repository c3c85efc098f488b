#pragma once

// The input controls beyond text fields and buttons: check box, radio
// buttons (a linked pair or a group), memo, list box, file field, tab control
// the week grid, the date selector and the time edit. Each sends its state with every event through
// vl.js; a state it cannot hold is refused (Accepts).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"
#include "webconsole/toolkit/IWControls.h"

namespace vl {

// A check box with its caption; the box carries the control's id.
class TIWCheckBox : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Caption;
    bool Checked = false;

    bool TakesValue() const override { return true; }
    bool Accepts(const std::string& v) const override { return v == "0" || v == "1"; }
    void SetValue(const std::string& v) override { Checked = v == "1"; }
    void Render(THtml& html) const override;

  protected:
    virtual const char* InputType() const { return "checkbox"; }
    virtual std::string GroupName() const { return Name; }
};

// A radio button; buttons linked by LinkRadios exclude each other (the
// allow/deny pairs), also when a forged event ticks several.
class TIWRadioButton : public TIWCheckBox {
  public:
    using TIWCheckBox::TIWCheckBox;
    void SetValue(const std::string& v) override;
    // Ticks this one and unticks the others.
    void Check();
    std::vector<TIWRadioButton*> Others;

  protected:
    const char* InputType() const override { return "radio"; }
    std::string GroupName() const override { return Group.empty() ? Name : Group; }

  private:
    friend void LinkRadios(const std::vector<TIWRadioButton*>& buttons);
    std::string Group;
};
// Links the buttons into one group (one HTML name, mutual exclusion).
void LinkRadios(const std::vector<TIWRadioButton*>& buttons);

// A group of radio buttons with one value: the chosen item's Value (empty:
// none). A value it does not offer is refused.
class TIWRadioGroup : public TIWControl {
  public:
    using TIWControl::TIWControl;
    using Item = TChoiceItem;
    std::vector<Item> Items;
    std::string Value;
    bool Vertical = false;

    bool TakesValue() const override { return true; }
    bool Accepts(const std::string& v) const override { return v.empty() || Offers(v); }
    void SetValue(const std::string& v) override;
    bool Offers(const std::string& value) const;
    int ItemIndex() const;  // -1: none

  protected:
    const char* EventName() const override { return "change"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

// A multi-line text; a read-only memo is a note and sends nothing.
class TIWMemo : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::vector<std::string> Lines;
    bool ReadOnly = false;
    int MaxLength = 0;

    std::string Text() const;  // the lines joined by "\n"
    void SetText(const std::string& text);
    bool TakesValue() const override { return !ReadOnly; }
    void SetValue(const std::string& v) override { SetText(v); }

  protected:
    const char* Tag() const override { return "textarea"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

// A list of items shown open (Rows high); a choice sends the control's
// event when it has one (OnClick). Value: the chosen item's value.
class TIWListBox : public TIWComboBox {
  public:
    using TIWComboBox::TIWComboBox;
    int Rows = 6;

    bool Accepts(const std::string& v) const override { return v.empty() || Offers(v); }

  protected:
    const char* EventName() const override { return "change"; }
    void RenderAttrs(THtml& html) const override;
};

// A browser file field. vl.js sends the chosen file's bytes (base64) with
// the next event, or, from MaxBytes on, only its size after an alert of
// LimitText; the file never reaches a disk of the console.
class TIWFileField : public TIWControl {
  public:
    using TIWControl::TIWControl;
    size_t MaxBytes = 100000;  // files of this size or more are not sent
    std::string LimitText;     // the browser's alert for such a file
    std::string Accept;        // the browser's filter (".jpg,.jpeg")

    // What the last event brought: nothing, a file's bytes, or the size of
    // a file that was too large.
    bool Chosen() const { return chosen_; }
    bool TooLarge() const { return chosen_ && bytes_.empty() && size_ >= MaxBytes; }
    size_t Size() const { return size_; }
    const std::string& Bytes() const { return bytes_; }
    const std::string& FileName() const { return fileName_; }
    void Clear();

    bool TakesValue() const override { return true; }
    // "" | "size:<n>" | "data:<base64>:<file name>"
    bool Accepts(const std::string& v) const override;
    void SetValue(const std::string& v) override;

  protected:
    const char* Tag() const override { return "input"; }
    void RenderAttrs(THtml& html) const override;

  private:
    bool chosen_ = false;
    size_t size_ = 0;
    std::string bytes_, fileName_;
};

// A page of a tab control: a region with a caption.
class TIWTabPage : public TIWRegion {
  public:
    using TIWRegion::TIWRegion;
    std::string Caption;
};

// Tabs: a strip of captions (U+00A0 on each side of each), then only the
// active page's controls. A click on a caption makes that page active
// (hidden pages have no caption and cannot be made active) and then calls
// OnChange. Controls on other pages are not shown, so their posted values
// are ignored.
class TIWTabControl : public TIWControl {
  public:
    TIWTabControl(std::string name);
    int ActivePage = 0;  // index among the pages
    std::function<void(int page)> OnChange;

    TIWTabPage* AddPage(const std::string& name, const std::string& caption);
    const std::vector<TIWTabPage*>& Pages() const { return pages_; }
    // The active page shown: ActivePage, or the first visible one when
    // ActivePage is hidden; null when none is visible.
    const TIWTabPage* ShownPage() const;
    void Activate(int page);
    bool ShowsChild(const TIWControl& child) const override { return &child == ShownPage(); }
    // The caption as the strip shows it.
    static std::string CaptionText(const std::string& caption);

  protected:
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;

  private:
    std::vector<TIWTabPage*> pages_;
};

// The week grid: 8 rows × 25 columns; row 0 the hours 0 to 23, column 0 the
// days "星期一" to "星期日"; each other cell one hour of one weekday, allowed
// (blue) or blocked (silver). Weekdays count from 1 (Monday) to 7.
class TIWWeekGrid : public TIWControl {
  public:
    using TIWControl::TIWControl;
    bool Blocked(int weekDay, int hour) const;
    // Sets the hours start..stop (both included) of a weekday; stop before
    // start, or a day or hour outside the grid, changes nothing.
    void SetHours(int weekDay, int start, int stop, bool blocked);
    void Clear();

  protected:
    const char* Tag() const override { return "table"; }
    void RenderContent(THtml& html) const override;

  private:
    std::array<std::array<bool, 24>, 7> blocked_{};
};

// A date as three choices: year, month and day, sent as "y-m-d". What was
// posted is checked when the page reads it: a real date within the years
// offered, else a TPageError naming Caption.
class TIWDateSelector : public TIWControl {
  public:
    explicit TIWDateSelector(std::string name) : TIWControl(std::move(name)) {
        CssClass = "vl-date";
    }
    std::string Caption = "日期";  // in the alert

    // The years offered; the date moves into them when it lies outside.
    void SetYears(int first, int last);
    int FirstYear() const { return firstYear_; }
    int LastYear() const { return lastYear_; }
    // Today, with the years from five before to five after this one.
    void SetToday();
    void SetDate(int year, int month, int day);
    // The chosen date (time 0:00:00), or TPageError.
    LocalDateTime Date() const;
    // "yyyy-mm-dd", or TPageError.
    std::string DateText() const;

    bool TakesValue() const override { return true; }
    bool Accepts(const std::string& v) const override { return v.size() <= 32; }
    void SetValue(const std::string& v) override;

  protected:
    const char* Tag() const override { return "span"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;

  private:
    int firstYear_ = 1900, lastYear_ = 2099;
    int year_ = 1900, month_ = 1, day_ = 1;
    std::string error_;  // what is wrong with the posted date
};

// A time of day typed as "h:mm:ss"; checked when the page reads it.
class TIWTimeEdit : public TIWEdit {
  public:
    explicit TIWTimeEdit(std::string name) : TIWEdit(std::move(name)) { MaxLength = 8; }
    std::string Caption = "时间";  // in the alert

    // "hh:mm:ss", or TPageError when Text is no time of day.
    std::string TimeText() const;

    bool Accepts(const std::string& v) const override { return v.size() <= 32; }
};

// A time of day "h:mm:ss" (each part one or two digits; blanks around the
// text allowed) as "hh:mm:ss"; empty when it is none.
std::string NormalTimeText(std::string_view text);
// Whether the day exists in that month (Gregorian).
bool IsRealDate(int year, int month, int day);

}  // namespace vl
