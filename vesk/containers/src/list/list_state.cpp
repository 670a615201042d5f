/*
 * Keeps a list as a B-tree of runs, with element counts cached in the inner nodes so that an index
 * leads to a leaf and an offset. A side table maps each child container to its leaf, and every
 * insertion or removal of a child has to update it. Remote diffs are checked, then their values
 * are prepared, and only then applied, so a failure leaves the list as it was. Local edits with a
 * bad index are fatal instead. Snapshots store the values first and the ids as three columns, and
 * loading gathers consecutive ids back into runs.
 */
#include "vesk/containers/list/list_state.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/codec/double_run.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Tells the tree search how many elements to skip: the cached count for a whole subtree, the run's
// length for a single leaf.
struct ElementLen {
    static std::uint64_t cache_len(const ListElementCount& c) { return c.count; }
    static std::uint64_t elem_len(const ListRun& r) { return r.len(); }
};
using IndexFinder = LenFinder<ListRunKind, ElementLen>;

__extension__ typedef unsigned __int128 U128;

std::string u128_text(U128 v) {
    // Zero always takes this branch, so the digit loop below never has to print an empty number.
    // The loop collects digits from the lowest up, hence the reversal.
    if (v <= std::numeric_limits<std::uint64_t>::max()) return fmt::format("{}", static_cast<std::uint64_t>(v));
    std::string digits;
    while (v > 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

[[noreturn]] void index_out_of_range(std::uint64_t index, std::uint64_t len) {
    fatal(fmt::format("Index {} out of range. The length is {}", index, len));
}

VeskError list_value_failed() { return VeskError::decode_error("Decode list value failed"); }
VeskError list_state_failed() { return VeskError::decode_error("Decode list state failed"); }

// A stored column that does not read is a malformed record, whatever the column's own
// error kind: reads of it answer a decode error.
VeskError column_failed(const ColumnarError& e) {
    VeskError converted = vesk_error_from_columnar(e);
    return converted.kind() == VeskError::Kind::DecodeError ? converted : list_state_failed();
}

}  // namespace

// --- elements ---

BTreeCursor ListState::cursor_at(std::uint64_t index) const {
    // The index must be below len(); the end position is not an element and fails the check. The
    // cursor's offset counts values inside the run that was found.
    auto [q, f] = elements_.query(IndexFinder(index));
    VESK_CHECK(q.has_value() && q->found, "assertion failed: list element found by index");
    return q->cursor;
}

void ListState::insert_run(std::uint64_t index, ListRun run) {
    const std::uint64_t n = len();
    if (index > n) index_out_of_range(index, n);
    std::optional<ContainerID> child;
    // The child's id is read now because the run is moved into the tree below, while its leaf is
    // known only after that.
    if (run.holds_child()) child = run.at(0).as_container();
    LeafIndex leaf;
    // The end has no element for cursor_at to find, so appending takes its own path.
    if (index == n) {
        leaf = elements_.push_back(std::move(run)).leaf;
    } else {
        // Joins the run after it when that run continues it; values appended at the
        // end join the last run (push_back). A run before the insertion point is not
        // looked at: that costs a read of another leaf on every insert.
        leaf = elements_.insert_at_cursor(cursor_at(index), std::move(run)).cursor.leaf;
    }
    // A child is alone in its run, so its leaf identifies it and later insertions elsewhere need
    // not touch this entry.
    if (child.has_value()) child_index_.insert_or_assign(std::move(*child), leaf);
}

void ListState::insert(std::uint64_t index, VeskValue value, IdFull id) {
    insert_run(index, ListRun(std::move(value), id));
}

void ListState::insert_values(std::uint64_t index, std::span<VeskValue> values, IdFull id) {
    // Checked before anything is inserted, and also when values is empty.
    if (index > len()) index_out_of_range(index, len());
    // Runs of plain values up to the longest run; each child container alone.
    std::size_t k = 0;
    while (k < values.size()) {
        std::size_t end = k + 1;
        if (!values[k].is_container()) {
            while (end < values.size() && end - k < ListRun::kMaxLen && !values[end].is_container()) ++end;
        }
        // Three plain values, a child and two plain values become runs at index + 0, + 3 and + 4.
        // The id advances by the same k, so each value keeps the id it would have had alone. The
        // values are moved out of the caller's span.
        insert_run(index + k, ListRun(values.subspan(k, end - k), id.inc(static_cast<std::int32_t>(k))));
        k = end;
    }
}

void ListState::forget_child(const ListRun& run, std::vector<ContainerID>* collect) {
    // Runs of plain values have no entry in child_index_, so only a child's run needs work here.
    // The id is also reported when the caller collects removed children.
    if (!run.holds_child()) return;
    const std::optional<ContainerID> child = run.at(0).as_container();
    child_index_.erase(*child);
    if (collect != nullptr) collect->push_back(*child);
}

VeskValue ListState::remove_at(std::uint64_t index) {
    const std::uint64_t n = len();
    if (index >= n) index_out_of_range(index, n);
    const BTreeCursor at = cursor_at(index);
    // The value is taken before the deletion, which may remove the whole leaf.
    VeskValue value = elements_.leaf(at.leaf).elem.at(static_cast<std::uint32_t>(at.offset));
    delete_in_run(at, 1, nullptr);
    return value;
}

// Deletes count values that must all lie in the run at the cursor. A run cannot be empty, so
// deleting all of it removes the leaf, and that is the only case in which a child can be involved.
void ListState::delete_in_run(BTreeCursor at, std::uint64_t count, std::vector<ContainerID>* collect) {
    const ListRun& run = elements_.leaf(at.leaf).elem;
    if (at.offset == 0 && count == run.len()) {
        auto removed = elements_.remove_leaf(at.leaf);
        VESK_CHECK(removed.has_value(), "assertion failed: list run removed");
        forget_child(*removed, collect);
        return;
    }
    // Runs of more than one value hold no child containers: cut the run in place.
    const auto from = static_cast<std::uint32_t>(at.offset);
    const auto to = static_cast<std::uint32_t>(at.offset + count);
    elements_.change_leaf(at.leaf, [&](ListRun& r) {
        LeafChange<ListRun> change;
        change.cache_changed = true;
        // A cut in the middle first splits off what follows, so that the cut then touches the
        // run's end as erase_at_end requires. Deleting 2 at offset 3 of a run of 10 splits at 5,
        // trims the left part to 3 values and hands the right 5 to the tree as a new run.
        if (from != 0 && to != r.len()) change.new_elems.push_back(r.split(to));
        r.erase_at_end(from, to);
        return change;
    });
}

void ListState::delete_range(std::uint64_t start, std::uint64_t end, std::vector<ContainerID>* collect) {
    // An empty or reversed range is ignored before the bounds are looked at.
    if (end <= start) return;
    const std::uint64_t n = len();
    if (end > n) index_out_of_range(end, n);
    const BTreeCursor at = cursor_at(start);
    // A range inside one run is cut in place, without setting up a drain across leaves.
    if (at.offset + (end - start) <= elements_.leaf(at.leaf).elem.len()) {
        delete_in_run(at, end - start, collect);
        return;
    }
    // The range spans several runs. Each run the drain gives out is checked for a child; a child's
    // run holds one value, so the range can never cut through one.
    auto drain = elements_.drain(IndexFinder(start), IndexFinder(end));
    while (auto r = drain.next()) forget_child(*r, collect);
    drain.finish();
}

std::optional<std::uint64_t> ListState::child_index(const ContainerID& id) const {
    auto it = child_index_.find(id);
    if (it == child_index_.end()) return std::nullopt;
    // The index is found from the leaf upwards in the tree's structure, without scanning the list.
    // If the route takes the third child of a node whose first two hold 10 and 20 elements, that
    // step adds 30. The root has no siblings, so the sum starts at depth 1, and a child sits at
    // offset 0 of its run, so no offset is added.
    const auto path = elements_.path_to(ChildRef::to_leaf(it->second));
    std::uint64_t before = 0;
    // Each step of the route: add the counts of the siblings left of it.
    for (std::size_t d = 1; d < path.size(); ++d) {
        const auto& parent = elements_.node(path[d - 1].arena.index);
        for (std::size_t i = 0; i < path[d].arr; ++i) before += parent.children[i].cache.count;
    }
    return before;
}

std::optional<ListElement> ListState::element_at(std::uint64_t index) const {
    if (index >= len()) return std::nullopt;
    const BTreeCursor at = cursor_at(index);
    return elements_.leaf(at.leaf).elem.element(static_cast<std::uint32_t>(at.offset));
}

void ListState::ids_in(std::uint64_t start, std::uint64_t end, std::vector<ID>& out) const {
    if (start >= end) return;
    if (end > len()) index_out_of_range(end, len());
    const BTreeCursor at = cursor_at(start);
    // Iteration starts at the beginning of the leaf, and offset skips the values before start in
    // that first run only. Starting at offset 2 of a run of 5 and asking for 4 ids takes 3 from it
    // and 1 from the next.
    auto it = elements_.iter_from(BTreeCursor{at.leaf, 0});
    std::uint64_t offset = at.offset;
    std::uint64_t left = end - start;
    while (left > 0) {
        auto item = it.next();
        VESK_CHECK(item.has_value(), "assertion failed: list element found by index");
        const ListRun& run = *item->elem;
        for (std::uint64_t k = offset; k < run.len() && left > 0; ++k, --left) {
            out.push_back(run.id_at(static_cast<std::uint32_t>(k)).id());
        }
        offset = 0;
    }
}

VeskValueList ListState::values() const {
    VeskValueList out;
    out.reserve(static_cast<std::size_t>(len()));
    auto it = elements_.iter();
    while (const ListRun* r = it.next()) out.insert(out.end(), r->values().begin(), r->values().end());
    return out;
}

// --- diffs ---

Result<void> ListState::check_diff(std::span<const ListRawItem> diff) const {
    // Replays the diff on numbers alone: p is the position reached and n the length so far, both
    // wide enough that adding 64-bit counts cannot wrap. With 5 elements, retain 3, insert 2 and
    // delete 2 passes: p goes to 5 and n to 7, then back to 5. Deleting 3 there would need 8
    // elements and is refused.
    U128 p = 0;
    U128 n = len();
    for (const ListRawItem& item : diff) {
        if (const auto* r = std::get_if<ListRawRetain>(&item)) {
            p += r->n;
            if (p > n) {
                return ve_core::unexpected(VeskError::unknown(
                    fmt::format("list diff retains {} items but state only has {}", u128_text(p), u128_text(n))));
            }
        } else if (const auto* ins = std::get_if<ListRawInsert>(&item)) {
            if (p > n) {
                return ve_core::unexpected(VeskError::unknown(
                    fmt::format("list diff inserts at {} but state only has {}", u128_text(p), u128_text(n))));
            }
            const std::uint64_t k = ins->slice.atom_len();
            p += k;
            n += k;
        } else {
            const auto& d = std::get<ListRawDeleteItem>(item);
            if (p + d.n > n) {
                return ve_core::unexpected(VeskError::unknown(fmt::format(
                    "list diff deletes {} at {} but state only has {}", d.n, u128_text(p), u128_text(n))));
            }
            // Deleting shortens the list but leaves the position alone. The test above ensures p +
            // d.n is at most n, so the subtraction cannot wrap.
            n -= d.n;
        }
    }
    return {};
}

// Does the steps that can fail, fetching values from the arena and resolving child containers,
// before the list is changed. The result holds one entry for each insert item, in diff order,
// which apply_prepared relies on to pair them up.
Result<std::vector<ListState::PreparedInsert>> ListState::prepare_inserts(std::span<const ListRawItem> diff,
                                                                         DocAccess& doc, bool convert) const {
    std::vector<PreparedInsert> out;
    ChildRefMaker maker(doc);
    for (const ListRawItem& item : diff) {
        const auto* ins = std::get_if<ListRawInsert>(&item);
        if (ins == nullptr) continue;
        PreparedInsert p;
        if (const auto* range = std::get_if<SliceRange>(&ins->slice.values)) {
            // An empty range fetches nothing, yet its entry is still added below so that the later
            // inserts stay paired.
            if (range->end > range->start) {
                auto values = doc.arena.get_values(range->start, range->end);
                if (!values.has_value()) return ve_core::unexpected(values.error());
                p.values = std::move(*values);
            }
        } else {
            p.values.push_back(std::get<VeskValue>(ins->slice.values));
        }
        for (const VeskValue& v : p.values) {
            // Converted values are built separately because inserting will move p.values away.
            // Without conversion, child ids are still registered in the arena.
            if (convert) {
                auto c = maker.to_value_or_child(v);
                if (!c.has_value()) return ve_core::unexpected(c.error());
                p.converted.push_back(std::move(*c));
            } else {
                auto r = maker.register_value(v);
                if (!r.has_value()) return ve_core::unexpected(r.error());
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Applies a diff that check_diff accepted, using the inserts prepared from that same diff. When
// delta is given, the matching event is built alongside.
void ListState::apply_prepared(std::span<const ListRawItem> diff, std::vector<PreparedInsert>& prepared,
                               ListDelta* delta) {
    std::uint64_t pos = 0;
    std::size_t next_insert = 0;
    for (const ListRawItem& item : diff) {
        if (const auto* r = std::get_if<ListRawRetain>(&item)) {
            pos += r->n;
            if (delta != nullptr) delta->push_retain(r->n, ListDeltaMeta{});
        } else if (const auto* ins = std::get_if<ListRawInsert>(&item)) {
            PreparedInsert& p = prepared[next_insert++];
            const std::size_t count = p.values.size();
            insert_values(pos, p.values, ins->slice.id);
            pos += count;
            if (delta != nullptr) {
                ListDeltaValue chunk;
                for (ValueOrChild& v : p.converted) {
                    // An event chunk has a fixed capacity, so a long insert is sent as several
                    // insert items in a row. The 0 says that nothing is deleted with them.
                    if (chunk.full()) {
                        delta->push(ListDeltaItem::make_replace(std::move(chunk), ListDeltaMeta{}, 0));
                        chunk = ListDeltaValue{};
                    }
                    chunk.push_back(std::move(v));
                }
                if (!chunk.empty()) delta->push(ListDeltaItem::make_replace(std::move(chunk), ListDeltaMeta{}, 0));
            }
        } else {
            const auto& d = std::get<ListRawDeleteItem>(item);
            // The position stays put, since the elements after the deleted ones slide down to it.
            delete_range(pos, pos + d.n, nullptr);
            if (delta != nullptr) delta->push(ListDeltaItem::make_replace(ListDeltaValue{}, ListDeltaMeta{}, d.n));
        }
    }
}

Result<void> ListState::apply_diff(std::span<const ListRawItem> diff, DocAccess& doc) {
    // The order matters: checking and preparing can fail and leave the list untouched, while
    // applying has no error to return.
    auto ok = check_diff(diff);
    if (!ok.has_value()) return ok;
    auto prepared = prepare_inserts(diff, doc, false);
    if (!prepared.has_value()) return ve_core::unexpected(prepared.error());
    apply_prepared(diff, *prepared, nullptr);
    return {};
}

Result<ListDelta> ListState::apply_diff_and_convert(std::span<const ListRawItem> diff, DocAccess& doc) {
    auto ok = check_diff(diff);
    if (!ok.has_value()) return ve_core::unexpected(ok.error());
    // The same sequence as apply_diff, but inserted values are also converted for the event that
    // is returned.
    auto prepared = prepare_inserts(diff, doc, true);
    if (!prepared.has_value()) return ve_core::unexpected(prepared.error());
    ListDelta delta;
    apply_prepared(diff, *prepared, &delta);
    return delta;
}

std::vector<ContainerID> ListState::apply_local_op(const RawOpContent& content, IdFull id) {
    if (const auto* ins = std::get_if<RawListInsert>(&content.v)) {
        if (ins->pos > len()) index_out_of_range(ins->pos, len());
        // insert_values moves from its input, and the op is const, so the values are copied first.
        VeskValueList values = ins->values;
        insert_values(ins->pos, values, id);
        return {};
    }
    const auto* stored = std::get_if<OpContent>(&content.v);
    const ListOp* op = stored != nullptr ? stored->as_list() : nullptr;
    const auto* del = op != nullptr ? op->get_if<ListOp::Delete>() : nullptr;
    if (del == nullptr) fatal("internal error: entered unreachable code: a list state takes value inserts and deletes");
    const DeleteSpan& span = del->span.span;
    std::vector<ContainerID> removed;
    if (span.signed_len == 0) return removed;
    const std::int64_t start = span.start();
    const std::int64_t end = span.end();
    // The bounds are tested as signed numbers, because a negative start cast to unsigned would
    // turn into a huge index. The message clamps a negative end to 0 for the same reason.
    if (start < 0 || end < start || static_cast<std::uint64_t>(end) > len()) {
        index_out_of_range(static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0)), len());
    }
    // The ids of the child containers that were deleted are gathered for the caller.
    delete_range(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end), &removed);
    return removed;
}

// Expresses the whole list as inserts into an empty one. All values are converted before the first
// chunk is pushed, and the chunks are cut at the capacity of a delta value as in apply_prepared.
Result<ListDelta> ListState::to_diff(DocAccess& doc) const {
    ChildRefMaker maker(doc);
    ListDelta delta;
    ListDeltaValue chunk;
    auto it = elements_.iter();
    std::vector<ValueOrChild> converted;
    converted.reserve(static_cast<std::size_t>(len()));
    while (const ListRun* r = it.next()) {
        for (const VeskValue& v : r->values()) {
            auto c = maker.to_value_or_child(v);
            if (!c.has_value()) return ve_core::unexpected(c.error());
            converted.push_back(std::move(*c));
        }
    }
    for (ValueOrChild& v : converted) {
        if (chunk.full()) {
            delta.push(ListDeltaItem::make_replace(std::move(chunk), ListDeltaMeta{}, 0));
            chunk = ListDeltaValue{};
        }
        chunk.push_back(std::move(v));
    }
    if (!chunk.empty()) delta.push(ListDeltaItem::make_replace(std::move(chunk), ListDeltaMeta{}, 0));
    return delta;
}

// --- payload ---

void write_list_value(ByteVec& out, std::span<const VeskValue> values) {
    compact::write_u64(out, values.size());
    compact::write_items(out, values);
}

// Reads a counted list and also returns how many bytes it took, so that the caller can find what
// follows the value section.
Result<std::pair<VeskValue, std::size_t>> read_list_value(ByteSpan bytes) {
    compact::Reader r(bytes);
    auto n = r.u64();
    if (!n.has_value()) return ve_core::unexpected(list_value_failed());
    VeskValueList items;
    // The count comes from the payload, so the reservation is made with regard to the bytes that
    // are left.
    items.reserve(compact::reserve_bounded(*n, sizeof(VeskValue), r.remaining()));
    for (std::uint64_t i = 0; i < *n; ++i) {
        if (r.at_end()) return ve_core::unexpected(list_value_failed());
        // Samples and other runs of doubles skip the general walk.
        if (const std::uint64_t run = compact::read_double_run(r, *n - i, items); run != 0) {
            // The loop adds one more step itself: a run of 3 read at i = 4 sets i to 6, and the
            // next item is 7.
            i += run - 1;
            continue;
        }
        auto decimals = compact::read_run_item(r, *n - i, items);
        if (!decimals.has_value()) return ve_core::unexpected(list_value_failed());
        // Zero means that no run started here and the item is read by the general reader below.
        if (*decimals != 0) {
            i += *decimals - 1;
            continue;
        }
        auto v = compact::read_value(r);
        if (!v.has_value()) {
            // A corruption error keeps its kind; other failures become the general list value
            // error.
            if (v.error().kind() == VeskError::Kind::DecodeDataCorruptionError) return ve_core::unexpected(v.error());
            return ve_core::unexpected(list_value_failed());
        }
        items.push_back(std::move(*v));
    }
    return std::pair<VeskValue, std::size_t>(VeskValue::list(std::move(items)), bytes.size() - r.remaining());
}

// Writes the element count and values, then the peer table, then the peer index, counter and
// lamport columns with one row for each element. from_snapshot must read the parts after the
// values in this same order.
void ListState::write_snapshot(ByteVec& out) const {
    const std::size_t n = static_cast<std::size_t>(len());
    // Value section.
    compact::write_u64(out, n);
    {
        // Equal lists write equal bytes however their runs are cut.
        VeskValueList values;
        values.reserve(n);
        auto it = elements_.iter();
        while (const ListRun* r = it.next()) values.insert(values.end(), r->values().begin(), r->values().end());
        compact::write_items(out, values);
    }
    // Peer table in order of first use, and the three id columns in one pass.
    std::vector<PeerID> peers;
    std::unordered_map<PeerID, std::uint64_t> peer_index;
    columnar::DeltaRleEncoder<std::uint64_t> peer_col;
    columnar::DeltaRleEncoder<std::int32_t> counter_col;
    columnar::DeltaRleEncoder<std::int32_t> lamport_col;
    std::uint64_t last_peer_index = 0;
    PeerID last_peer = 0;
    bool have_last = false;
    auto it = elements_.iter();
    while (const ListRun* r = it.next()) {
        const PeerID peer = r->id().peer;
        std::uint64_t pi = 0;
        // Neighbouring runs often share a peer, which skips the hash lookup. have_last is needed
        // because peer 0 would otherwise match the initial last_peer before it had an entry.
        if (have_last && peer == last_peer) {
            pi = last_peer_index;
        } else {
            // A new peer gets the table's current size as its index: the sequence A, B, A writes
            // the table A, B and the indexes 0, 1, 0.
            auto [slot, fresh] = peer_index.try_emplace(peer, peers.size());
            if (fresh) peers.push_back(peer);
            pi = slot->second;
            last_peer = peer;
            last_peer_index = pi;
            have_last = true;
        }
        for (std::uint32_t k = 0; k < r->len(); ++k) {
            const IdFull id = r->id_at(k);
            peer_col.push(pi);
            counter_col.push(id.counter);
            // lamport − counter as a wrapping 32-bit difference: constant along one run.
            lamport_col.push(static_cast<std::int32_t>(id.lamport - static_cast<std::uint32_t>(id.counter)));
        }
    }
    compact::write_u64(out, peers.size());
    for (PeerID p : peers) {
        // Each peer is written as 8 bytes with the lowest byte first, whatever the machine's byte
        // order.
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
    }
    compact::write_u64(out, 1);  // fields
    compact::write_u64(out, 3);  // columns
    compact::write_bytes(out, std::move(peer_col).finish());
    compact::write_bytes(out, std::move(counter_col).finish());
    compact::write_bytes(out, std::move(lamport_col).finish());
}

// Rebuilds the list from a value that is already decoded and the bytes that follow the value
// section. The value decides how many rows are expected; both missing rows and surplus ones are
// decode errors.
Result<ListState> ListState::from_snapshot(ContainerIdx idx, const VeskValue& value, ByteSpan state_bytes) {
    const VeskListValue* list = value.as_list();
    if (list == nullptr) return ve_core::unexpected(list_value_failed());
    const VeskValueList& values = *list->data;
    compact::Reader r(state_bytes);

    auto peer_count = r.u64();
    if (!peer_count.has_value()) return ve_core::unexpected(list_state_failed());
    std::vector<PeerID> peers;
    peers.reserve(compact::reserve_bounded(*peer_count, 8, r.remaining()));
    for (std::uint64_t i = 0; i < *peer_count; ++i) {
        auto b = r.take(8);
        if (!b.has_value()) return ve_core::unexpected(list_state_failed());
        PeerID p = 0;
        for (int k = 0; k < 8; ++k) p |= static_cast<PeerID>((*b)[static_cast<std::size_t>(k)]) << (8 * k);
        peers.push_back(p);
    }

    auto fields = columnar::read_record_fields(r, 1);
    if (!fields.has_value()) return ve_core::unexpected(list_state_failed());
    auto columns = columnar::read_table_columns(r, 3);
    if (!columns.has_value()) return ve_core::unexpected(list_state_failed());
    columnar::DeltaRleDecoder<std::uint64_t> peer_col((*columns)[0]);
    columnar::DeltaRleDecoder<std::int32_t> counter_col((*columns)[1]);
    columnar::DeltaRleDecoder<std::int32_t> lamport_col((*columns)[2]);

    // Consecutive ids of plain values gather into runs, as edits would have left them:
    // the values [pending_start, pending_start + pending_len) with ids from pending_id.
    // Each run goes into its leaf as it is read; a child's leaf is its handle.
    ListState state(idx);
    Tree::BulkBuild build(state.elements_);
    std::size_t pending_start = 0;
    std::uint32_t pending_len = 0;
    IdFull pending_id;
    const auto flush = [&] {
        if (pending_len == 0) return;
        // The span is const, so the values are copied and the caller's list stays intact.
        build.push(ListRun(std::span<const VeskValue>(values).subspan(pending_start, pending_len), pending_id));
        pending_len = 0;
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto pi = peer_col.try_next();
        if (!pi.has_value()) return ve_core::unexpected(column_failed(pi.error()));
        auto counter = counter_col.try_next();
        if (!counter.has_value()) return ve_core::unexpected(column_failed(counter.error()));
        auto diff = lamport_col.try_next();
        if (!diff.has_value()) return ve_core::unexpected(column_failed(diff.error()));
        // Fewer rows than values: the value would not match the state.
        if (!pi->has_value() || !counter->has_value() || !diff->has_value()) {
            return ve_core::unexpected(list_state_failed());
        }
        // The peer column holds indexes into the table, and one beyond it must be refused before
        // the lookup.
        if (**pi >= peers.size()) return ve_core::unexpected(list_state_failed());
        // The writer stores the wrapping 32-bit difference, so the sum is taken modulo 2^32.
        const std::int64_t sum = static_cast<std::int64_t>(**counter) + static_cast<std::int64_t>(**diff);
        // Keeping the low 32 bits undoes the writer's wrap. Lamport 3000000000 with counter 0 is
        // stored as -1294967296, and the cast brings back 3000000000.
        const auto lamport = static_cast<Lamport>(static_cast<std::uint64_t>(sum));
        const IdFull id{peers[static_cast<std::size_t>(**pi)], lamport, **counter};
        if (values[i].is_container()) {
            // Plain values gathered so far come before the child and must reach the tree first, or
            // the order would change. The child then gets a run of its own, whose leaf goes into
            // the table.
            flush();
            state.child_index_.insert_or_assign(*values[i].as_container(), build.push(ListRun(values[i], id)));
            continue;
        }
        // A gap in the ids, another peer or a run already at kMaxLen ends the pending run, and the
        // current value starts the next one.
        if (pending_len != 0 && !ListRun::ids_continue(pending_id, pending_len, id, 1)) flush();
        if (pending_len == 0) {
            pending_start = i;
            pending_id = id;
        }
        ++pending_len;
    }
    // The last run has no following value to push it out.
    flush();
    // More rows than values (in every column): a value section that lost elements.
    {
        auto a = peer_col.try_next();
        auto b = counter_col.try_next();
        auto c = lamport_col.try_next();
        if (a.has_value() && b.has_value() && c.has_value() && a->has_value() && b->has_value() && c->has_value()) {
            return ve_core::unexpected(list_state_failed());
        }
    }

    // The build is completed only after every run has been pushed and the row counts have been
    // checked.
    build.finish();
    return state;
}

}  // namespace vesk
