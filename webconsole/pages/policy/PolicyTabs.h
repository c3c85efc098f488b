#pragma once

// The seven tab types of the policy pages, each built from a declaration.

#include <memory>

#include "webconsole/pages/policy/PolicyForm.h"

namespace vl {

// The tab types that hold rows (PolicyGridTabs.cpp).
std::unique_ptr<TPolicyTab> MakeGridTab(TPolicyFormBase& form, const TPolicyTabDef& def,
                                        TIWRegion* page);
// The mark tabs (PolicyRowsTabs.cpp); null for another rows tab.
std::unique_ptr<TPolicyTab> MakeRowsTab(TPolicyFormBase& form, const TPolicyTabDef& def,
                                        TIWRegion* page);

// What the tabs share: the alert of a choice the page did not offer, an
// amount input read by the one number grammar and bound (TPageError naming
// the field), a choice list's value checked against its items.
std::string InvalidChoice(const std::string& field);
double PolicyNumberOf(const TIWEdit* edit, const std::string& field);
void CheckChoice(const TIWComboBox* combo, const std::string& field);
// The position of a choice list's value among its items, or -1.
int PositionOf(const TIWComboBox* combo);

// The allow/deny pair: linked radio buttons. Neither ticked is a forged post.
struct TRadioPair {
    TIWRadioButton* Allow = nullptr;
    TIWRadioButton* Deny = nullptr;
    void Link();
    void Choose(bool allow);
    bool Allows(const std::string& field) const;
};

}  // namespace vl
