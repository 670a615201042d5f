/*
 * Hands out container states to the rest of the document, decoding each from its stored record the
 * first time it is needed. A lookup asks `inner_` for the wrapper, which is found in memory or
 * built from the record, and the wrapper then decodes with the settings that `context` gathers.
 * Reads and edits share these wrappers, so an edited state is what later reads see.
 * `load_state_sections` fills the store from a snapshot, either leaving records to be loaded on
 * demand or, for a trimmed history, building every wrapper at once beside a separate store of the
 * start state.
 */
#include "vesk/document/store/container_store.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "vesk/history/kv/iter.hpp"

namespace vesk {

namespace {

ByteSpan frontiers_key() {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(InnerStore::kFrontiersKey.data()),
                    InnerStore::kFrontiersKey.size());
}

}  // namespace

// `arena_` and `config_` take copies while `inner_` takes the moved originals. Members are
// initialised in declaration order, so `inner_` has to stay declared after both, or they would
// copy from emptied arguments.
ContainerStore::ContainerStore(std::shared_ptr<DocArena> arena, DocConfig config, PeerCell peer,
                               std::shared_ptr<InnerStore::KvCell> kv)
    : arena_(arena), config_(config), peer_(std::move(peer)), inner_(std::move(arena), std::move(config), std::move(kv)) {}

// The style table is copied, but `tree_shared` and `budget` are plain pointers into this store.
// Build a context for one call and do not keep it: `load_state_sections` replaces the budget.
StateContext ContainerStore::context() {
    StateContext ctx;
    ctx.text_config = *config_.text_style_config->read();
    ctx.tree_shared = &tree_shared_;
    ctx.budget = budget_.get();
    return ctx;
}

// The lookup tries the stored record before anything is created, so a blank state is made only for
// a container that has neither wrapper nor record. A record that fails to load is an error and is
// not replaced by a blank state.
Result<ContainerState*> ContainerStore::get_or_create_mut(ContainerIdx idx) {
    auto w = inner_.get_wrapper_loaded(idx);
    if (!w.has_value()) return ve_core::unexpected(w.error());
    ContainerWrapper* wrapper = *w;
    if (wrapper == nullptr) {
        // Only a text reads the style table (under its read lock).
        RichtextState::Config text_config;
        if (idx.get_type().kind() == ContainerKind::Text) text_config = context().text_config;
        wrapper = &inner_.insert(idx, ContainerWrapper::make(ContainerState::new_empty(idx, std::move(text_config), tree_shared_),
                                                             *arena_));
    }
    // A decoded state needs no context: skip the style table's read lock (every edit
    // comes here).
    return wrapper->get_state_mut(idx, wrapper->has_state() ? StateContext{} : context());
}

Result<ContainerState*> ContainerStore::get_or_create_for_read(ContainerIdx idx) {
    ContainerWrapper* wrapper = nullptr;
    return get_or_create_for_read(idx, wrapper);
}

// `wrapper` is set only when the state is reached through the read path. It stays null on an error
// and for a tree, even though a tree's state is returned, so a null wrapper does not mean that
// there is no state.
Result<ContainerState*> ContainerStore::get_or_create_for_read(ContainerIdx idx, ContainerWrapper*& wrapper) {
    wrapper = nullptr;
    auto w = inner_.get_wrapper_loaded(idx);
    if (!w.has_value()) return ve_core::unexpected(w.error());
    if (idx.get_type().kind() == ContainerKind::Tree) return get_or_create_mut(idx);
    if (*w == nullptr) {
        // A container without a record reads as empty; reading it writes no record
        // (a document that only looked at an empty child saves what one that never
        // looked saves). An edit marks the state changed.
        auto made = get_or_create_mut(idx);
        if (!made.has_value()) return made;
        if (ContainerWrapper* fresh = inner_.get_wrapper(idx)) {
            // `encode_all` passes over flushed wrappers, which is what keeps this blank state from
            // being written.
            fresh->set_flushed(true);
            wrapper = fresh;
        }
        return made;
    }
    if (!(*w)->has_state()) {
        auto r = (*w)->decode_state(idx, context());
        if (!r.has_value()) return ve_core::unexpected(r.error());
    }
    wrapper = *w;
    return wrapper->state();
}

// A null view is not an error. It means another kind of container, no record, or a state that is
// already decoded; in the last case the state must be read, since edits may have taken it past the
// record.
Result<const MovableListSnapshotView*> ContainerStore::movable_list_view(ContainerIdx idx) {
    if (idx.get_type().kind() != ContainerKind::MovableList) return static_cast<const MovableListSnapshotView*>(nullptr);
    auto w = inner_.get_wrapper_loaded(idx);
    if (!w.has_value()) return ve_core::unexpected(w.error());
    if (*w == nullptr || (*w)->has_state()) return static_cast<const MovableListSnapshotView*>(nullptr);
    return (*w)->movable_list_view(idx, context());
}

// Both stores number containers by the same arena, so they must forget together: an index handed
// out again would otherwise find the old container's wrapper. With `first` at 10, indexes 10 and
// up go and 0 to 9 stay.
void ContainerStore::forget_from(std::uint32_t first) {
    inner_.forget_from(first);
    if (shallow_root_ != nullptr) shallow_root_->store().lock()->forget_from(first);
}

Result<void> ContainerStore::ensure_container(const ContainerID& id) {
    auto idx = arena_->id_to_idx(id);
    if (!idx.has_value()) return ve_core::unexpected(idx.error());
    auto w = inner_.get_wrapper_loaded(*idx);
    if (!w.has_value()) return ve_core::unexpected(w.error());
    // A record counts as existing too. Inserting a blank state over one would hide the stored
    // content from every later lookup.
    if (*w != nullptr) return {};
    StateContext ctx = context();
    inner_.insert(*idx, ContainerWrapper::make(ContainerState::new_empty(*idx, ctx.text_config, tree_shared_), *arena_));
    return {};
}

// Reading this way keeps no wrapper in the table, so visiting many containers once does not hold
// them all in memory; the price is a new decode at each call. An empty optional means that the
// container has no record.
Result<std::optional<VeskValue>> ContainerStore::read_value(ContainerIdx idx) {
    // A record not loaded yet is read where it lies. A tree's value comes from its
    // decoded state, which is worth keeping.
    if (!inner_.all_loaded() && idx.get_type().kind() != ContainerKind::Tree && inner_.get_wrapper(idx) == nullptr) {
        return inner_.read_unloaded_value(idx, context());
    }
    return get_value(idx);
}

Result<std::optional<VeskValue>> ContainerStore::get_value(ContainerIdx idx) {
    auto w = inner_.get_wrapper_loaded(idx);
    if (!w.has_value()) return ve_core::unexpected(w.error());
    if (*w == nullptr) return std::optional<VeskValue>();
    auto v = (*w)->get_value(idx, context());
    if (!v.has_value()) return ve_core::unexpected(v.error());
    return std::optional<VeskValue>(std::move(*v));
}

// Returns the version that the loaded containers are at, which the caller needs to know where
// replay begins. Errors can leave the store partly filled.
Result<Frontiers> ContainerStore::load_state_sections(const StateSections& sections, compact::DecodeBudget budget) {
    budget_ = std::make_shared<compact::DecodeBudget>(budget);
    // `inner_` holds only a raw pointer, so it has to be pointed at the new budget as soon as the
    // old one is let go.
    inner_.set_budget(budget_.get());
    if (sections.shallow_root.empty()) {
        if (sections.state.has_value()) {
            auto r = inner_.decode(*sections.state);
            if (!r.has_value()) return ve_core::unexpected(r.error());
        }
        return sections.oplog_frontiers;
    }

    VESK_CHECK(shallow_root_ == nullptr, "assertion failed: self.shallow_root_store.is_none()");
    // The start state gets its own store but shares the arena, so an index names the same
    // container in both.
    InnerStore root(arena_, config_);
    auto root_version = root.decode(sections.shallow_root);
    if (!root_version.has_value()) return ve_core::unexpected(root_version.error());
    // The history replays onto the start state from the version it starts at: a start
    // state at any other version would take the ops between the two as never made.
    if (root_version->has_value() && **root_version != sections.shallow_root_frontiers)
        return ve_core::unexpected(
            VeskError::decode_error("decode_snapshot: the shallow root state is not at the version its history starts at"));
    // The root store's records are read through this state's resolver below; its
    // own resolver (installed by decode) is replaced by the state's walk.
    auto shallow = std::make_shared<ShallowRootStore>(sections.shallow_root_frontiers, std::move(root), context().text_config);

    // Records are collected under the key-value lock and turned into wrappers after it is
    // released, because arena calls can reach a parent resolver that takes such a lock.
    std::vector<KvEntry> entries;
    {
        auto kv = inner_.kv()->lock();
        auto empty = (*kv)->is_empty();
        VESK_CHECK(empty.has_value() && *empty, "assertion failed: self.kv.is_empty()");
        auto a = (*kv)->import_all(sections.shallow_root);
        if (!a.has_value()) return ve_core::unexpected(VeskError::decode_error(a.error()));
        auto b = (*kv)->import_all(sections.state.value_or(SharedBytes()));
        if (!b.has_value()) return ve_core::unexpected(VeskError::decode_error(b.error()));
        // `root.decode` removed this key from its own table only. Here it must go as well, since
        // the loop below takes every remaining key for a container id.
        auto fr = (*kv)->remove(frontiers_key());
        if (!fr.has_value()) return ve_core::unexpected(fr.error());
        auto scan = (*kv)->scan_once(Bound::unbounded(), Bound::unbounded());
        if (!scan.has_value()) return ve_core::unexpected(scan.error());
        while (true) {
            auto step = (*scan)->next();
            if (!step.has_value()) return ve_core::unexpected(step.error());
            if (!step->has_value()) break;
            entries.push_back(std::move(**step));
        }
    }
    for (auto& [key, value] : entries) {
        // Each record is charged as a single read charges it.
        auto charged = budget_->charge(1);
        if (!charged.has_value()) return ve_core::unexpected(charged.error());
        auto id = record_key_to_id(key);
        if (!id.has_value()) return ve_core::unexpected(id.error());
        auto w = wrapper_from_record(*id, std::move(value));
        if (!w.has_value()) return ve_core::unexpected(w.error());
        auto idx = arena_->id_to_idx(*id);
        if (!idx.has_value()) return ve_core::unexpected(idx.error());
        if (const std::optional<ContainerID> parent_id = w->parent(); parent_id.has_value()) {
            auto parent = arena_->id_to_idx(*parent_id);
            if (!parent.has_value()) return ve_core::unexpected(parent.error());
            // The resolver left by `root.decode` searches the start state alone and would find no
            // parent for a container that only the state section holds, so each parent is set from
            // its record.
            arena_->set_parent(*idx, *parent);
        }
        inner_.store().insert_or_assign(*idx, std::move(*w));
    }
    // From here a missing wrapper means a missing container, and lookups no longer ask the
    // key-value store.
    inner_.set_all_loaded(true);
    shallow_root_ = std::move(shallow);

    // Without a state section the containers stand at the start state, so its own version is
    // returned and not the end of the history. If that version is missing too, nothing tells where
    // replay should begin, and the load fails.
    if (!sections.state.has_value()) {
        if (!root_version->has_value()) {
            return ve_core::unexpected(VeskError::decode_error("decode_snapshot: shallow root frontiers are missing"));
        }
        return **root_version;
    }
    return sections.oplog_frontiers;
}

// Goes through the creating lookup, so a container without a record yields the diff of an empty
// state and not an error.
Result<std::pair<EventDiff, ContainerIdx>> state_diff_for(ContainerStore& store, ContainerIdx idx, const DocWeak& doc) {
    auto state = store.get_or_create_mut(idx);
    if (!state.has_value()) return ve_core::unexpected(state.error());
    DocAccess access{store.arena(), doc};
    auto d = (*state)->to_diff(access);
    if (!d.has_value()) return ve_core::unexpected(d.error());
    return std::pair<EventDiff, ContainerIdx>(std::move(*d), idx);
}

}  // namespace vesk
