#include "vesk/containers/movable_list/snapshot.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk {

namespace {

constexpr std::uint64_t kGroups = 4;
constexpr Lamport kMaxLamport = std::numeric_limits<Lamport>::max();
// The caches count items in signed 32 bits.
constexpr std::uint64_t kMaxItems = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

VeskError failed(const std::string& what) { return VeskError::decode_error("Decode movable list failed: " + what); }
VeskError bool_column_failed() { return VeskError::decode_error("Unexpected BoolRle data"); }
// A column that fails: the columnar error's own form when it is a decode error; a
// malformed number inside a column is one too, whatever kind the conversion gives it.
VeskError column_failed(ColumnarError e) {
    VeskError v = vesk_error_from_columnar(e);
    if (v.kind() == VeskError::Kind::DecodeError) return v;
    return failed("bad column data: " + e.display());
}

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

// One group: its column count (at least `known`), then the columns; extra columns are
// skipped.
Result<std::vector<ByteSpan>> read_group(compact::Reader& r, std::size_t known, const char* name) {
    auto count = r.u64();
    if (!count.has_value()) return ve_core::unexpected(column_failed(ColumnarError::serialize(count.error())));
    if (*count < known) return ve_core::unexpected(failed(fmt::format("too few columns in the {} group", name)));
    std::vector<ByteSpan> out;
    out.reserve(known);
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto col = r.bytes();
        if (!col.has_value()) return ve_core::unexpected(column_failed(ColumnarError::serialize(col.error())));
        if (i < known) out.push_back(*col);
    }
    return out;
}

// Next row of an integer column: a value, none at the column's end, or the error.
template <class Dec>
Result<std::optional<typename Dec::value_type>> next_row(Dec& d) {
    auto v = d.try_next();
    if (!v.has_value()) return ve_core::unexpected(column_failed(v.error()));
    return *v;
}

Result<std::optional<bool>> next_flag(columnar::BoolRleDecoder& d) {
    auto v = d.try_next();
    if (!v.has_value()) return ve_core::unexpected(bool_column_failed());
    return *v;
}

// An (peer, lamport) row of the element or value id groups.
struct IdColumns {
    columnar::DeltaRleDecoder<std::uint64_t> peer;
    columnar::DeltaRleDecoder<std::uint32_t> lamport;

    Result<IdLp> next(const std::vector<PeerID>& peers, const char* name) {
        auto p = next_row(peer);
        if (!p.has_value()) return ve_core::unexpected(p.error());
        auto l = next_row(lamport);
        if (!l.has_value()) return ve_core::unexpected(l.error());
        if (!p->has_value() || !l->has_value()) return ve_core::unexpected(failed(fmt::format("missing {} row", name)));
        if (**p >= peers.size()) return ve_core::unexpected(failed("peer index out of the peer table"));
        if (**l == kMaxLamport) return ve_core::unexpected(failed(fmt::format("{} lamport out of range", name)));
        return IdLp{peers[static_cast<std::size_t>(**p)], **l};
    }
};

}  // namespace

void MovableListState::write_snapshot(ByteVec& out) const {
    // One walk of the tree writes everything. Each visible item's element is looked up
    // a few items after its index slot started loading (a small ring of items in
    // flight), so the lookups of a large list overlap instead of waiting in turn.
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
    // Two stages: an item's index slot starts loading when it enters the ring, its
    // entry kEntryLag items later (the slot is cached by then), and it is written
    // kAhead items after it entered.
    constexpr std::size_t kAhead = 32;
    constexpr std::size_t kEntryLag = 20;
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

namespace {

// How many items the records describe (one per record after the first plus every dead
// run), to size the item buffer once instead of regrowing a large buffer. Only a hint:
// it reads at most one row per value plus one, and a crafted run length cannot make it
// exceed a few items per value, so it never reserves much more than the values hold.
std::size_t item_count_hint(ByteSpan dead_column, std::size_t value_count) {
    const std::uint64_t cap = 4 * static_cast<std::uint64_t>(value_count) + 1024;
    columnar::DeltaRleDecoder<std::uint64_t> dead(dead_column);
    std::uint64_t items = 0;
    for (std::uint64_t rows = 0; rows <= value_count && items < cap; ++rows) {
        auto d = dead.try_next();
        if (!d.has_value() || !d->has_value()) break;
        items += std::min<std::uint64_t>(**d, cap) + (rows > 0 ? 1 : 0);
    }
    return static_cast<std::size_t>(std::max<std::uint64_t>(std::min(items, cap), value_count));
}

}  // namespace

Result<MovableListState> MovableListState::from_snapshot(ContainerIdx idx, const VeskValue& value,
                                                         ByteSpan state_bytes, compact::DecodeBudget* budget) {
    const VeskListValue* list = value.as_list();
    if (list == nullptr) return ve_core::unexpected(failed("the list value is not a list"));
    const VeskValueList& values = *list->data;
    compact::Reader r(state_bytes);

    auto peer_count = r.u64();
    if (!peer_count.has_value()) return ve_core::unexpected(failed("malformed peer count"));
    std::vector<PeerID> peers;
    peers.reserve(compact::reserve_bounded(*peer_count, 8, r.remaining()));
    for (std::uint64_t i = 0; i < *peer_count; ++i) {
        auto b = r.take(8);
        if (!b.has_value()) return ve_core::unexpected(VeskError::decode_error("failed to fill whole buffer"));
        PeerID p = 0;
        for (int k = 0; k < 8; ++k) p |= static_cast<PeerID>((*b)[static_cast<std::size_t>(k)]) << (8 * k);
        peers.push_back(p);
    }

    auto groups = r.u64();
    if (!groups.has_value()) return ve_core::unexpected(failed("malformed group count"));
    if (*groups < kGroups) return ve_core::unexpected(failed("fewer than 4 column groups"));
    auto records = read_group(r, 3, "record");
    if (!records.has_value()) return ve_core::unexpected(records.error());
    auto item_ids = read_group(r, 3, "item id");
    if (!item_ids.has_value()) return ve_core::unexpected(item_ids.error());
    auto elem_ids = read_group(r, 2, "element id");
    if (!elem_ids.has_value()) return ve_core::unexpected(elem_ids.error());
    auto value_ids = read_group(r, 2, "value id");
    if (!value_ids.has_value()) return ve_core::unexpected(value_ids.error());

    columnar::DeltaRleDecoder<std::uint64_t> dead_col((*records)[0]);
    columnar::BoolRleDecoder item_is_element_col((*records)[1]);
    columnar::BoolRleDecoder element_is_value_col((*records)[2]);
    columnar::DeltaRleDecoder<std::uint64_t> item_peer_col((*item_ids)[0]);
    columnar::DeltaRleDecoder<std::int32_t> item_counter_col((*item_ids)[1]);
    columnar::DeltaRleDecoder<std::int32_t> item_lamport_col((*item_ids)[2]);
    IdColumns elem_cols{columnar::DeltaRleDecoder<std::uint64_t>((*elem_ids)[0]),
                        columnar::DeltaRleDecoder<std::uint32_t>((*elem_ids)[1])};
    IdColumns value_cols{columnar::DeltaRleDecoder<std::uint64_t>((*value_ids)[0]),
                         columnar::DeltaRleDecoder<std::uint32_t>((*value_ids)[1])};

    MovableListState state(idx);
    // The values are already in memory: every visible item has one, so the tables are
    // sized for them once instead of growing step by step.
    state.elements_.reserve(values.size());
    std::uint64_t items = 0;

    auto next_item_id = [&]() -> Result<IdFull> {
        if (items >= kMaxItems) return ve_core::unexpected(failed("more list items than a list can hold"));
        if (budget != nullptr) {
            auto ok = budget->charge(1);
            if (!ok.has_value()) return ve_core::unexpected(ok.error());
        }
        auto p = next_row(item_peer_col);
        if (!p.has_value()) return ve_core::unexpected(p.error());
        auto c = next_row(item_counter_col);
        if (!c.has_value()) return ve_core::unexpected(c.error());
        auto d = next_row(item_lamport_col);
        if (!d.has_value()) return ve_core::unexpected(d.error());
        if (!p->has_value() || !c->has_value() || !d->has_value()) {
            return ve_core::unexpected(failed("missing item id row"));
        }
        if (**p >= peers.size()) return ve_core::unexpected(failed("peer index out of the peer table"));
        // lamport = counter + (lamport − counter), modulo 2^32 as written.
        const std::int64_t sum = static_cast<std::int64_t>(**c) + static_cast<std::int64_t>(**d);
        const auto lamport = static_cast<Lamport>(static_cast<std::uint64_t>(sum));
        if (lamport == kMaxLamport) return ve_core::unexpected(failed("item lamport out of range"));
        ++items;
        return IdFull{peers[static_cast<std::size_t>(**p)], lamport, **c};
    };
    // The items in order, grown as rows are consumed; the tree is built from them in
    // one pass at the end (duplicate item ids are refused then, before anything is
    // returned).
    std::vector<ListItem> built;
    built.reserve(item_count_hint((*records)[0], values.size()));
    auto push_dead = [&](std::uint64_t count) -> Result<void> {
        for (std::uint64_t k = 0; k < count; ++k) {
            auto id = next_item_id();
            if (!id.has_value()) return ve_core::unexpected(id.error());
            built.push_back(ListItem{std::nullopt, *id});
        }
        return {};
    };

    std::size_t next_value = 0;
    for (bool first = true;; first = false) {
        auto dead = next_row(dead_col);
        if (!dead.has_value()) return ve_core::unexpected(dead.error());
        auto item_is_element = next_flag(item_is_element_col);
        if (!item_is_element.has_value()) return ve_core::unexpected(item_is_element.error());
        auto element_is_value = next_flag(element_is_value_col);
        if (!element_is_value.has_value()) return ve_core::unexpected(element_is_value.error());
        // The records end with the first column that ends.
        if (!dead->has_value() || !item_is_element->has_value() || !element_is_value->has_value()) break;
        if (!first) {
            auto id = next_item_id();
            if (!id.has_value()) return ve_core::unexpected(id.error());
            IdLp elem_id = id->idlp();
            if (!**item_is_element) {
                auto e = elem_cols.next(peers, "element id");
                if (!e.has_value()) return ve_core::unexpected(e.error());
                elem_id = *e;
            }
            IdLp value_id = elem_id;
            if (!**element_is_value) {
                auto v = value_cols.next(peers, "value id");
                if (!v.has_value()) return ve_core::unexpected(v.error());
                value_id = *v;
            }
            if (next_value >= values.size()) return ve_core::unexpected(failed("fewer values than visible records"));
            const CompactIdLp key(elem_id);
            const VeskValue& v = values[next_value++];
            if (!state.elements_.emplace(key, Element{v, value_id, id->idlp()})) {
                return ve_core::unexpected(failed("duplicate element id"));
            }
            if (const ContainerID* child = v.as_container()) state.child_index_.insert_or_assign(*child, key);
            built.push_back(ListItem{key, *id});
        }
        auto ok = push_dead(**dead);
        if (!ok.has_value()) return ve_core::unexpected(ok.error());
    }
    if (built.empty()) return state;

    const std::size_t count = built.size();
    state.item_index_.reserve(count);
    Tree& tree = state.list_;
    tree.build_from_elements(std::move(built));
    // The leaves in list order: the children of the bottom nodes, left to right.
    Index bottom = tree.root_index();
    while (tree.node(bottom).children[0].index.is_internal()) bottom = tree.node(bottom).children[0].index.index;
    std::size_t k = 0;
    for (std::optional<ChildRef> at = ChildRef::to_internal(bottom); at.has_value(); at = tree.next_node(*at)) {
        for (const auto& child : tree.node(at->index).children) {
            const LeafIndex leaf{child.index.index};
            if (!state.item_index_.emplace(tree.leaf(leaf).elem.id.idlp(), leaf)) {
                return ve_core::unexpected(failed("duplicate list item id"));
            }
            ++k;
        }
    }
    VESK_CHECK(k == count, "assertion failed: a bulk-built list has as many leaves as items");
    return state;
}

}  // namespace vesk
