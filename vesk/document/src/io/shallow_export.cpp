#include "vesk/document/io/shallow_export.hpp"

#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vesk/document/checkout.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/io/export.hpp"
#include "vesk/document/store/shallow_root_store.hpp"
#include "vesk/history/kv/iter.hpp"

namespace vesk {

namespace {

template <class T>
using EncodeResult = ve_core::expected<T, VeskEncodeError>;
using Records = std::map<ByteVec, SharedBytes>;

ve_core::unexpected<VeskEncodeError> converted(const VeskError& e) {
    return ve_core::unexpected(vesk_encode_error_from_error(e));
}

ByteSpan frontiers_key() {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(InnerStore::kFrontiersKey.data()),
                    InnerStore::kFrontiersKey.size());
}

// Where a writer found the document.
struct Shown {
    Frontiers frontiers;
    bool attached = true;
};

Shown shown_of(DocInner& d) {
    Shown s;
    s.attached = !d.detached.load(std::memory_order_acquire);
    auto state = d.state->lock();
    s.frontiers = state->frontiers;
    return s;
}

void drop_events(DocInner& d) {
    auto state = d.state->lock();
    if (state->recording()) (void)state->take_events();  // the writer's moves are not edits anyone made
}

// Puts the document back where the writer found it. The writer's own error wins over
// a failing move back.
template <class T>
EncodeResult<T> restore(DocInner& d, const Shown& shown, EncodeResult<T> result) {
    auto back = checkout_if_needed(d, shown.frontiers, shown.attached);
    drop_events(d);
    if (!result.has_value()) return result;
    if (!back.has_value()) return ve_core::unexpected(back.error());
    return result;
}

EncodeResult<void> move_to(DocInner& d, const Frontiers& f) {
    auto r = checkout_without_emitting(d, f, false);
    if (!r.has_value()) return converted(r.error());
    return {};
}

bool is_damage(const VeskError& e) {
    return e.kind() == VeskError::Kind::DecodeError || e.kind() == VeskError::Kind::DecodeDataCorruptionError;
}

// The key of every record the state holds, changed ones written first. What a
// container holds is unknown while its record does not read, so a writer that cannot
// tell the dead from the alive keeps them all rather than drop a live one.
EncodeResult<std::set<ByteVec>> every_record_key(DocumentState& state, bool refuse_unknown) {
    InnerStore& inner = state.store().inner();
    inner.encode_all();
    auto kv = inner.kv()->lock();
    auto scan = (*kv)->scan(Bound::unbounded(), Bound::unbounded());
    if (!scan.has_value()) return converted(scan.error());
    std::set<ByteVec> out;
    while (true) {
        auto step = (*scan)->next();
        if (!step.has_value()) return converted(step.error());
        if (!step->has_value()) break;
        const SharedBytes& key = (**step).first;
        if (SharedBytes::equal(key, frontiers_key())) continue;
        if (refuse_unknown) {
            auto id = record_key_to_id(key);
            if (id.has_value() && id->get_type().is_unknown()) return ve_core::unexpected(VeskEncodeError::unknown_container());
        }
        out.emplace(key.span().begin(), key.span().end());
    }
    return out;
}

// The byte keys of the containers alive in the state. With `refuse_unknown`, a
// container of a kind this version does not know that holds content fails: its state
// cannot be rebuilt from a shallow start.
EncodeResult<std::set<ByteVec>> alive_keys(DocumentState& state, bool refuse_unknown) {
    auto alive = state.reachable_containers();
    if (!alive.has_value() && is_damage(alive.error())) return every_record_key(state, refuse_unknown);
    if (!alive.has_value()) return converted(alive.error());
    if (refuse_unknown) {
        for (const ContainerID& id : *alive) {
            if (!id.get_type().is_unknown()) continue;
            auto idx = state.arena().id_to_idx(id);
            if (!idx.has_value()) return converted(idx.error());
            if (state.store().inner().get_wrapper(*idx) != nullptr)
                return ve_core::unexpected(VeskEncodeError::unknown_container());
        }
    }
    return collect_container_keys(std::move(*alive));
}

// Every changed container written into the state's table, then the records of `keys`.
EncodeResult<Records> flushed_records(DocumentState& state, const std::set<ByteVec>& keys) {
    InnerStore& inner = state.store().inner();
    inner.encode_all();
    auto kv = inner.kv()->lock();
    Records out;
    for (const ByteVec& key : keys) {
        auto v = (*kv)->get(ByteSpan(key));
        if (!v.has_value()) return converted(v.error());
        if (v->has_value()) out.emplace(key, std::move(**v));
    }
    return out;
}

// A state table of `records` whose version entry is `version`.
EncodeResult<SharedBytes> table_of(const Records& records, const Frontiers& version) {
    auto cell = InnerStore::new_kv();
    auto kv = cell->lock();
    for (const auto& [key, value] : records) (*kv)->set(ByteSpan(key), value);
    (*kv)->set(frontiers_key(), SharedBytes(version.encode()));
    auto bytes = (*kv)->export_all();
    if (!bytes.has_value()) return converted(bytes.error());
    return std::move(*bytes);
}

// The records of the containers alive at the version the state shows.
EncodeResult<Records> records_at_shown(DocInner& d, bool refuse_unknown) {
    auto state = d.state->lock();
    auto keys = alive_keys(*state, refuse_unknown);
    if (!keys.has_value()) return ve_core::unexpected(keys.error());
    return flushed_records(*state, *keys);
}

// The same as a table whose version entry is `version`.
EncodeResult<SharedBytes> table_at_shown(DocInner& d, bool refuse_unknown, const Frontiers& version) {
    auto records = records_at_shown(d, refuse_unknown);
    if (!records.has_value()) return ve_core::unexpected(records.error());
    return table_of(*records, version);
}

// Ops of `latest` that `start` does not hold.
std::uint64_t ops_after(const VersionVector& latest, const VersionVector& start) {
    std::uint64_t n = 0;
    for (const auto& [peer, end] : latest.entries()) {
        const std::int64_t s = start.get(peer);
        if (end > s) n += static_cast<std::uint64_t>(std::int64_t{end} - s);
    }
    return n;
}

// The start's version and the version that also keeps the ops naming the start.
struct StartVersions {
    VersionVector start;
    VersionVector from;
};

EncodeResult<StartVersions> start_versions(OpLog& oplog, const Frontiers& start, std::string_view writer) {
    auto vv = oplog.oplog_frontiers_to_vv(start);
    if (!vv.has_value()) {
        return ve_core::unexpected(
            VeskEncodeError::frontiers_not_found(fmt::format("{}: unreachable frontiers {}", writer, debug_string(start))));
    }
    StartVersions out{*vv, *vv};
    for (const ID& id : start.ids()) out.from.set_end(id);
    return out;
}

// The stored shallow-root table of a document that came from a shallow snapshot.
EncodeResult<SharedBytes> stored_root_table(ShallowRootStore& root) {
    auto store = root.store().lock();
    auto kv = store->kv()->lock();
    (*kv)->set(frontiers_key(), SharedBytes(root.frontiers().encode()));
    auto bytes = (*kv)->export_all();
    if (!bytes.has_value()) return converted(bytes.error());
    return std::move(*bytes);
}

// The records of the stored shallow-root table, as stored.
EncodeResult<Records> stored_root_records(ShallowRootStore& root) {
    auto store = root.store().lock();
    auto kv = store->kv()->lock();
    auto scan = (*kv)->scan(Bound::unbounded(), Bound::unbounded());
    if (!scan.has_value()) return converted(scan.error());
    Records out;
    while (true) {
        auto step = (*scan)->next();
        if (!step.has_value()) return converted(step.error());
        if (!step->has_value()) break;
        KvEntry& entry = **step;
        if (SharedBytes::equal(entry.first, frontiers_key())) continue;
        out.emplace(ByteVec(entry.first.span().begin(), entry.first.span().end()), std::move(entry.second));
    }
    return out;
}

// The table of the records at the version shown that differ from `start_records`,
// versioned `latest`: an importer takes the rest from the start.
EncodeResult<SharedBytes> changed_since_start(DocInner& d, const Records& start_records, const Frontiers& latest) {
    auto records = records_at_shown(d, false);
    if (!records.has_value()) return ve_core::unexpected(records.error());
    for (auto it = records->begin(); it != records->end();) {
        auto same = start_records.find(it->first);
        it = same != start_records.end() && same->second == it->second ? records->erase(it) : std::next(it);
    }
    return table_of(*records, latest);
}

}  // namespace

EncodeResult<ShallowSnapshot> export_shallow_snapshot(DocInner& d, const Frontiers& requested) {
    ShallowSnapshot out;
    Frontiers latest;
    std::uint64_t after = 0;
    Shown shown;
    bool whole_history = false;
    {
        auto guard = d.oplog->lock();
        OpLog& oplog = **guard;
        out.start = start_leading_to_all(oplog, shallow_start_frontiers(oplog, requested));
        whole_history = out.start.empty() && oplog.dag().shallow_root_frontiers().empty();
    }
    if (whole_history) {
        // No point short of the beginning leads to every op: nothing can be trimmed, and
        // the whole snapshot is what a document loading it needs.
        auto whole = encode_fast_snapshot(d);
        if (!whole.has_value()) return ve_core::unexpected(whole.error());
        out.sections = std::move(*whole);
        return out;
    }
    {
        auto guard = d.oplog->lock();
        OpLog& oplog = **guard;
        auto versions = start_versions(oplog, out.start, "export_shallow_snapshot");
        if (!versions.has_value()) return ve_core::unexpected(versions.error());
        latest = oplog.frontiers();
        shown = shown_of(d);
        auto history = oplog.change_store().export_from(versions->from, out.start, oplog.vv(), latest);
        if (!history.has_value()) return converted(history.error());
        out.sections.oplog_bytes = std::move(*history);
        after = ops_after(oplog.vv(), versions->start);
        if (out.start == oplog.dag().shallow_root_frontiers() && shown.frontiers == latest) {
            // Already starting there: the stored start state serves as it is, and the
            // state is not moved. Moving it would decode every container the history
            // touched since the start, and a record that does not decode (which the
            // document keeps as it was read) would make the writer fail.
            std::shared_ptr<ShallowRootStore> root;
            {
                auto state = d.state->lock();
                root = state->store().shallow_root_store();
            }
            if (root != nullptr) {
                auto table = stored_root_table(*root);
                if (!table.has_value()) return ve_core::unexpected(table.error());
                out.sections.shallow_root_state_bytes = std::move(*table);
                if (after > kShallowStateOpThreshold) {
                    auto start_records = stored_root_records(*root);
                    if (!start_records.has_value()) return ve_core::unexpected(start_records.error());
                    auto latest_table = changed_since_start(d, *start_records, latest);
                    if (!latest_table.has_value()) return ve_core::unexpected(latest_table.error());
                    out.sections.state_bytes = std::move(*latest_table);
                }
                return out;
            }
        }
    }
    auto written = [&]() -> EncodeResult<ShallowSnapshot> {
        auto moved = move_to(d, out.start);
        if (!moved.has_value()) return ve_core::unexpected(moved.error());
        auto start_records = records_at_shown(d, true);
        if (!start_records.has_value()) return ve_core::unexpected(start_records.error());
        moved = move_to(d, latest);
        if (!moved.has_value()) return ve_core::unexpected(moved.error());
        if (after > kShallowStateOpThreshold) {
            auto table = changed_since_start(d, *start_records, latest);
            if (!table.has_value()) return ve_core::unexpected(table.error());
            out.sections.state_bytes = std::move(*table);
        }
        auto root = table_of(*start_records, out.start);
        if (!root.has_value()) return ve_core::unexpected(root.error());
        out.sections.shallow_root_state_bytes = std::move(*root);
        return std::move(out);
    }();
    return restore(d, shown, std::move(written));
}

EncodeResult<ShallowSnapshot> export_state_only(DocInner& d, const Frontiers& requested) {
    ShallowSnapshot out;
    Shown shown;
    {
        auto guard = d.oplog->lock();
        OpLog& oplog = **guard;
        out.start = shallow_start_frontiers(oplog, requested);
        auto versions = start_versions(oplog, out.start, "export_state_only_snapshot");
        if (!versions.has_value()) return ve_core::unexpected(versions.error());
        // Exactly the ops that name the start.
        auto history = oplog.change_store().export_from(versions->from, out.start, versions->start, out.start);
        if (!history.has_value()) return converted(history.error());
        out.sections.oplog_bytes = std::move(*history);
        shown = shown_of(d);
    }
    auto written = [&]() -> EncodeResult<ShallowSnapshot> {
        auto moved = move_to(d, out.start);
        if (!moved.has_value()) return ve_core::unexpected(moved.error());
        auto table = table_at_shown(d, true, out.start);
        if (!table.has_value()) return ve_core::unexpected(table.error());
        out.sections.shallow_root_state_bytes = std::move(*table);
        return std::move(out);
    }();
    return restore(d, shown, std::move(written));
}

EncodeResult<SnapshotSections> export_snapshot_at(DocInner& d, const Frontiers& target) {
    {
        auto state = d.state->lock();
        if (state->store().shallow_root_store() != nullptr)
            return ve_core::unexpected(
                VeskEncodeError::internal(VeskError::not_implemented("fork_at on shallow docs").display()));
        if (state->transaction_open)
            return ve_core::unexpected(
                VeskEncodeError::internal("encode_snapshot_at: state is unexpectedly still in a transaction"));
    }
    // Written from a copy: moving the live state back and forth would leave every moved
    // container to be encoded again by the next save, and show others an old version.
    auto whole = encode_fast_snapshot(d);
    if (!whole.has_value()) return ve_core::unexpected(whole.error());
    auto blob = encode_with_header(EncodeMode::FastSnapshot,
                                   [&](ByteVec& body) { return write_snapshot_sections(*whole, body); });
    if (!blob.has_value()) return ve_core::unexpected(blob.error());
    VeskDoc fork = VeskDoc::make();
    auto loaded = fork.import(*blob);
    if (!loaded.has_value()) return converted(loaded.error());
    DocInner& f = fork.inner();
    auto held = f.txn->lock();  // what a checkout asks of its caller
    auto moved = move_to(f, target);
    if (!moved.has_value()) return ve_core::unexpected(moved.error());
    SnapshotSections sections;
    {
        auto guard = f.oplog->lock();
        OpLog& oplog = **guard;
        auto vv = oplog.oplog_frontiers_to_vv(target);
        if (!vv.has_value()) {
            return ve_core::unexpected(VeskEncodeError::frontiers_not_found(
                fmt::format("frontiers: {} when export in SnapshotAt mode", debug_string(target))));
        }
        auto history = export_history_until(oplog, *vv, target);
        if (!history.has_value()) return converted(history.error());
        sections.oplog_bytes = std::move(*history);
        if (!oplog.dag().shallow_root_frontiers().empty()) {
            // A trimmed history without its start state: refused above, kept for safety.
            return ve_core::unexpected(
                VeskEncodeError::internal("encode_snapshot_at: shallow oplog is missing shallow root frontiers"));
        }
    }
    auto table = table_at_shown(f, true, target);
    if (!table.has_value()) return ve_core::unexpected(table.error());
    sections.state_bytes = std::move(*table);
    return sections;
}

}  // namespace vesk
