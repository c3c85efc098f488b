#pragma once

#include <string_view>

namespace vl {

// Writes all of data to fd, going on after interrupted or partial writes;
// false when the file refuses more (errno says why).
bool WriteAll(int fd, std::string_view data);

}  // namespace vl
