#pragma once
// A set of container indexes held in one array with a flat hash index: adding a
// container allocates nothing once the array has grown, where a node-based set
// allocates once per container (a transaction creating many small containers adds
// each of them). Compares equal to a std::unordered_set of the same members.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/slot_index.hpp"

namespace vesk {

class ContainerSet {
public:
    using value_type = ContainerIdx;
    using const_iterator = std::vector<ContainerIdx>::const_iterator;
    using iterator = const_iterator;

    bool empty() const noexcept { return members_.empty(); }
    std::size_t size() const noexcept { return members_.size(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }

    bool contains(ContainerIdx idx) const {
        return index_.find(tag_of(idx), [&](std::uint32_t p) { return members_[p] == idx; }) != Index::kNone;
    }
    // Adds `idx`; false when it was a member already.
    bool insert(ContainerIdx idx) {
        if (contains(idx)) return false;
        index_.reserve(members_.size() + 1);
        index_.insert(tag_of(idx), static_cast<std::uint32_t>(members_.size()));
        members_.push_back(idx);
        return true;
    }
    void clear() noexcept {
        members_.clear();
        index_ = Index();
    }

    friend bool operator==(const ContainerSet& a, const std::unordered_set<ContainerIdx>& b) {
        if (a.size() != b.size()) return false;
        for (ContainerIdx idx : a.members_) {
            if (!b.contains(idx)) return false;
        }
        return true;
    }

private:
    using Index = SlotIndex<16>;
    static std::uint32_t tag_of(ContainerIdx idx) noexcept { return Index::tag_of(std::hash<ContainerIdx>{}(idx)); }

    std::vector<ContainerIdx> members_;
    Index index_;
};

}  // namespace vesk
