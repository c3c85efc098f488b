#pragma once

#include <string>
#include <vector>

#include "server/data/DBValues.h"
#include "server/data/Schema.h"

namespace vl {

// Appends a row as JSON array text, each value as its field type travels
// (see docs/protocol.md): the same text nlohmann's dump would give, without
// building the values first. Invalid UTF-8 is replaced as EncodeFrame does.
void AppendRowText(std::string& out, const std::vector<TFieldType>& types,
                   const std::vector<TValue>& row);

}  // namespace vl
