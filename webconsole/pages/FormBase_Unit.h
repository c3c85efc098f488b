#pragma once

#include <functional>
#include <string>

#include "webconsole/toolkit/IWControls.h"

namespace vl {

// The frame of every page after the login: the banner with the logged-in
// name, the side navigation bar, and the page's own region.
class TFormBase : public TIWAppForm {
  public:
    TFormBase(TIWUserSession& session, std::string name);

    // The navigation bar's entry click ("panel,entry").
    void NavItemClick(int panel, int item);

  protected:
    // A button with its caption and click under parent.
    TIWButton* AddButton(TIWControl* parent, const std::string& name, const std::string& caption,
                         const std::string& cssClass, std::function<void()> click);

    // Where a page puts its own controls.
    TIWRegion* Content = nullptr;
    TIWLabel* LabelTop = nullptr;
    TIWSideNavBar* NavBar = nullptr;
};

}  // namespace vl
