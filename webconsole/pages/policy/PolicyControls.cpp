/*
 * Writes the policy page controls as HTML through THtml. Each control's RenderAttrs adds
 * attributes to its outer element, named by Tag, and RenderContent writes what goes inside it.
 * Between Begin and Open, Attr and Flag add attributes to the element just begun. Controls that
 * post a value carry data-vl-value, and clickable entries carry data-vl-event, data-vl-target and
 * their position as data-vl-arg. TIWRadioGroup::SetValue checks posted positions, and
 * TIWTabControl::Shows tells whether a control lies under the active page.
 */
#include "webconsole/pages/policy/PolicyControls.h"

#include <charconv>

namespace vl {

void TIWCheckBox::RenderAttrs(THtml& html) const {
    html.Attr("data-vl-value", "check");
    // The default class is added only when no CssClass has been set.
    if (CssClass.empty()) {
        html.Attr("class", "vl-check");
    }
}

void TIWCheckBox::RenderContent(THtml& html) const {
    html.Begin("input").Attr("type", InputType());
    if (Checked) {
        html.Flag("checked");
    }
    if (!Enabled) {
        html.Flag("disabled");
    }
    html.Open().Text(Caption);
}

void TIWRadioButton::RenderContent(THtml& html) const {
    // A button with an empty Group uses its own Name as the group name.
    html.Begin("input").Attr("type", "radio").Attr("name", Group.empty() ? Name : Group);
    if (Checked) {
        html.Flag("checked");
    }
    if (!Enabled) {
        html.Flag("disabled");
    }
    html.Open().Text(Caption);
}

void TIWRadioGroup::SetValue(const std::string& v) {
    int i = -1;
    // Forged is set when v is not a whole decimal number within Items. With 3 items, "2" sets
    // ItemIndex to 2. "3", "-1", "1x", "" and an overflowing number set Forged and keep the old
    // choice.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
    Forged = ec != std::errc() || end != v.data() + v.size() || i < 0 ||
             i >= static_cast<int>(Items.size());
    if (!Forged) {
        ItemIndex = i;
    }
}

void TIWRadioGroup::RenderAttrs(THtml& html) const {
    html.Attr("data-vl-value", "radios");
}

void TIWRadioGroup::RenderContent(THtml& html) const {
    html.Element("legend", Caption);
    for (size_t i = 0; i < Items.size(); ++i) {
        html.Begin("label").Open();
        // Every input shares the control's Name, so the browser allows one choice, and its value
        // is the item's position.
        html.Begin("input")
            .Attr("type", "radio")
            .Attr("name", Name)
            .Attr("value", std::to_string(i));
        // An ItemIndex outside Items leaves no button checked.
        if (static_cast<int>(i) == ItemIndex) {
            html.Flag("checked");
        }
        if (!Enabled) {
            html.Flag("disabled");
        }
        html.Open().Text(Items[i]).End("label");
    }
}

void TIWMemo::RenderAttrs(THtml& html) const {
    // A read-only memo gets neither name nor data-vl-value, so it posts nothing.
    if (!ReadOnly) {
        html.Attr("name", Name).Attr("data-vl-value", "1");
    }
}

void TIWMemo::RenderContent(THtml& html) const {
    if (!ReadOnly) {
        html.Text(Text);
        return;
    }
    // The lines are joined with newlines, none after the last. Empty Lines writes nothing.
    for (size_t i = 0; i < Lines.size(); ++i) {
        html.Text(Lines[i]);
        if (i + 1 < Lines.size()) {
            html.Text("\n");
        }
    }
}

void TIWListbox::RenderContent(THtml& html) const {
    for (size_t i = 0; i < Items.size(); ++i) {
        html.Begin("li").Attr("data-vl-event", "click").Attr("data-vl-target", Name);
        html.Attr("data-vl-arg", std::to_string(i)).Open().Text(Items[i]).End("li");
    }
}

bool TIWTabControl::Shows(const TIWControl* control) const {
    // An ActivePage outside Pages shows nothing.
    if (ActivePage < 0 || ActivePage >= static_cast<int>(Pages.size())) {
        return false;
    }
    // Depth-first walk over Children from the active page's region; the region itself counts as
    // shown.
    std::vector<const TIWControl*> stack{Pages[ActivePage].Region};
    while (!stack.empty()) {
        const TIWControl* c = stack.back();
        stack.pop_back();
        if (c == control) {
            return true;
        }
        for (const auto& child : c->Children) {
            stack.push_back(child.get());
        }
    }
    return false;
}

void TIWTabControl::RenderContent(THtml& html) const {
    html.Begin("div").Attr("class", "vl-tabs").Attr("role", "tablist").Open();
    for (size_t i = 0; i < Pages.size(); ++i) {
        // Hidden pages lose their tab but not their position. With page 1 hidden, the second tab
        // shown sends "2".
        if (!Pages[i].Region->Visible) {
            continue;
        }
        html.Begin("a")
            .Attr("href", "#")
            .Attr("role", "tab")
            .Attr("id", Pages[i].Region->Name + "Tab");
        html.Attr("class", static_cast<int>(i) == ActivePage ? "vl-tab vl-tab-active" : "vl-tab");
        html.Attr("data-vl-event", "click").Attr("data-vl-target", Name);
        html.Attr("data-vl-arg", std::to_string(i)).Open().Text(Pages[i].Caption).End("a");
    }
    html.End("div");
    // Only the active page's region is rendered; an out-of-range ActivePage leaves the tabs alone.
    if (ActivePage >= 0 && ActivePage < static_cast<int>(Pages.size())) {
        Pages[ActivePage].Region->Render(html);
    }
}

void TIWWeekGrid::RenderContent(THtml& html) const {
    html.Begin("tr").Open().Element("th", "");
    for (int h = 0; h < 24; ++h) {
        html.Element("th", std::to_string(h));
    }
    html.End("tr");
    for (int d = 1; d <= 7; ++d) {
        // DayNames.at throws std::out_of_range when fewer than seven names are given.
        html.Begin("tr").Open().Element("th", DayNames.at(d - 1));
        for (int h = 0; h < 24; ++h) {
            // Without a Blocked function every hour shows unblocked.
            const bool blocked = Blocked && Blocked(d, h);
            // The id counts hours from 1: day 3, hour 0 gives Name_3_1.
            html.Begin("td")
                .Attr("id", Name + "_" + std::to_string(d) + "_" + std::to_string(h + 1))
                .Attr("class", blocked ? "vl-hour vl-hour-blocked" : "vl-hour")
                .Attr("style", blocked ? "background-color:rgb(192,192,192)"
                                       : "background-color:rgb(0,0,255)")
                .Open()
                .End("td");
        }
        html.End("tr");
    }
}

}  // namespace vl
