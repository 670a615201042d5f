#pragma once
// The op hints of one transaction, by container. Most containers a transaction writes
// get one hint (a small map or list created with its content), so a list holds its
// first hint in place and allocates only from the second on; the lists sit in one
// array found through a flat hash index, so a container new to the transaction
// allocates nothing of its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/slot_index.hpp"

namespace vesk {

// The hints of one container in recording order, contiguous like a vector's.
template <class Hint>
class HintListOf {
public:
    bool empty() const noexcept { return size() == 0; }
    std::size_t size() const noexcept { return one_.has_value() ? 1 : many_.size(); }
    // Room kept from earlier hints (a list emptied after a commit keeps its buffer).
    std::size_t capacity() const noexcept { return many_.capacity(); }

    const Hint* begin() const noexcept { return one_.has_value() ? &*one_ : many_.data(); }
    const Hint* end() const noexcept { return begin() + size(); }
    Hint* begin() noexcept { return one_.has_value() ? &*one_ : many_.data(); }
    Hint* end() noexcept { return begin() + size(); }
    const Hint& operator[](std::size_t i) const noexcept { return begin()[i]; }
    const Hint& back() const noexcept { return end()[-1]; }
    Hint& back() noexcept { return end()[-1]; }

    void push_back(Hint&& hint) {
        if (one_.has_value()) {
            // A container given a second hint mostly gets a few more (a record's fields).
            many_.reserve(4);
            many_.push_back(std::move(*one_));
            one_.reset();
            many_.push_back(std::move(hint));
        } else if (many_.empty() && many_.capacity() == 0) {
            one_.emplace(std::move(hint));
        } else {
            many_.push_back(std::move(hint));
        }
    }
    void clear() noexcept {
        one_.reset();
        many_.clear();
    }
    // Frees the buffer too.
    void release() noexcept {
        one_.reset();
        std::vector<Hint>().swap(many_);
    }

    operator std::vector<Hint>() const { return std::vector<Hint>(begin(), end()); }  // NOLINT

private:
    std::optional<Hint> one_;  // set only while it is the list's one hint
    std::vector<Hint> many_;
};

template <class Hint>
class HintTableOf {
public:
    using List = HintListOf<Hint>;
    using Entry = std::pair<ContainerIdx, List>;

    // The container's list, made empty when the container has none yet.
    List& operator[](ContainerIdx idx) { return entries_[position(idx)].second; }
    // Its place in the table, made when new; places stay until `clear`.
    std::uint32_t position(ContainerIdx idx) {
        const std::uint32_t at = find_position(idx);
        if (at != Index::kNone) return at;
        const auto pos = static_cast<std::uint32_t>(entries_.size());
        index_.reserve(entries_.size() + 1);
        index_.insert(tag_of(idx), pos);
        entries_.emplace_back(idx, List());
        return pos;
    }
    List& at_position(std::uint32_t pos) noexcept { return entries_[pos].second; }
    const List* find(ContainerIdx idx) const {
        const std::uint32_t at = find_position(idx);
        return at == Index::kNone ? nullptr : &entries_[at].second;
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    // Drops every list and frees the table (a transaction over many containers keeps
    // nothing of them for the next).
    void clear() noexcept {
        std::vector<Entry>().swap(entries_);
        index_ = Index();
    }

    auto begin() noexcept { return entries_.begin(); }
    auto end() noexcept { return entries_.end(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

private:
    using Index = SlotIndex<16>;
    static std::uint32_t tag_of(ContainerIdx idx) noexcept { return Index::tag_of(std::hash<ContainerIdx>{}(idx)); }
    std::uint32_t find_position(ContainerIdx idx) const {
        return index_.find(tag_of(idx), [&](std::uint32_t p) { return entries_[p].first == idx; });
    }

    std::vector<Entry> entries_;
    Index index_;
};

}  // namespace vesk
