#pragma once

// The three item lists the console sends with a policy save and the server
// reads: blocked hours "d-h;", fee items "id&gray&color;" and key lists
// "k;". Both sides use these codecs, so what one writes the other reads.

#include <string>
#include <string_view>
#include <vector>

namespace vl {

// One blocked hour: weekday 1 (Monday) to 7, hour 0 to 23.
struct TTimeItem {
    int WeekDay = 0, Hour = 0;
    bool operator==(const TTimeItem&) const = default;
};

// One price row of the advanced fee mode.
struct TFeeItem {
    std::string PaperTypeID;
    double GrayFee = 0, ColorFee = 0;
    bool operator==(const TFeeItem&) const = default;
};

// The shortest decimal that reads back as v, never with an exponent
// ("100", "50.5", "0.15"); "0" for zero and anything not finite.
std::string PlainNumber(double v);

// "1-8;1-9;7-23;": each item followed by ";"; empty for none.
std::string EncodeTimeItems(const std::vector<TTimeItem>& items);
// "id&gray&color;" per item in order, prices as PlainNumber. A key holding
// "&" or ";" would break the list: std::invalid_argument.
std::string EncodeFeeItems(const std::vector<TFeeItem>& items);
// "k1;k2;" in order. A key holding ";" would break the list:
// std::invalid_argument.
std::string EncodeIdList(const std::vector<std::string>& keys);

// The decoders refuse a malformed list with std::invalid_argument naming the
// item. Items are split at ";" (a trailing ";" makes no empty last item).
//
// Blocked hours: every item "d-h" of digits within the ranges; a repeated
// hour is kept once.
std::vector<TTimeItem> DecodeTimeItems(std::string_view list);
// Fee items: three parts, a key, prices of digits with at most one full stop
// from 0 to kMaxAmount; a paper type listed twice (ASCII case ignored) is
// refused.
std::vector<TFeeItem> DecodeFeeItems(std::string_view list);
// Keys: empty items are skipped, a repeated key (ASCII case ignored) is kept
// once.
std::vector<std::string> DecodeIdList(std::string_view list);

}  // namespace vl
