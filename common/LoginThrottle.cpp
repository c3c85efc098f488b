/*
 * Throttles failed logins per client address and per login name, in two tables guarded by one
 * mutex. Each attempt first calls MayCheck, which reserves check slots. Its outcome is then
 * reported through Refused (with checked), Admitted or Unchecked, and each of these releases the
 * slots through EndCheck. Failures beyond a free number lock an entry for a doubling time. Runs of
 * throttled refusals form episodes whose summaries go to the callback given at construction. Sweep
 * ends quiet or long episodes and forgets idle entries at the time it is given; Flush ends every
 * episode.
 */
#include "common/LoginThrottle.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "common/Clock.h"

namespace vl {

namespace {

// A name cut to kMaxNameBytes at a character boundary: the key of a name
// entry, so a long name costs no more memory than a short one.
std::string NameKey(const std::string& name) {
    if (name.size() <= TLoginThrottle::kMaxNameBytes)
        return name;
    size_t end = TLoginThrottle::kMaxNameBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut falls before a character's
    // lead byte rather than inside the character.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

long long Seconds(TLoginThrottle::TDuration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

std::string ThrottleAddress(const std::string& address) {
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(address, ec);
    // Text that is not an address, and any IPv4 address, is returned as given.
    if (ec || !ip.is_v6())
        return address;
    auto v6 = ip.to_v6();
    // An IPv4-mapped IPv6 address is keyed by its plain IPv4 form, so both spellings share one
    // entry.
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Other IPv6 addresses are cut to their /64 prefix with "/64" appended, so every address in
    // one /64 shares an entry.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

TLoginThrottle::TLoginThrottle(std::function<void(const std::string&)> summary)
    : summary_(std::move(summary)) {}

bool TLoginThrottle::MayCheck(const std::string& address, const std::string& name,
                              TClock::time_point now, bool byAddress) {
    std::lock_guard lock(mutex_);
    TEntry& named = Find(names_, NameKey(name), true, now);
    // The name's entry counts only for an address that has already failed with that name, so one
    // address's failures do not refuse the name to others.
    TEntry* entries[] = {byAddress ? &Find(addresses_, address, false, now) : nullptr,
                         named.FailedFrom.contains(address) ? &named : nullptr};
    for (TEntry* e : entries) {
        // Refuses while an entry is locked, or while an entry already at kFreeFailures has a check
        // running. That check's failure would lock the entry, so a parallel attempt is held back.
        if (e != nullptr &&
            (e->LockedUntil > now || (e->Failures >= kFreeFailures && e->Checking > 0)))
            return false;
    }
    // Slots are taken only after every test has passed, so a refusal here reserves nothing and
    // needs no EndCheck.
    if (byAddress)
        ++entries[0]->Checking;
    ++named.Checking;
    return true;
}

void TLoginThrottle::EndCheck(const std::string& address, const std::string& name, bool byAddress) {
    // Runs with the mutex held by its callers. A missing entry or a zero count is left as it is,
    // so an extra release does nothing.
    auto end = [](TTable& table, const std::string& key) {
        auto it = table.find(key);
        if (it != table.end() && it->second.Checking > 0)
            --it->second.Checking;
    };
    if (byAddress)
        end(addresses_, address);
    end(names_, NameKey(name));
}

TLoginThrottle::TRefusal TLoginThrottle::Refused(const std::string& address,
                                                 const std::string& name, bool checked,
                                                 TClock::time_point now, bool byAddress) {
    std::lock_guard lock(mutex_);
    // checked means MayCheck reserved slots for this attempt; they are released first.
    if (checked)
        EndCheck(address, name, byAddress);
    TRefusal refusal;
    TClock::time_point until = now;
    TEntry& named = Find(names_, NameKey(name), true, now);
    if (checked) {
        // At most kMaxFailedAddresses addresses are remembered per name. A new address displaces
        // the one that failed longest ago.
        if (!named.FailedFrom.contains(address) && named.FailedFrom.size() >= kMaxFailedAddresses) {
            named.FailedFrom.erase(
                std::min_element(named.FailedFrom.begin(), named.FailedFrom.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
        named.FailedFrom[address] = now;
    }
    // A name refused for its address's lock alone, from an address that never
    // failed with it, is not the name's affair.
    TEntry* entries[] = {byAddress ? &Find(addresses_, address, false, now) : nullptr,
                         named.FailedFrom.contains(address) ? &named : nullptr};
    for (TEntry* entry : entries) {
        if (entry == nullptr)
            continue;
        entry->LastRefusal = now;
        // A failure while still locked raises Failures without extending the lock. Failure
        // kFreeFailures+1 locks for kFirstLock, the next for twice that, then four times, up to 16
        // doublings and at most kMaxLock.
        if (checked && ++entry->Failures > kFreeFailures && entry->LockedUntil <= now) {
            // Each failure past the free ones doubles the lock.
            const int doublings = std::min(entry->Failures - kFreeFailures - 1, 16);
            const TDuration length = std::min(kFirstLock * (1 << doublings), kMaxLock);
            entry->LockedUntil = now + length;
            entry->LongestLock = std::max(entry->LongestLock, length);
        }
        // Throttled: past the free failures, locked, or refused while the
        // check that may lock runs.
        if (entry->Failures > kFreeFailures || entry->LockedUntil > now ||
            (!checked && entry->Failures == kFreeFailures)) {
            // The first throttled refusal opens an episode. It records the start, the time text
            // and the lock already in force as the longest so far.
            if (!entry->InEpisode) {
                entry->InEpisode = true;
                entry->EpisodeStart = now;
                entry->Since = NowText();
                entry->Refused = 0;
                entry->LongestLock = std::max(
                    TDuration(0), std::chrono::duration_cast<TDuration>(entry->LockedUntil - now));
            }
            ++entry->Refused;
            // Throttled refusals are counted into the episode summary instead of being logged one
            // by one.
            refusal.LogEach = false;
        }
        until = std::max(until, entry->LockedUntil);
    }
    // The answer waits until the latest lock of the entries involved ends, capped at
    // kMaxAnswerDelay. A refusal without a check waits at least kFirstLock.
    refusal.Delay = std::min(std::chrono::duration_cast<TDuration>(until - now), kMaxAnswerDelay);
    if (!checked)
        refusal.Delay = std::max(refusal.Delay, kFirstLock);
    return refusal;
}

void TLoginThrottle::Unchecked(const std::string& address, const std::string& name,
                               bool byAddress) {
    std::lock_guard lock(mutex_);
    EndCheck(address, name, byAddress);
}

void TLoginThrottle::Admitted(const std::string& address, const std::string& name, bool byAddress) {
    std::lock_guard lock(mutex_);
    EndCheck(address, name, byAddress);
    // A success clears the address's failures and lock.
    if (auto it = addresses_.find(address); byAddress && it != addresses_.end()) {
        it->second.Failures = 0;
        it->second.LockedUntil = {};
    }
    if (auto it = names_.find(NameKey(name)); it != names_.end()) {
        TEntry& named = it->second;
        named.FailedFrom.erase(address);
        // The name's failures and lock clear only when no other address that failed with the name
        // is still remembered.
        if (named.FailedFrom.empty()) {
            named.Failures = 0;
            named.LockedUntil = {};
        }
    }
}

TLoginThrottle::TEntry& TLoginThrottle::Find(TTable& table, const std::string& key, bool isName,
                                             TClock::time_point now) {
    if (auto it = table.find(key); it != table.end())
        return it->second;
    // A lookup always yields an entry. A full table is first swept of forgettable entries; if it
    // is still full, the entry refused longest ago is evicted, with its episode summary written
    // first.
    if (table.size() >= kMaxEntries) {
        SweepTable(table, isName, now, false);
    }
    if (table.size() >= kMaxEntries) {
        // Still full: the entry refused longest ago makes room.
        auto oldest =
            std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.second.LastRefusal < b.second.LastRefusal;
            });
        if (oldest->second.InEpisode)
            EndEpisode(oldest->first, isName, oldest->second);
        table.erase(oldest);
    }
    // operator[] makes a default entry for the new key.
    return table[key];
}

void TLoginThrottle::EndEpisode(const std::string& key, bool isName, TEntry& entry) {
    entry.InEpisode = false;
    summary_((isName ? "Logins of \"" + key + "\"" : "Logins from " + key) + " throttled since " +
             entry.Since + ": " + std::to_string(entry.Refused) + " refused, locked for up to " +
             std::to_string(Seconds(entry.LongestLock)) + " s");
}

void TLoginThrottle::SweepTable(TTable& table, bool isName, TClock::time_point now, bool all) {
    for (auto it = table.begin(); it != table.end();) {
        TEntry& e = it->second;
        // Addresses that failed with a name kForget or more ago are forgotten.
        std::erase_if(e.FailedFrom, [&](const auto& f) { return now - f.second >= kForget; });
        const bool quiet = e.LockedUntil <= now && now - e.LastRefusal >= kEpisodeQuiet;
        // An episode ends on a flush, when quiet (unlocked and no refusal for kEpisodeQuiet), or
        // once it has lasted kEpisodeLength, which bounds how long a summary waits.
        if (e.InEpisode && (all || quiet || now - e.EpisodeStart >= kEpisodeLength)) {
            EndEpisode(it->first, isName, e);
        }
        // An entry is removed only when nothing is pending: no episode, no check running, no lock,
        // and no refusal for kForget. A flush removes nothing.
        if (!all && !e.InEpisode && e.Checking == 0 && e.LockedUntil <= now &&
            now - e.LastRefusal >= kForget) {
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

void TLoginThrottle::Sweep(TClock::time_point now) {
    std::lock_guard lock(mutex_);
    SweepTable(addresses_, false, now, false);
    SweepTable(names_, true, now, false);
}

void TLoginThrottle::Flush() {
    std::lock_guard lock(mutex_);
    // With all set, every open episode is summarized and every entry stays.
    SweepTable(addresses_, false, TClock::now(), true);
    SweepTable(names_, true, TClock::now(), true);
}

size_t TLoginThrottle::Entries() const {
    std::lock_guard lock(mutex_);
    return addresses_.size() + names_.size();
}

}  // namespace vl
