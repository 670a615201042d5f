/*
 * Keeps the state of a document's containers: it decodes them on demand, applies local ops, loads
 * snapshots and drops state again. A read goes through the store's wrapper, which decodes its
 * record when no state is there yet. A local op decodes its target, registers the child containers
 * it brings, and only then changes the state. On the way it notes the container for the open
 * transaction and keeps the reachability caches, which is_dead() fills, in step with the change.
 * While recording is on, a loaded snapshot is also recorded as one step, which
 * flush_recorded_diffs() later turns into an event.
 */
#include "vesk/document/state/document_state.hpp"

#include <algorithm>

#include "vesk/primitives/array_vec.hpp"

namespace vesk {

// The arena, config and peer are kept here as well as handed to the store, because reset() builds
// a new store from them.
DocumentState::DocumentState(std::shared_ptr<DocArena> arena, DocConfig config, PeerCell peer, DocWeak doc,
                             std::shared_ptr<InnerStore::KvCell> kv)
    : arena_(arena), config_(config), peer_(peer), doc_(std::move(doc)), store_(arena, config, peer, std::move(kv)) {}

// Success with a null pointer means the store has no such container; an error means a lookup or
// decode failed. Callers have to check for both before they use the state.
Result<ContainerState*> DocumentState::state_for_read(ContainerIdx idx) {
    auto w = store_.inner().get_wrapper_loaded(idx);
    if (!w.has_value()) return ve_core::unexpected(w.error());
    if (*w == nullptr) return static_cast<ContainerState*>(nullptr);
    if ((*w)->has_state()) return (*w)->state();
    auto r = (*w)->decode_state(idx, store_.context());
    if (!r.has_value()) return ve_core::unexpected(r.error());
    return (*w)->state();
}

namespace {

// Whether applying `raw` to `state` could leave one of its child containers (or a child's
// subtree) unreachable: anything but adding a new entry, text or a count. (A map write
// reports what it replaced itself.)
bool may_cut_off_child(const ContainerState& state, const RawOpContent& raw) {
    if (std::holds_alternative<RawListInsert>(raw.v) || std::holds_alternative<RawTextInsert>(raw.v)) return false;
    const auto* content = std::get_if<OpContent>(&raw.v);
    if (content == nullptr) return true;
    if (const ListOp* list = content->as_list()) {
        // List ops on a text state move or remove characters, which hold no child containers, so
        // even a delete keeps the cached chains valid.
        if (state.as<RichtextState>() != nullptr) return false;
        return list->get_if<ListOp::Insert>() == nullptr;
    }
    if (const TreeNodeOp* tree = content->as_tree()) return !tree->op || tree->op.kind() != TreeOpKind::Create;
    // Other content counts as cutting a child off. A wrong yes costs only a new walk in is_dead(),
    // while a wrong no would leave a removed container cached as live.
    return true;
}

}  // namespace

// An error returned before the state is fetched for writing leaves the container's contents as
// they were, though children registered up to that point stay in the arena. Map states take only
// `raw`; other states also get `stored`.
Result<void> DocumentState::apply_local_op(ContainerIdx idx, const RawOpContent& raw, const OpContent& stored,
                                           IdFull id) {
    const ContainerType type = idx.get_type();
    if (type.is_unknown()) return UnknownState(idx).apply_local_op();

    // Decode first: a record that does not decode fails the op before anything moves.
    // The wrapper found here is the one written below (one lookup per op).
    auto found = store_.inner().get_wrapper_loaded(idx);
    if (!found.has_value()) return ve_core::unexpected(found.error());
    ContainerWrapper* wrapper = *found;
    if (wrapper != nullptr && !wrapper->has_state()) {
        auto decoded = wrapper->decode_state(idx, store_.context());
        if (!decoded.has_value()) return ve_core::unexpected(decoded.error());
    }

    auto register_id = [&](const ContainerID& child) -> Result<ContainerIdx> {
        return arena_->register_child(idx, child);
    };
    // A list or map child is held by this container once the op is applied: under a
    // container known reachable it is reachable too, and its first edit walks no chain.
    ArrayVec<ContainerIdx, 2> held_children;
    // The buffer holds two children. An insert of three fills it and then clears this flag, so
    // none of the three is cached as live and is_dead() walks for each when asked.
    bool all_children_held = true;
    auto register_child = [&](const VeskValue& v) -> Result<void> {
        const std::optional<ContainerID> child = v.as_container();
        if (!child.has_value()) return {};
        auto r = register_id(*child);
        if (!r.has_value()) return ve_core::unexpected(r.error());
        if (held_children.size() < held_children.capacity()) {
            held_children.push_back(*r);
        } else {
            all_children_held = false;
        }
        return {};
    };
    if (const auto* ins = std::get_if<RawListInsert>(&raw.v)) {
        for (const auto& v : ins->values) {
            if (!v.is_container()) continue;  // a run of plain values (a waveform) passes at a glance
            auto r = register_child(v);
            if (!r.has_value()) return r;
        }
    } else if (const auto* content = std::get_if<OpContent>(&raw.v)) {
        if (const auto* set = content->as_map()) {
            if (set->value.has_value()) {
                auto r = register_child(*set->value);
                if (!r.has_value()) return r;
            }
        } else if (const auto* list = content->as_list()) {
            if (const auto* s = list->get_if<ListOp::Set>()) {
                auto r = register_child(s->value);
                if (!r.has_value()) return r;
            }
        } else if (const auto* tree = content->as_tree()) {
            // A created node brings its meta map.
            if (tree->op && tree->op.kind() == TreeOpKind::Create) {
                // The meta map is registered but not put in held_children, so its reachability is
                // left to is_dead().
                auto r = register_id(TreeState::meta_container(tree->op.target()));
                if (!r.has_value()) return ve_core::unexpected(r.error());
            }
        }
    }

    // An existing wrapper was decoded above with the store's context, so an empty context is
    // enough here. Without a wrapper the container is created now, after its children were
    // registered.
    auto state = wrapper != nullptr ? wrapper->get_state_mut(idx, StateContext{}) : store_.get_or_create_mut(idx);
    if (!state.has_value()) return ve_core::unexpected(state.error());
    // Repeated edits of one container skip the set insert. The empty() test matters when the set
    // was emptied while last_changed_ still names this container: without it the container would
    // be missing from the new set.
    if (transaction_open && (last_changed_ != idx || changed_in_txn.empty())) {
        changed_in_txn.insert(idx);
        last_changed_ = idx;
    }
    if (MapState* map = (*state)->as<MapState>(); map != nullptr) {
        // The write itself tells whether a child was cut off (one key lookup, not two).
        if (!map->apply_local_op(raw, id).empty()) live_cache_.clear();
    } else {
        // This runs before the op, so a failing op may drop the cache for nothing, which costs
        // only new walks.
        if (!live_cache_.empty() && may_cut_off_child(**state, raw)) live_cache_.clear();
        auto applied = (*state)->apply_local_op(raw, stored, id);
        if (!applied.has_value()) return applied;
    }
    // Checked after the op on purpose: if the op cleared live_cache_, as a map write does when it
    // replaces a child, the parent is no longer in it and the new child is not cached either.
    if (!held_children.empty() && all_children_held && live_cache_.contains(idx)) {
        for (ContainerIdx child : held_children) {
            // A child must not sit in both caches. is_dead() asks dead_cache_ first, so a leftover
            // entry there would win over the live one.
            if (!dead_cache_.empty()) dead_cache_.erase(child);
            live_cache_.insert(child);
        }
    }
    return {};
}

RichtextState* DocumentState::text_for_local_insert(ContainerIdx idx) { return text_for_local_insert(idx, nullptr); }

// Null means the direct route is not available: the lookup failed, or the container is absent, not
// yet decoded or not a text. Nothing is marked as changed then. A non-null result is already noted
// for the open transaction, so the caller should go on to edit it. `found`, when given, must be
// the wrapper of `idx`.
RichtextState* DocumentState::text_for_local_insert_looked_up(ContainerIdx idx, ContainerWrapper* found) {
    if (found == nullptr) {
        auto looked_up = store_.inner().get_wrapper_loaded(idx);
        if (!looked_up.has_value() || *looked_up == nullptr) return nullptr;
        found = *looked_up;
    }
    if (!found->has_state()) return nullptr;
    auto state = found->get_state_mut(idx, StateContext{});
    if (!state.has_value()) return nullptr;
    RichtextState* text = (*state)->as<RichtextState>();
    if (text == nullptr) return nullptr;
    if (transaction_open && (last_changed_ != idx || changed_in_txn.empty())) {
        changed_in_txn.insert(idx);
        last_changed_ = idx;
    }
    return text;
}

// `f` becomes the `from` version of the next event; each flush then moves batch_start_ on to the
// last version it covered.
void DocumentState::start_recording(Frontiers f) {
    recording_ = true;
    batch_start_ = std::move(f);
}

// Steps and events not yet taken are dropped. Swapping with a fresh vector gives the memory back,
// which clear() would not do.
void DocumentState::stop_recording() {
    recording_ = false;
    batch_start_.reset();
    recorded_.clear();
    events_.clear();
    std::vector<ContainerStateDiff>().swap(spare_entries_);
    apply_scratch_ = ApplyScratch{};
}

// The arena is left alone, so registered ids keep their indexes. Both caches must go, since they
// describe containers of the store being replaced.
void DocumentState::reset() {
    frontiers = Frontiers();
    store_ = ContainerStore(arena_, config_, peer_);
    transaction_open = false;
    changed_in_txn.clear();
    last_changed_.reset();
    recording_ = false;
    batch_start_.reset();
    recorded_.clear();
    events_.clear();
    std::vector<ContainerStateDiff>().swap(spare_entries_);
    apply_scratch_ = ApplyScratch{};
    std::unordered_map<ContainerIdx, bool>().swap(dead_cache_);
    live_cache_.release();
}

// With `first` at 5, dead entries 0 to 4 stay and those from 5 up go. The live cache is dropped
// whole and refills as is_dead() is asked again.
void DocumentState::forget_containers_from(std::uint32_t first) {
    store_.forget_from(first);
    std::erase_if(dead_cache_, [&](const auto& kv) { return kv.first.to_index() >= first; });
    live_cache_.clear();
    if (last_changed_.has_value() && last_changed_->to_index() >= first) last_changed_.reset();
}

Result<void> DocumentState::load_state_sections(const StateSections& sections, compact::DecodeBudget budget,
                                                const InternalString& origin) {
    live_cache_.clear();
    // The version a blank document's own snapshot left behind is not part of the new state.
    auto cleared = store_.inner().clear_if_no_records();
    if (!cleared.has_value()) return ve_core::unexpected(cleared.error());
    if (!*cleared) return ve_core::unexpected(VeskError::decode_error("State is not empty, cannot import snapshot directly"));
    auto version = store_.load_state_sections(sections, budget);
    if (!version.has_value()) return ve_core::unexpected(version.error());
    if (recording_) {
        pre_txn(InternalString(), EventTrigger::Import);
        auto loaded = store_.inner().load_all();
        if (!loaded.has_value()) return loaded;
        std::vector<ContainerIdx> order;
        order.reserve(store_.inner().store().size());
        for (const auto& [idx, w] : store_.inner().store()) order.push_back(idx);
        // The store's own iteration order is not relied on; sorting by index gives the recorded
        // step a fixed order.
        std::sort(order.begin(), order.end());
        StateDiff step{*version, {}, origin, EventTrigger::Import};
        DocAccess access{*arena_, doc_};
        for (ContainerIdx idx : order) {
            // Trees cannot be announced in this build; their records stay as loaded.
            if (idx.get_type().kind() == ContainerKind::Tree) continue;
            auto state = state_for_read(idx);
            if (!state.has_value()) return ve_core::unexpected(state.error());
            auto d = (*state)->to_diff(access);
            if (!d.has_value()) return ve_core::unexpected(d.error());
            step.containers.push_back(ContainerStateDiff{idx, std::move(*d), false, DiffMode::Import});
        }
        record_diff(std::move(step));
    }
    // The version moves only after loading and recording have succeeded. The recorded step took
    // its own copy earlier, so moving from it here is fine.
    frontiers = std::move(*version);
    return {};
}

}  // namespace vesk
