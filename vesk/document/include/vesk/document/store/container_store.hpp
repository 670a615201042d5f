#pragma once
// The containers of a document state: the inner store of wrappers over container
// records, the optional shallow root, and what decoding a state needs (the text style
// configuration and, for a loaded snapshot, the decode budget every record decode is
// charged against).
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "vesk/containers/event_diff.hpp"
#include "vesk/containers/state.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/refs/config.hpp"
#include "vesk/document/store/inner_store.hpp"
#include "vesk/document/store/shallow_root_store.hpp"
#include "vesk/document/store/wrapper.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// The sections of a snapshot that hold container states.
struct StateSections {
    std::optional<SharedBytes> state;  // none: the snapshot has no state section
    SharedBytes shallow_root;          // empty for a full snapshot
    Frontiers oplog_frontiers;         // the history's latest version
    Frontiers shallow_root_frontiers;  // where the history starts (shallow snapshots)
};

class ContainerStore {
public:
    using PeerCell = std::shared_ptr<std::atomic<PeerID>>;

    ContainerStore(std::shared_ptr<DocArena> arena, DocConfig config, PeerCell peer,
                   std::shared_ptr<InnerStore::KvCell> kv = InnerStore::new_kv());

    // The container's state for a change: loaded from its record or created empty. A
    // record that does not decode is an error and stays as stored.
    Result<ContainerState*> get_or_create_mut(ContainerIdx idx);
    // The container's state for reading: decoded when needed with its stored record
    // kept, so a read leaves nothing to re-encode on the next save; created empty (as
    // for a change) when the container has none yet. Changes still go through
    // get_or_create_mut, which drops the record.
    Result<ContainerState*> get_or_create_for_read(ContainerIdx idx);
    // The same, also giving the wrapper the state lives in (null for a tree), so that a
    // local edit checked on the state writes it without a second lookup.
    Result<ContainerState*> get_or_create_for_read(ContainerIdx idx, ContainerWrapper*& wrapper);
    // What get_or_create_for_read gives when the wrapper is in memory with its state
    // built (every edit of a text after its first), found without a call; null leaves
    // `wrapper` as it was and sends the caller the general way.
    [[gnu::always_inline]] ContainerState* built_state(ContainerIdx idx, ContainerWrapper*& wrapper) noexcept {
        if (idx.get_type().kind() == ContainerKind::Tree) return nullptr;
        ContainerWrapper* w = inner_.store().find(idx);
        if (w == nullptr || !w->has_state()) return nullptr;
        wrapper = w;
        return w->state();
    }
    // A movable list's reads from its record while its state is not built (see
    // ContainerWrapper::movable_list_view); none when the caller should read the
    // state instead.
    Result<const MovableListSnapshotView*> movable_list_view(ContainerIdx idx);
    // Registers the id and makes sure a wrapper exists, decoding nothing.
    Result<void> ensure_container(const ContainerID& id);
    // The container's value (none when it has neither record nor state); a container
    // not loaded yet is loaded (its wrapper made).
    Result<std::optional<VeskValue>> get_value(ContainerIdx idx);
    // The same value for a reader of the document: a container not loaded yet is read
    // from its record without being loaded, so a reader walking the whole document
    // leaves no wrapper and no record behind (InnerStore::read_unloaded_value).
    Result<std::optional<VeskValue>> read_value(ContainerIdx idx);

    // Fills an empty store from a snapshot's state sections and returns the state's
    // version. `budget` is kept and charged by every record decode of this state.
    Result<Frontiers> load_state_sections(const StateSections& sections, compact::DecodeBudget budget);

    // The same as InnerStore::forget_from, in the state's store and its shallow root's.
    void forget_from(std::uint32_t first);

    InnerStore& inner() noexcept { return inner_; }
    const InnerStore& inner() const noexcept { return inner_; }
    const std::shared_ptr<ShallowRootStore>& shallow_root_store() const noexcept { return shallow_root_; }
    const std::shared_ptr<compact::DecodeBudget>& budget() const noexcept { return budget_; }
    DocArena& arena() const noexcept { return *arena_; }
    StateContext context();

private:
    std::shared_ptr<DocArena> arena_;
    DocConfig config_;
    PeerCell peer_;
    std::shared_ptr<ShallowRootStore> shallow_root_;
    std::shared_ptr<compact::DecodeBudget> budget_;
    TreeShared tree_shared_;
    InnerStore inner_;
};

// The container's whole state as an event (taken for a change, so it is decoded
// first when needed), with its index.
Result<std::pair<EventDiff, ContainerIdx>> state_diff_for(ContainerStore& store, ContainerIdx idx, const DocWeak& doc);

}  // namespace vesk
