/*
 * Builds the frame shared by the pages after login: the banner with the user name, a side
 * navigation bar and the Content region where each page adds its controls. The panels and their
 * entries come from the page table, and the bar opens the panel that lists this page. A navigation
 * click arrives as the text "panel,entry", is parsed strictly, and is then looked up in the same
 * table to open the manual, end the session or move to another page. Entries outside the table are
 * ignored.
 */
#include "webconsole/pages/FormBase_Unit.h"

#include <cstdio>

#include "webconsole/pages/PageTable.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

TFormBase::TFormBase(TIWUserSession& session, std::string name)
    : TIWAppForm(session, std::move(name)) {
    Title = "Vellumark";
    auto* top = Add<TIWRegion>(nullptr, "IWRegion1");
    top->CssClass = "vl-banner";
    auto* logo = Add<TIWLabel>(top, "ImageTopLogo");
    logo->CssClass = "vl-logo";
    logo->Caption = "Vellumark";
    LabelTop = Add<TIWLabel>(top, "LabelTop");
    LabelTop->CssClass = "vl-labeltop";

    auto* frame = Add<TIWRegion>(nullptr, "LeftFrame1");
    frame->CssClass = "vl-left";
    NavBar = Add<TIWSideNavBar>(frame, "TIWSideNavBar1");
    // Entries are listed per panel index, the same way NavItemClick reads them, so positions on
    // the bar match the table.
    const auto& panels = NavPanels();
    for (size_t p = 0; p < panels.size(); ++p) {
        TIWSideNavBar::Panel panel;
        panel.Caption = panels[p];
        for (const TPageRow* entry : NavEntries(static_cast<int>(p))) {
            panel.Items.push_back(entry->Entry);
        }
        NavBar->Panels.push_back(std::move(panel));
    }
    NavBar->OnClick = [this](const std::string& arg) {
        int panel = -1, item = -1;
        char end = 0;
        // The extra %c makes sscanf return 2 only when nothing follows the second number. For
        // example, "1,2" gives 2 and is accepted, "1,2x" gives 3 and "1" gives 1, and both of
        // those are refused.
        if (std::sscanf(arg.c_str(), "%d,%d%c", &panel, &item, &end) != 2) {
            throw TPageError("bad navigation entry");
        }
        NavItemClick(panel, item);
    };
    Content = Add<TIWRegion>(nullptr, "IWRegionContent");
    Content->CssClass = "vl-content";

    // The name typed at login, then the panel of this page, then the
    // connection re-tested: an unreachable server leaves the name empty.
    LabelTop->Caption = Session.UserName();
    // A negative result means the page is listed under no panel, and then no panel is opened.
    const int panel = PanelOfPage(Name());
    if (panel >= 0) {
        NavBar->ActivePanel = panel;
        NavBar->Panels[static_cast<size_t>(panel)].Expanded = true;
    }
    // Shows the name again only if the server still answers. An unreachable server leaves the
    // banner empty.
    LabelTop->Caption = Session.CheckServerOnLine() ? Session.UserName() : std::string();
}

TIWButton* TFormBase::AddButton(TIWControl* parent, const std::string& name,
                                const std::string& caption, const std::string& cssClass,
                                std::function<void()> click) {
    auto* button = Add<TIWButton>(parent, name);
    button->Caption = caption;
    button->CssClass = cssClass;
    // The click argument is dropped, because callers only pass actions that take no argument.
    button->OnClick = [click = std::move(click)](const std::string&) { click(); };
    return button;
}

void TFormBase::NavItemClick(int panel, int item) {
    const std::vector<const TPageRow*> entries = NavEntries(panel);
    // An entry index out of range is ignored without any message.
    if (item < 0 || item >= static_cast<int>(entries.size())) {
        return;
    }
    const TPageRow& entry = *entries[static_cast<size_t>(item)];
    switch (entry.Action) {
        case TNavAction::OpenManual:
            // The browser opens the manual from the public files/ folder.
            Session.Answer().OpenWindow = "files/Help/help.pdf";
            break;
        case TNavAction::Nothing:
            break;
        case TNavAction::Exit:
            Session.Terminate();
            break;
        case TNavAction::ShowPage:
            // A ShowPage entry without a page factory does nothing.
            if (entry.Make != nullptr) {
                Session.Move(entry.Make);
            }
            break;
    }
}

}  // namespace vl
