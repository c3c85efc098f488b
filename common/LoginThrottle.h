#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vl {

// Failed administrator logins, counted per peer address and per account name.
// After a few free failures each further one locks the address, and the name
// against the addresses that failed with it, for a time that doubles up to a
// minute; while either is locked a login is refused without its password being
// checked, and once the free failures are used up only one check at a time
// runs, so parallel connections gain nothing. A name is never locked against
// an address that has not failed with it, so guessers elsewhere cannot lock
// its owner out. A caller that throttles addresses itself (the console for
// its browsers) passes byAddress false: only the name is then locked, still
// against the addresses that failed. The caller may delay the refusal
// (without holding a thread), so a guesser gets no fast answers. Refusals
// during throttling are not logged one by one: each address and name gets one
// summary per episode. The tables are bounded: quiet entries are forgotten and
// at most kMaxEntries of each kind are kept.
class TLoginThrottle {
  public:
    using TClock = std::chrono::steady_clock;
    using TDuration = std::chrono::milliseconds;

    static constexpr int kFreeFailures = 3;
    static constexpr TDuration kFirstLock = std::chrono::seconds(1);
    static constexpr TDuration kMaxLock = std::chrono::seconds(60);
    // A refusal is answered after the lock, but never later than this.
    static constexpr TDuration kMaxAnswerDelay = std::chrono::seconds(5);
    // An episode ends this long after its last refusal (its lock over), or
    // after kEpisodeLength; its summary is then written.
    static constexpr TDuration kEpisodeQuiet = std::chrono::seconds(30);
    static constexpr TDuration kEpisodeLength = std::chrono::minutes(10);
    // Failures are forgotten this long after the last one.
    static constexpr TDuration kForget = std::chrono::minutes(30);
    static constexpr size_t kMaxEntries = 10000;
    static constexpr size_t kMaxNameBytes = 256;
    // Addresses a name remembers as failed; past it the oldest is forgotten.
    static constexpr size_t kMaxFailedAddresses = 64;

    // summary: takes each episode's summary line (called with the table locked).
    explicit TLoginThrottle(std::function<void(const std::string&)> summary);

    // Whether the password of a login of name from address may be checked now.
    // Yes: exactly one of Refused(checked), Admitted or Unchecked follows.
    // No: the login is refused unchecked (Refused, not checked).
    bool MayCheck(const std::string& address, const std::string& name, TClock::time_point now,
                  bool byAddress = true);

    struct TRefusal {
        TDuration Delay{0};   // how long the refusal's answer waits
        bool LogEach = true;  // false: counted in an episode's summary instead
    };
    // A refused login: checked (a wrong password) or refused unchecked.
    TRefusal Refused(const std::string& address, const std::string& name, bool checked,
                     TClock::time_point now, bool byAddress = true);
    // A right password: the address's failures are forgotten, and the name's
    // once no other address has failed with it.
    void Admitted(const std::string& address, const std::string& name, bool byAddress = true);
    // The check could not be made (the database failed): nothing is counted.
    void Unchecked(const std::string& address, const std::string& name, bool byAddress = true);

    // Ends the episodes that are over and forgets quiet entries.
    void Sweep(TClock::time_point now);
    // Ends every open episode (the server stops).
    void Flush();

    size_t Entries() const;

  private:
    struct TEntry {
        int Failures = 0;
        int Checking = 0;  // checks under way
        TClock::time_point LockedUntil{}, LastRefusal{};
        // The episode under way: refusals since throttling began.
        bool InEpisode = false;
        TClock::time_point EpisodeStart{};
        std::string Since;  // its start as local time text
        int Refused = 0;
        TDuration LongestLock{0};
        // Of a name: the addresses that failed with it, with their last failure.
        std::map<std::string, TClock::time_point> FailedFrom;
    };
    using TTable = std::map<std::string, TEntry>;

    void EndCheck(const std::string& address, const std::string& name, bool byAddress);
    TEntry& Find(TTable& table, const std::string& key, bool isName, TClock::time_point now);
    void EndEpisode(const std::string& key, bool isName, TEntry& entry);
    void SweepTable(TTable& table, bool isName, TClock::time_point now, bool all);

    std::function<void(const std::string&)> summary_;
    mutable std::mutex mutex_;
    TTable addresses_, names_;
};

// The address a peer is throttled by: IPv4 as it is, IPv6 by its /64 prefix
// (one host owns a whole prefix).
std::string ThrottleAddress(const std::string& address);

}  // namespace vl
