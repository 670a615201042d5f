#pragma once
// One live CRDT document: its history, its current state and the registry of its
// containers, each behind one of four ordered locks (transaction slot, history,
// state, diff calculator, taken in that order only), its configuration, and the
// observer and registries that tell subscribers what changed.
//
// VeskDoc is a counted handle. The release of the last handle commits the pending
// edits (and opens nothing) before the document goes away.
//
// Subscribers run with no document lock held and may edit the document. A subscriber
// must not block on another thread's operation on the same document: that thread may
// be waiting for the delivery to end.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/events/observer.hpp"
#include "vesk/document/events/registry.hpp"
#include "vesk/document/events/subscription_slot.hpp"
#include "vesk/document/refs/config.hpp"
#include "vesk/document/refs/doc_handle.hpp"
#include "vesk/document/state/document_state.hpp"
#include "vesk/document/sync/vesk_mutex.hpp"
#include "vesk/document/txn/commit.hpp"
#include "vesk/document/txn/transaction.hpp"
#include "vesk/history/diff_calc/diff_calculator.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/oplog/import.hpp"
#include "vesk/history/oplog/oplog.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// The wall clock of change timestamps: whole seconds since 1970, rounded to nearest,
// never below 0.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_seconds() = 0;
    // The engine's wall clock (the one tests may replace in ve_core).
    static Clock& system();
};

// Where peer ids come from. A failing source is a fatal stop.
class Entropy {
public:
    virtual ~Entropy() = default;
    virtual std::uint64_t next_u64() = 0;
    // The system's cryptographic generator.
    static Entropy& system();
};

using LocalUpdateRegistry = SubscriberRegistry<int, ByteVec>;
using PeerIdChangeRegistry = SubscriberRegistry<int, std::pair<PeerID, Counter>>;
using FirstCommitRegistry = SubscriberRegistry<int, PeerID>;
using PreCommitRegistry = SubscriberRegistry<int, PreCommitNotice>;

class DocInner final : public DocLifecycle, public std::enable_shared_from_this<DocInner> {
public:
    // Use VeskDoc::make.
    DocInner(Clock& clock, Entropy& entropy);
    ~DocInner() override;

    bool can_edit() const noexcept;
    PeerID peer_id() const noexcept { return peer_->load(std::memory_order_acquire); }
    // A reference to this document that does not keep it alive.
    const DocWeak& self() const noexcept { return self_; }
    const std::shared_ptr<LockGroup>& lock_group() const noexcept { return group_; }

    // In this order (the order of release as well).
    std::shared_ptr<VeskMutex<OpLogCell>> oplog;
    std::shared_ptr<VeskMutex<DocumentState>> state;
    std::shared_ptr<DocArena> arena;
    DocConfig config;
    std::shared_ptr<EventObserver> observer;
    std::shared_ptr<VeskMutex<DiffCalculator>> diff_calculator;
    // The diff calculator of imports, kept with its buffers from one import to the next;
    // used only under the history's lock.
    std::unique_ptr<DiffCalculator> import_calculator = std::make_unique<DiffCalculator>(RetainMode::Reused);
    std::shared_ptr<VeskMutex<TxnSlot>> txn;
    std::shared_ptr<LocalUpdateRegistry> local_update_subs;
    std::shared_ptr<PeerIdChangeRegistry> peer_id_change_subs;
    std::shared_ptr<FirstCommitRegistry> first_commit_subs;
    std::shared_ptr<PreCommitRegistry> pre_commit_subs;
    std::atomic<bool> auto_commit{false};
    std::atomic<bool> detached{false};

    Clock& clock;
    Entropy& entropy;

protected:
    void on_last_handle_released() noexcept override;

private:
    friend class VeskDoc;
    void init(DocWeak self);

    std::shared_ptr<LockGroup> group_;
    DocumentState::PeerCell peer_;
    DocWeak self_;
    std::atomic<bool> releasing_{false};
};

class VeskDoc {
public:
    // A new document with a random peer; auto-commit is off until started.
    static VeskDoc make();
    static VeskDoc make(Clock& clock, Entropy& entropy);

    VeskDoc(const VeskDoc&) = default;
    VeskDoc(VeskDoc&&) noexcept = default;
    VeskDoc& operator=(const VeskDoc&) = default;
    VeskDoc& operator=(VeskDoc&&) noexcept = default;

    // Another handle of a live document (a caller holds one).
    static VeskDoc from_inner(DocInner& inner);

    DocInner& inner() const noexcept { return *handle_.as<DocInner>(); }
    const DocHandle& handle() const noexcept { return handle_; }

    // --- configuration ---
    bool can_edit() const noexcept { return inner().can_edit(); }
    PeerID peer_id() const noexcept { return inner().peer_id(); }
    void set_detached_editing(bool on);
    void set_record_timestamp(bool on);
    void set_change_merge_interval(std::int64_t seconds);
    // Root containers not written while they are empty.
    void set_hidden_empty_roots(std::unordered_set<ContainerID> roots);

    // --- state ---
    // Root containers always exist; other ids when the state knows them.
    bool has_container(const ContainerID& id) const;
    VersionVector oplog_vv() const;
    // The transaction lock is held (by any thread) or poisoned.
    bool is_txn_lock_held() const;
    // Hands the events the state has gathered to the observer.
    void emit_pending_events();
    // A fresh random peer; pending edits are committed under the old one first.
    void renew_peer_id();

    // --- transactions ---
    void start_auto_commit() { txn::auto_commit_start(inner()); }
    // Commit-and-renew with no origin, message or timestamp.
    void commit() { commit_with(CommitSettings{}); }
    void commit_with(CommitSettings settings);

    // --- import, export, checkout ---
    // Merges a blob (snapshot or updates). Pending edits are committed first; a failed
    // import changes nothing and delivers no event.
    Result<ImportStatus> import_with(ByteSpan bytes, InternalString origin);
    Result<ImportStatus> import(ByteSpan bytes) { return import_with(bytes, InternalString()); }
    // The same for a blob from outside (a peer): a snapshot whose state is not what its
    // history replays to, or whose history or state does not decode whole, is refused
    // with a decode error before anything changes. Costs a replay of the history.
    Result<ImportStatus> import_untrusted(ByteSpan bytes, InternalString origin = InternalString());
    // Pending edits are committed first and included.
    ve_core::expected<ByteVec, VeskEncodeError> export_(const ExportMode& mode);
    // Moves the state to the latest version, delivers the queued events and attaches
    // the document. The caller holds the transaction lock with nothing pending.
    Result<void> checkout_to_latest();
    // Shows an older (or any) version the history holds: pending edits are committed
    // first, the state moves there and the document stays detached until attach().
    // Detached, writes fail with AutoCommitNotStarted unless detached editing is on;
    // then the peer id is renewed so edits on the old version never collide with this
    // peer's later ops. Imports meanwhile change only the history. A refused checkout
    // changes no state and delivers no event.
    Result<void> checkout(const Frontiers& frontiers);
    // Back to the latest version (a no-op move when already there), attached again.
    Result<void> attach();
    bool is_detached() const noexcept { return inner().detached.load(std::memory_order_acquire); }
    // The version the state shows, and the history's latest.
    Frontiers state_frontiers() const;
    Frontiers oplog_frontiers() const;

    // --- subscriptions (dropping the Subscription unsubscribes) ---
    Subscription subscribe_root(EventObserver::Callback callback);
    Subscription subscribe(const ContainerID& container, EventObserver::Callback callback);
    Subscription subscribe_local_update(LocalUpdateRegistry::Callback callback);
    Subscription subscribe_first_commit(FirstCommitRegistry::Callback callback);
    Subscription subscribe_pre_commit(PreCommitRegistry::Callback callback);
    Subscription subscribe_peer_id_change(PeerIdChangeRegistry::Callback callback);

private:
    explicit VeskDoc(DocHandle handle) : handle_(std::move(handle)) {}
    Subscription subscribe_events(SubscriptionKey key, EventObserver::Callback callback);

    DocHandle handle_;
};

}  // namespace vesk
