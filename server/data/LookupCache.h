#pragma once

#include <any>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/data/TableChanges.h"

namespace vl {

// Rows of rarely changed tables kept between print jobs. An entry is used
// while none of its tables has changed since before it was read (see
// TableGenerations) and for at most its time to live, so changes made around
// the server are seen soon too.
class TLookupCache {
  public:
    explicit TLookupCache(std::chrono::milliseconds ttl = std::chrono::seconds(1),
                          size_t maxEntries = 100000)
        : ttl_(ttl), maxEntries_(maxEntries) {}

    template <class T>
    std::optional<T> Find(const std::string& key, const std::vector<std::string>& tables) {
        const auto generations = TableGenerations(tables);
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end() || found->second.Generations != generations ||
            std::chrono::steady_clock::now() - found->second.Read > ttl_) {
            return std::nullopt;
        }
        const T* value = std::any_cast<T>(&found->second.Value);
        return value ? std::optional<T>(*value) : std::nullopt;
    }

    // generations: of the entry's tables, taken before the rows were read.
    template <class T>
    void Put(const std::string& key, std::vector<uint64_t> generations, T value) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= maxEntries_) {
            entries_.clear();
        }
        entries_[key] = {std::move(generations), std::chrono::steady_clock::now(),
                         std::any(std::move(value))};
    }

    // Changes a kept value in place (its age and generations stay): for what
    // the job road itself writes and knows.
    template <class T, class F>
    void Update(const std::string& key, F change) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        if (found != entries_.end()) {
            if (T* value = std::any_cast<T>(&found->second.Value))
                change(*value);
        }
    }

    // The kept value, else what load reads now (kept from then on).
    template <class T, class F>
    T Get(const std::string& key, const std::vector<std::string>& tables, F load) {
        if (auto kept = Find<T>(key, tables)) {
            return std::move(*kept);
        }
        auto generations = TableGenerations(tables);  // before the rows are read
        T value = load();
        Put(key, std::move(generations), value);
        return value;
    }

    // As Get, for a lookup that may find nothing: only what it found is kept
    // (what is missing now may be added by the next write). kept, when given,
    // tells whether the answer was a kept one.
    template <class T, class F>
    std::optional<T> GetFound(const std::string& key, const std::vector<std::string>& tables,
                              F load, bool* kept = nullptr) {
        if (auto value = Find<T>(key, tables)) {
            if (kept)
                *kept = true;
            return value;
        }
        if (kept)
            *kept = false;
        auto generations = TableGenerations(tables);  // before the rows are read
        std::optional<T> value = load();
        if (value)
            Put(key, std::move(generations), *value);
        return value;
    }

  private:
    struct TEntry {
        std::vector<uint64_t> Generations;
        std::chrono::steady_clock::time_point Read;
        std::any Value;
    };
    const std::chrono::milliseconds ttl_;
    const size_t maxEntries_;
    std::mutex mutex_;
    std::map<std::string, TEntry> entries_;
};

}  // namespace vl
