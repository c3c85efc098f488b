#pragma once

#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/Wire.h"

namespace vl {

// What a typed proxy calls through: the client's remote-method connection.
class TRemoteCaller {
  public:
    virtual ~TRemoteCaller() = default;
    // Calls "Class.Method" with positional arguments; answers the result and
    // fills vars with the new values of the var parameters. Throws on a
    // remote error or a lost connection.
    virtual json Call(const std::string& method, const json& args, json& vars) = 0;
};

// A proxy made without a connection.
class EInvalidOperation : public std::logic_error {
    using std::logic_error::logic_error;
};

inline TRemoteCaller* CheckedCaller(TRemoteCaller* caller) {
    if (caller == nullptr) {
        throw EInvalidOperation(
            "Connection cannot be nil.  Make sure the connection has been opened.");
    }
    return caller;
}

// One remote method of a proxy: called like the server method, with the same
// parameters; var parameters (non-const references) get the server's values.
template <class Sig>
class TRemoteMethod;

template <class R, class... P>
class TRemoteMethod<R(P...)> {
  public:
    TRemoteMethod(TRemoteCaller* const* caller, const char* className, const char* name)
        : caller_(caller), command_(std::string(className) + "." + name) {}

    R operator()(P... args) const {
        using S = TMethodSig<R(P...)>;
        typename S::Values values{args...};
        json vars;
        json result = (*caller_)->Call(command_, S::EncodeArgs(values), vars);
        S::DecodeVars(vars, values);
        std::tuple<std::remove_reference_t<P>&...> refs{args...};
        WriteBack(refs, values, std::index_sequence_for<P...>{});
        if constexpr (!std::is_void_v<R>) {
            return TWireType<R>::From(result);
        }
    }

    const std::string& Command() const { return command_; }

  private:
    template <class Refs, class Values, size_t... I>
    static void WriteBack([[maybe_unused]] Refs& refs, [[maybe_unused]] const Values& values,
                          std::index_sequence<I...>) {
        (
            [&] {
                if constexpr (kIsVar<std::tuple_element_t<I, std::tuple<P...>>>) {
                    std::get<I>(refs) = std::get<I>(values);
                }
            }(),
            ...);
    }

    TRemoteCaller* const* caller_;
    std::string command_;
};

}  // namespace vl

// A typed client proxy "<Class>Client" from the declaration list of a server
// class (see RemoteInterface.h); the server registers its class from the same list.
#define VL_PROXY_METHOD(Sig, Name) ::vl::TRemoteMethod<Sig> Name{&caller_, ClassName, #Name};
#define VL_DECLARE_CLIENT_PROXY(Class, LIST)                     \
    class Class##Client {                                        \
      public:                                                    \
        static constexpr const char* ClassName = #Class;         \
        explicit Class##Client(::vl::TRemoteCaller* caller)      \
            : caller_(::vl::CheckedCaller(caller)) {}            \
        Class##Client(const Class##Client&) = delete;            \
        Class##Client& operator=(const Class##Client&) = delete; \
                                                                 \
      private:                                                   \
        ::vl::TRemoteCaller* caller_;                            \
                                                                 \
      public:                                                    \
        LIST(VL_PROXY_METHOD)                                    \
    };
