#pragma once

// Stand-ins for what the core talks to: the directory, the window's event
// queue and the server's sync class.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "synctool/core/ClassDefine.h"

namespace vl::sync::fake {

// A directory held in maps. A call named in Failing throws, and OnCall runs
// before every call (a test may block there).
class FakeDirectory : public IDirectory {
  public:
    std::string NamingContext = "DC=corp,DC=example";
    std::string NetBIOS = "CORP";
    std::string HostName = "dc1.corp.example";
    std::vector<std::string> Controllers{"DC1", "DC2"};
    std::map<std::string, std::vector<TDirectoryUnit>> Units;  // by parent DN
    std::map<std::string, std::vector<TDirectoryUser>> Users;  // by unit DN
    std::vector<TDirectoryGroup> AllGroups;
    std::map<std::string, std::vector<std::string>> Members;  // by group DN
    // "NamingContext", "Controllers", "Groups", "Units:<dn>", "Users:<dn>", "Members:<dn>"
    std::set<std::string> Failing;
    // The kind and subject of those failures.
    TDirectoryFailure FailingKind = TDirectoryFailure::Other;
    std::string FailingSubject;
    std::function<void(const std::string&)> OnCall;

    std::string DefaultNamingContext() override {
        Enter("NamingContext");
        return NamingContext;
    }
    std::string NetBIOSName() override {
        Enter("NetBIOS");
        return NetBIOS;
    }
    std::string DnsHostName() override {
        Enter("HostName");
        return HostName;
    }
    std::vector<std::string> DomainControllerNames() override {
        Enter("Controllers");
        return Controllers;
    }
    std::vector<TDirectoryUnit> ChildUnits(const std::string& dn) override {
        Enter("Units:" + dn);
        return Units[dn];
    }
    std::vector<TDirectoryUser> UnitUsers(const std::string& dn) override {
        Enter("Users:" + dn);
        return Users[dn];
    }
    std::vector<TDirectoryGroup> Groups() override {
        Enter("Groups");
        return AllGroups;
    }
    std::vector<std::string> GroupMembers(const std::string& dn) override {
        Enter("Members:" + dn);
        return Members[dn];
    }

    // Adds a unit below parent and answers its DN.
    std::string AddUnit(const std::string& parent, const std::string& name) {
        std::string dn = "OU=" + name + "," + parent;
        Units[parent].push_back({name, dn});
        return dn;
    }

  private:
    void Enter(const std::string& call) {
        if (OnCall) {
            OnCall(call);
        }
        if (Failing.count(call) != 0) {
            throw EDirectoryError("cannot search " + call, FailingKind, FailingSubject);
        }
    }
};

// The window's queue: keeps every event and lets a test wait for one.
class RecordingSink : public IEventSink {
  public:
    void Post(TSyncEvent event) override {
        std::lock_guard lock(m_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    std::vector<TSyncEvent> Events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    std::vector<int> Ids() const;
    // The texts of the events of one id.
    std::vector<std::string> Texts(int id) const;
    // Waits up to 10 s for an event of one of the ids.
    bool WaitFor(std::initializer_list<int> ids,
                 std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
    void Clear() {
        std::lock_guard lock(m_);
        events_.clear();
    }

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<TSyncEvent> events_;
};

// The server's sync class as a proxy sees it: records each call and answers
// from its own small tables.
class FakeServer : public ISyncServer, public TRemoteCaller {
  public:
    bool Found = true;
    bool Connected = true;
    // Why the connection failed when not Connected.
    TServerFailure FailureKind = TServerFailure::Unreachable;
    int GroupCount = 0;
    std::vector<std::string> ServerGroups;  // DSP_sSelectGroups, in order
    struct UserRow {
        std::string UserName, FullName, GroupName;
    };
    std::vector<UserRow> ServerUsers;  // DSP_sSelectUsers, in order
    // The server's mark of an unfinished first sync.
    bool Unfinished = false;
    // Sizes of the columns DSP_sSelectUsers serves: UserName, UserFullName, GroupName.
    int UserNameSize = 50, FullNameSize = 50, GroupNameSize = 50;
    // Group IDs by name (A-Z without letter case), as GetGroupID answers them;
    // they are USER groups (DSP_sSelectGroups lists them after ServerGroups).
    std::map<std::string, std::string> GroupIds;
    // Groups of other types by name: DSP_sSelectGroupID lists them too.
    std::map<std::string, std::string> OtherGroups;
    // Calls left out of Calls() and Args(): a method's name, or "open <provider>".
    std::set<std::string> Unrecorded;
    // A call (as recorded, or by its name alone: "sInsertUser_Table(u2)")
    // that answers this error text.
    std::map<std::string, std::string> Errors;

    // "Method(key)" for each call: the name of the group or user written or
    // looked up, and for users the group ID sent.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    // The number of rows of each list sent to sApplyGroups or sApplyUsers.
    std::vector<size_t> Lists() const {
        std::lock_guard lock(m_);
        return lists_;
    }
    // The arguments of each call, in order.
    std::vector<json> Args() const {
        std::lock_guard lock(m_);
        return args_;
    }
    void ClearCalls() {
        std::lock_guard lock(m_);
        calls_.clear();
        args_.clear();
        lists_.clear();
    }

    bool HasAddress() const override { return Found; }
    TRemoteCaller* Caller() override { return Found && Connected ? this : nullptr; }
    TDataPacket OpenProvider(const std::string& provider) override;
    std::string ConnError() const override { return "connection refused"; }
    TServerFailure Failure() const override {
        return Connected ? TServerFailure::None : FailureKind;
    }
    std::string Address() const override { return "192.0.2.7:9001"; }
    json Call(const std::string& method, const json& args, json& vars) override;

  private:
    // One call of a method of a single row, recorded; error gets its error text.
    json CallOne(const std::string& name, const json& args, std::string& error);

    mutable std::mutex m_;
    std::vector<std::string> calls_;
    std::vector<json> args_;
    std::vector<size_t> lists_;
};

}  // namespace vl::sync::fake
