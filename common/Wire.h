#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl {

using json = nlohmann::json;

// A message on the remote-method connection: a 4-byte big-endian length, then
// that many bytes of UTF-8 JSON text, at most 64 MiB.
inline constexpr uint32_t kMaxFrame = 64u << 20;
// Before a connection has logged in, its frames are small: a login is a few
// hundred bytes.
inline constexpr uint32_t kMaxFrameBeforeLogin = 64u << 10;
// The JSON of a message is bounded before it is parsed, since its parsed form
// can take many times its text: arrays and objects nest at most kMaxJsonDepth
// deep (the protocol's own messages nest 4), and a message holds at most
// kMaxJsonElements values (a packet of rows holds at most 5,000 rows of ~30
// fields, an apply a few values per changed row).
inline constexpr size_t kMaxJsonDepth = 32;
inline constexpr size_t kMaxJsonElements = 1'000'000;

// The refusal of every request of a session whose administrator account was
// deleted or disabled, or whose password was changed on another connection;
// the server closes the connection after it.
inline constexpr const char* kAccountEndedError =
    "Remote error: the account was deleted, disabled or its password changed";

class TWireError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string EncodeFrame(const json& message);

// The JSON object of a frame's text, within the nesting and element limits;
// throws TWireError otherwise.
json ParseMessage(std::string_view text);

// Takes bytes as they arrive and hands out whole messages. A length over the
// limit or text that is not a JSON object within the limits is an error; the
// connection is then closed.
class TFrameDecoder {
  public:
    // Appends bytes; throws TWireError for a frame over the limit.
    void Feed(const char* data, size_t size);
    // The next whole message, if one has arrived; throws TWireError when it is
    // not a JSON object within the limits (ParseMessage).
    bool Next(json& message);
    // The next whole message's text, not yet parsed.
    bool NextText(std::string& text);
    // How many more bytes the frame under way still needs (at least 1).
    size_t Wanted() const;

  private:
    std::string buffer_;
    size_t start_ = 0;
};

// Bytes of a blob; base64 text on the wire.
struct TBlob {
    std::string Bytes;
    bool operator==(const TBlob&) const = default;
};

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);  // throws TWireError

// How one parameter or result type travels: text and wide text as a string,
// 32-bit integer and double as a number, Boolean as true/false, blob as base64.
template <class T>
struct TWireType;

template <>
struct TWireType<std::string> {
    static json To(const std::string& v) { return v; }
    static std::string From(const json& j) {
        if (!j.is_string())
            throw TWireError("a text was expected");
        return j.get<std::string>();
    }
};
template <>
struct TWireType<int> {
    static json To(int v) { return v; }
    static int From(const json& j) {
        if (!j.is_number_integer() || j.get<int64_t>() != static_cast<int>(j.get<int64_t>()))
            throw TWireError("a 32-bit integer was expected");
        return j.get<int>();
    }
};
template <>
struct TWireType<double> {
    static json To(double v) { return v; }
    static double From(const json& j) {
        if (!j.is_number())
            throw TWireError("a number was expected");
        return j.get<double>();
    }
};
template <>
struct TWireType<bool> {
    static json To(bool v) { return v; }
    static bool From(const json& j) {
        if (!j.is_boolean())
            throw TWireError("a Boolean was expected");
        return j.get<bool>();
    }
};
template <>
struct TWireType<TBlob> {
    static json To(const TBlob& v) { return Base64Encode(v.Bytes); }
    static TBlob From(const json& j) {
        if (!j.is_string())
            throw TWireError("a base64 blob was expected");
        return {Base64Decode(j.get<std::string>())};
    }
};

// A parameter declared as a non-const reference is a var parameter: sent with
// the caller's value and given back by the server.
template <class P>
inline constexpr bool kIsVar =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class Sig>
struct TMethodSig;

template <class R, class... P>
struct TMethodSig<R(P...)> {
    using Result = R;
    using Values = std::tuple<std::decay_t<P>...>;
    static constexpr size_t Arity = sizeof...(P);

    static Values Decode(const json& args) {
        if (!args.is_array() || args.size() != Arity) {
            throw TWireError("expected " + std::to_string(Arity) + " arguments");
        }
        return DecodeAt(args, std::index_sequence_for<P...>{});
    }

    static json EncodeArgs(const Values& values) {
        json args = json::array();
        std::apply(
            [&](const auto&... v) {
                (args.push_back(TWireType<std::decay_t<decltype(v)>>::To(v)), ...);
            },
            values);
        return args;
    }

    // The new values of the var parameters, in order.
    static json EncodeVars(const Values& values) {
        json vars = json::array();
        EncodeVarsAt(values, vars, std::index_sequence_for<P...>{});
        return vars;
    }

    static void DecodeVars(const json& vars, Values& values) {
        size_t next = 0;
        if (!vars.is_array())
            throw TWireError("the var values are missing");
        DecodeVarsAt(vars, values, next, std::index_sequence_for<P...>{});
    }

  private:
    template <size_t... I>
    static Values DecodeAt([[maybe_unused]] const json& args, std::index_sequence<I...>) {
        return Values{TWireType<std::decay_t<P>>::From(args[I])...};
    }
    template <size_t... I>
    static void EncodeVarsAt([[maybe_unused]] const Values& values, [[maybe_unused]] json& vars,
                             std::index_sequence<I...>) {
        ((kIsVar<P> ? vars.push_back(TWireType<std::decay_t<P>>::To(std::get<I>(values))) : void()),
         ...);
    }
    template <size_t... I>
    static void DecodeVarsAt([[maybe_unused]] const json& vars, [[maybe_unused]] Values& values,
                             [[maybe_unused]] size_t& next, std::index_sequence<I...>) {
        auto one = [&](auto& slot, bool isVar) {
            if (!isVar)
                return;
            if (next >= vars.size())
                throw TWireError("too few var values");
            slot = TWireType<std::decay_t<decltype(slot)>>::From(vars[next++]);
        };
        (one(std::get<I>(values), kIsVar<P>), ...);
        (void)one;
    }
};

}  // namespace vl
