#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <optional>
#include <utility>

namespace vq {

// An insertion-ordered map used as a least-recently-used cache: a hit moves the entry to the
// recent end, and inserting beyond the bound drops entries from the old end.
template <typename Key, typename Value> class LruCache
{
public:
    explicit LruCache(std::size_t bound) : bound_(bound) {}

    // The cached value, now the most recent, or null.
    const Value *find(const Key &key)
    {
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const auto &entry) { return entry.first == key; });
        if (found == entries_.end())
            return nullptr;
        entries_.splice(entries_.end(), entries_, found);
        return &entries_.back().second;
    }

    const Value &insert(const Key &key, Value value)
    {
        erase_if([&](const Key &each) { return each == key; });
        entries_.emplace_back(key, std::move(value));
        while (entries_.size() > bound_)
            entries_.pop_front();
        return entries_.back().second;
    }

    template <typename Predicate> void erase_if(Predicate predicate)
    {
        entries_.remove_if([&](const auto &entry) { return predicate(entry.first); });
    }

    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool contains(const Key &key) const
    {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const auto &entry) { return entry.first == key; });
    }

private:
    std::size_t bound_;
    std::list<std::pair<Key, Value>> entries_; // least recent first
};

} // namespace vq
