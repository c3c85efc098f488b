#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "synctool/core/ItemKinds.h"
#include "synctool/core/Items.h"

namespace vl::sync {

// Name equality: A-Z compared without letter case, every other byte as it is
// (Chinese, accented and Greek letters included).
std::string FoldName(std::string_view name);
bool SameName(std::string_view a, std::string_view b);
// The sort order of the lists: a-z folded to A-Z, every other byte by its
// value (so "_" comes after the letters). <0, 0, >0.
int CompareNames(std::string_view a, std::string_view b);

// A thread-safe list of items: every operation takes the list's lock. Items
// are shared: the All container and an In or NotIn container refer to the
// same objects. Lookups by name use an index kept beside the list (rebuilt
// after a removal or a sort), so a run of lookups and appends takes linear
// time and answers the first match, as a scan from the front would.
template <class T, class Traits>
class TItemContainer {
  public:
    using Item = std::shared_ptr<T>;
    using KeyFn = std::string (*)(const T&);

    TItemContainer() = default;
    virtual ~TItemContainer() = default;
    TItemContainer(const TItemContainer&) = delete;
    TItemContainer& operator=(const TItemContainer&) = delete;

    int GetCount() const {
        std::lock_guard lock(m_);
        return static_cast<int>(list_.size());
    }
    Item GetItem(int index) const {
        std::lock_guard lock(m_);
        return list_.at(static_cast<size_t>(index));
    }
    // A copy of the list as it stands.
    std::vector<Item> Items() const {
        std::lock_guard lock(m_);
        return list_;
    }
    // The position of the first item of that name, else -1.
    int GetIndex(std::string_view name) const {
        std::lock_guard lock(m_);
        return FindLocked(name);
    }
    bool IsExists(std::string_view name) const { return GetIndex(name) >= 0; }

    void Add(Item item) {
        std::lock_guard lock(m_);
        AddLocked(std::move(item));
    }
    // Empties the list; the items live on in the other containers that hold them.
    void Clear() {
        std::lock_guard lock(m_);
        list_.clear();
        Invalidate();
    }
    void Delete(int index) {
        std::lock_guard lock(m_);
        list_.erase(list_.begin() + CheckedIndex(index));
        Invalidate();
    }
    // Appends the item at index to target, then removes it here. This list's
    // lock is held while target takes its own.
    void MoveObject(int index, TItemContainer& target) {
        std::lock_guard lock(m_);
        size_t at = CheckedIndex(index);
        target.Add(list_[at]);
        list_.erase(list_.begin() + at);
        Invalidate();
    }
    // Appends item here, moves the item that was at index to target: the new
    // item ends at the end of the list, not at index.
    void Replace(int index, Item item, TItemContainer& target) {
        std::lock_guard lock(m_);
        size_t at = CheckedIndex(index);
        Item old = list_[at];
        list_.push_back(std::move(item));
        target.Add(std::move(old));
        list_.erase(list_.begin() + at);
        Invalidate();
    }

    // Stable sorts by a key named without letter case ("UserName"); a name
    // that is no key leaves the order as it is. The sort state follows the
    // call either way.
    void SortASCByName(std::string_view key) { Sort(key, false); }
    void SortDESCByName(std::string_view key) { Sort(key, true); }
    TSortType SortType() const {
        std::lock_guard lock(m_);
        return sortType_;
    }

  protected:
    void AddLocked(Item item) {
        list_.push_back(std::move(item));
        if (indexValid_) {
            index_.try_emplace(FoldName(Traits::Name(*list_.back())),
                               static_cast<int>(list_.size() - 1));
        }
        OnAdded();
    }
    int FindLocked(std::string_view name) const {
        if (!indexValid_) {
            index_.clear();
            for (size_t i = 0; i < list_.size(); ++i) {
                index_.try_emplace(FoldName(Traits::Name(*list_[i])), static_cast<int>(i));
            }
            indexValid_ = true;
        }
        auto it = index_.find(FoldName(name));
        return it == index_.end() ? -1 : it->second;
    }
    void Invalidate() {
        indexValid_ = false;
        ++generation_;
    }
    virtual void OnAdded() {}
    size_t CheckedIndex(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= list_.size()) {
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        }
        return static_cast<size_t>(index);
    }

    mutable std::mutex m_;
    std::vector<Item> list_;
    TSortType sortType_ = SO_DESC;
    // Changes on every removal and sort: positions held before are stale.
    unsigned long generation_ = 0;

  private:
    void Sort(std::string_view key, bool descending);

    mutable std::unordered_map<std::string, int> index_;
    mutable bool indexValid_ = true;
};

struct TGroupTraits {
    static const std::string& Name(const TGroup& g) { return g.GroupName(); }
    static std::string (*Key(std::string_view lowerKey))(const TGroup&);
};
struct TWorkGroupTraits {
    static const std::string& Name(const TWorkGroup& g) { return g.WorkGroupName(); }
    static std::string (*Key(std::string_view lowerKey))(const TWorkGroup&);
};
struct TUserTraits {
    static const std::string& Name(const TUser& u) { return u.UserName(); }
    static std::string (*Key(std::string_view lowerKey))(const TUser&);
};
struct TComputerTraits {
    static const std::string& Name(const TComputer& c) { return c.ComputerName(); }
    static std::string (*Key(std::string_view lowerKey))(const TComputer&);
};

class TGroupContainer : public TItemContainer<TGroup, TGroupTraits> {
  public:
    Item GetGroup(int index) const { return GetItem(index); }
    void AddGroup(Item group) { Add(std::move(group)); }
    void ClearGroup() { Clear(); }
    void ReplaceGroup(int index, Item group, TGroupContainer& target) {
        Replace(index, std::move(group), target);
    }
    using TItemContainer::IsExists;
    // On a miss AIndex is left as it was.
    bool IsExists(std::string_view AGroupName, int& AIndex) const;
};

class TWorkGroupContainer : public TItemContainer<TWorkGroup, TWorkGroupTraits> {
  public:
    Item GetWorkGroup(int index) const { return GetItem(index); }
    void AddWorkGroup(Item group) { Add(std::move(group)); }
    void ClearWorkGroup() { Clear(); }
    void ReplaceWorkGroup(int index, Item group, TWorkGroupContainer& target) {
        Replace(index, std::move(group), target);
    }
    using TItemContainer::IsExists;
    bool IsExists(std::string_view AWorkGroupName, int& AIndex) const;
};

class TUserContainer : public TItemContainer<TUser, TUserTraits> {
  public:
    Item GetUser(int index) const { return GetItem(index); }
    void AddUser(Item user) { Add(std::move(user)); }
    void ClearUser() { Clear(); }
    void DeleteUser(int index) { Delete(index); }
    void ReplaceUser(int index, Item user, TUserContainer& target) {
        Replace(index, std::move(user), target);
    }
    using TItemContainer::IsExists;
    // On a miss AIndex is -1.
    bool IsExists(std::string_view AUserName, int& AIndex) const;
    // The first user of that name found through that group.
    bool IsExists(std::string_view AUserName, std::string_view AGroupName, int& AIndex) const;

  private:
    void OnAdded() override;

    mutable std::unordered_map<std::string, int> pairIndex_;
    mutable unsigned long pairGeneration_ = ~0UL;
};

class TComputerContainer : public TItemContainer<TComputer, TComputerTraits> {
  public:
    Item GetComputer(int index) const { return GetItem(index); }
    void AddComputer(Item computer) { Add(std::move(computer)); }
    void ClearComputer() { Clear(); }
    void ReplaceComputer(int index, Item computer, TComputerContainer& target) {
        Replace(index, std::move(computer), target);
    }
    using TItemContainer::IsExists;
    bool IsExists(std::string_view AComputerName, int& AIndex) const;
    // The first computer of that name in the workgroup of that name.
    bool IsExists(std::string_view AComputerName, std::string_view AWorkGroupName,
                  int& AIndex) const;
};

}  // namespace vl::sync
