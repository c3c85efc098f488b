#pragma once

// The shown names of the temporary groups, for every program that shows a
// group (the console's pages and exports, the report charts, the sync
// wizard's lists); other names as stored. Only what is shown changes: the
// stored names are kept and sent as they are.

#include <string>
#include <string_view>

namespace vl {

std::string PrinterGroupNameText(const std::string& stored);
std::string PrinterGroupDescText(const std::string& stored);
std::string UserGroupNameText(const std::string& stored);

// Whether a report's field holds group names: "GroupName" or
// "PrinterGroupName", in any letter case.
bool IsGroupNameField(std::string_view field);
// A value of a report's field as shown: the temporary groups' names in a
// "GroupName" or "PrinterGroupName" field (any letter case), every other
// value as stored.
std::string FieldValueText(std::string_view field, const std::string& stored);

}  // namespace vl
