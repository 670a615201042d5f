/*
 * Computes text and style diffs in one of two ways, chosen by begin_pass and held as a variant in
 * record_. A Linear pass composes each op straight onto a delta, which compute_diff hands over.
 * Other modes replay the ops into a sequence tracker, and compute_diff asks it what changed
 * between two versions, then resolves each inserted chunk to text or a style anchor. Tracker
 * chunks name styles by index into the styles list, so tracker and list must live and be cleared
 * together. The tracker can outlast a pass, while linear data cannot.
 */
#include "vesk/history/diff_calc/calc_richtext.hpp"

#include <algorithm>

#include "vesk/history/oplog/oplog.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

struct Slice {
    const CrdtOp& op;
    IdFull first;
};

StyleOpRef style_of(const ListOp::StyleStart& s, Lamport lamport, PeerID peer, Counter cnt) {
    return make_style_op(lamport, peer, cnt, s.key, s.value, s.info);
}

// The style start op right before a style end, read from the store.
Result<RichtextCalc::StyleEntry> stored_style_start(OpLog& oplog, PeerID peer, Counter end_counter,
                                                    Lamport end_lamport) {
    // A style end directly follows its start in the same peer's ops, so an end at counter 12 and
    // lamport 40 has its start at counter 11 and lamport 39. An end at counter 0 has no room for
    // one.
    if (end_counter <= 0) return ve_core::unexpected(diff_corruption());
    auto got = oplog.change_store_get_change(ID{peer, end_counter - 1});
    if (!got.has_value()) return ve_core::unexpected(got.error());
    const std::optional<ChangeAt>& at = *got;
    if (!at.has_value()) return ve_core::unexpected(diff_corruption());
    const CrdtOp& op = at->change->ops[at->op_index];
    const ListOp* l = op.content.as_list();
    const auto* s = l != nullptr ? l->get_if<ListOp::StyleStart>() : nullptr;
    // The counter is compared too, since the lookup returns the op that covers the counter, which
    // may begin earlier.
    if (s == nullptr || op.counter != end_counter - 1) return ve_core::unexpected(diff_corruption());
    return RichtextCalc::StyleEntry{style_of(*s, end_lamport - 1, peer, end_counter - 1), s->end};
}

// Gives the first position and the length of a delete. A negative length runs backwards from pos:
// pos 5 with length -3 covers 3 to 5, so the result is 3 and 3. A start below zero is clamped to
// -1, which becomes the largest unsigned value; callers must test for that and for a length of 0.
std::pair<std::uint64_t, std::uint64_t> delete_place(const DeleteSpan& s) {
    const std::int64_t len = s.signed_len < 0 ? -s.signed_len : s.signed_len;
    const std::int64_t pos = s.signed_len < 0 ? s.pos + s.signed_len + 1 : s.pos;
    return {static_cast<std::uint64_t>(std::max<std::int64_t>(pos, -1)), static_cast<std::uint64_t>(len)};
}

}  // namespace

// Null during linear work, and also before the first tracker has been made.
const SequenceTracker* RichtextCalc::tracker() const noexcept {
    const auto* c = std::get_if<CrdtRecord>(&record_);
    return c != nullptr ? c->tracker.get() : nullptr;
}

// Entering Linear discards a tracker and its styles. There is no way back: once the record is
// linear, end_pass keeps it linear, and starting a pass in another mode is fatal. Such a pass
// needs another calculator.
Result<void> RichtextCalc::begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode) {
    if (mode == DiffMode::Linear) {
        record_ = LinearRecord{};
        return {};
    }
    auto* rec = std::get_if<CrdtRecord>(&record_);
    if (rec == nullptr) fatal("internal error: entered unreachable code");
    // Styles are cleared only when restart_tracker returns true. Otherwise anchors already in the
    // tracker still point into the list by index, and clearing it would leave them pointing at
    // nothing.
    if (restart_tracker(rec->tracker, rec->start_vv, ancestor, oplog.diff_pages(), &rec->walked)) rec->styles.clear();
    return {};
}

// True when the tracker has replayed this peer's ops up to end, which is exclusive: end 5 asks for
// counters 0 to 4.
bool RichtextCalc::holds(PeerID peer, Counter end) const {
    const auto* rec = std::get_if<CrdtRecord>(&record_);
    return rec != nullptr && rec->tracker && rec->tracker->replayed_vv().get(peer) >= end;
}

// Marks the tracker for reuse by storing the version it has walked, which the next begin_pass
// hands to restart_tracker. A tracker with more than max_spans leaves is turned down; false
// changes nothing here, so the caller decides what happens to it.
bool RichtextCalc::keep_tracker(const VersionVector& walked, std::size_t max_spans) {
    auto* rec = std::get_if<CrdtRecord>(&record_);
    if (rec == nullptr || !rec->tracker || rec->tracker->rope().tree().leaf_count() > max_spans) return false;
    rec->walked = walked;
    return true;
}

Result<void> RichtextCalc::record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to) {
    if (auto* rec = std::get_if<CrdtRecord>(&record_)) return record_crdt(*rec, oplog, op, checkout_to);
    return record_linear(std::get<LinearRecord>(record_), oplog, op);
}

Result<void> RichtextCalc::record_crdt(CrdtRecord& rec, OpLog& oplog, const ContextOp& ctx,
                                       const VersionVector* checkout_to) {
    if (!rec.tracker) return ve_core::unexpected(diff_corruption());
    SequenceTracker& tracker = *rec.tracker;
    // The op's positions refer to the text as it stood at this version, so the tracker must be
    // there before anything is inserted or removed.
    if (checkout_to != nullptr) tracker.checkout(*checkout_to, false);
    const auto ref = ctx.op();
    const CrdtOp& op = *ref;
    const IdFull first{ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start), op.counter};
    const ListOp* l = op.content.as_list();
    if (l == nullptr) return ve_core::unexpected(diff_corruption());
    if (const auto* t = l->get_if<ListOp::InsertText>()) {
        if (t->unicode_len == 0) return ve_core::unexpected(diff_corruption());
        // The chunk stores only a range of unicode positions in the arena; compute_diff reads the
        // bytes when the text turns out to be part of the diff.
        return tracker.insert(first, t->pos, RichtextChunk::text(t->unicode_start, t->unicode_start + t->unicode_len));
    }
    if (const auto* d = l->get_if<ListOp::Delete>()) {
        auto [pos, len] = delete_place(d->span.span);
        if (len == 0 || pos == static_cast<std::uint64_t>(-1)) return ve_core::unexpected(diff_corruption());
        return tracker.remove(ID{ctx.peer, op.counter}, d->span.id_start, pos, len, d->span.span.signed_len < 0);
    }
    if (const auto* s = l->get_if<ListOp::StyleStart>()) {
        // The index is taken before the push, so it is the slot the new entry lands in. If the
        // tracker refuses the anchor, the entry is taken off again and no unused slot remains.
        const auto index = static_cast<std::uint32_t>(rec.styles.size());
        rec.styles.push_back(StyleEntry{style_of(*s, first.lamport, first.peer, first.counter), s->end});
        auto r = tracker.insert(first, s->start, RichtextChunk::style_anchor(index, AnchorType::Start));
        if (!r.has_value()) rec.styles.pop_back();
        return r;
    }
    if (l->get_if<ListOp::StyleEnd>() != nullptr) {
        std::optional<std::uint32_t> index;
        // Searched from the back because the matching start is usually the latest one added. It
        // must come from the same peer with the counter just before this one; the sum is done in
        // 64 bits so it cannot overflow.
        for (std::size_t i = rec.styles.size(); i-- > 0;) {
            const StyleOp& so = *rec.styles[i].op;
            if (so.peer == first.peer && std::int64_t{so.cnt} + 1 == first.counter) {
                index = static_cast<std::uint32_t>(i);
                break;
            }
        }
        // The start was not recorded with this tracker, so it is rebuilt from the store and given
        // its own slot for the end anchor to refer to.
        if (!index.has_value()) {
            auto start = stored_style_start(oplog, first.peer, first.counter, first.lamport);
            if (!start.has_value()) return ve_core::unexpected(start.error());
            index = static_cast<std::uint32_t>(rec.styles.size());
            rec.styles.push_back(std::move(*start));
        }
        // The start anchor already takes up one place ahead of the end, which shifts it by one:
        // for a style from 2 to 5 the end anchor goes in at 6. Widening first keeps the sum from
        // wrapping.
        const std::uint64_t at = std::uint64_t{rec.styles[*index].end} + 1;
        return tracker.insert(first, at, RichtextChunk::style_anchor(*index, AnchorType::End));
    }
    return ve_core::unexpected(diff_corruption());
}

// Composes the op onto the delta built so far, so ops have to arrive in order, each with positions
// that count the earlier ones as applied. There is no version to switch to, hence no checkout
// argument.
Result<void> RichtextCalc::record_linear(LinearRecord& rec, OpLog& oplog, const ContextOp& ctx) {
    const auto ref = ctx.op();
    const CrdtOp& op = *ref;
    const IdFull first{ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start), op.counter};
    const ListOp* l = op.content.as_list();
    if (l == nullptr) return ve_core::unexpected(diff_corruption());
    if (const auto* t = l->get_if<ListOp::InsertText>()) {
        auto chunk = TextChunk::try_from_bytes(t->slice, first);
        if (!chunk.has_value() || chunk->is_empty()) return ve_core::unexpected(diff_corruption());
        rec.delta.insert_at(t->pos, RichtextRawDeltaItem::make_replace(RichtextElement(std::move(*chunk)), {}, 0));
        return {};
    }
    if (const auto* d = l->get_if<ListOp::Delete>()) {
        auto [pos, len] = delete_place(d->span.span);
        if (len == 0 || pos == static_cast<std::uint64_t>(-1)) return ve_core::unexpected(diff_corruption());
        std::uint64_t index = pos;
        rec.delta.compose_replace(index, RichtextElementOps::empty(), len);
        return {};
    }
    if (const auto* s = l->get_if<ListOp::StyleStart>()) {
        StyleEntry e{style_of(*s, first.lamport, first.peer, first.counter), s->end};
        rec.delta.insert_at(s->start, RichtextRawDeltaItem::make_replace(
                                          RichtextElement(StyleAnchor{e.op, AnchorType::Start}), {}, 0));
        // Kept for the style end that should come next, which saves it a store read and lets both
        // anchors share one style op.
        rec.pending_style = std::move(e);
        return {};
    }
    if (l->get_if<ListOp::StyleEnd>() != nullptr) {
        std::optional<StyleEntry> e = std::move(rec.pending_style);
        // Moving out of an optional leaves it engaged, so it is reset by hand; otherwise a later
        // end would pick up an emptied entry.
        rec.pending_style.reset();
        if (!e.has_value()) {
            auto start = stored_style_start(oplog, first.peer, first.counter, first.lamport);
            if (!start.has_value()) return ve_core::unexpected(start.error());
            e = std::move(*start);
        }
        // A pending start from another peer, or one not directly before this end, does not belong
        // to it. Pairing them would close the wrong style.
        if (e->op->peer != first.peer || std::int64_t{e->op->cnt} + 1 != first.counter) {
            return ve_core::unexpected(diff_corruption());
        }
        rec.delta.insert_at(std::uint64_t{e->end} + 1, RichtextRawDeltaItem::make_replace(
                                                          RichtextElement(StyleAnchor{e->op, AnchorType::End}), {}, 0));
        return {};
    }
    return ve_core::unexpected(diff_corruption());
}

namespace {

// Text of `peer` [first, first + len) that the tracker holds as unknown: the shallow
// root's pieces before the history's start, the stored ops after it.
Result<void> push_unknown_text(RichtextRawDelta& delta, OpLog& oplog, ContainerIdx idx, PeerID peer, Counter first,
                               std::uint32_t len) {
    if (peer == kPeerIdMax) return ve_core::unexpected(diff_corruption());
    const std::int64_t c0 = first;
    const std::int64_t c1 = c0 + len;
    // Splits the range at the shallow start. With first 3, length 6 and a start at 5, counters 3
    // and 4 come from the root's pieces and 5 to 8 from stored ops. Either part may be empty.
    const std::int64_t s = oplog.dag().shallow_root_vv().get(peer);
    std::uint64_t got = 0;
    if (c0 < std::min(c1, s)) {
        const IdSpan span{peer, CounterRange{first, static_cast<Counter>(std::min(c1, s))}};
        auto cache = oplog.history_cache().lock();
        auto pieces = cache->text_chunks_in(idx, span);
        if (!pieces.has_value()) return ve_core::unexpected(pieces.error());
        for (RichtextElement& e : *pieces) {
            got += e.entity_len();
            delta.push_insert(std::move(e), {});
        }
        // The pieces must fill their part exactly, 2 in the example above; a gap or surplus would
        // shift everything after it in the delta.
        if (got != static_cast<std::uint64_t>(std::min(c1, s) - c0)) return ve_core::unexpected(diff_corruption());
    }
    const std::int64_t lo = std::max(c0, s);
    if (lo < c1) {
        const IdSpan span{peer, CounterRange{static_cast<Counter>(lo), static_cast<Counter>(c1)}};
        auto read = oplog.change_store().ops_in_span(span);
        if (!read.has_value()) return ve_core::unexpected(read.error());
        OpsInSpan& ops = *read;
        std::int64_t next = lo;
        for (const ContextOp& ctx : ops.ops) {
            const auto ref = ctx.op();
            const CrdtOp& op = *ref;
            // Each op must begin where the last one stopped and belong to this container. In the
            // example, next starts at 5 and a text of 4 takes it to 9, which the check after the
            // loop requires.
            if (op.counter != next || op.container != idx) return ve_core::unexpected(diff_corruption());
            const ListOp* l = op.content.as_list();
            const auto* t = l != nullptr ? l->get_if<ListOp::InsertText>() : nullptr;
            if (t == nullptr) return ve_core::unexpected(diff_corruption());
            const IdFull id{ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start), op.counter};
            auto chunk = TextChunk::try_from_bytes(t->slice, id);
            if (!chunk.has_value() || chunk->is_empty()) return ve_core::unexpected(diff_corruption());
            next += chunk->unicode_len;
            delta.push_insert(RichtextElement(std::move(*chunk)), {});
        }
        if (next != c1) return ve_core::unexpected(diff_corruption());
    }
    return {};
}

}  // namespace

Result<std::pair<ContainerDiff, DiffMode>> RichtextCalc::compute_diff(ContainerIdx idx, OpLog& oplog,
                                                                      const DiffCalcVersionInfo& info,
                                                                      const NoteNewContainer&) {
    if (auto* lin = std::get_if<LinearRecord>(&record_)) {
        RichtextRawDelta delta = std::move(lin->delta);
        // A fresh record replaces the one just emptied, so a second call returns an empty delta.
        // The requested versions are not consulted, as the delta covers exactly the ops recorded.
        record_ = LinearRecord{};
        return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(delta)), DiffMode::Linear);
    }
    auto& rec = std::get<CrdtRecord>(record_);
    RichtextRawDelta delta(oplog.diff_pages());
    // No pass has set up a tracker, so there is nothing to compare and the result is an empty
    // delta.
    if (!rec.tracker) return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(delta)), DiffMode::Checkout);
    const DocArena& arena = *oplog.arena();
    // The record stays in place after this, which lets keep_tracker hold on to the tracker for
    // another pass. Whatever mode the pass began in, the diff is returned as Checkout.
    CrdtRopeDiffIter it = rec.tracker->diff(info.from_vv, info.to_vv);
    while (auto d = it.next()) {
        switch (d->kind) {
            case CrdtRopeDelta::Kind::Retain: delta.push_retain(d->len, {}); break;
            case CrdtRopeDelta::Kind::Delete: delta.push_delete(d->len); break;
            case CrdtRopeDelta::Kind::Insert: {
                switch (d->chunk.kind()) {
                    case RichtextChunk::Kind::Unknown: {
                        auto r = push_unknown_text(delta, oplog, idx, d->id.peer, d->id.counter, d->chunk.len());
                        if (!r.has_value()) return ve_core::unexpected(r.error());
                        break;
                    }
                    case RichtextChunk::Kind::Text: {
                        // Text needs a full id, lamport included, to build its chunk.
                        if (!d->lamport.has_value()) return ve_core::unexpected(diff_corruption());
                        auto bytes = arena.slice_by_unicode(d->chunk.start, d->chunk.end);
                        if (!bytes.has_value()) return ve_core::unexpected(diff_corruption());
                        auto chunk = TextChunk::try_from_bytes(std::move(*bytes),
                                                               IdFull{d->id.peer, *d->lamport, d->id.counter});
                        if (!chunk.has_value()) return ve_core::unexpected(diff_corruption());
                        delta.push_insert(RichtextElement(std::move(*chunk)), {});
                        break;
                    }
                    case RichtextChunk::Kind::StyleAnchor: {
                        // An anchor chunk uses its range fields differently from text: end holds
                        // the style's index and start tells a start anchor from an end anchor. The
                        // bound check guards against an index the list does not have.
                        const std::uint32_t index = d->chunk.end;
                        if (index >= rec.styles.size()) return ve_core::unexpected(diff_corruption());
                        const AnchorType type =
                            d->chunk.start == RichtextChunk::kStyleStart ? AnchorType::Start : AnchorType::End;
                        delta.push_insert(RichtextElement(StyleAnchor{rec.styles[index].op, type}), {});
                        break;
                    }
                    // Move anchors belong to movable lists, so one in rich text means corrupt
                    // data.
                    case RichtextChunk::Kind::MoveAnchor: return ve_core::unexpected(diff_corruption());
                }
                break;
            }
        }
    }
    return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(delta)), DiffMode::Checkout);
}

// Drops an unfinished linear delta and its pending style so the next pass cannot inherit them. A
// tracker record is left alone; the next begin_pass settles whether it is reused.
void RichtextCalc::end_pass() {
    if (std::holds_alternative<LinearRecord>(record_)) record_ = LinearRecord{};
}

}  // namespace vesk
