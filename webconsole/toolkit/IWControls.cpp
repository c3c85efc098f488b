/*
 * Renders the page's controls and keeps the form's index of them. A control's Render writes the
 * common start-tag attributes through BeginTag, then the subclass's RenderAttrs, closes the start
 * tag and, unless the tag is input or img, writes RenderContent and the end tag. The form owns its
 * top-level controls, maps each name to its control for FindControl, checks a post's values
 * against that map before any is taken, and renders its controls inside one div.
 */
#include "webconsole/toolkit/IWControls.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "common/TextRoutines.h"

namespace vl {

namespace {

std::string Px(int v) {
    return std::to_string(v) + "px";
}

}  // namespace

void TIWControl::Render(THtml& html) const {
    // An invisible control writes no tag at all.
    if (!Visible) {
        return;
    }
    BeginTag(html, Tag(), true);
    // The click marker goes on the element itself only when there is a handler and the control
    // lets the whole element be clicked.
    if (OnClick && WholeClickable()) {
        html.Attr("data-vl-event", EventName());
    }
    if (!Enabled) {
        html.Flag("disabled");
    }
    RenderAttrs(html);
    html.Open();
    // input and img have no content and no end tag, so RenderContent is not called for them.
    if (std::string_view(Tag()) == "input" || std::string_view(Tag()) == "img") {
        return;  // void elements
    }
    RenderContent(html);
    html.End(Tag());
}

void TIWControl::BeginTag(THtml& html, const char* tag, bool withId) const {
    html.Begin(tag);
    if (withId) {
        html.Attr("id", Name);
    }
    if (!CssClass.empty()) {
        html.Attr("class", CssClass);
    }
    // Left and Top are always written when positioned, Width and Height only when positive: Left
    // 10, Top 20 and no size give "position:absolute;left:10px;top:20px".
    if (Positioned()) {
        std::string style = "left:" + Px(Left) + ";top:" + Px(Top);
        if (Width > 0) {
            style += ";width:" + Px(Width);
        }
        if (Height > 0) {
            style += ";height:" + Px(Height);
        }
        html.Attr("style", "position:absolute;" + style);
    }
    if (!Hint.empty()) {
        html.Attr("title", Hint);
    }
    // Written when either resize value is 0 or more, as the three numbers
    // FillLess,CentreLess,CentreMinus.
    if (Resize.FillLess >= 0 || Resize.CentreLess >= 0) {
        html.Attr("data-vl-resize", std::to_string(Resize.FillLess) + "," +
                                        std::to_string(Resize.CentreLess) + "," +
                                        std::to_string(Resize.CentreMinus));
    }
}

void TIWTimer::RenderAttrs(THtml& html) const {
    html.Flag("hidden");
    // The timer marker appears only when the timer is enabled, has a handler and a positive
    // Interval; otherwise the element is just hidden.
    if (Enabled && OnClick && Interval > 0) {
        html.Attr("data-vl-timer", std::to_string(Interval));
    }
}

bool TIWControl::Shown() const {
    // Walks from this control up to the root: it is shown only if each control on the way is
    // Visible and each parent shows the child below it.
    for (const TIWControl* c = this; c != nullptr; c = c->Parent) {
        if (!c->Visible || (c->Parent != nullptr && !c->Parent->ShowsChild(*c))) {
            return false;
        }
    }
    return true;
}

void TIWControl::RenderChildren(THtml& html) const {
    for (const auto& child : Children) {
        // The child's own Visible flag is checked in its Render.
        if (ShowsChild(*child)) {
            child->Render(html);
        }
    }
}

void TIWEdit::RenderAttrs(THtml& html) const {
    html.Attr("name", Name).Attr("data-vl-value", "1");
    if (Password) {
        // Never sent back to the browser.
        html.Attr("type", "password").Attr("value", "").Attr("autocomplete", "current-password");
    } else {
        html.Attr("type", "text").Attr("value", Text);
    }
    if (MaxLength > 0) {
        html.Attr("maxlength", MaxLength);
    }
    if (!Placeholder.empty()) {
        html.Attr("placeholder", Placeholder);
    }
    if (!SubmitTo.empty()) {
        html.Attr("data-vl-submit", SubmitTo);
    }
}

void TIWButton::RenderAttrs(THtml& html) const {
    html.Attr("type", "button");
    if (!Confirm.empty()) {
        html.Attr("data-vl-confirm", Confirm);
    }
}

bool TIWComboBox::Offers(const std::string& value) const {
    return ItemIndex(value) >= 0;
}

// A linear search answering the first item whose Value matches, or -1; Offers is that index being
// found.
int TIWComboBox::ItemIndex(const std::string& value) const {
    for (size_t i = 0; i < Items.size(); ++i) {
        if (Items[i].Value == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TIWComboBox::RenderAttrs(THtml& html) const {
    html.Attr("name", Name).Attr("data-vl-value", "1");
}

void RenderOptions(THtml& html, const std::vector<TChoiceItem>& items, const std::string& value) {
    for (const TChoiceItem& item : items) {
        html.Begin("option").Attr("value", item.Value);
        // Every item whose Value equals value is marked selected.
        if (item.Value == value) {
            html.Flag("selected");
        }
        html.Open().Text(item.Text).End("option");
    }
}

void TIWComboBox::RenderContent(THtml& html) const {
    RenderOptions(html, Items, Value);
}

void TIWLink::RenderAttrs(THtml& html) const {
    html.Attr("href", "#");
}

void TIWList::RenderContent(THtml& html) const {
    for (const auto& item : Items) {
        html.Element("li", item);
    }
}

void TIWImage::RenderAttrs(THtml& html) const {
    if (!Source.empty()) {
        // The script fetches it with the session's token (vl.js).
        html.Attr("data-vl-src", Source);
    }
    html.Attr("alt", AltText);
}

void TIWRegion::RenderAttrs(THtml& html) const {
    if (Centred) {
        html.Attr("data-vl-centre", std::to_string(CentreX) + "," + std::to_string(CentreY));
    }
}

void TIWSideNavBar::SetValue(const std::string& v) {
    // Takes a comma list of panel indexes: with three panels "0,2" expands panels 0 and 2 and
    // collapses 1. Each panel not named is collapsed, and parts that are not whole numbers in
    // range are skipped.
    std::vector<bool> open(Panels.size(), false);
    for (const std::string& part : SplitString(v, ",")) {
        int index = -1;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
        if (ec != std::errc() || end != part.data() + part.size() || index < 0 ||
            static_cast<size_t>(index) >= Panels.size()) {
            continue;  // not a panel: ignored
        }
        open[static_cast<size_t>(index)] = true;
    }
    for (size_t p = 0; p < Panels.size(); ++p) {
        Panels[p].Expanded = open[p];
    }
}

void TIWSideNavBar::RenderAttrs(THtml& html) const {
    html.Attr("data-vl-value", "nav");
}

void TIWSideNavBar::RenderContent(THtml& html) const {
    for (size_t p = 0; p < Panels.size(); ++p) {
        const Panel& panel = Panels[p];
        html.Begin("details").Attr("class", "vl-panel");
        if (panel.Expanded) {
            html.Flag("open");
        }
        if (static_cast<int>(p) == ActivePanel) {
            html.Attr("data-active", "1");
        }
        html.Open().Element("summary", panel.Caption).Begin("ul").Open();
        for (size_t i = 0; i < panel.Items.size(); ++i) {
            // Each entry posts a click to this bar with the argument "panel,item", so "1,3" names
            // the fourth entry of the second panel.
            html.Begin("li")
                .Open()
                .Begin("a")
                .Attr("href", "#")
                .Attr("class", "vl-entry")
                .Attr("data-vl-event", "click")
                .Attr("data-vl-target", Name)
                .Attr("data-vl-arg", std::to_string(p) + "," + std::to_string(i))
                .Open()
                .Text(panel.Items[i])
                .End("a")
                .End("li");
        }
        html.End("ul").End("details");
    }
}

TIWAppForm::TIWAppForm(TIWUserSession& session, std::string name)
    : Session(session), name_(std::move(name)) {}

void TIWAppForm::Index(TIWControl* control) {
    // Names must be unique on a form; a second control with a taken name throws logic_error and is
    // not indexed.
    if (!byName_.emplace(control->Name, control).second) {
        throw std::logic_error("two controls named " + control->Name + " on " + name_);
    }
}

void TIWAppForm::Unindex(const TIWControl& control) {
    byName_.erase(control.Name);
    // Children are unindexed too, so no name of the removed subtree stays in the map.
    for (const auto& child : control.Children) {
        Unindex(*child);
    }
}

void TIWAppForm::Remove(TIWControl* control) {
    // A control with a parent is searched for among its parent's children, one without among the
    // form's top-level controls; not finding it there throws logic_error.
    auto& siblings = control->Parent ? control->Parent->Children : controls_;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [&](const auto& c) { return c.get() == control; });
    if (it == siblings.end()) {
        throw std::logic_error(control->Name + " is not on " + name_);
    }
    // Unindexed before the erase so the map never points at a control no longer on the form.
    Unindex(*control);
    siblings.erase(it);
}

TIWControl* TIWAppForm::FindControl(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

TPostedValues TIWAppForm::CheckValues(const std::map<std::string, std::string>& values) const {
    TPostedValues out;
    for (const auto& [name, value] : values) {
        TIWControl* control = FindControl(name);
        // A name that matches no control, or a control that takes no value, refuses the whole
        // post: the answer holds no values, only the message.
        if (control == nullptr || !control->TakesValue()) {
            return {{}, "No such control"};
        }
        // Values for disabled or hidden controls are skipped without error and left out of Taken.
        if (!control->Enabled || !control->Shown()) {
            continue;
        }
        // One unacceptable value refuses the whole post too, so Taken is answered only when every
        // value has passed.
        if (!control->Accepts(value)) {
            return {{}, "Bad value"};
        }
        out.Taken.emplace_back(control, value);
    }
    return out;
}

std::string TIWAppForm::Render() const {
    THtml html;
    // One div carries the form's name as its id and holds every top-level control in order.
    html.Begin("div").Attr("class", "vl-form").Attr("id", name_).Open();
    for (const auto& control : controls_) {
        control->Render(html);
    }
    html.End("div");
    return html.Str();
}

}  // namespace vl
