#pragma once

// What the policy pages read from their inputs and send to the server, kept
// apart from the pages so it is tested without a server: the one number
// grammar of every policy input and price cell, the shown forms of numbers,
// and the item lists the configuration methods take.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The shortest decimal that reads back as v, never with an exponent
// ("100", "50.5", "0.15"). What the pages show and send.
std::string PlainNumber(double v);
// A price as shown: at least three decimals ("0.150", "12.000"), more when
// the value has them ("0.12345"), so saving an unchanged price keeps it.
std::string PriceText(double v);

// The week grid's blocked hours as the server takes them: "1-8;1-9;7-23;",
// day by day, hour by hour, each item followed by ";"; empty for none.
std::string TimeItemList(const TIWWeekGrid& grid);

// One price row of the advanced fee mode.
struct TFeeItem {
    std::string PaperTypeID;
    double GrayFee = 0, ColorFee = 0;
};
// "id&gray&color;" per item in order, prices as plain shortest decimals.
// A key holding "&" or ";" would break the list: std::invalid_argument.
std::string FeeItemList(const std::vector<TFeeItem>& items);

// "k1;k2;" in order. A key holding ";" would break the list:
// std::invalid_argument.
std::string IdList(const std::vector<std::string>& keys);

}  // namespace vl
