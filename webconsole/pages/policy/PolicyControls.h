#pragma once

// Controls the policy pages need besides the toolkit's: check box, radio
// button and radio group, memo, list box, tab control and the week grid.

#include <string>
#include <vector>

#include "webconsole/toolkit/IWControls.h"

namespace vl {

// A check box with its caption. A click on a box with a handler is sent
// unchanged and the page ticks or unticks it; others tick in the browser and
// their state travels with the next event.
class TIWCheckBox : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Caption;
    bool Checked = false;

    bool TakesValue() const override { return true; }
    void SetValue(const std::string& v) override { Checked = v == "1"; }

  protected:
    const char* Tag() const override { return "label"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
    virtual const char* InputType() const { return "checkbox"; }
};

// One radio button; buttons of one Group exclude each other.
class TIWRadioButton : public TIWCheckBox {
  public:
    using TIWCheckBox::TIWCheckBox;
    std::string Group;

  protected:
    void RenderContent(THtml& html) const override;
    const char* InputType() const override { return "radio"; }
};

// A captioned set of radio buttons; its value is the chosen position.
class TIWRadioGroup : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Caption;
    std::vector<std::string> Items;
    int ItemIndex = 0;
    // The last post named no offered position; the choice stays as it was.
    bool Forged = false;

    bool TakesValue() const override { return true; }
    void SetValue(const std::string& v) override;

  protected:
    const char* Tag() const override { return "fieldset"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

// A choice list that keeps its choice when a post names a value it does not
// offer, and remembers that the post was forged.
class TPolicyComboBox : public TIWComboBox {
  public:
    using TIWComboBox::TIWComboBox;
    bool Forged = false;
    void SetValue(const std::string& v) override {
        Forged = !Offers(v);
        if (!Forged) {
            Value = v;
        }
    }
};

// A multi-line text; read-only ones are notes and send nothing.
class TIWMemo : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::vector<std::string> Lines;
    std::string Text;  // an editable memo's text
    bool ReadOnly = true;

    bool TakesValue() const override { return !ReadOnly; }
    void SetValue(const std::string& v) override { Text = v; }

  protected:
    const char* Tag() const override { return ReadOnly ? "pre" : "textarea"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

// A list of entries; a click sends the entry's position.
class TIWListbox : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::vector<std::string> Items;

  protected:
    const char* Tag() const override { return "ul"; }
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;
};

// Tabs above their pages; only the active page is rendered. A tab's click
// sends its position.
class TIWTabControl : public TIWControl {
  public:
    using TIWControl::TIWControl;
    struct Page {
        TIWRegion* Region = nullptr;
        std::string Caption;
    };
    std::vector<Page> Pages;
    int ActivePage = 0;
    // Whether the control is the active page's (controls on other pages
    // send nothing).
    bool Shows(const TIWControl* control) const;

  protected:
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;
};

// The 8 × 25 week grid: hour headers, weekday names, and a cell per hour
// coloured by its state.
class TIWWeekGrid : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::vector<std::string> DayNames;
    // Blocked(day 1..7, hour 0..23).
    std::function<bool(int, int)> Blocked;

  protected:
    const char* Tag() const override { return "table"; }
    void RenderContent(THtml& html) const override;
};

}  // namespace vl
