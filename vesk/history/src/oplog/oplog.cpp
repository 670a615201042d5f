/*
 * Keeps the change store, the dependency graph, the history cache and the arena's parent links in
 * step as changes enter the log. insert_new_change() updates them in a fixed order, and most
 * lookups go through the store to find the change and op behind an id. For a guarded import,
 * arm_rollback_guard() comes first, and then either disarm_rollback_guard() keeps the result or
 * roll_back_import() restores the earlier state. local_tip_ remembers the end of the last local
 * change as a shortcut and is dropped when an imported change enters or the history is replaced.
 */
#include "vesk/history/oplog/oplog.hpp"

#include <algorithm>
#include <limits>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

bool has_list_or_tree_op(const CrdtChange& change) {
    for (const CrdtOp& op : change.ops) {
        const ContainerType t = op.container.get_type();
        if (t == ContainerType::List || t == ContainerType::Tree) return true;
    }
    return false;
}

}  // namespace

// The parameter is moved into arena_, so store_ is built from the members, and dag_ from store_.
// The members must therefore be declared in this order. Log and graph share one store.
OpLog::OpLog(std::shared_ptr<DocArena> arena, const DocConfig& config)
    : arena_(std::move(arena)),
      config_(config),
      store_(std::make_shared<ChangeStore>(ChangeStore::new_in_memory(arena_, config_.merge_interval))),
      dag_(std::make_unique<HistoryDag>(store_)) {}

std::unique_ptr<OpLog> OpLog::make(std::shared_ptr<DocArena> arena, const DocConfig& config) {
    VESK_CHECK(arena != nullptr, "op log without an arena");
    return std::unique_ptr<OpLog>(new OpLog(std::move(arena), config));
}

// Parking a change sets touched_ without advancing the version, so a log that holds only waiting
// changes is not blank.
bool OpLog::is_blank() const { return vv().empty() && arena_->container_count() == 0 && touched_ == 0; }

Result<void> OpLog::init_from_stored_version(const ImportedHistoryInfo& info) {
    local_tip_.reset();
    auto r = dag_->init_from_stored_version(info);
    // Marks the loaded history for ImportedRefs::verify_stored_history(), which clears the flag
    // once its check succeeds.
    history_unchecked_ = true;
    publish_op_count();
    return r;
}

namespace {

// Counted afresh on every recorded op: a history that was never trimmed has nothing
// to walk for it.
inline std::int64_t count_ops(const HistoryDag& dag) {
    std::int64_t trimmed = 0;
    const SharedVersionVector& shallow = dag.shallow_root_vv();
    if (shallow.size() > 0) shallow.for_each([&](PeerID, Counter c) { trimmed += c; });
    // With peers at 10 and 5 and the first trimmed up to 4, the count is 15 - 4 = 11.
    return dag.vv().sum() - trimmed;
}

}  // namespace

// The release store pairs with an acquire load, so a reader can take the count from the cell
// without walking the graph. It has to be called after the graph has changed.
void OpLog::publish_op_count() { op_count_cell_->store(count_ops(*dag_), std::memory_order_release); }

std::int64_t OpLog::op_count() const { return count_ops(*dag_); }

// Only the graph learns of the op here; the store gets its change through insert_new_change().
// Until then the graph can know ids that the store cannot find. local_tip_ may stay, since it
// answers only for the exact id it holds.
void OpLog::record_local_op(PeerID peer, Counter first, Lamport lamport, std::uint64_t len, const Frontiers& deps) {
    dag_->record_local_op(peer, first, lamport, len, deps);
    touched_ = 1;
    op_count_cell_->store(count_ops(*dag_), std::memory_order_release);
}

// The change is moved into the store last, because the graph, the cache and the child registration
// all read it first. An error from the registration returns with graph and cache already updated;
// in a guarded import roll_back_import() undoes that.
Result<void> OpLog::insert_new_change(CrdtChange&& change, bool from_local, bool children_registered) {
    touched_ = 1;
    auto in_graph = dag_->handle_new_change(change, from_local);
    if (!in_graph.has_value()) return in_graph;
    {
        auto cache = history_cache_.lock();
        // Once the cache holds data it records every new change. Content that does not
        // fit its container empties it instead: the next query refills it from the
        // store and reports the damage there.
        if (cache->has_data() && !cache->record_change(change).has_value()) cache->clear();
    }
    // The callback captures one pointer, so calling it allocates nothing.
    struct Registration {
        DocArena& arena;
        // With no ops the loop below does not run, so the raw 0 is just a filler that is not read.
        ContainerIdx parent;
        std::optional<VeskError> refused;
    } reg{*arena_, change.ops.empty() ? ContainerIdx::from_raw(0) : change.ops.front().container, std::nullopt};
    for (const CrdtOp& op : change.ops) {
        // When the caller has already registered the children, only tree ops are still scanned.
        if (children_registered && op.content.as_tree() == nullptr) continue;
        reg.parent = op.container;
        Registration* r = &reg;
        for_each_created_container(op.content, *arena_, [r](const ContainerID& child) {
            // The callback cannot end the iteration, so the first refusal is kept and later
            // children are passed over.
            if (r->refused.has_value()) return;
            auto done = r->arena.register_child(r->parent, child);
            if (!done.has_value()) r->refused = done.error();
        });
        if (reg.refused.has_value()) break;
    }
    std::optional<VeskError>& refused = reg.refused;
    if (refused.has_value()) return fail(std::move(*refused));
    const std::uint64_t len = change.atom_len();
    const bool tip = from_local && len > 0;
    if (tip) {
        // What id_last() and lamport_end() give, with the length counted once.
        const ID last{change.id.peer, counter_add_saturating(change.id.counter, static_cast<std::int64_t>(len) - 1)};
        // For a change at counter 7 with Lamport 20 and length 3, the last id has counter 9 and
        // the next Lamport is 23. The timestamp is filled in below.
        local_tip_.emplace(LocalTip{last, change.lamport + static_cast<Lamport>(len), 0});
    } else {
        local_tip_.reset();
    }
    // While a guard is armed, the store gets the journal that roll_back_import() later hands back
    // to it.
    const std::int64_t timestamp = store_->insert_change(std::move(change), true, from_local,
                                                         import_rollback_ ? &import_rollback_->journal : nullptr);
    // Taken from the store's answer, since the change itself has been moved away.
    if (tip) local_tip_->timestamp = timestamp;
    publish_op_count();
    return {};
}

// The shortcut holds only for a frontier made of exactly the tip's id; anything else is worked out
// by the graph.
Result<Lamport> OpLog::next_lamport(const Frontiers& frontiers) {
    if (local_tip_.has_value()) {
        const ID* single = frontiers.as_single();
        if (single != nullptr && *single == local_tip_->last) return local_tip_->next_lamport;
    }
    return dag_->next_lamport(frontiers);
}

Result<std::optional<ChangeAt>> OpLog::change_store_get_change(ID id) {
    auto looked = store_->find_change(id);
    if (!looked.has_value()) return fail(looked.error());
    std::optional<ChangeInBlock>& found = *looked;
    if (!found.has_value()) return std::optional<ChangeAt>();
    const CrdtChange& c = found->change();
    // The change found may end before the id, and the search below needs at least one op.
    if (id.counter >= c.ctr_end() || c.ops.empty()) return std::optional<ChangeAt>();
    // The last op starting at or before the id.
    std::size_t lo = 0;
    // Relies on ops being sorted by counter. With ops starting at 5, 8 and 12 and id 10, lo goes
    // to 1, hi to 2, and the op at 8 is chosen.
    std::size_t hi = c.ops.size();
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (c.ops[mid].counter <= id.counter) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return std::optional(ChangeAt{std::move(*found), lo});
}

// A non-root container id carries the id of the op that made it. Empty means that no such op was
// found, while an error means that the store lookup failed.
Result<std::optional<ContainerIdx>> OpLog::creator_container(const ContainerID& id) {
    using Found = std::optional<ContainerIdx>;
    if (id.is_root()) return Found();
    const ID creator{id.peer(), id.counter()};
    auto looked = change_store_get_change(creator);
    if (!looked.has_value()) return fail(looked.error());
    if (!looked->has_value()) return Found();
    const CrdtOp& op = (*looked)->change->ops[(*looked)->op_index];
    // The op found may not cover the counter, so its range is checked before its content is
    // trusted to name the container.
    if (op.counter > creator.counter || op.ctr_end() <= creator.counter) return Found();
    bool creates = false;
    for_each_created_container(op.content, *arena_, [&](const ContainerID& child) { creates = creates || child == id; });
    if (!creates) return Found();
    return Found(op.container);
}

// Climbs from a container to a root and records each parent it finds in the arena, so later walks
// need no store lookup for that link. The answer is false when the chain breaks or loops.
Result<bool> OpLog::resolve_parents(ContainerIdx idx) {
    DocArena& arena = *arena_;
    ContainerIdx cur = idx;
    // A crafted chain may loop: no real one is longer than the arena.
    const std::uint64_t limit = std::uint64_t{arena.container_count()} + 1;
    for (std::uint64_t hop = 0; hop <= limit; ++hop) {
        std::optional<ContainerID> id = arena.idx_to_id(cur);
        if (!id.has_value()) return false;
        if (id->is_root()) return true;
        auto known = arena.get_parent(cur);
        if (known.has_value()) {
            // The outer optional says whether the arena knows the answer, the inner one whether
            // there is a parent. A non-root container known to have none cannot reach a root.
            if (!known->has_value()) return false;
            cur = **known;
            continue;
        }
        auto parent = creator_container(*id);
        if (!parent.has_value()) return fail(parent.error());
        // A container that names itself as parent is turned away before the link is recorded.
        if (!parent->has_value() || **parent == cur) return false;
        arena.set_parent(cur, **parent);
        cur = **parent;
    }
    return false;
}

Result<std::int64_t> OpLog::max_timestamp_of(const Frontiers& frontiers) {
    // Starting at 0 means that empty frontiers and negative timestamps both give 0.
    std::int64_t best = 0;
    if (local_tip_.has_value()) {
        const ID* single = frontiers.as_single();
        if (single != nullptr && *single == local_tip_->last) return std::max(best, local_tip_->timestamp);
    }
    // Most often every id names a stored change: its timestamp is all that is read.
    bool all_found = true;
    frontiers.for_each([&](ID id) {
        if (!all_found) return;
        auto looked = store_->find_change(id);
        // A failed lookup is not reported here; it sends the whole query to the slower pass below,
        // which finds the exact error.
        if (!looked.has_value() || !looked->has_value()) {
            all_found = false;
            return;
        }
        const CrdtChange& c = (*looked)->change();
        if (id.counter >= c.ctr_end() || c.ops.empty()) {
            all_found = false;
            return;
        }
        best = std::max(best, c.timestamp);
    });
    if (all_found) return best;
    // The first pass may have stopped partway, so its maximum is discarded. Sorting the ids makes
    // the error reported independent of the order in which the frontiers list them.
    best = 0;
    std::vector<ID> ids = frontiers.ids();
    std::sort(ids.begin(), ids.end());
    for (ID id : ids) {
        if (!dag_->get_node(id)) return fail(VeskError::frontiers_not_found(id));
        auto looked = change_store_get_change(id);
        if (!looked.has_value()) return fail(looked.error());
        const std::optional<ChangeAt>& at = *looked;
        // A node without its change (a transaction's own ops): not a committed version.
        if (!at.has_value()) return fail(VeskError::frontiers_not_found(id));
        best = std::max(best, at->change->timestamp);
    }
    return best;
}

std::optional<CrdtChange> OpLog::trim_known_prefix(const CrdtChange& change) const {
    const std::int64_t c = change.id.counter;
    const std::int64_t known = vv().get(change.id.peer);
    if (known <= c) return change;
    // For counters 10 to 14 with 12 as the next unknown one, slice(2, 5) keeps 12 to 14. At 15
    // nothing is left and the result is empty. A version short of the start returns the change
    // whole, so gaps must be ruled out by the caller.
    if (known < change.ctr_end()) return change.slice(static_cast<std::uint64_t>(known - c), change.atom_len());
    return std::nullopt;
}

Result<std::optional<ID>> OpLog::id_of_peer_lamport(PeerID peer, Lamport lamport) {
    using Found = std::optional<ID>;
    auto looked = store_->find_change_at_lamport(peer, lamport);
    if (!looked.has_value()) return fail(looked.error());
    if (!looked->has_value()) return Found();
    const CrdtChange& c = (*looked)->change();
    if (lamport < c.lamport) return Found();
    // Widened to 64 bits so that the sum cannot wrap. For Lamport 50, counter 10 and length 5,
    // Lamport 53 maps to counter 13 and 55 is out of range.
    if (std::uint64_t{lamport} >= std::uint64_t{c.lamport} + c.atom_len()) return Found();
    return Found(ID{peer, static_cast<Counter>(std::int64_t{c.id.counter} + (lamport - c.lamport))});
}

// Forecasts an import without changing the log, judging each change against the current version
// only. A change that becomes ready through another one in the batch is therefore not counted as
// new itself.
ImportFlags OpLog::import_preflight(std::span<const CrdtChange> changes) const {
    ImportFlags flags;
    const bool pending_has_kind = pending_.any_change(has_list_or_tree_op);
    for (const CrdtChange& c : changes) {
        if (vv().get(c.id.peer) >= c.ctr_end()) continue;
        if (dag_->reaches_trimmed_history(c.deps)) {
            flags.depends_on_trimmed = true;
            continue;
        }
        // Only a change that can enter now counts as new; the rest will wait.
        if (check_change_readiness(c, vv()).kind != ChangeReadiness::Kind::CanApplyDirectly) continue;
        flags.has_new = true;
        if (has_list_or_tree_op(c)) flags.needs_guard = true;
    }
    // A new change may release parked ones, so their list and tree ops call for the guard as well.
    if (flags.has_new && pending_has_kind) flags.needs_guard = true;
    return flags;
}

// --- rollback guard ---

void OpLog::arm_rollback_guard(const ArenaCheckpoint& checkpoint) {
    // The backups must be taken before the import changes anything, since they are what
    // roll_back_import() returns to.
    dag_->take_rollback_backup();
    ImportRecord rec;
    rec.pending_undo = pending_.begin_undoable();
    rec.vv = vv();
    rec.journal.vv = vv();
    rec.stored_vv = store_->stored_vv();
    rec.arena = checkpoint;
    rec.touched = touched_ != 0;
    // Once this is set, insert_new_change() and park() pass their undo records along.
    import_rollback_ = std::move(rec);
}

// Keeps what was imported: the backup and the undo records are dropped, and a later
// roll_back_import() does nothing.
void OpLog::disarm_rollback_guard() {
    dag_->drop_rollback_backup();
    import_rollback_.reset();
}

void OpLog::roll_back_import() {
    if (!import_rollback_.has_value()) return;
    ImportRecord rec = std::move(*import_rollback_);
    // The guard is off before the undoing starts, so the steps below do not run with a record
    // still armed.
    import_rollback_.reset();
    local_tip_.reset();
    received_.clear();
    store_->roll_back(std::move(rec.journal), rec.stored_vv);
    dag_->restore_rollback_backup();
    pending_.undo(std::move(rec.pending_undo));
    // The cache has no undo record; it is emptied and refills from the restored store.
    history_cache_.lock()->clear();
    roll_back_arena(rec.arena);
    touched_ = rec.touched ? 1 : 0;
    // Comes after the graph is restored, because the count is taken from it.
    publish_op_count();
}

void OpLog::roll_back_arena(const ArenaCheckpoint& checkpoint) {
    // Nothing stored since: what was decoded meanwhile names only what stays.
    if (arena_->checkpoint() == checkpoint) return;
    arena_->rollback(checkpoint);
    // Blocks decoded since the checkpoint may name arena entries that the rollback removed, so
    // they have to be decoded again.
    store_->forget_decoded_stored_blocks();
}

void OpLog::reset_from_change_store(const ArenaCheckpoint& checkpoint) {
    arena_->rollback(checkpoint);
    auto fresh = std::make_shared<ChangeStore>(ChangeStore::new_in_memory(arena_, config_.merge_interval));
    {
        auto cache = history_cache_.lock();
        cache->clear();
        cache->set_shallow_root_source(nullptr);
    }
    // The graph takes its share of the new store before the next line moves the pointer away;
    // swapped, it would get a null store.
    dag_ = std::make_unique<HistoryDag>(fresh);
    store_ = std::move(fresh);
    pending_.clear();
    uncommitted_.reset();
    import_rollback_.reset();
    local_tip_.reset();
    received_.clear();
    op_count_cell_->store(0, std::memory_order_release);
    // Together with the empty version this lets is_blank() hold again, provided the arena
    // checkpoint had no containers.
    touched_ = 0;
    history_unchecked_ = false;
}

}  // namespace vesk
