#pragma once
// Freeing whole subtrees and storing one element as a new leaf.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

VESK_BTREE_TEMPLATE
void VESK_BTREE::free_subtree(ChildRef child) {
    touch();
    std::vector<ChildRef> stack{child};
    while (!stack.empty()) {
        ChildRef c = stack.back();
        stack.pop_back();
        if (c.is_leaf()) {
            leaf_arena_.remove(c.index);  // stale references are skipped
            continue;
        }
        std::optional<Node> removed = node_arena_.remove(c.index);
        if (!removed) continue;
        for (const Child& ch : removed->children) stack.push_back(ch.index);
    }
}

VESK_BTREE_TEMPLATE
typename VESK_BTREE::Child VESK_BTREE::new_leaf_child(Elem e, Index parent) {
    Cache c = Kind::elem_cache(e);
    Index l = leaf_arena_.insert(Leaf{std::move(e), parent});
    return Child{ChildRef::to_leaf(LeafIndex{l}), std::move(c)};
}

}  // namespace vesk
