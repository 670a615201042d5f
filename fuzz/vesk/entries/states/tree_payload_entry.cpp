#include "entries/states/states_entries.hpp"
#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

// Whatever the reader accepts writes back to bytes that read to the same tree and
// write identically; its value and its whole-tree diff can be made, and that diff,
// applied to an empty tree, gives the same value.
void tree_payload_entry(const std::uint8_t* data, std::size_t size) {
    const ContainerIdx idx = ContainerIdx::from_index_and_type(3, ContainerType::Tree);
    compact::DecodeBudget budget(4096 + 64 * std::uint64_t{size});
    auto st = TreeState::decode(ByteSpan(data, size), idx, 1, &budget);
    if (!st.has_value()) {
        VESK_CHECK(st.error().kind() == VeskError::Kind::DecodeError,
                   "a tree payload was refused with an unexpected error kind");
        return;
    }
    ByteVec once;
    st->encode(once);
    auto again = TreeState::decode(once, idx, 1);
    VESK_CHECK(again.has_value(), "a tree payload written back does not read");
    ByteVec twice;
    again->encode(twice);
    VESK_CHECK(once == twice, "a tree payload does not write back identically");
    const VeskValue value = st->get_value();
    VESK_CHECK(vesk_value_eq(value, again->get_value()), "a re-read tree has another value");

    TreeDelta delta;
    for (const TreeNode& n : st->descendants_breadth_first(TreeParent::root())) {
        delta.diff.push_back(TreeDeltaItem{n.id, TreeMoveAction::Create, n.parent, n.position, n.last_move_id});
    }
    VESK_CHECK(st->to_diff().items.size() == delta.diff.size(), "the whole-tree diff misses nodes");
    TreeState rebuilt(idx, 1);
    VESK_CHECK(rebuilt.check_diff(delta, DiffMode::Checkout).has_value(), "a tree's own diff is refused");
    rebuilt.apply_diff_and_convert(delta, DiffMode::Checkout);
    VESK_CHECK(vesk_value_eq(value, rebuilt.get_value()), "the whole-tree diff rebuilds another tree");
}

}  // namespace vesk::fuzz
