/*
 * Turns recorded list ops into a raw delta between two versions. begin_pass must come first,
 * because it sets up the tracker that record_op feeds and compute_diff then reads as a stream of
 * retains, deletes and inserts. Inserted text chunks are ranges in the arena's value table, while
 * unknown chunks give only a length, so their items are looked up by ID in the shallow root or the
 * change store. Containers found among inserted values are passed to the note callback, and
 * inconsistent data ends in a corruption error.
 */
#include "vesk/history/diff_calc/calc_list.hpp"

#include <algorithm>

#include "vesk/history/oplog/oplog.hpp"

namespace vesk {

// The outer optional tells whether the op was of a kind handled here: nullopt means neither insert
// nor delete and leaves the choice to the caller, while a filled one carries success or the error.
std::optional<Result<void>> feed_sequence_op(SequenceTracker& tracker, const ListOp& l, IdFull first, ID op_id) {
    if (const auto* ins = l.get_if<ListOp::Insert>()) {
        if (ins->slice.atom_len() == 0) return ve_core::unexpected(diff_corruption());
        const RichtextChunk chunk = ins->slice.is_unknown() ? RichtextChunk::unknown(ins->slice.atom_len())
                                                            : RichtextChunk::text(ins->slice.start, ins->slice.end);
        return tracker.insert(first, ins->pos, chunk);
    }
    if (const auto* del = l.get_if<ListOp::Delete>()) {
        const DeleteSpan& s = del->span.span;
        const std::int64_t pos = s.start();
        const std::int64_t len = s.end() - pos;
        // pos must be checked before the unsigned cast below, where -1 would turn into a huge
        // position.
        if (len == 0 || pos < 0) return ve_core::unexpected(diff_corruption());
        return tracker.remove(op_id, del->span.id_start, static_cast<std::uint64_t>(pos),
                              static_cast<std::uint64_t>(len), s.signed_len < 0);
    }
    return std::nullopt;
}


Result<void> ListCalc::begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode) {
    restart_tracker(tracker_, start_vv_, ancestor, oplog.diff_pages());
    return {};
}

Result<void> ListCalc::record_op(OpLog&, const ContextOp& ctx, const VersionVector* checkout_to) {
    if (!tracker_) return ve_core::unexpected(diff_corruption());
    // Moving the tracker comes before feeding the op, since the op's position is read against the
    // tracker's current state; null leaves that state as it is.
    if (checkout_to != nullptr) tracker_->checkout(*checkout_to, false);
    const auto ref = ctx.op();
    const CrdtOp& op = *ref;
    const ListOp* l = op.content.as_list();
    if (l == nullptr) return ve_core::unexpected(diff_corruption());
    // The counter from op() is used as it stands, but the lamport needs ctx.start added: lamport
    // 10 and start 2 give 12.
    const IdFull first{ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start), op.counter};
    if (auto fed = feed_sequence_op(*tracker_, *l, first, ID{ctx.peer, op.counter})) return *fed;
    return ve_core::unexpected(diff_corruption());
}

Result<std::pair<ContainerDiff, DiffMode>> ListCalc::compute_diff(ContainerIdx idx, OpLog& oplog,
                                                                  const DiffCalcVersionInfo& info,
                                                                  const NoteNewContainer& note) {
    ListRawDelta delta;
    // With no pass begun there is nothing to compare, so the answer is an empty delta, whereas
    // record_op treats the same state as an error.
    if (!tracker_) return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(delta)), DiffMode::Checkout);
    const DocArena& arena = *oplog.arena();
    CrdtRopeDiffIter it = tracker_->diff(info.from_vv, info.to_vv);
    // Each span the diff touches gives at most a retain and one item.
    delta.reserve(2 * std::size_t{tracker_->rope().tree().tree_cache().changed_num} + 1);
    while (auto d = it.next()) {
        switch (d->kind) {
            case CrdtRopeDelta::Kind::Retain: delta.push_retain(d->len); break;
            case CrdtRopeDelta::Kind::Delete: delta.push_delete(d->len); break;
            case CrdtRopeDelta::Kind::Insert: {
                const RichtextChunk::Kind kind = d->chunk.kind();
                if (kind == RichtextChunk::Kind::Unknown) {
                    // An unknown chunk has no arena range, so its values are fetched by peer,
                    // counter and length and appended to delta directly.
                    auto r = shallow_list_values(delta, oplog, idx, d->id.peer, d->id.counter, d->chunk.len(), note);
                    if (!r.has_value()) return ve_core::unexpected(r.error());
                    break;
                }
                if (kind != RichtextChunk::Kind::Text || !d->lamport.has_value()) {
                    return ve_core::unexpected(diff_corruption());
                }
                const std::uint32_t start = d->chunk.start;
                const std::uint32_t end = d->chunk.end;
                if (end <= start || end > arena.value_count()) return ve_core::unexpected(diff_corruption());
                for (std::uint32_t i = start; i < end; ++i) {
                    auto v = arena.get_value(i);
                    if (!v.has_value()) return ve_core::unexpected(diff_corruption());
                    auto r = note_if_container(*v, note);
                    if (!r.has_value()) return ve_core::unexpected(r.error());
                }
                delta.push_insert(SliceRange{start, end}, IdFull{d->id.peer, *d->lamport, d->id.counter});
                break;
            }
        }
    }
    return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(delta)), DiffMode::Checkout);
}

namespace {

// Counters of `peer` below this were made before the history's start.
Counter shallow_start(OpLog& oplog, PeerID peer) { return oplog.dag().shallow_root_vv().get(peer); }

// One list item with its ID. At most one of value and arena_at is set, and neither is for a moved
// item or an unknown slice.
struct Atom {
    IdFull id;
    std::optional<VeskValue> value;         // before the start: the value the root holds
    std::optional<std::uint32_t> arena_at;  // after it: the value's place in the table
};

// Returns one atom per counter in [first, first + len), joining two sources at the shallow start,
// root part first. With first 3, len 5 and a start of 6, counters 3 to 5 come from the root source
// and 6 and 7 from stored ops. A missing piece in either is an error, so a caller never gets a
// short list.
Result<std::vector<Atom>> atoms_of(OpLog& oplog, ContainerIdx container, PeerID peer, Counter first,
                                   std::uint32_t len) {
    std::vector<Atom> out;
    const std::int64_t c0 = first;
    const std::int64_t c1 = c0 + len;
    const std::int64_t s = shallow_start(oplog, peer);
    if (c0 < std::min(c1, s)) {
        auto cache = oplog.history_cache().lock();
        const auto& source = cache->shallow_root_source();
        if (!source) return ve_core::unexpected(diff_corruption());
        const auto hi = static_cast<Counter>(std::min(c1, s));
        auto atoms = source->list_atoms(container, peer, first, hi);
        if (!atoms.has_value()) return ve_core::unexpected(atoms.error());
        if (atoms->size() != static_cast<std::size_t>(hi - c0)) return ve_core::unexpected(diff_corruption());
        for (auto& a : *atoms) out.push_back(Atom{a.id, std::move(a.value), std::nullopt});
    }
    const std::int64_t lo = std::max(c0, s);
    if (lo < c1) {
        const IdSpan span{peer, CounterRange{static_cast<Counter>(lo), static_cast<Counter>(c1)}};
        auto read = oplog.change_store().ops_in_span(span);
        if (!read.has_value()) return ve_core::unexpected(read.error());
        OpsInSpan& ops = *read;
        std::int64_t next = lo;
        for (const ContextOp& ctx : ops.ops) {
            const CrdtOp& op = ctx.raw_op();
            if (op.container != container) return ve_core::unexpected(diff_corruption());
            const ListOp* l = op.content.as_list();
            if (l == nullptr) return ve_core::unexpected(diff_corruption());
            const auto* ins = l->get_if<ListOp::Insert>();
            const auto* mv = l->get_if<ListOp::Move>();
            if (ins == nullptr && mv == nullptr) return ve_core::unexpected(diff_corruption());
            for (std::uint64_t k = ctx.start; k < ctx.end; ++k) {
                const std::int64_t counter = std::int64_t{op.counter} + static_cast<std::int64_t>(k);
                // Each counter must follow the last with no gap or overlap; the check after the
                // loop catches a span that stops early.
                if (counter != next) return ve_core::unexpected(diff_corruption());
                ++next;
                const IdFull id{ctx.peer, static_cast<Lamport>(ctx.lamport + k), static_cast<Counter>(counter)};
                std::optional<std::uint32_t> at;
                // k counts from the start of the whole raw op, so a partly covered op still maps
                // correctly: slice start 40 and k 2 give entry 42.
                if (ins != nullptr && !ins->slice.is_unknown()) at = ins->slice.start + static_cast<std::uint32_t>(k);
                out.push_back(Atom{id, std::nullopt, at});
            }
        }
        if (next != c1) return ve_core::unexpected(diff_corruption());
    }
    return out;
}

}  // namespace

// Appends the items to delta one by one. On an error, items already pushed stay in it, so the
// caller must drop the delta, as compute_diff does by returning the error.
Result<void> shallow_list_values(ListRawDelta& delta, OpLog& oplog, ContainerIdx container, PeerID peer,
                                 Counter first, std::uint32_t len, const NoteNewContainer& note) {
    if (peer == kPeerIdMax) return ve_core::unexpected(diff_corruption());
    auto atoms = atoms_of(oplog, container, peer, first, len);
    if (!atoms.has_value()) return ve_core::unexpected(atoms.error());
    const DocArena& arena = *oplog.arena();
    for (Atom& a : *atoms) {
        if (a.arena_at.has_value()) {
            auto v = arena.get_value(*a.arena_at);
            if (!v.has_value()) return ve_core::unexpected(diff_corruption());
            auto r = note_if_container(*v, note);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            delta.push_insert(SliceRange{*a.arena_at, *a.arena_at + 1}, a.id);
        } else {
            if (!a.value.has_value()) return ve_core::unexpected(diff_corruption());
            auto r = note_if_container(*a.value, note);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            delta.push(ListRawInsert{SliceWithId{std::move(*a.value), a.id, std::nullopt}});
        }
    }
    return {};
}

// Same lookup as shallow_list_values, but only the IDs are kept, so atoms without a value, such as
// moved items, are accepted here.
Result<std::vector<IdFull>> shallow_item_ids(OpLog& oplog, ContainerIdx container, PeerID peer, Counter first,
                                             std::uint32_t len) {
    if (peer == kPeerIdMax) return ve_core::unexpected(diff_corruption());
    auto atoms = atoms_of(oplog, container, peer, first, len);
    if (!atoms.has_value()) return ve_core::unexpected(atoms.error());
    std::vector<IdFull> out;
    out.reserve(atoms->size());
    for (const Atom& a : *atoms) out.push_back(a.id);
    return out;
}

}  // namespace vesk
