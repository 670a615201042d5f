#pragma once
// The current value of every container of a document, with what the rest of the
// document asks of it: applying local ops and steps from history in parent-before-child
// order, recording applied steps into event batches, and the structural questions
// (path, dead, known, empty, reachable). Everything runs under the caller's state
// lock; nothing here opens transactions or delivers events.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/containers/state.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/refs/config.hpp"
#include "vesk/document/refs/doc_handle.hpp"
#include "vesk/document/state/apply_diff.hpp"
#include "vesk/document/state/container_marks.hpp"
#include "vesk/document/state/container_set.hpp"
#include "vesk/document/state/events.hpp"
#include "vesk/document/state/paths.hpp"
#include "vesk/document/store/container_store.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

class DocumentState {
public:
    using PeerCell = ContainerStore::PeerCell;

    DocumentState(std::shared_ptr<DocArena> arena, DocConfig config, PeerCell peer, DocWeak doc,
                  std::shared_ptr<InnerStore::KvCell> kv = InnerStore::new_kv());

    // --- local ops ---

    // Applies one op of the open transaction: registers the children it places, then
    // changes the container's state. `raw` is the content as the transaction got it,
    // `stored` as the arena keeps it. Unknown containers refuse; trees are not
    // implemented; a record that does not decode fails and nothing changes.
    Result<void> apply_local_op(ContainerIdx idx, const RawOpContent& raw, const OpContent& stored, IdFull id);
    // The loaded text state a local text insert into `idx` writes, marked changed as
    // apply_local_op marks it; none when the container has no loaded text state (the
    // insert then goes through apply_local_op).
    RichtextState* text_for_local_insert(ContainerIdx idx);
    // The same through `found`, the wrapper the edit's checks read the state in (under
    // the same hold of the state lock: wrappers stay where they are until the store is
    // cleared); null looks it up.
    // Inline for typing on in the text changed last, which is marked changed already.
    RichtextState* text_for_local_insert(ContainerIdx idx, ContainerWrapper* found) {
        if (found != nullptr && transaction_open && last_changed_ == idx && !changed_in_txn.empty()) {
            if (ContainerState* st = found->state_only_mut()) {
                if (RichtextState* text = st->as<RichtextState>()) return text;
            }
        }
        return text_for_local_insert_looked_up(idx, found);
    }

    RichtextState* text_for_local_insert_looked_up(ContainerIdx idx, ContainerWrapper* found);

    // --- steps from history ---

    // Applies a step in parent-before-child order. Every container diff is checked
    // before any is applied, so a refused step changes nothing. With a transaction open
    // it is refused with TransactionError.
    Result<void> apply_diff(StateDiff diff, DiffMode mode);
    // Keeps an applied step for the event batch (when recording and non-empty).
    void record_diff(StateDiff diff);

    // --- event batches ---

    // Starts recording; the first event starts at `frontiers`.
    void start_recording(Frontiers frontiers);
    // Stops recording and drops what was recorded and not taken.
    void stop_recording();
    bool recording() const noexcept { return recording_; }
    // Closes the batch when a step of another origin or trigger is about to come.
    void pre_txn(const InternalString& origin, EventTrigger trigger);
    // Turns the recorded batch into one event.
    void flush_recorded_diffs();
    // The finished events, oldest first (none when not recording).
    std::vector<DocEvent> take_events();

    // --- structure ---

    // The container's path from a root container; none when it is not reachable.
    std::optional<Path> get_path(ContainerIdx idx);
    // Cut off from every root container. A parent record that does not decode is an
    // error.
    Result<bool> is_dead(ContainerIdx idx);
    // Found reachable by `is_dead` and not cut off since: no walk needed.
    bool known_reachable(ContainerIdx idx) const { return live_cache_.contains(idx); }
    // A root container, reachable by being one: the next transaction's first edit of it
    // needs no look at the arena.
    void note_root(ContainerIdx idx) { live_cache_.insert(idx); }
    // Whether the state knows the container (loads its record when found only there).
    Result<bool> has_container(const ContainerID& id);
    // Nothing in the document at all.
    bool is_empty();
    // Every container reachable from the root containers.
    Result<std::unordered_set<ContainerID>> reachable_containers();
    // Back to a blank state over the same arena and configuration.
    void reset();
    // Forgets what the state holds under arena indexes `first` and above, which an
    // arena rollback gave up: the next containers registered take them.
    void forget_containers_from(std::uint32_t first);

    // Fills a blank state from a snapshot's state sections (after its history was
    // loaded); with recording on, the whole loaded content becomes one Import step.
    Result<void> load_state_sections(const StateSections& sections, compact::DecodeBudget budget,
                                     const InternalString& origin);

    // --- fields the transaction and the document use ---

    Frontiers frontiers;
    bool transaction_open = false;
    ContainerSet changed_in_txn;

    ContainerStore& store() noexcept { return store_; }
    DocArena& arena() const noexcept { return *arena_; }
    const std::shared_ptr<DocArena>& arena_ptr() const noexcept { return arena_; }
    const DocConfig& config() const noexcept { return config_; }
    const PeerCell& peer() const noexcept { return peer_; }
    const DocWeak& doc() const noexcept { return doc_; }
    const std::unordered_map<ContainerIdx, bool>& dead_containers_cache() const noexcept { return dead_cache_; }
    const std::vector<StateDiff>& recorded() const noexcept { return recorded_; }
    const std::vector<DocEvent>& events() const noexcept { return events_; }
    const std::optional<Frontiers>& batch_start() const noexcept { return batch_start_; }

private:
    // The per-entry work lists of an `apply_diff` call.
    struct ApplyScratch {
        std::vector<ContainerWrapper*> wrappers;
        std::vector<ContainerIdx> idxs;
        std::vector<std::uint16_t> depths;
        std::vector<std::pair<std::uint16_t, std::uint32_t>> order;
        std::vector<std::uint32_t> depth_start;
    };

    // The decoded state of a container for reading (its stored form is kept); none
    // when it has neither record nor state.
    Result<ContainerState*> state_for_read(ContainerIdx idx);
    // Checks one entry of a step; `wrapper` is set to the container's wrapper (none:
    // the container has no record yet), which the apply pass then uses directly.
    Result<void> check_entry(const ContainerStateDiff& entry, ContainerWrapper*& wrapper);
    void collect_children(const EventDiff& diff, std::vector<ContainerIdx>& into);
    std::optional<PathIndex> child_index_in(ContainerIdx parent, const ContainerID& child);

    std::shared_ptr<DocArena> arena_;
    DocConfig config_;
    PeerCell peer_;
    DocWeak doc_;
    ContainerStore store_;

    bool recording_ = false;
    std::optional<Frontiers> batch_start_;
    std::vector<StateDiff> recorded_;
    std::vector<DocEvent> events_;
    std::unordered_map<ContainerIdx, bool> dead_cache_;
    // Containers found reachable since the last change that could cut one off (a local
    // op that removes or moves a child, any applied step, a reset): every op of a
    // transaction asks, and nested project documents would walk the same chains.
    ContainerMarks live_cache_;
    // The emptied block of the last step applied while recording, where the next such
    // step builds its announced entries. A large step then neither frees its consumed
    // entries nor allocates a block as large for its events: each of those makes the
    // allocator hand the top of the heap back and fault it in again.
    std::vector<ContainerStateDiff> spare_entries_;
    // The work lists of the last step applied, kept for the next one.
    ApplyScratch apply_scratch_;
    // The container a local op last added to changed_in_txn: typing into one container
    // skips the set's lookup. Trusted only while the set is not empty.
    std::optional<ContainerIdx> last_changed_;
};

}  // namespace vesk
