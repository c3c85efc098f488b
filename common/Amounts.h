#pragma once

namespace vl {

// The largest price, quota or document limit the console and the server take.
// A job's fee is its pages times a price: far below this bound it can never
// overflow to infinity and leave a user's totals infinite.
inline constexpr double kMaxAmount = 1000000;
inline constexpr const char* kMaxAmountText = "1000000";

}  // namespace vl
