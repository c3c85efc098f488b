#pragma once

// The tabs of the policy pages: the tabs of fields alone, each declared in a
// file of its own, and the bodies of the tabs that hold more (a grid, rows),
// each built from its declaration. PolicyTabRegistry (PolicyPages.cpp) lists
// them all.

#include <memory>

#include "webconsole/pages/policy/PolicyForm.h"

namespace vl {

// The tabs of fields (BaseInfoTab.cpp, QuotaTab.cpp).
TPolicyTabDef BaseInfoTab(std::string page, std::string monitorBox, std::string monitorCaption);
TPolicyTabDef QuotaTab();

// The bodies: 限制打印时间 (PolicyTabs.cpp); 计费, the exception lists,
// 限制文档类型 and 监测端口 (PolicyGridTabs.cpp); the mark tabs
// (PolicyRowsTabs.cpp).
std::unique_ptr<TPolicyTab> TimeBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);
std::unique_ptr<TPolicyTab> FeeBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);
std::unique_ptr<TPolicyTab> ExceptListBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);
std::unique_ptr<TPolicyTab> FileTypeBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);
std::unique_ptr<TPolicyTab> MonitorPortBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);
std::unique_ptr<TPolicyTab> PageMarkBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);
std::unique_ptr<TPolicyTab> WaterMarkBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);
std::unique_ptr<TPolicyTab> InkSaveBody(TPolicyFormBase&, const TPolicyTabDef&, TIWRegion*);

// What the tabs share: a choice list's value checked against its items.
void CheckChoice(const TIWComboBox* combo, const std::string& field);
// The position of a choice list's value among its items, or -1.
int PositionOf(const TIWComboBox* combo);

}  // namespace vl
