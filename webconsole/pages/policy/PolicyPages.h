#pragma once

// The two policy pages: their tabs, from the one registry of tabs, and the
// order the tabs load in.

#include <vector>

#include "webconsole/pages/policy/PolicyDefs.h"

namespace vl {

const TPolicyPageDef& PrinterSetupPage();
const TPolicyPageDef& UserSetupPage();

// The one registry of the policy tabs: the page each is on and its
// declaration, in display order.
struct TPolicyTabEntry {
    const char* Form;
    TPolicyTabDef (*Def)();
};
const std::vector<TPolicyTabEntry>& PolicyTabRegistry();

}  // namespace vl
