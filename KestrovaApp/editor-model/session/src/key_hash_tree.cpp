/*
 * Keeps the hashes of a list of pieces in a binary tree laid out in one array. Node 1 joins them
 * all, and changing one piece recomputes only its ancestors.
 */
#include "editor_model/session/key_hash_tree.hpp"

#include <algorithm>
#include <bit>

namespace kestrova::editor_model {

void KeyHashTree::assign(const std::vector<KeyHash>& pieces) {
    size_ = pieces.size();
    // Five pieces get eight leaves, at indices 8 to 15.
    leaves_ = std::bit_ceil(std::max<std::size_t>(size_, 1));
    // Unused leaves hold the empty text, which joins as nothing.
    nodes_.assign(2 * leaves_, KeyHash{});
    for (std::size_t i = 0; i < size_; ++i) nodes_[leaves_ + i] = pieces[i];
    for (std::size_t i = leaves_ - 1; i >= 1; --i) nodes_[i] = nodes_[2 * i] + nodes_[2 * i + 1];
}

void KeyHashTree::set(std::size_t index, const KeyHash& piece) {
    if (index >= size_) return;
    std::size_t i = leaves_ + index;
    nodes_[i] = piece;
    for (i /= 2; i >= 1; i /= 2) nodes_[i] = nodes_[2 * i] + nodes_[2 * i + 1];
}

}  // namespace kestrova::editor_model
