/*
 * Implements the containers' name rules, sorting and the lookups by two names. Names fold only
 * A-Z, so equality and order treat every other byte as it is. A sort pairs each item with its key
 * once, stable sorts the pairs, writes the items back and invalidates the indexes. The user
 * container keeps a second index by user and group: it is rebuilt on the first lookup after a
 * removal or sort, and appends extend it while it is current.
 */
#include "synctool/core/Containers.h"

#include <algorithm>

namespace vl::sync {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Returns unsigned char so bytes above 0x7F sort after ASCII, and "_" (0x5F) sorts after the
// upper-cased letters.
unsigned char UpperAscii(char c) {
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// The '\0' separator keeps "ab"+"c" and "a"+"bc" apart as keys.
std::string PairKey(std::string_view user, std::string_view group) {
    std::string key = FoldName(user);
    key += '\0';
    key += FoldName(group);
    return key;
}

}  // namespace

std::string FoldName(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), LowerAscii);
    return folded;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// When one name is a prefix of the other, the shorter comes first: "ab" before "aBc" gives -1.
int CompareNames(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = UpperAscii(a[i]), y = UpperAscii(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class T, class Traits>
void TItemContainer<T, Traits>::Sort(std::string_view key, bool descending) {
    // The key is resolved before the lock is taken; an unknown key still records the sort
    // direction but leaves the order and both indexes untouched.
    KeyFn fn = Traits::Key(FoldName(key));
    std::lock_guard lock(m_);
    sortType_ = descending ? SO_DESC : SO_ASC;
    if (fn == nullptr) {
        return;
    }
    // Keys made once: a comparison then costs no copies.
    std::vector<std::pair<std::string, Item>> keyed;
    keyed.reserve(list_.size());
    for (auto& item : list_) {
        keyed.emplace_back(fn(*item), std::move(item));
    }
    // Stable, so items with equal keys keep their relative order in both directions, since
    // descending only flips the test.
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
        int c = CompareNames(a.first, b.first);
        return descending ? c > 0 : c < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i) {
        list_[i] = std::move(keyed[i].second);
    }
    // Positions changed, so the name index and the pair index are rebuilt on the next lookup.
    Invalidate();
}

// Sort passes the key already folded, so only lower-case spellings are compared; the captureless
// lambdas convert to the returned function pointer.
std::string (*TGroupTraits::Key(std::string_view lowerKey))(const TGroup&) {
    if (lowerKey == "groupname") {
        return [](const TGroup& g) { return g.GroupName(); };
    }
    return nullptr;
}

std::string (*TWorkGroupTraits::Key(std::string_view lowerKey))(const TWorkGroup&) {
    if (lowerKey == "workgroupname") {
        return [](const TWorkGroup& g) { return g.WorkGroupName(); };
    }
    return nullptr;
}

std::string (*TUserTraits::Key(std::string_view lowerKey))(const TUser&) {
    if (lowerKey == "username") {
        return [](const TUser& u) { return u.UserName(); };
    }
    if (lowerKey == "fullname") {
        return [](const TUser& u) { return u.FullName(); };
    }
    if (lowerKey == "groupname") {
        return [](const TUser& u) { return u.GroupName(); };
    }
    return nullptr;
}

std::string (*TComputerTraits::Key(std::string_view lowerKey))(const TComputer&) {
    if (lowerKey == "computername") {
        return [](const TComputer& c) { return c.ComputerName(); };
    }
    if (lowerKey == "groupname") {
        return [](const TComputer& c) {
            // A computer without a workgroup gets an empty key and so sorts first when ascending.
            return c.WorkGroup() ? c.WorkGroup()->WorkGroupName() : std::string();
        };
    }
    return nullptr;
}

// Sort and the trait keys are defined only in this unit, so these instantiations make them
// available to callers elsewhere.
template class TItemContainer<TGroup, TGroupTraits>;
template class TItemContainer<TWorkGroup, TWorkGroupTraits>;
template class TItemContainer<TUser, TUserTraits>;
template class TItemContainer<TComputer, TComputerTraits>;

// AIndex is written only on a hit, unlike the user overload below, which sets -1 on a miss.
bool TGroupContainer::IsExists(std::string_view AGroupName, int& AIndex) const {
    int found = GetIndex(AGroupName);
    if (found >= 0) {
        AIndex = found;
    }
    return found >= 0;
}

bool TWorkGroupContainer::IsExists(std::string_view AWorkGroupName, int& AIndex) const {
    int found = GetIndex(AWorkGroupName);
    if (found >= 0) {
        AIndex = found;
    }
    return found >= 0;
}

bool TUserContainer::IsExists(std::string_view AUserName, int& AIndex) const {
    AIndex = GetIndex(AUserName);
    return AIndex >= 0;
}

// Runs under the list's lock from AddLocked; try_emplace keeps an existing entry, so the first
// user of a pair stays the one found.
void TUserContainer::OnAdded() {
    if (pairGeneration_ == generation_) {
        const TUser& u = *list_.back();
        pairIndex_.try_emplace(PairKey(u.UserName(), u.GroupName()),
                               static_cast<int>(list_.size() - 1));
    }
}

bool TUserContainer::IsExists(std::string_view AUserName, std::string_view AGroupName,
                              int& AIndex) const {
    AIndex = -1;
    std::lock_guard lock(m_);
    // pairGeneration_ starts at ~0UL, which differs from the initial generation_ of 0, so the
    // first lookup always builds the index.
    if (pairGeneration_ != generation_) {
        pairIndex_.clear();
        for (size_t i = 0; i < list_.size(); ++i) {
            pairIndex_.try_emplace(PairKey(list_[i]->UserName(), list_[i]->GroupName()),
                                   static_cast<int>(i));
        }
        pairGeneration_ = generation_;
    }
    auto it = pairIndex_.find(PairKey(AUserName, AGroupName));
    if (it != pairIndex_.end()) {
        AIndex = it->second;
    }
    return AIndex >= 0;
}

bool TComputerContainer::IsExists(std::string_view AComputerName, int& AIndex) const {
    int found = GetIndex(AComputerName);
    if (found >= 0) {
        AIndex = found;
    }
    return found >= 0;
}

// A linear scan with no index; a computer without a workgroup never matches.
bool TComputerContainer::IsExists(std::string_view AComputerName, std::string_view AWorkGroupName,
                                  int& AIndex) const {
    std::lock_guard lock(m_);
    for (size_t i = 0; i < list_.size(); ++i) {
        const TComputer& c = *list_[i];
        if (SameName(c.ComputerName(), AComputerName) && c.WorkGroup() != nullptr &&
            SameName(c.WorkGroup()->WorkGroupName(), AWorkGroupName)) {
            AIndex = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

}  // namespace vl::sync
