#pragma once

#include "editor_model/session/key_hash.hpp"

#include <cstddef>
#include <vector>

namespace kestrova::editor_model {

// The hashes of a row of pieces, joined pairwise up a balanced tree, so the hash of
// the whole row follows a change of one piece in a number of steps logarithmic in
// the row's length.
class KeyHashTree {
public:
    void assign(const std::vector<KeyHash>& pieces);
    void set(std::size_t index, const KeyHash& piece);
    std::size_t size() const { return size_; }
    // The hash of all pieces, in order; the empty text's hash for no pieces.
    KeyHash whole() const { return nodes_.empty() ? KeyHash{} : nodes_[1]; }

private:
    std::size_t size_ = 0;
    std::size_t leaves_ = 0;      // a power of two, at least size_
    std::vector<KeyHash> nodes_;  // node i joins 2i and 2i + 1; leaves from leaves_
};

}  // namespace kestrova::editor_model
