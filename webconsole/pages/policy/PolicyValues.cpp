/*
 * Implements the number grammar, the shown forms of numbers and the week grid's encoding that the
 * header declares. ParsePolicyNumber is the base. ParsePolicyWholeNumber and PolicyAmount build on
 * it, and their alerts name the field so the page can show it.
 */
#include "webconsole/pages/policy/PolicyValues.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/Amounts.h"
#include "common/TextRoutines.h"
#include "webconsole/toolkit/IWInputs.h"

namespace vl {

// Checks every character before handing the text to from_chars in fixed format, so signs,
// exponents and commas are refused before any parsing. A blank text has no digits and returns
// nothing, which also keeps text.back() from reading an empty view. "1.2.3" fails on its two
// stops, and a digit string too large for a double fails on the error code or the finiteness
// check.
std::optional<double> ParsePolicyNumber(std::string_view text) {
    text = Trim(text);
    int digits = 0, stops = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++stops;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || stops > 1) {
        return std::nullopt;
    }
    // from_chars wants a digit before the end: "5." reads as "5".
    if (text.back() == '.') {
        text.remove_suffix(1);
    }
    double value = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Rejects values above 2147483647 before the cast, and fractions by comparing each value with its
// floor. "3.0" and "3." give 3, while "3.5" and "2147483648" give nothing. The grammar has no
// sign, so the low end is 0.
std::optional<int32_t> ParsePolicyWholeNumber(std::string_view text) {
    const auto value = ParsePolicyNumber(text);
    if (!value || *value > 2147483647.0 || std::floor(*value) != *value) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

std::string NumberAlert(const std::string& field) {
    return field + "：请输入有效的数字";
}

std::string WholeNumberAlert(const std::string& field) {
    return field + "：请输入 0 到 2147483647 之间的整数";
}

// The grammar is checked before the bound, so "abc" raises NumberAlert, and only a valid number
// past kMaxAmount raises AmountAlert.
double PolicyAmount(std::string_view text, const std::string& field) {
    const auto v = ParsePolicyNumber(text);
    if (!v) {
        throw std::invalid_argument(NumberAlert(field));
    }
    if (*v > kMaxAmount) {
        throw std::invalid_argument(AmountAlert(field));
    }
    return *v;
}

std::string AmountAlert(const std::string& field) {
    return field + "：请输入 0 到 " + kMaxAmountText + " 之间的数字";
}

// Pads to three decimals. If PlainNumber gives "12", it becomes "12." and then "12.000", and
// "0.15" gains one zero. "0.12345" already has five decimals and is left unchanged.
std::string PriceText(double v) {
    std::string s = PlainNumber(v);
    const size_t stop = s.find('.');
    const size_t decimals = stop == std::string::npos ? 0 : s.size() - stop - 1;
    if (stop == std::string::npos) {
        s += '.';
    }
    if (decimals < 3) {
        s.append(3 - decimals, '0');
    }
    return s;
}

// Walks days 1 to 7 and, within each, hours 0 to 23, so items come out day by day: day 1 hour 23
// comes before day 2 hour 0.
std::string TimeItemList(const TIWWeekGrid& grid) {
    std::vector<TTimeItem> items;
    for (int d = 1; d <= 7; ++d) {
        for (int h = 0; h < 24; ++h) {
            if (grid.Blocked(d, h)) {
                items.push_back({d, h});
            }
        }
    }
    return EncodeTimeItems(items);
}

}  // namespace vl
