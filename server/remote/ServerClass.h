#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/RemoteClass.h"
#include "common/Wire.h"
#include "server/data/DBValues.h"
#include "server/data/Database.h"
#include "server/data/Schema.h"

namespace vl {

class TDM;
class TTransaction;
struct TServerContext;

// Who opened a remote-method connection.
enum class TConnectionRole { Client, Admin };

// Where an administrator's login came from, as the login throttle counts it.
struct TLoginOrigin {
    std::string Address;    // the peer's, or the browser's a proven console named
    bool ByAddress = true;  // false for a console's browser: the console locks those
    std::string From;       // as the event log names it
};

// What a server class instance may rely on: its connection's session.
class TSessionContext {
  public:
    virtual ~TSessionContext() = default;
    virtual TServerContext& Server() = 0;
    virtual TConnectionRole Role() const = 0;
    virtual const std::string& UserName() const = 0;
    virtual const std::string& ClientID() const = 0;
    virtual const TLoginOrigin& Origin() const {
        static const TLoginOrigin none;
        return none;
    }
    // Closes every administrator connection, logins under way included, whose
    // login ended(name) says no longer holds; this connection's own after its
    // answer, or never when keepOwn (it changed its own password). ended runs
    // once per name, on the calling thread.
    virtual void EndAccounts(const std::function<bool(const std::string& name)>& /*ended*/,
                             bool /*keepOwn*/) {}
};

// A server class instance: one per connection and class, made on first use.
class TServerObject {
  public:
    explicit TServerObject(TSessionContext& session) : session_(session) {}
    virtual ~TServerObject() = default;

    TSessionContext& Session() const { return session_; }

  private:
    TSessionContext& session_;
};

// A column of a dataset packet.
struct TPacketField {
    std::string Name;
    TFieldType Type;
    int Size = 0;
    bool Key = false;
};

using TRows = std::vector<std::vector<TValue>>;

// The rows of an open provider, read one at a time; it may hold a database
// connection until it is freed.
class TRowCursor {
  public:
    virtual ~TRowCursor() = default;
    // The next row, or false at the end.
    virtual bool Next(std::vector<TValue>& row) = 0;
};

// A named dataset provider of a server class. Open serves what the last listing
// call of the same connection selected; apply writes through the table writer
// into Table, only the fields listed, rows found by the key alone.
struct TProviderDef {
    std::string Name;  // "DSP_Admins"
    std::vector<TPacketField> Fields;
    std::function<TRows(TServerObject&)> Fetch;
    // Instead of Fetch: the rows as a cursor on the listing's connection,
    // which it holds until it is freed, sent to the client in packets.
    std::function<std::unique_ptr<TRowCursor>(TServerObject&, TDatabase::TLease)> Open;
    std::string Table;  // empty: read-only
    // Runs inside the apply's transaction before each change of a row is
    // written ("insert", "modify", "delete"; the key is empty for an insert):
    // it may add values, or refuse the change by throwing, whose text is then
    // that row's error.
    std::function<void(TTransaction&, const std::string& op, const TValue& key, TFieldValues&)>
        BeforeChange;
    // Runs inside the apply's transaction before the rows are written (to
    // take locks a check after them needs).
    std::function<void(TServerObject&, TTransaction&)> BeforeApply;
    // Runs inside the apply's transaction, after the rows were written. An
    // exception refuses the whole apply: nothing is stored and its text is
    // the answer's error.
    std::function<void(TServerObject&, TTransaction&)> AfterApply;
    // Runs once the apply's transaction is committed.
    std::function<void(TServerObject&)> AfterCommit;
    // Set when the columns depend on the connection's last call (reports);
    // answers them in place of Fields.
    std::function<std::vector<TPacketField>(TServerObject&)> FieldsOf;
};

// Writes an apply's changes ({"op","key","values"} each, in "delta") through
// the provider into its table, in one transaction with a savepoint a row, and
// answers the rows refused ({"ok","errorCount","errors"}); more refusals than
// "maxErrors" (-1: any number) store nothing. mayWrite runs once the
// transaction has its turn to write and may refuse the whole apply by
// throwing.
json ApplyProvider(const TProviderDef& provider, TServerObject& object, TDM& dm,
                   const json& message, const std::function<void()>& mayWrite);

// The fields of a table as a packet, leaving out the names given.
std::vector<TPacketField> PacketFields(const TTableDef& table,
                                       const std::vector<std::string>& without = {});

struct TServerClassDef {
    using Invoker = std::function<json(TServerObject&, const json& args, json& vars)>;

    std::string Name;
    bool ClientMayCall = false;  // agents and the sync tool reach only these
    // Methods that only read memory and never wait run on the network threads,
    // saving two thread hops per call.
    bool NeverBlocks = false;
    std::set<std::string> InlineMethods;  // the same, for single methods
    // Where the class's calls run instead of the call pool: long work
    // (reports) on threads of its own, so that neither it nor a call waiting
    // for one of those threads holds a thread the job road and logins need.
    std::function<void(std::function<void()> call)> RunCalls;
    std::function<std::unique_ptr<TServerObject>(TSessionContext&)> Create;
    std::map<std::string, Invoker> Methods;
    // Runs before a call of the class; calls proceed when the call may run,
    // possibly later from another thread (the job lock), without holding one.
    std::function<void(TSessionContext&, const std::string& method, std::function<void()> proceed)>
        Gate;
    // Whether the session holds what Gate grants: its answer is then sent
    // from the call thread, which also reads the session's next request.
    std::function<bool(TSessionContext&)> GateHeld;
    // Runs when a connection ends, whether or not it used the class.
    std::function<void(TSessionContext&)> SessionEnded;
    std::vector<TProviderDef> Providers;

    const TProviderDef* FindProvider(const std::string& name) const;  // letter case ignored
};

// Registers a server class from its declaration list.
template <class Impl>
class TServerClassBuilder {
  public:
    TServerClassBuilder(std::string name, bool clientMayCall) {
        def_.Name = std::move(name);
        def_.ClientMayCall = clientMayCall;
        def_.Create = [](TSessionContext& s) { return std::make_unique<Impl>(s); };
    }

    // The method must have exactly the declared signature.
    template <class Sig, Sig Impl::*Method>
    void Add(const char* name) {
        def_.Methods[name] = [](TServerObject& object, const json& args, json& vars) -> json {
            using S = TMethodSig<Sig>;
            auto values = S::Decode(args);
            Impl& self = static_cast<Impl&>(object);
            json result;
            if constexpr (std::is_void_v<typename S::Result>) {
                std::apply([&](auto&... v) { (self.*Method)(v...); }, values);
            } else {
                result = TWireType<typename S::Result>::To(
                    std::apply([&](auto&... v) { return (self.*Method)(v...); }, values));
            }
            vars = S::EncodeVars(values);
            return result;
        };
    }

    void AddProvider(TProviderDef provider) { def_.Providers.push_back(std::move(provider)); }
    void NeverBlocks() { def_.NeverBlocks = true; }
    void NeverBlocks(std::initializer_list<const char*> methods) {
        def_.InlineMethods.insert(methods.begin(), methods.end());
    }
    template <class R>
    void RunCalls(R run) {
        def_.RunCalls = std::move(run);
    }
    template <class G>
    void Gate(G gate) {
        def_.Gate = std::move(gate);
    }
    template <class H>
    void GateHeld(H held) {
        def_.GateHeld = std::move(held);
    }
    template <class E>
    void SessionEnded(E ended) {
        def_.SessionEnded = std::move(ended);
    }
    TServerClassDef Build() { return std::move(def_); }

  private:
    TServerClassDef def_;
};

#define VL_SERVER_METHOD(Sig, Name) builder.template Add<Sig, &ImplType::Name>(#Name);
#define VL_ADD_SERVER_METHODS(Impl, LIST) \
    do {                                  \
        using ImplType = Impl;            \
        LIST(VL_SERVER_METHOD)            \
    } while (0)

// Every server class of the process, by name.
class TServerClassRegistry {
  public:
    void Add(TServerClassDef def);
    const TServerClassDef* Find(const std::string& name) const;
    // Runs every class's SessionEnded for a connection that ended.
    void SessionEnded(TSessionContext& session) const;

  private:
    std::map<std::string, TServerClassDef> classes_;
};

}  // namespace vl
