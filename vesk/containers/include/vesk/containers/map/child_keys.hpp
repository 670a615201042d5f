#pragma once
// Which key of a map stored each child container: one array of (child, key) pairs,
// searched by a scan while short and through a flat hash index beyond that. A map
// that gains one child per write (a project's list of clip maps under one root)
// then allocates nothing per child once the array has grown.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/slot_index.hpp"

namespace vesk {

class ChildKeys {
public:
    // The key the child was last stored under, or none.
    const InternalString* find(const ContainerID& child) const {
        const std::uint32_t pos = position_of(child);
        return pos == Index::kNone ? nullptr : &entries_[pos].second;
    }

    void insert_or_assign(const ContainerID& child, const InternalString& key) {
        const std::uint32_t pos = position_of(child);
        if (pos != Index::kNone) {
            entries_[pos].second = key;
            return;
        }
        const auto at = static_cast<std::uint32_t>(entries_.size());
        if (!index_.empty() || entries_.size() + 1 > kScanned) {
            if (index_.empty()) {
                // Past a scan's length the index takes over, for the children already there too.
                index_.reserve(entries_.size() + 1);
                for (std::uint32_t p = 0; p < entries_.size(); ++p) index_.insert(tag_of(entries_[p].first), p);
            } else {
                index_.reserve(entries_.size() + 1);
            }
            index_.insert(tag_of(child), at);
        }
        entries_.emplace_back(child, key);
    }

    std::size_t size() const noexcept { return entries_.size(); }

private:
    using Index = SlotIndex<16>;
    static constexpr std::size_t kScanned = 8;

    static std::uint32_t tag_of(const ContainerID& id) noexcept { return Index::tag_of(std::hash<ContainerID>{}(id)); }

    std::uint32_t position_of(const ContainerID& child) const {
        if (index_.empty()) {
            for (std::uint32_t p = 0; p < entries_.size(); ++p) {
                if (entries_[p].first == child) return p;
            }
            return Index::kNone;
        }
        return index_.find(tag_of(child), [&](std::uint32_t p) { return entries_[p].first == child; });
    }

    std::vector<std::pair<ContainerID, InternalString>> entries_;
    Index index_;
};

}  // namespace vesk
