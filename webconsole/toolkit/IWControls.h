#pragma once

// The page toolkit: controls placed on a page, rendered to HTML on the
// console. A control's HTML id is its component name, so the browser script
// and the tests find it by that name.

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "webconsole/toolkit/Html.h"

namespace vl {

class TIWUserSession;
class TIWAppForm;

// An error a page reports to the administrator as an alert: expected, so it
// is not written to the console's log.
class TPageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TIWControl {
  public:
    explicit TIWControl(std::string name) : Name(std::move(name)) {}
    virtual ~TIWControl() = default;
    TIWControl(const TIWControl&) = delete;
    TIWControl& operator=(const TIWControl&) = delete;

    std::string Name;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    bool Enabled = true;
    std::string CssClass;
    std::string Hint;
    // Kept by the script at every resize from the page's client width w:
    // width := w - FillLess; left := round-half-even((w - CentreLess) / 2)
    // - CentreMinus. -1: that one is not kept.
    struct TResizeRule {
        int FillLess = -1;
        int CentreLess = -1;
        int CentreMinus = 0;
    } Resize;
    // A click on the control; the argument is what the control sends with it.
    std::function<void(const std::string& arg)> OnClick;

    // Whether the browser sends the control's value with every event.
    virtual bool TakesValue() const { return false; }
    // Whether a posted value is one the control can hold (a choice it
    // offers, "0"/"1" for a box); the controller refuses the event otherwise.
    virtual bool Accepts(const std::string&) const { return true; }
    virtual void SetValue(const std::string&) {}

    // Whether the administrator sees the control: it and every control it
    // lies in are visible, and none hides it (a tab control shows only its
    // active page). Values of controls not shown or disabled are ignored.
    bool Shown() const;
    // Whether a child is shown by this control.
    virtual bool ShowsChild(const TIWControl&) const { return true; }

    virtual void Render(THtml& html) const;
    std::vector<std::unique_ptr<TIWControl>> Children;
    TIWControl* Parent = nullptr;  // null: on the page itself
    TIWAppForm* Form = nullptr;    // the page it was added to

  protected:
    virtual const char* Tag() const { return "div"; }
    // The browser event that sends OnClick: "click", or "change" for choices.
    virtual const char* EventName() const { return "click"; }
    // "<tag" with the id (when given), class, position, hint; the caller
    // adds its attributes and opens the tag.
    void BeginTag(THtml& html, const char* tag, bool withId) const;
    // Whether a click anywhere on the control sends its event (the
    // navigation bar sends its entries' clicks only).
    virtual bool WholeClickable() const { return true; }
    // Attributes after id, class and style.
    virtual void RenderAttrs(THtml&) const {}
    virtual void RenderContent(THtml&) const {}
    void RenderChildren(THtml& html) const;
    bool Positioned() const { return Width > 0 || Height > 0 || Left != 0 || Top != 0; }
};

class TIWLabel : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Caption;

  protected:
    void RenderContent(THtml& html) const override { html.Text(Caption); }
};

// A text field; a password field never renders its value.
class TIWEdit : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Text;
    bool Password = false;
    int MaxLength = 0;
    std::string Placeholder;  // shown in the empty field
    // A control clicked when Enter is pressed in the field.
    std::string SubmitTo;

    bool TakesValue() const override { return true; }
    void SetValue(const std::string& v) override { Text = v; }

  protected:
    const char* Tag() const override { return "input"; }
    void RenderAttrs(THtml& html) const override;
};

class TIWButton : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Caption;
    // Asked in the browser before the click is sent; no answer, no event.
    std::string Confirm;

  protected:
    const char* Tag() const override { return "button"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override { html.Text(Caption); }
};

// A choice's item: the text shown and the value sent.
struct TChoiceItem {
    std::string Text, Value;
};
// The <option>s of a choice, the one of value selected.
void RenderOptions(THtml& html, const std::vector<TChoiceItem>& items, const std::string& value);

// A drop-down choice; its value is the chosen item's value.
class TIWComboBox : public TIWControl {
  public:
    using TIWControl::TIWControl;
    using Item = TChoiceItem;
    std::vector<Item> Items;
    std::string Value;

    bool TakesValue() const override { return true; }
    void SetValue(const std::string& v) override { Value = v; }
    // Whether one of the items has this value; its position (-1: none).
    bool Offers(const std::string& value) const;
    int ItemIndex(const std::string& value) const;
    int ItemIndex() const { return ItemIndex(Value); }

  protected:
    const char* Tag() const override { return "select"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

// A link that sends a click event to its page.
class TIWLink : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Caption;

  protected:
    const char* Tag() const override { return "a"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override { html.Text(Caption); }
};

// A numbered list of texts.
class TIWList : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::vector<std::string> Items;

  protected:
    const char* Tag() const override { return "ol"; }
    void RenderContent(THtml& html) const override;
};

// A picture; Source is a relative address the session serves, fetched by
// the script with the session's token.
class TIWImage : public TIWControl {
  public:
    using TIWControl::TIWControl;
    std::string Source;
    std::string AltText;

  protected:
    const char* Tag() const override { return "img"; }
    void RenderAttrs(THtml& html) const override;
};

// A timer: while its page is shown and it is enabled, the script sends its
// event (OnClick) every Interval milliseconds.
class TIWTimer : public TIWControl {
  public:
    using TIWControl::TIWControl;
    int Interval = 1000;

  protected:
    const char* Tag() const override { return "span"; }
    bool WholeClickable() const override { return false; }
    void RenderAttrs(THtml& html) const override;
};

// A region holding other controls; Centre keeps it centred by the script:
// left = round-half-even(client width / 2) - CentreX, likewise top.
class TIWRegion : public TIWControl {
  public:
    using TIWControl::TIWControl;
    int CentreX = 0, CentreY = 0;
    bool Centred = false;

  protected:
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override { RenderChildren(html); }
};

// The side navigation bar: panels of entries; an entry's click sends
// "panel,entry" to the bar.
class TIWSideNavBar : public TIWControl {
  public:
    using TIWControl::TIWControl;
    struct Panel {
        std::string Caption;
        std::vector<std::string> Items;
        bool Expanded = false;
    };
    std::vector<Panel> Panels;
    int ActivePanel = -1;

    // The browser sends the open panels' indexes ("0,5"), so an answer that
    // keeps the page keeps what the administrator opened or closed.
    bool TakesValue() const override { return true; }
    void SetValue(const std::string& v) override;

  protected:
    const char* Tag() const override { return "nav"; }
    void RenderAttrs(THtml& html) const override;
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;
};

// The values an event posted, checked before any is taken: the controls
// that take them (in name order), or the reason the event is refused.
struct TPostedValues {
    std::vector<std::pair<TIWControl*, std::string>> Taken;
    std::string Error;  // "No such control", "Bad value"
};

// A page: a tree of controls found by name. One page is active per session.
class TIWAppForm {
  public:
    TIWAppForm(TIWUserSession& session, std::string name);
    virtual ~TIWAppForm() = default;
    TIWAppForm(const TIWAppForm&) = delete;
    TIWAppForm& operator=(const TIWAppForm&) = delete;

    // The component name ("LoginForm", "PrinterForm").
    const std::string& Name() const { return name_; }
    std::string Title;

    TIWControl* FindControl(const std::string& name) const;
    // A value for a control that is not on the page or takes none refuses
    // the event, and so does a value a control cannot hold; values of
    // controls the administrator does not see (hidden, disabled, on a tab
    // not shown) are dropped.
    TPostedValues CheckValues(const std::map<std::string, std::string>& values) const;
    // The page's HTML (inside the session's page element).
    std::string Render() const;

    // Makes a control, under parent (nullptr: the page), and indexes its
    // name; args follow the name to the control's constructor. Controls that
    // make controls of their own (a grid its editors) add them here too.
    template <typename T, typename... Args>
    T* Add(TIWControl* parent, std::string name, Args&&... args) {
        auto control = std::make_unique<T>(std::move(name), std::forward<Args>(args)...);
        T* raw = control.get();
        Index(raw);
        raw->Parent = parent;
        raw->Form = this;
        (parent ? parent->Children : controls_).push_back(std::move(control));
        return raw;
    }

    // Takes a control and the controls in it off the page and frees them.
    void Remove(TIWControl* control);

  protected:
    TIWUserSession& Session;

  private:
    void Index(TIWControl* control);
    void Unindex(const TIWControl& control);

    std::string name_;
    std::vector<std::unique_ptr<TIWControl>> controls_;
    std::map<std::string, TIWControl*> byName_;
};

}  // namespace vl
