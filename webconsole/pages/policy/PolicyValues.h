#pragma once

// What the policy pages read from their inputs and send to the server, kept
// apart from the pages so it is tested without a server: the one number
// grammar of every policy input and price cell, the shown forms of numbers,
// and the week grid's hours as an item list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PolicyLists.h"

namespace vl {

class TIWWeekGrid;

// The number grammar: blanks around the text are ignored; then digits with
// at most one full stop ("5." is 5, ".5" is 0.5); no sign, exponent or
// comma. Answers nothing for anything else, for a value that is not finite,
// and (whole numbers) for a fraction or a value above 2147483647.
std::optional<double> ParsePolicyNumber(std::string_view text);
std::optional<int32_t> ParsePolicyWholeNumber(std::string_view text);

// The alerts of a number that does not follow the grammar; both name the field.
std::string NumberAlert(const std::string& field);
std::string WholeNumberAlert(const std::string& field);

// An amount (a price, a quota, a document limit): the number grammar, and at
// most kMaxAmount; std::invalid_argument with the alert naming the field
// (NumberAlert, or AmountAlert past the bound) otherwise.
double PolicyAmount(std::string_view text, const std::string& field);
std::string AmountAlert(const std::string& field);

// What the pages show and send: PlainNumber (common/PolicyLists.h).
// A price as shown: at least three decimals ("0.150", "12.000"), more when
// the value has them ("0.12345"), so saving an unchanged price keeps it.
std::string PriceText(double v);

// The week grid's blocked hours as the server takes them (EncodeTimeItems):
// day by day, hour by hour.
std::string TimeItemList(const TIWWeekGrid& grid);

}  // namespace vl
