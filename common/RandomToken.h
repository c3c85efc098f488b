#pragma once

#include <string>

namespace vl {

// 128 random bits from the kernel as 32 lower-case hexadecimal digits; the
// console's session tokens and resource addresses.
std::string RandomToken();

}  // namespace vl
