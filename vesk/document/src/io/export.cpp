/*
 * Builds the two sections of a full snapshot, the history and the state table, and holds the
 * version check and the move-back helper that other writers share. Both sections must describe the
 * latest version, so a detached document is moved there, written, and moved back with the events
 * of those moves dropped. A document with a shallow root store goes to the shallow writer instead.
 * Callers hold the transaction lock and have no transaction open.
 */
#include "vesk/document/io/export.hpp"

#include "vesk/document/checkout.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/io/shallow_export.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

constexpr std::string_view kFrontiersKey = "fr";

ByteSpan frontiers_key() {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(kFrontiersKey.data()), kFrontiersKey.size());
}

// The state's key-value table: every changed container written, the version under "fr".
ve_core::expected<SharedBytes, VeskEncodeError> state_table(DocumentState& state) {
    InnerStore& inner = state.store().inner();
    // Has to come before the export, which reads only the key-value table: a changed container not
    // yet encoded would go out with its old record or none.
    inner.encode_all();
    auto kv = inner.kv()->lock();
    (*kv)->set(frontiers_key(), SharedBytes(state.frontiers.encode()));
    auto bytes = (*kv)->export_all();
    if (!bytes.has_value()) return ve_core::unexpected(vesk_encode_error_from_error(bytes.error()));
    return std::move(*bytes);
}

// Runs after the last move, since events left in the state would otherwise go out with the next
// ones emitted.
void drop_checkout_events(DocInner& d) {
    auto state = d.state->lock();
    if (state->recording()) (void)state->take_events();
}

}  // namespace

ve_core::expected<SnapshotSections, VeskEncodeError> encode_fast_snapshot(DocInner& d) {
    Frontiers shown;
    bool shallow = false;
    {
        // The state lock is released before the oplog is locked below; where both are needed, the
        // oplog is taken first.
        auto state = d.state->lock();
        shown = state->frontiers;
        shallow = state->store().shallow_root_store() != nullptr;
    }
    if (shallow) {
        // A document that came from a shallow snapshot is written as one, from its own start.
        Frontiers start;
        {
            auto guard = d.oplog->lock();
            start = (*guard)->dag().shallow_root_frontiers();
        }
        // The shallow writer calls back into this function only when the history has no shallow
        // root, so the two do not loop on a trimmed history.
        auto written = export_shallow_snapshot(d, start);
        if (!written.has_value()) return ve_core::unexpected(written.error());
        return std::move(written->sections);
    }
    // A loader pairs the state table with the latest frontiers of the history. With history up to
    // counter 10 and the state shown at 6, the state moves to 10, is written, then returns to 6.
    const bool was_detached = d.detached.load(std::memory_order_acquire);
    if (was_detached) {
        Frontiers latest;
        {
            auto guard = d.oplog->lock();
            latest = (*guard)->frontiers();
        }
        // Imported history can make this move fail: the document is put back and the
        // error returned.
        auto moved = checkout_without_emitting(d, latest, false);
        if (!moved.has_value()) {
            (void)checkout_if_needed(d, shown, false);
            drop_checkout_events(d);
            return ve_core::unexpected(vesk_encode_error_from_error(moved.error()));
        }
    }
    // A lambda, so that its early returns still reach the move back below. It holds both locks
    // throughout, keeping history and table at one version, and frees them before that move needs
    // them.
    auto written = [&]() -> ve_core::expected<SnapshotSections, VeskEncodeError> {
        SnapshotSections sections;
        auto guard = d.oplog->lock();
        OpLog& oplog = **guard;
        auto state = d.state->lock();
        VESK_CHECK(!state->transaction_open, "assertion failed: !state.is_in_txn()");
        auto history = oplog.change_store().export_all_blocks(oplog.vv(), oplog.frontiers());
        if (!history.has_value()) return ve_core::unexpected(vesk_encode_error_from_error(history.error()));
        sections.oplog_bytes = std::move(*history);
        auto table = state_table(*state);
        if (!table.has_value()) return ve_core::unexpected(table.error());
        sections.state_bytes = std::move(*table);
        return sections;
    }();
    if (was_detached) {
        auto back = checkout_if_needed(d, shown, false);
        drop_checkout_events(d);  // the two moves are not edits anyone made
        // The writer's own error wins. If only the move back failed, the finished snapshot is
        // discarded and that error returned.
        if (written.has_value() && !back.has_value()) return ve_core::unexpected(back.error());
    }
    return written;
}

ve_core::expected<void, VeskEncodeError> check_export_frontiers(DocInner& d, const Frontiers& frontiers) {
    auto guard = d.oplog->lock();
    OpLog& oplog = **guard;
    for (const ID& id : frontiers.ids()) {
        // The version vector holds exclusive ends: with an end of 9 for a peer, counter 8 is
        // included and 9 is not. Empty frontiers skip this loop and are judged by the next test
        // alone.
        if (!oplog.vv().includes(id)) return ve_core::unexpected(VeskEncodeError::frontiers_not_found(debug_string(frontiers)));
    }
    // The version vector also covers ops trimmed from the history, so a version older than the
    // shallow root can pass the loop and needs its own test.
    if (oplog.is_before_shallow_root(frontiers))
        return ve_core::unexpected(VeskEncodeError::frontiers_not_found(debug_string(frontiers)));
    return {};
}

ve_core::expected<void, VeskEncodeError> checkout_if_needed(DocInner& d, const Frontiers& shown, bool attach) {
    Frontiers now;
    {
        auto state = d.state->lock();
        now = state->frontiers;
    }
    if (now != shown) {
        auto moved = checkout_without_emitting(d, shown, false);
        if (!moved.has_value()) return ve_core::unexpected(vesk_encode_error_from_error(moved.error()));
    }
    // Reached only once the state shows `shown`, so a failed move never marks the document
    // attached. With `attach` false this function leaves the flag alone.
    if (attach) d.detached.store(false, std::memory_order_release);
    return {};
}

}  // namespace vesk
