/*
 * Replays insert, remove and move operations into a rope of spans, while an id map records which
 * leaf holds an inserted atom and which atoms a removal hit. Rope edits and status updates can
 * shift atoms to other leaves, and the relocations they report are written back to the id map so
 * later lookups find the right leaf. Two version vectors steer the replay: one tells how far a
 * peer's operations are placed in the rope, the other how far they count in the current statuses.
 * An operation that is already placed is not placed twice; its statuses are switched on again
 * instead.
 */
#include "vesk/containers/tracker/tracker.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "ve_core/log.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

constexpr std::int64_t kCounterLimit = 2147483647;  // a compact id cannot hold it

ve_core::unexpected<VeskError> corrupt() {
    return ve_core::unexpected<VeskError>(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
}

// Ops the tracker can hold: a real peer (the placeholder's is reserved), counters from
// 0 and every atom's id below the compact limit.
bool storable(PeerID peer, Counter counter, std::uint64_t len) {
    return peer != SequenceTracker::kPlaceholderPeer && counter >= 0 &&
           static_cast<std::uint64_t>(counter) + len < static_cast<std::uint64_t>(kCounterLimit);
}

bool target_storable(ID target, std::uint64_t len) {
    // The clamp keeps the signed cast positive: with counter 10 and len 2^63 the sum is 2147483657
    // and is refused, while an unclamped cast would turn negative and pass.
    return static_cast<std::int64_t>(target.counter) + static_cast<std::int64_t>(std::min<std::uint64_t>(len, kCounterLimit)) <
           kCounterLimit;
}

spdlog::logger& containers_log() {
    static spdlog::logger& log = ve_core::log::logger("vesk::containers");
    return log;
}

// A trace-level span around one tracker operation; nothing is formatted below trace.
class TraceSpan {
public:
    // The name is kept as a bare pointer, so it must outlive the span; a string literal does.
    TraceSpan(const char* name, IdFull op_id, ID deleted_id, std::uint64_t to_pos) : name_(name) {
        spdlog::logger& log = containers_log();
        if (!log.should_log(spdlog::level::trace)) return;
        active_ = true;
        log.trace("enter {} {{ op_id: {}, deleted_id: {}, to_pos: {} }}", name_, debug_string(op_id),
                  debug_string(deleted_id), to_pos);
    }
    ~TraceSpan() {
        // Tests the flag set on entry, not the current level, so an exit line appears just when
        // its enter line was written.
        if (active_) containers_log().trace("exit {}", name_);
    }
    TraceSpan(const TraceSpan&) = delete;
    TraceSpan& operator=(const TraceSpan&) = delete;

private:
    const char* name_;
    bool active_ = false;
};

FugueSpan new_span(IdFull op, RichtextChunk content) {
    FugueSpan x;
    x.id = op;
    if (op.peer != SequenceTracker::kPlaceholderPeer) x.real_id = compact_id(op.id());
    x.content = content;
    return x;
}

}  // namespace

SequenceTracker::SequenceTracker() : SequenceTracker(nullptr) {}

// Starts the rope with one span of unknown content, so positions can refer to elements that no
// replayed operation inserted. Its ids go into the id map too, which lets a removal of such atoms
// be resolved like one of inserted atoms.
SequenceTracker::SequenceTracker(std::shared_ptr<PagePool> pool) : rope_(std::move(pool)) {
    FugueSpan placeholder;
    placeholder.id = IdFull{kPlaceholderPeer, 0, 0};
    placeholder.content = RichtextChunk::unknown(kPlaceholderLen);
    LeafIndex leaf = rope_.push_back(placeholder);
    ids_.push_unchecked(ID{kPlaceholderPeer, 0}, IdCursor::insert(leaf, kPlaceholderLen));
}

// Consumes the updates: the vector comes back empty. The relocation buffer is a shared member, so
// its content does not outlast the next operation that fills it.
void SequenceTracker::apply(std::vector<StatusChange>& updates, StatusTarget where) {
    std::vector<Relocation>& moved = moved_scratch_;
    moved.clear();
    rope_.update_statuses(updates, where, moved);
    updates.clear();
    relocate(moved);
}

void SequenceTracker::relocate(const std::vector<Relocation>& moved) {
    for (const Relocation& r : moved) ids_.update_insert(r.ids, r.leaf);
}

// Reads the id span a leaf holds now, so it has to run after the split is complete.
void SequenceTracker::repoint_split_leaves(const std::vector<LeafIndex>& leaves) {
    for (LeafIndex l : leaves) ids_.update_insert(rope_.span(l).id_span(), l);
}

// Switches on placed operations that the statuses do not count yet: with the status at 3 and end
// 7, counters 3 to 6 are forwarded. The status vector is left as it is, and raising it falls to
// the caller.
void SequenceTracker::forward_replayed(PeerID peer, Counter end) {
    const Counter at = status_vv_.get(peer);
    if (at >= end) return;
    std::vector<StatusChange>& updates = updates_scratch_;
    updates.clear();
    forward_into(IdSpan{peer, CounterRange{at, end}}, StatusSink{&rope_, StatusTarget::Own, &updates});
    apply(updates, StatusTarget::Own);
}

Result<void> SequenceTracker::insert(IdFull op, std::uint64_t pos, RichtextChunk content) {
    std::uint32_t n = content.len();
    if (n == 0 || !storable(op.peer, op.counter, n)) return corrupt();
    const Counter last = static_cast<Counter>(op.counter + static_cast<std::int64_t>(n) - 1);
    const Counter replayed = replayed_vv_.get(op.peer);
    if (replayed > op.counter) {
        forward_replayed(op.peer, static_cast<Counter>(op.counter + static_cast<std::int64_t>(n)));
        if (replayed > last) {
            status_vv_.raise_to(op.peer, last + 1);
            return {};
        }
        // Drops the placed prefix. For counter 10, length 5 and replayed 12, s is 2: the rest
        // starts at counter 12, two positions further on, behind the forwarded atoms. The slice
        // takes the old n as its end, so n shrinks last, to 3.
        const std::uint32_t s = static_cast<std::uint32_t>(replayed - op.counter);
        op = op.inc(static_cast<std::int32_t>(s));
        pos += s;
        content = content.slice(s, n);
        n -= s;
    }
    // Checked after forwarding, because that can change the visible length. A position equal to
    // the length appends.
    if (pos > rope_.len()) return corrupt();

    CrdtRope::InsertResult placed = rope_.insert(pos, new_span(op, content), ids_);
    ids_.push(op.id(), IdCursor::insert(placed.leaf, n));
    relocate(placed.moved);
    const Counter end = static_cast<Counter>(op.counter + static_cast<std::int64_t>(n));
    status_vv_.raise_to(op.peer, end);
    replayed_vv_.raise_to(op.peer, end);
    return {};
}

Result<void> SequenceTracker::remove(ID op_id, ID target_start, std::uint64_t pos, std::uint64_t len, bool reverse) {
    if (!storable(op_id.peer, op_id.counter, len) || !target_storable(target_start, len)) return corrupt();
    if (len == 0) return {};
    const Counter last = static_cast<Counter>(op_id.counter + static_cast<std::int64_t>(len) - 1);
    const Counter replayed = replayed_vv_.get(op_id.peer);
    if (replayed > op_id.counter) {
        forward_replayed(op_id.peer, static_cast<Counter>(op_id.counter + static_cast<std::int64_t>(len)));
        if (replayed > last) {
            status_vv_.raise_to(op_id.peer, last + 1);
            return {};
        }
        // The replayed part removed atoms at or after the remaining ones: pos stays.
        const std::uint64_t s = static_cast<std::uint64_t>(replayed - op_id.counter);
        op_id.counter = replayed;
        len -= s;
        // A forward removal takes its targets in ascending order, a reverse one from the top down.
        // With targets 20 to 24 and s = 2, forward leaves 22 to 24, so the start advances; reverse
        // leaves 20 to 22 and keeps its start.
        if (!reverse) target_start.counter = static_cast<Counter>(target_start.counter + static_cast<std::int64_t>(s));
    }
    // Subtracting after the first test cannot wrap, whereas pos + len could overflow.
    if (pos > rope_.len() || len > rope_.len() - pos) return corrupt();

    std::vector<FugueSpan>& deleted = deleted_scratch_;
    std::vector<Relocation>& moved = moved_scratch_;
    deleted.clear();
    moved.clear();
    rope_.remove(target_start, pos, len, reverse, deleted, moved);
    Counter c = op_id.counter;
    // Pairs removed spans with operation counters in list order, so the list must follow the order
    // in which the operation deleted.
    for (const FugueSpan& d : deleted) {
        IdSpan targets = d.id_span();
        if (reverse) {
            // Turns the half-open range round: 5 to 8 becomes start 7, end 4, which walks 7, 6, 5
            // and still excludes its end.
            targets.counter = CounterRange{static_cast<Counter>(targets.counter.end - 1),
                                           static_cast<Counter>(targets.counter.start - 1)};
        }
        ids_.push(ID{op_id.peer, c}, IdCursor::remove(targets));
        c = static_cast<Counter>(c + static_cast<std::int64_t>(d.len()));
    }
    relocate(moved);
    const Counter end = static_cast<Counter>(op_id.counter + static_cast<std::int64_t>(len));
    status_vv_.raise_to(op_id.peer, end);
    replayed_vv_.raise_to(op_id.peer, end);
    return {};
}

// Removes one element and inserts a move anchor under the same operation id. The target position
// counts the sequence after the removal.
Result<void> SequenceTracker::move_item(IdFull op_id, ID deleted_id, std::uint64_t from_pos, std::uint64_t to_pos) {
    TraceSpan span("move_item", op_id, deleted_id, to_pos);
    if (!storable(op_id.peer, op_id.counter, 1) || !target_storable(deleted_id, 1)) return corrupt();
    if (is_replayed(op_id.id())) return {};
    const std::uint64_t visible = rope_.len();
    // The first test also covers an empty rope, where visible - 1 would wrap. With 5 visible
    // elements both positions run from 0 to 4, and a target of 4 lands behind the remaining four.
    if (from_pos >= visible || to_pos > visible - 1) return corrupt();

    std::vector<FugueSpan>& deleted = deleted_scratch_;
    std::vector<Relocation>& moved = moved_scratch_;
    deleted.clear();
    moved.clear();
    rope_.remove(deleted_id, from_pos, 1, false, deleted, moved);
    VESK_CHECK(deleted.size() == 1, "assertion failed: a move deletes exactly one span");
    const ID removed = deleted[0].id.id();
    // Must come before the insertion, which is handed the id map and would otherwise look up
    // outdated leaves.
    relocate(moved);
    CrdtRope::InsertResult placed = rope_.insert(to_pos, new_span(op_id, RichtextChunk::move_anchor()), ids_);
    relocate(placed.moved);
    ids_.push(op_id.id(), IdCursor::move(placed.leaf, removed));
    const Counter end = static_cast<Counter>(op_id.counter + 1);
    status_vv_.raise_to(op_id.peer, end);
    replayed_vv_.raise_to(op_id.peer, end);
    return {};
}

// Not a pure query: if the operation is placed but its status lags, this forwards the peer's
// operations up to and including it. On true the caller has nothing left to apply.
bool SequenceTracker::is_replayed(ID id) {
    if (id.counter >= replayed_vv_.get(id.peer)) return false;
    if (status_vv_.get(id.peer) > id.counter) return true;
    forward_replayed(id.peer, static_cast<Counter>(id.counter + 1));
    status_vv_.raise_to(id.peer, static_cast<Counter>(id.counter + 1));
    return true;
}

// Adjusts the removal count of an atom and leaves its flag alone through the nullopt. A target is
// an inserted atom or a move anchor; meeting a deletion means the id map is broken, so it is
// fatal.
void SequenceTracker::push_removal_update(const IterCursor& c, std::int32_t change, const StatusSink& sink) const {
    if (const auto* ins = std::get_if<IterInsert>(&c)) {
        sink.push(StatusChange{ins->leaf, ins->id_span, std::nullopt, change});
    } else if (const auto* mv = std::get_if<IterMove>(&c)) {
        sink.push(StatusChange{mv->leaf, IdSpan{mv->op.peer, CounterRange{mv->op.counter, mv->op.counter + 1}},
                               std::nullopt, change});
    } else {
        fatal("assertion failed: a deletion's targets hold no deletion");
    }
}

void SequenceTracker::forward(const IdSpan& span, std::vector<StatusChange>& updates) const {
    forward_into(span, StatusSink{nullptr, StatusTarget::Own, &updates});
}

void SequenceTracker::forward_into(const IdSpan& span, const StatusSink& sink) const {
    ids_.for_each(span, [&](const IterCursor& c) {
        if (const auto* ins = std::get_if<IterInsert>(&c)) {
            sink.push(StatusChange{ins->leaf, ins->id_span, false, 0});
        } else if (const auto* del = std::get_if<IterDelete>(&c)) {
            // A deletion stores target ids, not leaves, so this second lookup finds where the
            // atoms are now, even after later splits.
            ids_.for_each(del->targets, [&](const IterCursor& t) { push_removal_update(t, +1, sink); });
        } else {
            const auto& mv = std::get<IterMove>(c);
            // A move has two effects: its source gains one removal, and its own anchor has the
            // flag cleared as an insertion does.
            ids_.for_each(IdSpan{mv.from.peer, CounterRange{mv.from.counter, mv.from.counter + 1}},
                          [&](const IterCursor& t) { push_removal_update(t, +1, sink); });
            sink.push(StatusChange{mv.leaf, IdSpan{mv.op.peer, CounterRange{mv.op.counter, mv.op.counter + 1}}, false, 0});
        }
    });
}

void SequenceTracker::check_invariants() const {
    rope_.check_invariants();
    for (LeafIndex l : rope_.leaves()) {
        const FugueSpan& s = rope_.span(l);
        // Anchors are recorded as moves, which the insertion check below would reject, so their
        // leaf is compared directly.
        if (s.content.kind() == RichtextChunk::Kind::MoveAnchor) {
            VESK_CHECK(ids_.leaf_of_insert(s.id.id()) == l, "tracker check: a move anchor's leaf is not recorded");
            continue;
        }
        // Summing the lengths exposes ids absent from the map, which the per-entry checks alone
        // would not notice.
        std::uint64_t covered = 0;
        ids_.for_each(s.id_span(), [&](const IterCursor& c) {
            const auto* ins = std::get_if<IterInsert>(&c);
            VESK_CHECK(ins != nullptr, "tracker check: a span's ids are not an insertion");
            VESK_CHECK(ins->leaf == l, fmt::format("tracker check: atoms {} recorded in {} but held by {}",
                                                   debug_string(ins->id_span), debug_string(ins->leaf),
                                                   debug_string(l)));
            covered += ins->id_span.atom_len();
        });
        VESK_CHECK(covered == s.len(), "tracker check: a span's atoms are not all in the id map");
    }
}

}  // namespace vesk
