#include "vesk/document/io/import.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/document/checkout.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/io/snapshot_check.hpp"
#include "vesk/document/state/apply_diff.hpp"
#include "vesk/document/state/stop_guard.hpp"
#include "vesk/document/store/shallow_root_store.hpp"
#include "vesk/history/diff_calc/diff_calculator.hpp"
#include "vesk/history/oplog/imported_refs.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

VeskError outdated_dependency() { return VeskError::of(VeskError::Kind::ImportUpdatesThatDependsOnOutdatedVersion); }

// The budget of decoding one blob of changes. LZ4 inflates at most 255-fold, which
// bounds the decompressed bytes the blob can carry.
compact::DecodeBudget change_budget(std::size_t blob_len) {
    return compact::DecodeBudget::for_change_import(blob_len, static_cast<std::uint64_t>(blob_len) * 255);
}

constexpr std::string_view kImport = "the import";

bool is_blank(DocInner& d) {
    if (d.detached.load(std::memory_order_acquire)) return false;
    auto oplog = d.oplog->lock();
    if (!(*oplog)->is_blank()) return false;
    auto state = d.state->lock();
    return state->is_empty();
}

// Fast path: the changes enter the history; an attached document's state follows
// them. Everything it changed is undone on any failure.
Result<ImportStatus> import_changes_and_apply(DocInner& d, const ParsedHeader& header, const InternalString& origin,
                                              std::size_t blob_len) {
    auto guard = d.oplog->lock();
    OpLog& oplog = **guard;
    const ArenaCheckpoint cp = oplog.arena()->checkpoint();
    compact::DecodeBudget budget = change_budget(blob_len);
    std::vector<NewBlock> new_blocks;
    auto changes = stop_as_error(kImport, [&] { return decode_oplog(oplog, header, &budget, &new_blocks); });
    if (!changes.has_value()) {
        oplog.roll_back_arena(cp);
        return ve_core::unexpected(changes.error());
    }
    const ImportFlags flags = oplog.import_preflight(*changes);
    const bool detached = d.detached.load(std::memory_order_acquire);
    if (flags.depends_on_trimmed && (detached || !flags.has_new)) {
        oplog.roll_back_arena(cp);
        return ve_core::unexpected(outdated_dependency());
    }
    const bool guarded = flags.has_new || flags.depends_on_trimmed;
    if (guarded) oplog.arm_rollback_guard(cp);
    // `held`: the state, when the caller holds its lock.
    auto fail = [&](VeskError e, DocumentState* held = nullptr) -> Result<ImportStatus> {
        // Its kept trackers may have replayed the ops rolled back here.
        *d.import_calculator = DiffCalculator(RetainMode::Reused);
        if (guarded) {
            oplog.roll_back_import();
            oplog.disarm_rollback_guard();
        } else {
            oplog.roll_back_arena(cp);
        }
        // Containers the state read meanwhile (of the history read back from its bytes)
        // sit under indexes the rollback gave up; the next containers made take them.
        const std::uint32_t first = oplog.arena()->first_index_after(cp);
        if (held != nullptr) {
            held->forget_containers_from(first);
        } else {
            d.state->lock()->forget_containers_from(first);
        }
        return ve_core::unexpected(std::move(e));
    };
    const VersionVector before_vv = oplog.vv();
    const Frontiers before = oplog.frontiers();
    const ImportedRefs refs = ImportedRefs::collect(*changes, oplog);
    auto outcome = stop_as_error(kImport, [&] { return oplog.import_changes(std::move(*changes)); });
    if (!outcome.has_value()) return fail(outcome.error());
    // All or nothing: a batch with a change on trimmed history keeps none of it.
    if (outcome->rejected) return fail(outdated_dependency());
    // Damage that still decodes may name what no op created; a state moved by such
    // ops is not what a replay of the history gives, so the batch is refused whole.
    if (!refs.empty()) {
        auto named = stop_as_error(kImport, [&] { return refs.verify(oplog); });
        if (!named.has_value()) return fail(named.error());
    }
    if (!detached && !(oplog.vv() == before_vv)) {
        StateDiff step;
        DiffMode mode = DiffMode::Import;
        auto computed = stop_as_error(kImport, [&]() -> Result<void> {
            auto diff = d.import_calculator->diff_calc_checkout(oplog, before_vv, before, oplog.vv(), oplog.frontiers());
            if (!diff.has_value()) return ve_core::unexpected(diff.error());
            step.version_after = oplog.frontiers();
            step.origin = origin;
            step.trigger = EventTrigger::Import;
            for (ContainerDiffEntry& e : diff->entries) {
                if (!e.diff.has_value()) continue;
                step.containers.push_back(ContainerStateDiff{e.idx, std::move(*e.diff), e.recreated, e.mode});
            }
            mode = diff->mode;
            return {};
        });
        // A stop may have left the calculator half-fed: the failure drops it.
        if (!computed.has_value()) return fail(computed.error());
        auto state = d.state->lock();
        bool stopped = false;
        auto applied = stop_as_error(kImport, [&] { return state->apply_diff(std::move(step), mode); }, &stopped);
        if (!applied.has_value()) {
            auto refused = fail(applied.error(), &*state);
            // A stop inside the apply may have changed part of the state.
            if (stopped) rebuild_state_at(oplog, *state, oplog.vv(), oplog.frontiers());
            return refused;
        }
    }
    if (guarded) oplog.disarm_rollback_guard();
    for (const NewBlock& b : new_blocks) {
        if (b.span.counter.end > oplog.vv().get(b.span.peer)) continue;  // some of it waits
        // The log gives a change its Lamport from its deps; bytes that said otherwise
        // would tell the next peer something else than this history holds.
        const bool as_held = std::all_of(b.starts.begin(), b.starts.end(), [&](const auto& s) {
            DagNodeRef n = oplog.dag().get_node(s.first);
            return n && s.first.counter >= n->cnt &&
                   std::int64_t{n->lamport} + (std::int64_t{s.first.counter} - n->cnt) == std::int64_t{s.second};
        });
        if (as_held) oplog.received_blocks().remember(b.span, header.body.subspan(b.offset, b.len));
    }
    return std::move(outcome->status);
}

// The retired encodings: header and checksum were accepted, the body is refused.
Result<ImportStatus> import_outdated(DocInner& d, const ParsedHeader& header) {
    auto guard = d.oplog->lock();
    OpLog& oplog = **guard;
    const ArenaCheckpoint cp = oplog.arena()->checkpoint();
    auto changes = decode_oplog(oplog, header, nullptr);
    oplog.roll_back_arena(cp);
    if (!changes.has_value()) return ve_core::unexpected(changes.error());
    return ve_core::unexpected(VeskError::of(VeskError::Kind::ImportUnsupportedEncodingMode));
}

}  // namespace

Result<ImportOutcome> import_changes_from_body(OpLog& oplog, const ParsedHeader& header,
                                               compact::DecodeBudget* budget) {
    auto changes = decode_oplog(oplog, header, budget);
    if (!changes.has_value()) return ve_core::unexpected(changes.error());
    auto outcome = oplog.import_changes(std::move(*changes));
    if (!outcome.has_value()) return ve_core::unexpected(outcome.error());
    if (outcome->rejected) return ve_core::unexpected(outdated_dependency());
    return outcome;
}

Result<ImportStatus> import_locked(DocInner& d, ByteSpan blob, const InternalString& origin, BlobSource source) {
    auto parsed = parse_header(blob, true);
    if (!parsed.has_value()) return ve_core::unexpected(parsed.error());
    const ParsedHeader& h = *parsed;
    switch (h.mode) {
        case EncodeMode::FastSnapshot:
        case EncodeMode::OutdatedSnapshot:
            if (is_blank(d)) return decode_snapshot(d, h.mode, h.body, origin, source);
            if (h.mode == EncodeMode::FastSnapshot) return import_changes_and_apply(d, h, origin, blob.size());
            return import_outdated(d, h);
        case EncodeMode::FastUpdates: return import_changes_and_apply(d, h, origin, blob.size());
        case EncodeMode::OutdatedRle: {
            {
                auto state = d.state->lock();
                if (state->transaction_open) return ve_core::unexpected(VeskError::of(VeskError::Kind::ImportWhenInTxn));
            }
            return import_outdated(d, h);
        }
        case EncodeMode::Auto: break;
    }
    fatal("internal error: entered unreachable code");
}

Result<ImportStatus> decode_snapshot(DocInner& d, EncodeMode mode, ByteSpan body, const InternalString& origin,
                                     BlobSource source) {
    if (mode == EncodeMode::OutdatedSnapshot)
        return ve_core::unexpected(VeskError::of(VeskError::Kind::ImportUnsupportedEncodingMode));
    if (mode != EncodeMode::FastSnapshot)
        return ve_core::unexpected(
            VeskError::decode_error(fmt::format(" Invalid snapshot encoding mode: {}", debug_name(mode))));
    auto sections = read_snapshot_sections(SharedBytes::copy_of(body));
    if (!sections.has_value()) return ve_core::unexpected(sections.error());
    if (source == BlobSource::Outside) {
        auto checked = check_snapshot_state(d, *sections, origin);
        if (!checked.has_value()) return ve_core::unexpected(checked.error());
    }
    auto r = import_snapshot_sections(d, *sections, origin);
    if (!r.has_value()) return ve_core::unexpected(r.error());
    return ImportStatus{};
}

Result<void> import_snapshot_sections(DocInner& d, const SnapshotSections& sections, const InternalString& origin) {
    ArenaCheckpoint cp;
    bool recording = false;
    {
        auto guard = d.oplog->lock();
        OpLog& oplog = **guard;
        if (!oplog.vv().empty() || oplog.arena()->container_count() != 0)
            return ve_core::unexpected(VeskError::decode_error("decode_snapshot: cannot import snapshot into a non-empty doc"));
        auto state = d.state->lock();
        if (state->transaction_open) return ve_core::unexpected(VeskError::decode_error("State is in txn"));
        if (!state->is_empty())
            return ve_core::unexpected(VeskError::decode_error("State is not empty, cannot import snapshot directly"));
        if (!state->frontiers.empty())
            return ve_core::unexpected(
                VeskError::decode_error("decode_snapshot: app state frontiers must be empty before import"));
        if (!oplog.frontiers().empty())
            return ve_core::unexpected(
                VeskError::decode_error("decode_snapshot: oplog frontiers must be empty before import"));
        cp = oplog.arena()->checkpoint();
        recording = state->recording();

        auto undo = [&](VeskError e) -> Result<void> {
            state->reset();
            if (recording) state->start_recording(Frontiers());
            oplog.reset_from_change_store(cp);
            return ve_core::unexpected(std::move(e));
        };
        compact::DecodeBudget history_budget = compact::DecodeBudget::for_change_import(
            sections.oplog_bytes.size(), static_cast<std::uint64_t>(sections.oplog_bytes.size()) * 255);
        auto history = stop_as_error(kImport, [&] { return import_change_store_for_snapshot(oplog, sections.oplog_bytes, &history_budget); });
        if (!history.has_value()) return undo(history.error());
        if (!sections.shallow_root_state_bytes.empty() && oplog.dag().shallow_root_frontiers().empty())
            return undo(VeskError::decode_error("decode_snapshot: shallow root frontiers are missing"));
        // Every writer of a trimmed history writes the state at its start beside it; a
        // document without one could not be moved or forked at any version.
        if (sections.shallow_root_state_bytes.empty() && !oplog.dag().shallow_root_frontiers().empty())
            return undo(VeskError::decode_error("decode_snapshot: shallow root state is missing"));
        if (sections.state_bytes.has_value() || !sections.shallow_root_state_bytes.empty()) {
            StateSections s{sections.state_bytes, sections.shallow_root_state_bytes, oplog.frontiers(),
                            oplog.dag().shallow_root_frontiers()};
            const auto ops = static_cast<std::uint64_t>(std::max<std::int64_t>(0, oplog.op_count()));
            auto loaded = stop_as_error(kImport, [&] { return state->load_state_sections(s, compact::DecodeBudget::for_snapshot_state(ops), origin); });
            if (!loaded.has_value()) return undo(loaded.error());
            // What the history says of elements, entries and nodes older than its start
            // is read from the start state.
            if (const auto& root = state->store().shallow_root_store())
                oplog.history_cache().lock()->set_shallow_root_source(root);
        }
    }
    if (sections.state_bytes.has_value()) return {};
    // History only: the state is rebuilt by moving it to the latest version.
    d.detached.store(true, std::memory_order_release);
    auto moved = checkout_to_latest_locked(d, false);
    if (!moved.has_value()) {
        d.detached.store(false, std::memory_order_release);
        auto guard = d.oplog->lock();
        {
            auto state = d.state->lock();
            state->reset();
            if (recording) state->start_recording(Frontiers());
        }
        (*guard)->reset_from_change_store(cp);
        // The checkout's calculator may hold trackers of the history just dropped.
        *d.diff_calculator->lock() = DiffCalculator(RetainMode::Retained);
        return ve_core::unexpected(moved.error());
    }
    return {};
}

}  // namespace vesk
