#include "vesk/document/txn/commit.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "vesk/document/doc.hpp"
#include "vesk/document/txn/commit_diffs.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {

namespace {

std::atomic<std::uint64_t> g_local_update_encodes{0};

// The largest op buffer a transaction hands on to the next one.
constexpr std::size_t kKeptOpBuffer = 4096;

[[noreturn]] void stop_on(const VeskError& e) {
    fatal(fmt::format("called `Result::unwrap()` on an `Err` value: {}", e.debug()));
}

// The change a non-empty transaction commits. It gets the ops in a buffer of their
// size; the transaction's buffer is handed on to the next transaction. A bulk edit's
// buffer, which the next transaction would not keep, is handed over whole: its change
// is cut into blocks.
CrdtChange change_of(Transaction& txn, DocInner& doc) {
    std::int64_t timestamp = 0;
    if (txn.timestamp.has_value()) {
        timestamp = *txn.timestamp;
    } else if (doc.config.record_timestamp->load(std::memory_order_acquire)) {
        timestamp = std::max<std::int64_t>(doc.clock.now_seconds(), 0);  // a clock before 1970 stamps 0
    }
    CrdtChange change;
    change.id = ID{txn.peer, txn.first_counter};
    change.lamport = txn.first_lamport;
    change.deps = std::move(txn.base_frontiers);
    change.timestamp = std::max(timestamp, txn.base_timestamp);
    change.commit_msg = std::move(txn.commit_message);
    if (txn.pending_ops.heap_capacity() > kKeptOpBuffer) {
        change.ops = std::move(txn.pending_ops);
        txn.pending_ops.clear();
    } else {
        change.ops = txn.pending_ops.take_exact();
    }
    return change;
}

// Under the held history and state locks: the change enters the history, the state
// moves to the transaction's last op and records the change's diff, and the
// transaction is closed in the state.
Result<void> enter_history(Transaction& txn, DocInner& doc, CrdtChange&& change, OpLog& oplog, DocumentState& state) {
    const std::uint64_t len = change.atom_len();
    std::vector<ContainerStateDiff> diffs;
    const bool recording = state.recording();
    if (recording) diffs = commit_diffs(txn.hints, change, *doc.arena, doc.self());
    txn.clear_hints();

    auto inserted = oplog.insert_new_change(std::move(change), true, true);
    state.transaction_open = false;
    if (!inserted.has_value()) return fail(inserted.error());
    state.frontiers = Frontiers(
        ID{txn.peer, static_cast<Counter>(std::int64_t{txn.first_counter} + static_cast<std::int64_t>(len) - 1)});
    if (recording) state.record_diff(StateDiff{oplog.frontiers(), std::move(diffs), txn.origin, EventTrigger::Local});
    return {};
}

// Whether a commit-and-renew can keep the open transaction in its slot and reopen it
// there: it has ops, the usual after-commit step, nobody to ask before the commit, and
// the document stays editable as it is.
bool renews_in_place(DocInner& doc, const Transaction& txn) {
    return !txn.finished && !txn.pending_ops.empty() && txn.after_commit.has_value() &&
           txn.after_commit->target<DeliverCommitted>() != nullptr && !doc.detached.load(std::memory_order_acquire) &&
           doc.pre_commit_subs->is_empty();
}

// Commits the slot's transaction and reopens it on the new version under one hold of
// the history and state locks (a commit and a start_transaction hold them twice); the
// reopened transaction is what start_transaction would open there. Returns the events
// to deliver once every lock is released.
std::vector<DocEvent> commit_and_reopen(Transaction& txn, DocInner& doc) {
    std::vector<DocEvent> events;
    auto held = lock_chain(ve_core::SourceLocation::current(), *doc.oplog, *doc.state);
    OpLog& oplog = *held.get<0>();
    DocumentState& state = held.get<1>();
    txn.finished = true;
    auto entered = enter_history(txn, doc, change_of(txn, doc), oplog, state);
    if (!entered.has_value()) stop_on(entered.error());

    if (state.recording()) state.pre_txn(InternalString(), EventTrigger::Local);
    state.transaction_open = true;
    txn.reset_for_renewal();
    auto opened = open_at_current_version(txn, doc, oplog, state);
    if (!opened.has_value()) {
        state.transaction_open = false;
        stop_on(opened.error());
    }
    txn.finished = false;
    if (state.recording()) events = state.take_events();
    return events;
}

}  // namespace

std::uint64_t local_update_encode_count() noexcept { return g_local_update_encodes.load(std::memory_order_relaxed); }

ByteVec encode_local_update(OpLog& oplog, const IdSpan& span) {
    g_local_update_encodes.fetch_add(1, std::memory_order_relaxed);
    auto blob = encode_with_header(EncodeMode::FastUpdates, [&](ByteVec& body) -> ve_core::expected<void, VeskEncodeError> {
        // The span is the change just committed, held in memory: it always reads.
        auto written = encode_updates_in_spans(oplog, {span}, body);
        if (!written.has_value()) return ve_core::unexpected(VeskEncodeError::internal(written.error().display()));
        return {};
    });
    if (!blob.has_value()) fatal("called `Result::unwrap()` on an `Err` value: " + blob.error().debug());
    return std::move(*blob);
}

Result<std::optional<CommitSettings>> commit_transaction(Transaction& txn, DocInner* doc_ptr) {
    using Carried = std::optional<CommitSettings>;
    if (txn.finished) return Carried{};
    std::optional<DocHandle> keep;
    if (doc_ptr == nullptr) {
        keep = txn.doc.upgrade();
        if (!keep.has_value()) return Carried{};  // the document is gone: nothing to commit into
        doc_ptr = keep->as<DocInner>();
    }
    DocInner& doc = *doc_ptr;
    txn.finished = true;

    if (txn.pending_ops.empty()) {
        {
            auto state = doc.state->lock();
            state->transaction_open = false;
        }
        CommitSettings carried;
        if (!txn.origin.as_str().empty()) carried.origin = txn.origin;
        carried.timestamp = txn.timestamp;
        carried.commit_message = txn.commit_message;
        carried.immediate_renew = true;
        return Carried{std::move(carried)};
    }

    CrdtChange change = change_of(txn, doc);
    const IdSpan span{txn.peer, CounterRange{txn.first_counter, txn.next_counter}};

    // Pre-commit subscribers see the change parked in the history's uncommitted slot
    // and may set its message and timestamp.
    std::shared_ptr<CommitEditsCell> edits;
    if (!doc.pre_commit_subs->is_empty()) {
        edits = std::make_shared<CommitEditsCell>();
        PreCommitNotice notice{ChangeSummary::from_change(change), std::string(txn.origin.as_str()), edits};
        {
            auto oplog = doc.oplog->lock();
            (*oplog)->uncommitted_change() = std::move(change);
        }
        doc.pre_commit_subs->deliver(0, std::move(notice));
    }

    {
        auto oplog_guard = doc.oplog->lock();
        auto state = doc.state->lock();
        OpLog& oplog = **oplog_guard;
        if (edits) {
            std::optional<CrdtChange>& parked = oplog.uncommitted_change();
            if (!parked.has_value()) {
                state->transaction_open = false;
                return fail(VeskError::unknown("missing uncommitted change while committing transaction"));
            }
            change = std::move(*parked);
            parked.reset();
            std::lock_guard lk(edits->mu);
            if (edits->edits.commit_message) change.commit_msg = edits->edits.commit_message;
            if (edits->edits.timestamp.has_value()) change.timestamp = *edits->edits.timestamp;
        }
        auto entered = enter_history(txn, doc, std::move(change), oplog, *state);
        if (!entered.has_value()) return fail(entered.error());
    }

    if (txn.after_commit.has_value()) {
        // Released without commit_internal: nobody may hold the transaction lock.
        if (doc.txn->is_locked()) fatal("assertion failed: !doc.txn.is_locked()");
        AfterCommit after = std::move(*txn.after_commit);
        txn.after_commit.reset();
        after(*doc.state, *doc.oplog, span);
    }
    return Carried{};
}

CommitResult commit_internal(DocInner& doc, CommitSettings settings, bool keep_carried) {
    CommitResult out;
    if (!doc.auto_commit.load(std::memory_order_acquire)) {
        out.lock = std::make_unique<TxnGuard>(doc.txn->lock());
        return out;
    }
    std::optional<TxnGuard> slot;
    for (;;) {
        slot.emplace(doc.txn->lock());
        if (!(*slot)->has_value()) {
            out.lock = std::make_unique<TxnGuard>(std::move(*slot));
            return out;
        }
        Transaction& open = ***slot;
        if (open.first_change_of_peer) {
            open.first_change_of_peer = false;
            // The peer of the change about to be committed (a renewed peer id takes
            // effect with the next transaction), read while the lock still guards it:
            // once released, another thread's commit may replace the transaction.
            const PeerID peer = open.peer;
            slot.reset();
            // A subscriber may edit: its edits join the pending transaction.
            doc.first_commit_subs->deliver(0, peer);
            slot.emplace(doc.txn->lock());
            if (!(*slot)->has_value()) {
                out.lock = std::make_unique<TxnGuard>(std::move(*slot));
                return out;
            }
        }
        Transaction& found = ***slot;
        if (settings.origin.has_value()) found.origin = *settings.origin;
        if (settings.timestamp.has_value()) found.timestamp = settings.timestamp;
        if (settings.commit_message) found.commit_message = settings.commit_message;
        if (settings.immediate_renew && renews_in_place(doc, found)) {
            const IdSpan span{found.peer, CounterRange{found.first_counter, found.next_counter}};
            std::vector<DocEvent> events = commit_and_reopen(found, doc);
            slot.reset();
            send_committed(doc, std::move(events), *doc.oplog, span);
            return out;  // a non-empty commit carries nothing
        }
        // Without a subscriber to call, the hold that found the transaction takes it.
        Transaction txn = std::move(found);
        (*slot)->reset();

        std::optional<AfterCommit> after = std::move(txn.after_commit);
        txn.after_commit.reset();

        auto committed = commit_transaction(txn, &doc);
        if (!committed.has_value()) stop_on(committed.error());
        const IdSpan span{txn.peer, CounterRange{txn.first_counter, txn.next_counter}};
        std::optional<CommitSettings> carried = std::move(*committed);
        if (!keep_carried) {
            carried.reset();
        } else if (settings.origin.has_value() && carried.has_value()) {
            carried->origin.reset();
        }

        if (settings.immediate_renew && doc.can_edit()) {
            auto next = start_transaction(doc);
            if (!next.has_value()) stop_on(next.error());
            if (carried.has_value()) {
                next->origin = carried->origin.value_or(InternalString());
                next->commit_message = carried->commit_message;
                next->timestamp = carried->timestamp;
            }
            next->reuse_buffers(txn);
            (*slot)->emplace(std::move(*next));
        }

        if (after.has_value()) {
            slot.reset();
            (*after)(*doc.state, *doc.oplog, span);
            after.reset();
            slot.emplace(doc.txn->lock());
            if (settings.immediate_renew) {
                slot.reset();
                out.carried = std::move(carried);
                return out;
            }
            if ((*slot)->has_value()) {
                // A subscriber edited during the callback: commit that too before the
                // lock goes back to the caller.
                slot.reset();
                continue;
            }
            out.carried = std::move(carried);
            out.lock = std::make_unique<TxnGuard>(std::move(*slot));
            return out;
        }
        out.carried = std::move(carried);
        if (settings.immediate_renew) return out;
        out.lock = std::make_unique<TxnGuard>(std::move(*slot));
        return out;
    }
}

}  // namespace vesk
