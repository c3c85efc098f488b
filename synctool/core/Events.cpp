/*
 * Gives a whole percent by integer rounding with halves to even: 1 of 8 gives 12, 3 of 8 gives 38.
 */
#include "synctool/core/Events.h"

namespace vl::sync {

std::string PercentText(std::int64_t n, std::int64_t count) {
    std::int64_t scaled = n * 100;
    std::int64_t q = scaled / count, r = scaled % count;
    if (2 * r > count || (2 * r == count && q % 2 != 0)) {
        ++q;
    }
    return std::to_string(q);
}

}  // namespace vl::sync
