/*
 * Codecs for the ';'-separated policy lists. Encoders join items, each followed by ';', and refuse
 * keys that hold a separator. Decoders split with Items, check each part with WholeNumber or
 * Price, and throw std::invalid_argument naming the bad item. Repeats are handled per list:
 * blocked hours and keys keep their first occurrence, while a repeated fee row is refused.
 */
#include "common/PolicyLists.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "common/Amounts.h"
#include "common/TextRoutines.h"

namespace vl {

namespace {

TStringList Items(std::string_view list) {
    TStringList items;
    SplitByChar(list, ';', items);
    return items;
}

// A whole number of digits only, within [low, high].
int WholeNumber(const std::string& text, int low, int high, const std::string& item) {
    int value = 0;
    // At most four characters keeps value below 10000, so the sum cannot overflow. Once ok is
    // false the value is still computed but never used. Leading zeros pass: "07" gives 7.
    bool ok = !text.empty() && text.size() <= 4;
    for (char c : text) {
        ok = ok && c >= '0' && c <= '9';
        value = value * 10 + (c - '0');
    }
    if (!ok || value < low || value > high) {
        throw std::invalid_argument("time item \"" + item + "\": \"" + text +
                                    "\" is not a whole number from " + std::to_string(low) +
                                    " to " + std::to_string(high));
    }
    return value;
}

// A decimal price: digits with at most one full stop, from 0 to the bound.
double Price(const std::string& text, const std::string& item, const char* field) {
    // No sign is accepted, so the value cannot be negative and only the upper bound needs
    // checking. Both ".5" and "5." pass, each having one digit.
    bool ok = !text.empty();
    int stops = 0, digits = 0;
    for (char c : text) {
        if (c == '.') {
            ++stops;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            ok = false;
        }
    }
    if (!ok || stops > 1 || digits == 0) {
        throw std::invalid_argument("fee item \"" + item + "\": \"" + text + "\" is not a price");
    }
    const double value = std::strtod(text.c_str(), nullptr);
    // A long enough run of digits makes strtod answer infinity, which isfinite refuses here.
    if (!std::isfinite(value) || value > kMaxAmount) {
        throw std::invalid_argument("fee item \"" + item + "\": " + field +
                                    " must be a number from 0 to " + kMaxAmountText);
    }
    return value;
}

}  // namespace

std::string PlainNumber(double v) {
    if (v == 0 || !std::isfinite(v)) {
        return "0";  // also -0; nothing stored is infinite
    }
    char buf[400];
    // Fixed format with no precision gives the shortest digits that read back as v. For example,
    // 0.15 gives "0.15" and 100.0 gives "100".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) {
        throw std::logic_error("number too long to show");
    }
    return std::string(buf, end);
}

std::string EncodeTimeItems(const std::vector<TTimeItem>& items) {
    std::string out;
    for (const TTimeItem& t : items) {
        out += std::to_string(t.WeekDay) + "-" + std::to_string(t.Hour) + ";";
    }
    return out;
}

std::string EncodeFeeItems(const std::vector<TFeeItem>& items) {
    std::string out;
    for (const TFeeItem& item : items) {
        // PlainNumber's output holds no '&' or ';', so only the key needs this check.
        if (item.PaperTypeID.find_first_of("&;") != std::string::npos) {
            throw std::invalid_argument("paper type key " + item.PaperTypeID);
        }
        out += item.PaperTypeID + "&" + PlainNumber(item.GrayFee) + "&" +
               PlainNumber(item.ColorFee) + ";";
    }
    return out;
}

std::string EncodeIdList(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys) {
        if (key.find(';') != std::string::npos) {
            throw std::invalid_argument("key " + key);
        }
        out += key + ";";
    }
    return out;
}

std::vector<TTimeItem> DecodeTimeItems(std::string_view list) {
    std::vector<TTimeItem> items;
    // Repeats are dropped silently and the first occurrence keeps its place: "1-8;1-8;2-3;"
    // decodes to two items.
    std::set<std::pair<int, int>> seen;
    for (const std::string& item : Items(list)) {
        const TStringList parts = SplitString(item, "-");
        if (parts.size() != 2) {
            throw std::invalid_argument("time item \"" + item + "\" is not weekday-hour");
        }
        const TTimeItem t{WholeNumber(parts[0], 1, 7, item), WholeNumber(parts[1], 0, 23, item)};
        if (seen.insert({t.WeekDay, t.Hour}).second) {
            items.push_back(t);
        }
    }
    return items;
}

std::vector<TFeeItem> DecodeFeeItems(std::string_view list) {
    std::vector<TFeeItem> items;
    std::set<std::string> seen;
    for (const std::string& item : Items(list)) {
        const TStringList parts = SplitString(item, "&");
        if (parts.size() != 3 || parts[0].empty()) {
            throw std::invalid_argument("fee item \"" + item + "\" is not PaperTypeID&gray&colour");
        }
        // Keys are compared upper-cased, so "a4" after "A4" is refused; the stored row keeps the
        // key as written.
        if (!seen.insert(UpperCaseAscii(parts[0])).second) {
            throw std::invalid_argument("paper type \"" + parts[0] + "\" is listed twice");
        }
        items.push_back(
            {parts[0], Price(parts[1], item, "GrayFee"), Price(parts[2], item, "ColorFee")});
    }
    return items;
}

std::vector<std::string> DecodeIdList(std::string_view list) {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const std::string& item : Items(list)) {
        // Unlike fee rows, a repeat is skipped rather than refused, and the first spelling is
        // kept: "ab;AB;" gives the one key "ab".
        if (!item.empty() && seen.insert(UpperCaseAscii(item)).second) {
            keys.push_back(item);
        }
    }
    return keys;
}

}  // namespace vl
