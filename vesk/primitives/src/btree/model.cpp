/*
 * Converts tree child references to plain indices, calling fatal on the wrong node kind, and
 * prints them for debugging.
 */
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

LeafIndex unwrap_leaf(ChildRef c) {
    if (!c.is_leaf()) fatal("unwrap_leaf on internal node");
    return LeafIndex{c.index};
}

Index unwrap_internal(ChildRef c) {
    if (!c.is_internal()) fatal("unwrap_internal on leaf node");
    return c.index;
}

std::string debug_string(const LeafIndex& l) { return fmt::format("LeafIndex({})", debug_string(l.index)); }

std::string debug_string(const ChildRef& c) {
    // The prefix tells apart equal indices of different kinds.
    return fmt::format("{}({})", c.is_leaf() ? "Leaf" : "Internal", debug_string(c.index));
}

}  // namespace vesk
