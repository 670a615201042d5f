/*
 * Builds a document from its parts, wires them together and offers the handle-level calls for
 * settings, peer ids, events and subscriptions. The history, state, diff calculator and
 * transaction each have a mutex in one common lock group, while the arena and the peer id are
 * shared between parts. Events are collected under the state lock and delivered after it is
 * released. Changing the peer commits an open transaction first, and releasing the last handle
 * commits what is pending.
 */
#include "vesk/document/doc.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "ve_core/log.hpp"
#include "ve_core/random_bytes.hpp"
#include "ve_core/wall_clock.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Whole seconds rounded to the nearest: 1499 ms gives 1 and 1500 ms gives 2. Times before the
// epoch become 0, so callers never see a negative value.
class SystemClock final : public Clock {
public:
    std::int64_t now_seconds() override {
        const auto now = ve_core::current_wall_clock().now();
        const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        const std::int64_t seconds = (ms + 500) / 1000;
        return seconds < 0 ? 0 : seconds;
    }
};

class SystemEntropy final : public Entropy {
public:
    std::uint64_t next_u64() override {
        std::array<std::uint8_t, 8> bytes{};
        // There is no fallback to a weaker source: a predictable peer id could collide with
        // another peer's.
        if (!ve_core::random_bytes(bytes)) fatal("the system's random generator failed while drawing a peer id");
        std::uint64_t v = 0;
        // The first byte drawn ends up as the most significant one.
        for (std::uint8_t b : bytes) v = (v << 8) | b;
        return v;
    }
};

// All ones is reserved (PeerID::MAX); draw again.
PeerID draw_peer(Entropy& entropy) {
    for (;;) {
        const std::uint64_t v = entropy.next_u64();
        if (v != std::numeric_limits<std::uint64_t>::max()) return v;
    }
}

}  // namespace

Clock& Clock::system() {
    // Created on the first call and shared by all later ones; the language makes that first call
    // thread-safe.
    static SystemClock clock;
    return clock;
}

Entropy& Entropy::system() {
    static SystemEntropy entropy;
    return entropy;
}

// --- DocInner ---

DocInner::DocInner(Clock& clock_, Entropy& entropy_) : clock(clock_), entropy(entropy_) {}

// Separate from the constructor because the state needs a weak handle to this object, which exists
// only once a shared pointer owns it. The order matters: the lock group and the arena come before
// the parts that take them, and the peer cell before the state.
void DocInner::init(DocWeak self) {
    self_ = std::move(self);
    group_ = std::make_shared<LockGroup>();
    // The state shares this cell, so a peer stored later reaches it without another call. It holds
    // 0 until VeskDoc::make stores the drawn id.
    peer_ = std::make_shared<std::atomic<PeerID>>(0);
    arena = std::make_shared<DocArena>();
    *config.text_style_config->write() = std::make_shared<const StyleConfigTable>(StyleConfigTable::built_in());
    oplog = std::make_shared<VeskMutex<OpLogCell>>(group_, kLockOplog, OpLog::make(arena, config));
    state = std::make_shared<VeskMutex<DocumentState>>(group_, kLockState, std::in_place, arena, config, peer_, self_);
    observer = std::make_shared<EventObserver>(arena);
    diff_calculator =
        std::make_shared<VeskMutex<DiffCalculator>>(group_, kLockDiffCalculator, std::in_place, RetainMode::Retained);
    txn = std::make_shared<VeskMutex<TxnSlot>>(group_, kLockTxn);
    local_update_subs = LocalUpdateRegistry::make();
    peer_id_change_subs = PeerIdChangeRegistry::make();
    first_commit_subs = FirstCommitRegistry::make();
    pre_commit_subs = PreCommitRegistry::make();
}

// Left to the language, members would go in the reverse of their declaration order; the explicit
// resets fix the order. Each one drops only this object's share.
DocInner::~DocInner() {
    // Released in field order.
    oplog.reset();
    state.reset();
    arena.reset();
    observer.reset();
    diff_calculator.reset();
    txn.reset();
    local_update_subs.reset();
    peer_id_change_subs.reset();
    first_commit_subs.reset();
    pre_commit_subs.reset();
}

// An attached document can be edited at any time, a detached one only while detached editing is
// switched on.
bool DocInner::can_edit() const noexcept {
    if (!detached.load(std::memory_order_acquire)) return true;
    return config.detached_editing->load(std::memory_order_acquire);
}

void DocInner::on_last_handle_released() noexcept {
    // A handle taken for the commit below ends in here again: nothing to do then.
    if (releasing_.exchange(true, std::memory_order_acq_rel)) return;
    try {
        // Keeps the document alive through the commit.
        DocHandle keep = DocHandle::adopt(shared_from_this());
        {
            CommitResult done = commit_internal(*this, CommitSettings{}, true);
            done.carried.reset();
            done.lock.reset();  // nothing is reopened
        }
        // Let go while `releasing_` is still set, so the nested call returns at once instead of
        // starting another commit.
        keep.reset();
    } catch (const std::exception& e) {
        ve_core::log::logger("vesk::document").error("committing on the last release failed: {}", e.what());
        // This function is noexcept and has no caller to report to, so the failure is logged and
        // marked on the lock group that the document's mutexes share.
        group_->poison(e.what());
    }
    releasing_.store(false, std::memory_order_release);
}

// --- VeskDoc ---

VeskDoc VeskDoc::make() { return make(Clock::system(), Entropy::system()); }

VeskDoc VeskDoc::make(Clock& clock, Entropy& entropy) {
    auto inner = std::make_shared<DocInner>(clock, entropy);
    // The handle must exist before init, which receives its weak form, and the peer cell exists
    // only after init.
    DocHandle handle = DocHandle::adopt(inner);
    inner->init(handle.downgrade());
    inner->peer_->store(draw_peer(entropy), std::memory_order_release);
    return VeskDoc(std::move(handle));
}

void VeskDoc::set_detached_editing(bool on) { inner().config.detached_editing->store(on, std::memory_order_release); }
void VeskDoc::set_record_timestamp(bool on) { inner().config.record_timestamp->store(on, std::memory_order_release); }
void VeskDoc::set_change_merge_interval(std::int64_t seconds) {
    inner().config.merge_interval->store(seconds, std::memory_order_release);
}
void VeskDoc::set_hidden_empty_roots(std::unordered_set<ContainerID> roots) {
    *inner().config.hidden_empty_roots->write() = std::move(roots);
}

// Roots exist by definition. For others the parent chain is completed first where it can be, then
// the state gives the answer. Though const, this may register containers in the arena. The history
// lock is taken before the state lock, the same order as in a checkout.
bool VeskDoc::has_container(const ContainerID& id) const {
    if (id.is_root()) return true;
    auto oplog = inner().oplog->lock();
    auto state = inner().state->lock();
    // A container the history created is known even when no record or decoded op has
    // named its parent yet.
    DocArena& arena = *inner().arena;
    if (std::optional<ContainerIdx> idx = arena.find_idx(id)) {
        // Depth 0 means the chain up to a root is not known yet.
        if (arena.get_depth(*idx) == 0) (void)(*oplog)->resolve_parents(*idx);
    } else if (auto parent = (*oplog)->creator_container(id); parent.has_value() && parent->has_value()) {
        if (arena.register_child(**parent, id).has_value()) (void)(*oplog)->resolve_parents(**parent);
    }
    auto known = state->has_container(id);
    // A failed lookup counts as "not there".
    return known.has_value() && *known;
}

VersionVector VeskDoc::oplog_vv() const {
    auto oplog = inner().oplog->lock();
    return (*oplog)->vv();
}

bool VeskDoc::is_txn_lock_held() const { return inner().txn->is_locked(); }

void VeskDoc::emit_pending_events() {
    DocInner& d = inner();
    std::vector<DocEvent> events;
    {
        auto state = d.state->lock();
        // Only taken under the lock; the callbacks run in the loop below, after this method has
        // released it.
        if (state->recording()) events = state->take_events();
    }
    for (DocEvent& e : events) d.observer->emit(std::move(e));
}

void VeskDoc::renew_peer_id() {
    DocInner& d = inner();
    const PeerID peer = draw_peer(d.entropy);
    Counter next = 0;
    {
        auto oplog = d.oplog->lock();
        // The counter the history already holds for this peer; subscribers receive it together
        // with the new id.
        next = (*oplog)->vv().get(peer);
    }
    bool open = false;
    {
        auto state = d.state->lock();
        // Without auto commit an open transaction belongs to the caller, so it is not committed
        // behind their back; the change is refused fatally instead.
        if (!d.auto_commit.load(std::memory_order_acquire) && state->transaction_open) {
            fatal("Cannot change peer id during transaction");
        }
        d.peer_->store(peer, std::memory_order_release);
        open = state->transaction_open;
    }
    if (open) {
        // The open transaction keeps the peer it was opened with: its edits commit
        // under the old peer, the next transaction opens under the new one.
        CommitResult done = commit_internal(d, CommitSettings{}, true);
        done.lock.reset();
        renew_transaction(d, std::move(done.carried));
    }
    // Told with no document lock held.
    d.peer_id_change_subs->deliver(0, std::make_pair(peer, next));
}

void VeskDoc::commit_with(CommitSettings settings) {
    // Overrides whatever the caller set in this field.
    settings.immediate_renew = true;
    commit_internal(inner(), std::move(settings), false);
}

// --- subscriptions ---

Subscription VeskDoc::subscribe_events(SubscriptionKey key, EventObserver::Callback callback) {
    DocInner& d = inner();
    // Weak references, so a subscription that outlives the document does not keep its parts alive,
    // and ending it then does nothing.
    std::weak_ptr<VeskMutex<DocumentState>> weak_state = d.state;
    std::weak_ptr<EventObserver> weak_observer = d.observer;
    // Recording starts with the first event subscriber and stops with the last; both
    // decided under the state lock.
    auto state = d.state->lock();
    if (!state->recording()) state->start_recording(state->frontiers);
    return d.observer->subscribe(key, std::move(callback), [weak_state, weak_observer] {
        auto s = weak_state.lock();
        auto o = weak_observer.lock();
        // A first look without the lock. It is repeated under the lock because a new subscriber
        // may have arrived in between, and recording must go on for that one.
        if (!s || !o || !o->is_empty()) return;
        auto guard = s->lock();
        if (o->is_empty()) guard->stop_recording();
    });
}

Subscription VeskDoc::subscribe_root(EventObserver::Callback callback) {
    return subscribe_events(SubscriptionKey::root(), std::move(callback));
}

Subscription VeskDoc::subscribe(const ContainerID& container, EventObserver::Callback callback) {
    // Registers the id if it is new, so one can subscribe to a container before it exists. If
    // registration fails, the caller gets an empty subscription and the reason goes to the log.
    auto idx = inner().arena->id_to_idx(container);
    if (!idx.has_value()) {
        ve_core::log::logger("vesk::document").warn("cannot subscribe to {}: {}", container, idx.error().display());
        return Subscription();
    }
    return subscribe_events(SubscriptionKey::of(*idx), std::move(callback));
}

Subscription VeskDoc::subscribe_local_update(LocalUpdateRegistry::Callback callback) {
    // This registry and the three below are not split by container, so their subscribers share the
    // single key 0, the key renew_peer_id delivers to.
    return inner().local_update_subs->subscribe(0, std::move(callback));
}
Subscription VeskDoc::subscribe_first_commit(FirstCommitRegistry::Callback callback) {
    return inner().first_commit_subs->subscribe(0, std::move(callback));
}
Subscription VeskDoc::subscribe_pre_commit(PreCommitRegistry::Callback callback) {
    return inner().pre_commit_subs->subscribe(0, std::move(callback));
}
Subscription VeskDoc::subscribe_peer_id_change(PeerIdChangeRegistry::Callback callback) {
    return inner().peer_id_change_subs->subscribe(0, std::move(callback));
}

}  // namespace vesk
