#include "vesk/containers/movable_list/snapshot.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/compact.hpp"
#include "payload_walk.hpp"

namespace vesk {

namespace {

using movable_list_payload::failed;
using movable_list_payload::kGroups;

// Peers in order of first use; the last peer is remembered since runs of one peer
// are the common case.
class PeerTable {
public:
    std::uint64_t index_of(PeerID p) {
        if (have_last_ && p == last_) return last_index_;
        auto [slot, fresh] = index_.try_emplace(p, peers_.size());
        if (fresh) peers_.push_back(p);
        last_ = p;
        last_index_ = slot->second;
        have_last_ = true;
        return last_index_;
    }
    const std::vector<PeerID>& peers() const noexcept { return peers_; }

private:
    std::vector<PeerID> peers_;
    std::unordered_map<PeerID, std::uint64_t> index_;
    PeerID last_ = 0;
    std::uint64_t last_index_ = 0;
    bool have_last_ = false;
};

void write_peer(ByteVec& out, PeerID p) {
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
}

}  // namespace

void MovableListState::write_snapshot(ByteVec& out) const {
    // One walk of the tree writes everything. Each visible item's element is looked up
    // some items after it started loading (a small ring of items in flight), so the
    // lookups of a large list overlap instead of waiting in turn.
    // Value part: the count, then the values (the columns go to their own buffers).
    compact::write_u64(out, user_len());
    PeerTable peers;
    columnar::DeltaRleEncoder<std::uint64_t> dead_col;
    columnar::BoolRleEncoder item_is_element_col;
    columnar::BoolRleEncoder element_is_value_col;
    columnar::DeltaRleEncoder<std::uint64_t> item_peer_col;
    columnar::DeltaRleEncoder<std::int32_t> item_counter_col;
    columnar::DeltaRleEncoder<std::int32_t> item_lamport_col;
    columnar::DeltaRleEncoder<std::uint64_t> elem_peer_col;
    columnar::DeltaRleEncoder<std::uint32_t> elem_lamport_col;
    columnar::DeltaRleEncoder<std::uint64_t> value_peer_col;
    columnar::DeltaRleEncoder<std::uint32_t> value_lamport_col;

    // Record 0: the dead items before the first visible one.
    item_is_element_col.push(true);
    element_is_value_col.push(true);
    std::uint64_t dead_run = 0;
    auto push_item_row = [&](const IdFull& id) {
        item_peer_col.push(peers.index_of(id.peer));
        item_counter_col.push(id.counter);
        // lamport − counter in wrapping 32-bit arithmetic: constant along one run.
        item_lamport_col.push(static_cast<std::int32_t>(id.lamport - static_cast<std::uint32_t>(id.counter)));
    };
    auto write_item = [&](const ListItem* item) {
        if (!item->pointed_by.has_value()) {
            ++dead_run;
            push_item_row(item->id);
            return;
        }
        const Element* e = element(*item->pointed_by);
        VESK_CHECK(e != nullptr, "assertion failed: a visible item's element is in the table");
        compact::write_value(out, e->value);
        const IdLp elem_id = item->pointed_by->to_idlp();
        const bool item_is_element = elem_id == item->id.idlp();
        const bool element_is_value = e->value_id == elem_id;
        dead_col.push(dead_run);
        dead_run = 0;
        item_is_element_col.push(item_is_element);
        element_is_value_col.push(element_is_value);
        push_item_row(item->id);
        if (!item_is_element) {
            elem_peer_col.push(peers.index_of(elem_id.peer));
            elem_lamport_col.push(elem_id.lamport);
        }
        if (!element_is_value) {
            value_peer_col.push(peers.index_of(e->value_id.peer));
            value_lamport_col.push(e->value_id.lamport);
        }
    };
    // Two stages: an item's control bytes start loading when it enters the ring (a
    // small array, mostly cached), its entry kEntryLag items later, and it is written
    // kAhead items after it entered: the entry, a miss in a large list, gets most of
    // the ring's time to arrive.
    constexpr std::size_t kAhead = 32;
    constexpr std::size_t kEntryLag = 4;
    std::array<const ListItem*, kAhead> ring{};
    std::size_t pushed = 0;
    std::size_t written = 0;
    auto entry_stage = [&](std::size_t k) {
        const ListItem* ahead = ring[k % kAhead];
        if (ahead->pointed_by.has_value()) elements_.prefetch_entry(*ahead->pointed_by);
    };
    auto walk = list_.iter();
    while (const ListItem* item = walk.next()) {
        if (item->pointed_by.has_value()) elements_.prefetch(*item->pointed_by);
        if (pushed - written == kAhead) write_item(ring[written++ % kAhead]);
        ring[pushed % kAhead] = item;
        ++pushed;
        if (pushed > kEntryLag) entry_stage(pushed - 1 - kEntryLag);
    }
    for (std::size_t k = pushed > kEntryLag ? pushed - kEntryLag : 0; k < pushed; ++k) entry_stage(k);
    while (written < pushed) write_item(ring[written++ % kAhead]);
    dead_col.push(dead_run);

    compact::write_u64(out, peers.peers().size());
    for (PeerID p : peers.peers()) write_peer(out, p);
    compact::write_u64(out, kGroups);
    compact::write_u64(out, 3);
    compact::write_bytes(out, std::move(dead_col).finish());
    compact::write_bytes(out, std::move(item_is_element_col).finish());
    compact::write_bytes(out, std::move(element_is_value_col).finish());
    compact::write_u64(out, 3);
    compact::write_bytes(out, std::move(item_peer_col).finish());
    compact::write_bytes(out, std::move(item_counter_col).finish());
    compact::write_bytes(out, std::move(item_lamport_col).finish());
    compact::write_u64(out, 2);
    compact::write_bytes(out, std::move(elem_peer_col).finish());
    compact::write_bytes(out, std::move(elem_lamport_col).finish());
    compact::write_u64(out, 2);
    compact::write_bytes(out, std::move(value_peer_col).finish());
    compact::write_bytes(out, std::move(value_lamport_col).finish());
}

Result<MovableListState> MovableListState::from_snapshot(ContainerIdx idx, const VeskValue& value,
                                                         ByteSpan state_bytes, compact::DecodeBudget* budget) {
    const VeskListValue* list = value.as_list();
    if (list == nullptr) return ve_core::unexpected(failed("the list value is not a list"));
    const VeskValueList& values = *list->data;

    MovableListState state(idx);
    // The values are already in memory and every visible item has one, so the tables
    // are sized for them once; dead items (which no count from the input may size)
    // grow the item index as they come.
    state.elements_.reserve(values.size());
    state.item_index_.reserve(values.size());
    // The tree is built as the rows are read; ids go into the tables a few rows later,
    // their slots loaded meanwhile: a large list's tables are far bigger than the
    // cache, and inserting each id as its row came would wait on one miss after
    // another. A repeated id is refused as soon as its turn comes.
    Tree::BulkBuild build(state.list_);
    DelayedInserter<ItemIndex> items(state.item_index_);
    DelayedInserter<ElementTable> elements(state.elements_);
    auto add_item = [&](const IdFull& id, std::optional<CompactIdLp> pointed) -> Result<void> {
        const LeafIndex leaf = build.push(ListItem{pointed, id});
        if (!items.push({id.idlp(), leaf})) return ve_core::unexpected(failed("duplicate list item id"));
        return {};
    };
    auto walked = movable_list_payload::walk(
        state_bytes, values.size(), budget,
        [&](const IdFull& id, const movable_list_payload::VisibleRow& row) -> Result<void> {
            const CompactIdLp key(row.elem_id);
            const VeskValue& v = values[row.value_index];
            if (!elements.push({key, Element{v, row.value_id, id.idlp()}})) {
                return ve_core::unexpected(failed("duplicate element id"));
            }
            if (const auto child = v.as_container()) state.child_index_.insert_or_assign(*child, key);
            return add_item(id, key);
        },
        [&](const IdFull& id) -> Result<void> { return add_item(id, std::nullopt); });
    if (!walked.has_value()) return ve_core::unexpected(walked.error());
    if (!elements.drain()) return ve_core::unexpected(failed("duplicate element id"));
    if (!items.drain()) return ve_core::unexpected(failed("duplicate list item id"));
    build.finish();
    return state;
}

}  // namespace vesk
