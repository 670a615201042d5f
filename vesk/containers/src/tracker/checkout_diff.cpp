#include "vesk/containers/tracker/checkout_diff.hpp"

#include <fmt/format.h>

#include "vesk/containers/tracker/tracker.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

std::string debug_string(const CrdtRopeDelta& d) {
    switch (d.kind) {
        case CrdtRopeDelta::Kind::Retain: return fmt::format("Retain({})", d.len);
        case CrdtRopeDelta::Kind::Delete: return fmt::format("Delete({})", d.len);
        case CrdtRopeDelta::Kind::Insert: break;
    }
    return fmt::format("Insert {{ chunk: {}, id: {}, lamport: {} }}", debug_string(d.chunk), debug_string(d.id),
                       d.lamport ? fmt::format("Some({})", *d.lamport) : std::string("None"));
}

// --- checkout ---

void SequenceTracker::retreat(const IdSpan& span, std::vector<StatusChange>& updates) const {
    retreat_into(span, StatusSink{nullptr, StatusTarget::Own, &updates});
}

void SequenceTracker::retreat_into(const IdSpan& span, const StatusSink& sink) const {
    ids_.for_each(span, [&](const IterCursor& c) {
        if (const auto* ins = std::get_if<IterInsert>(&c)) {
            sink.push(StatusChange{ins->leaf, ins->id_span, true, 0});
        } else if (const auto* del = std::get_if<IterDelete>(&c)) {
            ids_.for_each(del->targets, [&](const IterCursor& t) { push_removal_update(t, -1, sink); });
        } else {
            const auto& mv = std::get<IterMove>(c);
            bool visited = false;
            ids_.for_each(IdSpan{mv.from.peer, CounterRange{mv.from.counter, mv.from.counter + 1}},
                          [&](const IterCursor& t) {
                              visited = true;
                              push_removal_update(t, -1, sink);
                          });
            VESK_CHECK(visited, "assertion failed: visited");
            sink.push(StatusChange{mv.leaf, IdSpan{mv.op.peer, CounterRange{mv.op.counter, mv.op.counter + 1}}, true, 0});
        }
    });
}

void SequenceTracker::checkout(const VersionVector& vv, bool to_diff_status) {
    if (to_diff_status) rope_.clear_diff_status();
    walk_to(vv, to_diff_status ? StatusTarget::Diff : StatusTarget::Own);
}

void SequenceTracker::walk_to(const VersionVector& vv, StatusTarget where) {
    // Replaying ops one after another checks out the version the tracker stands at; and
    // nothing lies between the tracker's version and itself.
    if (&vv == &status_vv_ || (where != StatusTarget::Diff && status_vv_ == vv)) return;
    std::vector<StatusChange>& updates = updates_scratch_;
    updates.clear();
    // Spans that change whole change during the walk; only cuts are collected.
    const StatusSink sink{&rope_, where, &updates};
    // The placeholder's content belongs to every version the tracker can stand at.
    for (const auto& [peer, end] : status_vv_.entries()) {
        if (peer == kPlaceholderPeer) continue;
        const Counter to = vv.get(peer);
        if (end > to) retreat_into(IdSpan{peer, CounterRange{to, end}}, sink);
    }
    for (const auto& [peer, end] : vv.entries()) {
        if (peer == kPlaceholderPeer) continue;
        const Counter from = status_vv_.get(peer);
        if (end > from) forward_into(IdSpan{peer, CounterRange{from, end}}, sink);
    }
    // Assigned in place: the entries' storage is reused from op to op.
    if (where != StatusTarget::Diff) status_vv_ = vv;
    apply(updates, where);
}

CrdtRopeDiffIter SequenceTracker::diff(const VersionVector& source, const VersionVector& target) {
    // Either version may be the tracker's own, which the walks replace.
    std::optional<VersionVector> own_from;
    std::optional<VersionVector> own_to;
    if (&source == &status_vv_) own_from = source;
    if (&target == &status_vv_) own_to = target;
    const VersionVector& from = own_from ? *own_from : source;
    const VersionVector& to = own_to ? *own_to : target;
    if (status_vv_ == from) {
        // Already at `from` (a retained tracker asked again): one walk to `to`.
        checkout(to, true);
        return CrdtRopeDiffIter(rope_);
    }
    // Standing at `to`, one walk back to `from` that keeps each touched span's status
    // at `to` as its diff status leaves both ends in place: the spans the walk does
    // not touch look alike in both versions. A merge replays up to `to`, so this is
    // one walk where going to `from` first would take two.
    checkout(to, false);
    rope_.clear_diff_status();
    walk_to(from, StatusTarget::OwnKeepingOld);
    return CrdtRopeDiffIter(rope_);
}

std::vector<CrdtRopeDelta> SequenceTracker::diff_items(const VersionVector& from, const VersionVector& to) {
    std::vector<CrdtRopeDelta> out;
    CrdtRopeDiffIter it = diff(from, to);
    while (auto d = it.next()) out.push_back(std::move(*d));
    return out;
}

// --- diff iteration ---

CrdtRopeDiffIter::CrdtRopeDiffIter(const CrdtRope& rope) : rope_(&rope) {
    queue_.emplace_back(rope.tree().root(), 0);
}

std::optional<CrdtRopeDelta> CrdtRopeDiffIter::next() {
    if (pending_) {
        std::optional<CrdtRopeDelta> out = std::move(pending_);
        pending_.reset();
        return out;
    }
    const CrdtRope::Tree& tree = rope_->tree();
    // Depth first, used as a stack: it holds at most a node's children per level, where
    // a breadth-first queue would hold every changed leaf of a large diff at once.
    while (!queue_.empty()) {
        auto [ref, s] = queue_.back();
        queue_.pop_back();
        if (ref.is_internal()) {
            // Children go on last first, so that the leftmost comes off first.
            const auto& children = tree.node(ref.index).children;
            std::uint64_t at = s;
            for (const auto& child : children) at += child.cache.len;
            // The changed spans of a node are read one after another and lie scattered
            // over the arena: start loading them all at once.
            for (std::size_t k = children.size(); k-- > 0;) {
                at -= children[k].cache.len;
                if (children[k].cache.changed_num == 0) continue;
                if (children[k].index.is_leaf()) tree.prefetch_leaf(LeafIndex{children[k].index.index});
                queue_.emplace_back(children[k].index, at);
            }
            continue;
        }
        const LeafIndex leaf{ref.index};
        VESK_CHECK(tree.contains_leaf(leaf), "assertion failed: a queued leaf still exists");
        const FugueSpan& span = rope_->span(leaf);
        if (!span.diff_status) continue;
        const bool old_visible = span.status.is_activated();
        const bool new_visible = span.diff_status->is_activated();
        if (!old_visible && new_visible) {
            VESK_CHECK(span.real_id.has_value(), "assertion failed: a newly visible span has a real id");
            std::optional<Lamport> lamport;
            if (span.id.peer != SequenceTracker::kPlaceholderPeer) lamport = span.id.lamport;
            CrdtRopeDelta item = CrdtRopeDelta::insert(span.content, span.real_id->to_id(), lamport);
            if (s > last_) {
                pending_ = std::move(item);
                std::uint64_t gap = s - last_;
                last_ = s;
                return CrdtRopeDelta::retain(gap);
            }
            return item;
        }
        if (old_visible && !new_visible) {
            CrdtRopeDelta item = CrdtRopeDelta::remove(span.len());
            std::uint64_t gap = s - last_;
            const bool has_gap = s > last_;
            last_ = s + span.len();
            if (has_gap) {
                pending_ = std::move(item);
                return CrdtRopeDelta::retain(gap);
            }
            return item;
        }
    }
    return std::nullopt;
}

}  // namespace vesk
