#pragma once

#include "server/remote/ServerClass.h"

namespace vl {

// Every server class of the system.
void RegisterServerClasses(TServerClassRegistry& registry);

}  // namespace vl
