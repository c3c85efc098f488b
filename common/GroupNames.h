#pragma once

// The shown names of the temporary groups, for every area that shows a
// group; other names as stored.

#include <string>

namespace vl {

std::string PrinterGroupNameText(const std::string& stored);
std::string PrinterGroupDescText(const std::string& stored);
std::string UserGroupNameText(const std::string& stored);

}  // namespace vl
