#pragma once
// The ordered children of one parent: a small sorted array while there are at most 16,
// then the generic B-tree with an id map, so that inserting by key and finding a
// child's index stay logarithmic in large sibling sets. A list never converts back.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>

#include "vesk/primitives/array_vec.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// A child's sibling-order key: its position, then the lamport and peer of the move that
// placed it, so that two siblings never compare equal. The move's counter rides along
// outside the order, so that a walk over the children knows the whole move id without
// a lookup of each child's record.
struct NodePosition {
    FractionalIndex position;
    IdLp idlp;
    Counter move_counter = 0;

    friend bool operator==(const NodePosition& a, const NodePosition& b) noexcept {
        return a.idlp == b.idlp && a.position == b.position;
    }
    friend std::strong_ordering operator<=>(const NodePosition& a, const NodePosition& b) noexcept {
        if (auto c = a.position <=> b.position; c != 0) return c;
        return a.idlp <=> b.idlp;
    }
};

struct ChildEntry {
    NodePosition pos;
    TreeID id;
};

class ChildOrder {
public:
    static constexpr std::size_t kListCapacity = 16;

    ChildOrder();
    ~ChildOrder();
    ChildOrder(ChildOrder&&) noexcept;
    ChildOrder& operator=(ChildOrder&&) noexcept;

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    bool is_tree() const noexcept { return tree_ != nullptr; }

    // Inserts in key order. A key already present is an internal error.
    void insert_child(NodePosition pos, TreeID id);
    // Appends a child whose key must exceed the last one (decoding); false otherwise.
    bool push_back(NodePosition pos, TreeID id);
    // Removes the child; an unknown id is ignored.
    void delete_child(TreeID id, const NodePosition& pos);
    std::optional<ChildEntry> child_at(std::size_t index) const;
    // The index of the child placed with `pos`, or absent when it is not here.
    std::optional<std::size_t> index_of(TreeID id, const NodePosition& pos) const;

    // The children in order.
    template <class F>
    void for_each(F&& f) const {
        if (!tree_) {
            for (const ChildEntry& e : list_) f(e);
            return;
        }
        for_each_in_tree([](void* ctx, const ChildEntry& e) { (*static_cast<F*>(ctx))(e); }, &f);
    }

private:
    struct Tree;
    void for_each_in_tree(void (*call)(void*, const ChildEntry&), void* ctx) const;
    void convert();

    ArrayVec<ChildEntry, kListCapacity> list_;
    std::unique_ptr<Tree> tree_;
};

}  // namespace vesk
