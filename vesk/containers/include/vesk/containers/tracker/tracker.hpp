#pragma once
// Replays the inserts, deletes and moves of one sequence container (a text, a list or
// a movable list) from any peers in causal order, moves between versions and reads
// the difference of two versions. Concurrent inserts at one place are ordered by their
// left and right origins and then by peer, so every replica converges on one order.
//
// Operations return DecodeDataCorruptionError for arguments no honest history can
// produce (positions past the visible length, counters that cannot be stored, empty
// content); they check before changing anything, except that replaying an operation
// whose first part was replayed before may leave the tracker moved forward to it.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vesk/containers/tracker/checkout_diff.hpp"
#include "vesk/containers/tracker/crdt_rope.hpp"
#include "vesk/containers/tracker/fugue_span.hpp"
#include "vesk/containers/tracker/id_to_cursor.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

class SequenceTracker {
public:
    // The content of the version the tracker starts at, whose operations are never
    // replayed, stands as one run of unknown atoms of this peer.
    static constexpr PeerID kPlaceholderPeer = kPeerIdMax;
    static constexpr std::uint32_t kPlaceholderLen = (1u << 30) - 1;

    SequenceTracker();
    // The rope's pages come from `pool` and go back to it.
    explicit SequenceTracker(std::shared_ptr<PagePool> pool);
    SequenceTracker(SequenceTracker&&) noexcept = default;
    SequenceTracker& operator=(SequenceTracker&&) noexcept = default;

    // Inserts `content` at visible position `pos`; its atoms take ids from `op` on.
    Result<void> insert(IdFull op, std::uint64_t pos, RichtextChunk content);
    // Deletes `len` visible atoms from `pos` (the leftmost; a backward deletion is
    // flagged by `reverse`). `target_start` is the first target id the op recorded.
    Result<void> remove(ID op_id, ID target_start, std::uint64_t pos, std::uint64_t len, bool reverse);
    // Moves the element at `from_pos` to `to_pos` (counted after the removal);
    // `deleted_id` names the placement the move retires.
    Result<void> move_item(IdFull op_id, ID deleted_id, std::uint64_t from_pos, std::uint64_t to_pos);
    // Whether op atom `id` was replayed before; if so it is put into effect first.
    bool is_replayed(ID id);

    // Status changes that put the ops of `span` into effect, or out of it.
    void forward(const IdSpan& span, std::vector<StatusChange>& updates) const;
    void retreat(const IdSpan& span, std::vector<StatusChange>& updates) const;
    // The spans now held by these leaves live there.
    void repoint_split_leaves(const std::vector<LeafIndex>& leaves);

    // Moves the tracker to `vv`; with to_diff_status, records how `vv` would look in
    // the spans' diff statuses instead and stays where it is.
    void checkout(const VersionVector& vv, bool to_diff_status);
    // checkout(from), then the difference to `to`; the tracker stays at `from`.
    CrdtRopeDiffIter diff(const VersionVector& from, const VersionVector& to);
    std::vector<CrdtRopeDelta> diff_items(const VersionVector& from, const VersionVector& to);

    const VersionVector& replayed_vv() const noexcept { return replayed_vv_; }
    const VersionVector& status_vv() const noexcept { return status_vv_; }
    // Visible atoms in the current version.
    std::uint64_t len() const noexcept { return rope_.len(); }
    const CrdtRope& rope() const noexcept { return rope_; }
    const IdToCursor& id_map() const noexcept { return ids_; }

    // Exact rope caches, and every replayed insert atom found through the id map in
    // the leaf that holds it.
    void check_invariants() const;

private:
    // Where a walk's status changes go: with `rope` set, a change that covers its span
    // whole is made there at once; every other change is added to `rest`.
    struct StatusSink {
        CrdtRope* rope = nullptr;
        StatusTarget where = StatusTarget::Own;
        std::vector<StatusChange>* rest = nullptr;
        void push(const StatusChange& u) const {
            if (rope == nullptr || !rope->change_whole(u, where)) rest->push_back(u);
        }
    };
    // The status changes between the tracker's version and `vv`, written where `where`
    // says; the tracker's version becomes `vv` unless they go to the diff status.
    void walk_to(const VersionVector& vv, StatusTarget where);
    void forward_into(const IdSpan& span, const StatusSink& sink) const;
    void retreat_into(const IdSpan& span, const StatusSink& sink) const;
    void push_removal_update(const IterCursor& c, std::int32_t change, const StatusSink& sink) const;
    // Applies and empties `updates`, finishing the changes a sink made in place.
    void apply(std::vector<StatusChange>& updates, StatusTarget where);
    void relocate(const std::vector<Relocation>& moved);
    // Before replaying ops of `peer` up to `end` that were partly replayed before.
    void forward_replayed(PeerID peer, Counter end);

    CrdtRope rope_;
    VersionVector replayed_vv_;
    VersionVector status_vv_;
    IdToCursor ids_;
    // Reused by every deletion so that replaying one allocates nothing of its own.
    std::vector<FugueSpan> deleted_scratch_;
    std::vector<Relocation> moved_scratch_;
    // Reused by every checkout: one of a long history collects a change per span.
    std::vector<StatusChange> updates_scratch_;
};

}  // namespace vesk
