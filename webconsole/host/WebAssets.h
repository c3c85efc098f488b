#pragma once

#include <string_view>

namespace vl {

// The console's script and style sheet, built into the program from
// webconsole/assets/.
extern const std::string_view kScript;
extern const std::string_view kStyle;

}  // namespace vl
