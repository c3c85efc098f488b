#pragma once

#include <string>

namespace vl {

// Every rejection reason tag in a job's ResultDesc replaced by its Chinese
// sentence, tag by tag in table order; other text stays. The server's user
// messages and the console's print log show the same sentences.
std::string ReasonSentences(std::string resultDesc);

// An amount as "0.000": three decimals, as the lists, the log and the user's
// message show it.
std::string FormatAmount(double value);

}  // namespace vl
