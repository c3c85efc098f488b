/*
 * Keeps the connected-clients rows behind one mutex, so connections on any thread may add, remove
 * and list them.
 */
#include "server/remote/ClientList.h"

#include <algorithm>

namespace vl {

void TClientList::Add(TClientRow row) {
    std::lock_guard lock(mutex_);
    rows_.push_back(std::move(row));
}

// Only the first row with the ID is removed.
bool TClientList::Remove(const std::string& clientID) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const TClientRow& r) { return r.ClientID == clientID; });
    if (it == rows_.end()) {
        return false;
    }
    rows_.erase(it);
    return true;
}

// Returns a copy taken under the lock.
std::vector<TClientRow> TClientList::Rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

}  // namespace vl
