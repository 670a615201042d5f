#include "vesk/document/checkout.hpp"

#include "vesk/document/doc.hpp"
#include "vesk/document/txn/commit.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/document/state/apply_diff.hpp"
#include "vesk/document/state/stop_guard.hpp"
#include "vesk/history/oplog/imported_refs.hpp"
#include "vesk/history/diff_calc/diff_calculator.hpp"

namespace vesk {

namespace {
constexpr std::string_view kCheckout = "the checkout";
}  // namespace

Result<void> checkout_without_emitting(DocInner& d, const Frontiers& target, bool to_shrink_frontiers) {
    if (!d.txn->is_locked())
        return ve_core::unexpected(VeskError::transaction_error("checkout requires the transaction mutex to be held"));
    Frontiers current;
    {
        auto state = d.state->lock();
        current = state->frontiers;
    }
    if (current == target) return {};
    auto guard = d.oplog->lock();
    OpLog& oplog = **guard;
    if (oplog.is_before_shallow_root(target))
        return ve_core::unexpected(VeskError::of(VeskError::Kind::SwitchToVersionBeforeShallowRoot));
    Frontiers to = target;
    if (to_shrink_frontiers) {
        auto shrunk = oplog.shrink_frontiers(target);
        if (!shrunk.has_value()) return ve_core::unexpected(shrunk.error());
        to = std::move(*shrunk);
    }
    if (to == current) return {};
    // A loaded history is read whole before the document first moves along it: damage
    // met half-way could leave it at a version it cannot leave again.
    auto whole = stop_as_error(kCheckout, [&] { return ImportedRefs::verify_stored_history(oplog); });
    if (!whole.has_value()) return ve_core::unexpected(whole.error());
    auto state = d.state->lock();
    auto calc = d.diff_calculator->lock();
    for (const ID& id : to.ids()) {
        if (!oplog.vv().includes(id)) return ve_core::unexpected(VeskError::frontiers_not_found(id));
    }
    auto from_vv = oplog.oplog_frontiers_to_vv(state->frontiers);
    if (!from_vv.has_value())
        return ve_core::unexpected(
            VeskError::not_found("Cannot find the current state version " + debug_string(state->frontiers)));
    auto to_vv = oplog.oplog_frontiers_to_vv(to);
    if (!to_vv.has_value())
        return ve_core::unexpected(VeskError::not_found("Cannot find the specified version " + debug_string(to)));
    // A refused move leaves the state where it was, and so the document attached if it
    // was: left detached, a document at its latest version would refuse every edit.
    const bool was_detached = d.detached.exchange(true, std::memory_order_acq_rel);
    auto refused = [&](VeskError e) -> Result<void> {
        d.detached.store(was_detached, std::memory_order_release);
        return ve_core::unexpected(std::move(e));
    };
    // A history that passed its import's checks can still stop the walk (a loaded
    // snapshot's history is only read here): the move answers an error and leaves no
    // half-built trackers or half-moved state behind.
    bool stopped = false;
    auto diff = stop_as_error(kCheckout, [&] {
        return calc->diff_calc_checkout(oplog, *from_vv, state->frontiers, *to_vv, to);
    }, &stopped);
    if (!diff.has_value()) {
        if (stopped) *calc = DiffCalculator(RetainMode::Retained);
        return refused(diff.error());
    }
    StateDiff step;
    step.version_after = to;
    step.origin = InternalString("checkout");
    step.trigger = EventTrigger::Checkout;
    for (ContainerDiffEntry& e : diff->entries) {
        if (!e.diff.has_value()) continue;
        step.containers.push_back(ContainerStateDiff{e.idx, std::move(*e.diff), e.recreated, e.mode});
    }
    const Frontiers from = state->frontiers;
    auto applied = stop_as_error(kCheckout, [&] { return state->apply_diff(std::move(step), diff->mode); }, &stopped);
    if (applied.has_value()) return {};
    if (stopped) {
        *calc = DiffCalculator(RetainMode::Retained);
        rebuild_state_at(oplog, *state, *from_vv, from);
    }
    return refused(applied.error());
}

namespace {

Frontiers latest_frontiers(DocInner& d) {
    auto guard = d.oplog->lock();
    return (*guard)->frontiers();
}

void drop_pending_events(DocInner& d) {
    auto state = d.state->lock();
    if (state->recording()) (void)state->take_events();
}

// Runs `move` with the transaction lock held and nothing pending, then, with the lock
// released, renews the peer when asked, reopens the pending transaction (a detached
// document without detached editing gets none) and delivers or drops the events.
template <class Move>
Result<void> locked_move(DocInner& d, Move&& move) {
    CommitResult held = commit_internal(d, CommitSettings{}, true);
    if (held.lock == nullptr) fatal("called `Option::unwrap()` on a `None` value");
    bool renew_peer = false;
    Result<void> r = move(renew_peer);
    held.lock.reset();
    VeskDoc doc = VeskDoc::from_inner(d);
    if (r.has_value() && renew_peer) doc.renew_peer_id();
    renew_transaction(d, std::move(held.carried));
    if (r.has_value()) {
        doc.emit_pending_events();
    } else {
        drop_pending_events(d);
    }
    return r;
}

}  // namespace

Result<void> checkout_to_latest_locked(DocInner& d, bool emit) {
    auto r = checkout_without_emitting(d, latest_frontiers(d), false);
    if (!r.has_value()) return r;
    VeskDoc doc = VeskDoc::from_inner(d);
    if (emit) doc.emit_pending_events();
    if (d.config.detached_editing->load(std::memory_order_acquire)) doc.renew_peer_id();
    d.detached.store(false, std::memory_order_release);
    return {};
}

Result<void> VeskDoc::checkout(const Frontiers& frontiers) {
    DocInner& d = inner();
    return locked_move(d, [&](bool& renew_peer) -> Result<void> {
        auto r = checkout_without_emitting(d, frontiers, true);
        renew_peer = r.has_value() && d.detached.load(std::memory_order_acquire) &&
                     d.config.detached_editing->load(std::memory_order_acquire);
        return r;
    });
}

Result<void> VeskDoc::attach() {
    DocInner& d = inner();
    return locked_move(d, [&](bool& renew_peer) -> Result<void> {
        const bool was_detached = d.detached.load(std::memory_order_acquire);
        auto r = checkout_without_emitting(d, latest_frontiers(d), false);
        if (!r.has_value()) return r;
        renew_peer = was_detached && d.config.detached_editing->load(std::memory_order_acquire);
        d.detached.store(false, std::memory_order_release);
        return r;
    });
}

Frontiers VeskDoc::oplog_frontiers() const { return latest_frontiers(inner()); }

Frontiers VeskDoc::state_frontiers() const {
    auto state = inner().state->lock();
    return state->frontiers;
}

}  // namespace vesk
