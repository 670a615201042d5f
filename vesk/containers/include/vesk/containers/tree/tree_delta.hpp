#pragma once
// The raw tree diff between two versions: the tree calculator makes it, the tree state
// checks and applies it. Items are applied in order; a node may appear more than once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk/history/change/tree_op.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// Create 0, UnCreate 1, Move 2, Delete 3, MoveInDelete 4.
enum class TreeMoveAction : std::uint8_t { Create = 0, UnCreate = 1, Move = 2, Delete = 3, MoveInDelete = 4 };

struct TreeDeltaItem {
    TreeID target;
    TreeMoveAction action = TreeMoveAction::Create;
    // Create and Move always carry a position; Delete and MoveInDelete may; UnCreate
    // carries neither parent nor position.
    TreeParent parent = TreeParent::root();
    std::optional<FractionalIndex> position;
    // The move that placed the node (its peer, lamport and counter).
    IdFull last_effective_move_op_id;

    friend bool operator==(const TreeDeltaItem&, const TreeDeltaItem&) = default;
};

struct TreeDelta {
    std::vector<TreeDeltaItem> diff;
    bool empty() const noexcept { return diff.empty(); }
};

std::string to_string(TreeMoveAction a);
std::string debug_string(const TreeDeltaItem& item);

}  // namespace vesk
