#include "vesk/history/encoding/snapshot_body.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {

namespace {

ve_core::expected<void, VeskEncodeError> write_section(ByteSpan bytes, ByteVec& out) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return ve_core::unexpected(VeskEncodeError::internal(
            fmt::format("snapshot section of {} bytes exceeds the 4294967295-byte limit", bytes.size())));
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
}

std::uint32_t read_u32_le(ByteSpan b) noexcept {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

Result<SharedBytes> read_section(const SharedBytes& body, std::size_t& pos, const char* too_long) {
    if (body.size() - pos < 4)
        return ve_core::unexpected(VeskError::decode_error("decode_snapshot: unexpected end of snapshot bytes"));
    const std::uint32_t n = read_u32_le(body.span().subspan(pos, 4));
    pos += 4;
    if (body.size() - pos < n) return ve_core::unexpected(VeskError::decode_error(too_long));
    SharedBytes s = body.slice(pos, pos + n);
    pos += n;
    return s;
}

void sort_by_lamport(std::vector<CrdtChange>& changes) {
    // Mostly in order already (one change, or one peer's run): then nothing moves, and
    // the stable sort's buffer is not allocated.
    const auto by_lamport = [](const CrdtChange& a, const CrdtChange& b) { return a.lamport < b.lamport; };
    if (std::is_sorted(changes.begin(), changes.end(), by_lamport)) return;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const CrdtChange& a, const CrdtChange& b) { return a.lamport < b.lamport; });
}

// Cuts a stored change to the counters [from, to) (clamped to the change).
std::optional<CrdtChange> cut(const CrdtChange& c, std::int64_t from, std::int64_t to) {
    const std::int64_t start = std::max<std::int64_t>(from, c.id.counter);
    const std::int64_t end = std::min<std::int64_t>(to, c.ctr_end());
    if (start >= end) return std::nullopt;
    if (start == c.id.counter && end == c.ctr_end()) return c;  // whole: no op is cut
    return c.slice(static_cast<std::uint64_t>(start - c.id.counter), static_cast<std::uint64_t>(end - c.id.counter));
}

// Inserts the parts of `peer`'s changes inside [from, to) into `store`.
Result<void> copy_range(OpLog& oplog, ChangeStore& store, PeerID peer, std::int64_t from, std::int64_t to) {
    if (from >= to) return {};
    const IdSpan span{peer, CounterRange{static_cast<Counter>(from), static_cast<Counter>(to)}};
    auto runs = oplog.change_store().changes_in_span(span);
    if (!runs.has_value()) return ve_core::unexpected(runs.error());
    for (const ChangeRun& run : *runs) {
        for (std::size_t i = run.first; i < run.end; ++i) {
            auto piece = cut(run.block->changes()[i], from, to);
            if (piece.has_value()) store.insert_change(std::move(*piece), false, false);
        }
    }
    return {};
}

ChangeStore scratch_store(OpLog& oplog) {
    return ChangeStore::new_in_memory(oplog.arena(), oplog.change_store().merge_interval());
}

}  // namespace

ve_core::expected<void, VeskEncodeError> write_snapshot_sections(const SnapshotSections& sections, ByteVec& out) {
    // One allocation for the whole body: growing it section by section copied a large
    // document's bytes several times per save.
    const std::size_t state_len = sections.state_bytes.has_value() ? sections.state_bytes->size() : 1;
    out.reserve(out.size() + 12 + sections.oplog_bytes.size() + state_len + sections.shallow_root_state_bytes.size());
    auto a = write_section(sections.oplog_bytes.span(), out);
    if (!a.has_value()) return a;
    const std::uint8_t marker = kAbsentStateMarker;
    auto b = write_section(sections.state_bytes.has_value() ? sections.state_bytes->span() : ByteSpan(&marker, 1), out);
    if (!b.has_value()) return b;
    return write_section(sections.shallow_root_state_bytes.span(), out);
}

Result<SnapshotSections> read_snapshot_sections(SharedBytes body) {
    std::size_t pos = 0;
    auto oplog = read_section(body, pos, "decode_snapshot: invalid oplog bytes length");
    if (!oplog.has_value()) return ve_core::unexpected(oplog.error());
    auto state = read_section(body, pos, "decode_snapshot: invalid state bytes length");
    if (!state.has_value()) return ve_core::unexpected(state.error());
    auto root = read_section(body, pos, "decode_snapshot: invalid shallow root bytes length");
    if (!root.has_value()) return ve_core::unexpected(root.error());
    SnapshotSections s;
    s.oplog_bytes = std::move(*oplog);
    if (!(state->size() == 1 && (*state)[0] == kAbsentStateMarker)) s.state_bytes = std::move(*state);
    s.shallow_root_state_bytes = std::move(*root);
    return s;
}

Result<void> import_change_store_for_snapshot(OpLog& oplog, SharedBytes oplog_bytes, compact::DecodeBudget* budget) {
    auto info = oplog.change_store().import_all(std::move(oplog_bytes), budget);
    if (!info.has_value()) return ve_core::unexpected(info.error());
    VESK_CHECK(oplog.vv().empty(), "assertion failed: self.vv.is_empty()");
    return oplog.init_from_stored_version(*info);
}

Result<std::vector<CrdtChange>> decode_updates(OpLog& oplog, SharedBytes body, compact::DecodeBudget* budget,
                                               std::vector<NewBlock>* new_blocks) {
    std::vector<CrdtChange> out;
    std::size_t pos = 0;
    const ByteSpan bytes = body.span();
    while (pos < bytes.size()) {
        std::uint64_t len = 0;
        bool done = false;
        for (int i = 0; i < 10; ++i) {
            if (pos >= bytes.size())
                return ve_core::unexpected(VeskError::decode_error("decode_updates: invalid block length"));
            const std::uint8_t b = bytes[pos++];
            if (i == 9 && b > 1)
                return ve_core::unexpected(VeskError::decode_error("decode_updates: invalid block length"));
            len |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                done = true;
                break;
            }
        }
        if (!done) return ve_core::unexpected(VeskError::decode_error("decode_updates: invalid block length"));
        if (len > std::numeric_limits<std::uint64_t>::max() - pos)
            return ve_core::unexpected(VeskError::decode_error("decode_updates: block length overflow"));
        const std::uint64_t end = pos + len;
        if (end > bytes.size())
            return ve_core::unexpected(VeskError::decode_error("decode_updates: truncated block payload"));
        const ByteSpan raw = bytes.subspan(pos, static_cast<std::size_t>(len));
        // A block the document holds whole adds nothing (peers relay what they received):
        // its ops are not decoded only to be dropped.
        const std::optional<IdSpan> span = peek_block_span(raw);
        if (span.has_value() && span->counter.end <= oplog.vv().get(span->peer)) {
            pos = static_cast<std::size_t>(end);
            continue;
        }
        BlockBytes block(body.slice(pos, static_cast<std::size_t>(end)));
        const std::size_t offset = pos;
        pos = static_cast<std::size_t>(end);
        auto changes = decode_change_block(block, *oplog.arena(), budget);
        if (!changes.has_value()) return ve_core::unexpected(changes.error());
        if (new_blocks != nullptr && span.has_value() && span->counter.start >= oplog.vv().get(span->peer)) {
            NewBlock b{*span, offset, raw.size(), {}};
            b.starts.reserve(changes->size());
            for (const CrdtChange& c : *changes) b.starts.emplace_back(c.id, c.lamport);
            new_blocks->push_back(std::move(b));
        }
        for (CrdtChange& c : *changes) {
            if (trim_change_before(oplog.vv().get(c.id.peer), c)) out.push_back(std::move(c));
        }
    }
    sort_by_lamport(out);
    return out;
}

Result<std::vector<CrdtChange>> decode_oplog(OpLog& oplog, const ParsedHeader& header, compact::DecodeBudget* budget,
                                             std::vector<NewBlock>* new_blocks) {
    switch (header.mode) {
        case EncodeMode::OutdatedRle:
        case EncodeMode::OutdatedSnapshot:
            return ve_core::unexpected(VeskError::of(VeskError::Kind::ImportUnsupportedEncodingMode));
        case EncodeMode::FastUpdates:
            return decode_updates(oplog, SharedBytes::copy_of(header.body), budget, new_blocks);
        case EncodeMode::FastSnapshot: break;
        case EncodeMode::Auto: fatal("internal error: entered unreachable code");
    }
    const ByteSpan body = header.body;
    if (body.size() < 4) return ve_core::unexpected(VeskError::decode_error("decode_oplog: missing length prefix"));
    const std::uint64_t n = read_u32_le(body.first(4));
    if (n + 4 > body.size()) return ve_core::unexpected(VeskError::decode_error("decode_oplog: invalid oplog length"));
    ChangeStore store =
        ChangeStore::new_in_memory(oplog.arena(), std::make_shared<std::atomic<std::int64_t>>(0));
    auto imported = store.import_all(SharedBytes::copy_of(body.subspan(4, static_cast<std::size_t>(n))), budget);
    if (!imported.has_value()) return ve_core::unexpected(imported.error());
    std::vector<CrdtChange> out;
    const VersionVector& vv = oplog.vv();
    auto walked = store.for_each_change([&](const CrdtChange& c) { collect_changes_after(vv, out, c); }, budget);
    if (!walked.has_value()) return ve_core::unexpected(walked.error());
    sort_by_lamport(out);
    return out;
}

namespace {

void write_block(ByteVec& out, ByteSpan bytes) {
    write_uleb128(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The store's blocks and the `kept` ones (one peer each, peers ascending, none of them
// in the store), in key order.
void write_blocks_with(ChangeStore& store, const std::vector<std::pair<PeerID, ByteSpan>>& kept, ByteVec& out) {
    std::size_t next = 0;
    store.write_loaded_blocks([&](ID key, ByteSpan bytes) {
        for (; next < kept.size() && kept[next].first < key.peer; ++next) write_block(out, kept[next].second);
        write_block(out, bytes);
    });
    for (; next < kept.size(); ++next) write_block(out, kept[next].second);
}

}  // namespace

void write_blocks_as_updates(ChangeStore& store, ByteVec& out) { write_blocks_with(store, {}, out); }

Result<void> encode_updates_since(OpLog& oplog, const VersionVector& from, ByteVec& out) {
    ChangeStore store = scratch_store(oplog);
    std::vector<std::pair<PeerID, Counter>> peers(oplog.vv().entries().begin(), oplog.vv().entries().end());
    std::sort(peers.begin(), peers.end());
    const SharedVersionVector& start = oplog.dag().shallow_root_vv();
    std::vector<std::pair<PeerID, ByteSpan>> kept;
    for (const auto& [peer, end] : peers) {
        const std::int64_t f = from.get(peer);
        const std::int64_t s = std::max<std::int64_t>(f, start.get(peer));
        if (s >= end) continue;
        // A span received whole as one block goes on as it came.
        const IdSpan span{peer, CounterRange{static_cast<Counter>(s), end}};
        if (auto bytes = oplog.received_blocks().find(span)) {
            kept.emplace_back(peer, *bytes);
            continue;
        }
        auto copied = copy_range(oplog, store, peer, s, end);
        if (!copied.has_value()) return copied;
    }
    write_blocks_with(store, kept, out);
    return {};
}

Result<SharedBytes> export_history_until(OpLog& oplog, const VersionVector& vv, const Frontiers& frontiers) {
    ChangeStore store = scratch_store(oplog);
    std::vector<std::pair<PeerID, Counter>> peers(vv.entries().begin(), vv.entries().end());
    std::sort(peers.begin(), peers.end());
    const SharedVersionVector& start = oplog.dag().shallow_root_vv();
    for (const auto& [peer, end] : peers) {
        auto copied = copy_range(oplog, store, peer, start.get(peer), end);
        if (!copied.has_value()) return ve_core::unexpected(copied.error());
    }
    return store.export_all_blocks(vv, frontiers);
}

Result<void> encode_updates_in_spans(OpLog& oplog, const std::vector<IdSpan>& spans, ByteVec& out) {
    ChangeStore store = scratch_store(oplog);
    for (const IdSpan& span : spans) {
        std::int64_t from = span.counter.start;
        std::int64_t to = span.counter.end;
        if (to < from) {
            const std::int64_t s = to + 1;
            to = from + 1;
            from = s;
        }
        // Spans come from callers: only counters a change can hold are looked up,
        // so a negative or oversized span exports the history it overlaps.
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, std::numeric_limits<Counter>::max());
        auto copied = copy_range(oplog, store, span.peer, from, to);
        if (!copied.has_value()) return copied;
    }
    write_blocks_as_updates(store, out);
    return {};
}

namespace {

// The reduction of several heads to one common point: pairwise common ancestors until a
// single ID (or nothing) is left. None when a block does not load.
std::optional<Frontiers> reduce_to_single(OpLog& oplog, Frontiers current) {
    while (current.size() >= 2) {
        // Sorted so that the same version always reduces the same way.
        std::vector<ID> ids = current.ids();
        std::sort(ids.begin(), ids.end());
        Frontiers next;
        for (std::size_t i = 0; i < ids.size(); i += 2) {
            if (i + 1 == ids.size()) {
                next.push(ids[i]);
                break;
            }
            // A block that does not load keeps the version as asked, like one that
            // does not decode below; the export that follows reports it.
            auto ancestor = oplog.dag().common_ancestor(Frontiers(ids[i]), Frontiers(ids[i + 1]));
            if (!ancestor.has_value()) return std::nullopt;
            ancestor->first.for_each([&](ID id) { next.push(id); });
        }
        if (next == current) return Frontiers();
        current = std::move(next);
    }
    return current;
}

// Whether `deps`, the dependencies of an op outside the start's history, would read as
// trimmed to a document starting at `start` (whose trimmed part is `trimmed`).
bool reaches_below(const Frontiers& deps, const Frontiers& start, const VersionVector& trimmed) {
    if (deps.empty()) return true;
    bool names_start = false;
    bool inside = false;
    deps.for_each([&](ID id) {
        if (id.counter < trimmed.get(id.peer)) inside = true;
        if (start.contains(id)) names_start = true;
    });
    return inside || (names_start && !(deps == start));
}

// The last ID of some op after `start` that depends on history before it: such a start
// does not lead to all the ops after it, and a document started there would refuse
// them. None when every op after the start descends from it.
Result<std::optional<ID>> op_beside_start(OpLog& oplog, const ID& start) {
    auto start_vv = oplog.oplog_frontiers_to_vv(Frontiers(start));
    if (!start_vv.has_value()) return ve_core::unexpected(VeskError::frontiers_not_found(start));
    VersionVector trimmed = *start_vv;
    trimmed.set_end(start);
    const Frontiers start_f(start);
    for (const auto& [peer, end] : oplog.vv().entries()) {
        // The start op itself is written with the history after it: its own
        // dependencies are the trimmed part by definition.
        const std::int64_t from = std::int64_t{trimmed.get(peer)} + (peer == start.peer ? 1 : 0);
        if (from >= end) continue;
        auto runs = oplog.change_store().changes_in_span(
            IdSpan{peer, CounterRange{static_cast<Counter>(from), static_cast<Counter>(end)}});
        if (!runs.has_value()) return ve_core::unexpected(runs.error());
        for (const ChangeRun& run : *runs) {
            for (std::size_t i = run.first; i < run.end; ++i) {
                const CrdtChange& c = run.block->changes()[i];
                if (c.ctr_end() <= from) continue;
                // The first op after the trimmed part: inside a change it follows the
                // op before it.
                const bool cut_inside = c.id.counter < from;
                const Frontiers deps = cut_inside ? Frontiers(ID{peer, static_cast<Counter>(from - 1)}) : c.deps;
                if (reaches_below(deps, start_f, trimmed)) return std::optional<ID>(c.id_last());
            }
        }
    }
    return std::optional<ID>();
}

}  // namespace

Frontiers shallow_start_frontiers(OpLog& oplog, const Frontiers& requested) {
    auto reduced = reduce_to_single(oplog, requested);
    // A block that does not load keeps the version as asked, like one that does not
    // decode below; the export that follows reports it.
    if (!reduced.has_value()) return requested;
    Frontiers current = std::move(*reduced);
    const ID* only = current.as_single();
    if (only == nullptr) return current;
    auto found = oplog.change_store_get_change(*only);
    // A block that does not decode keeps the version as asked; the export that
    // follows reads the same block and reports it.
    const std::optional<ChangeAt> at = found.has_value() ? std::move(*found) : std::nullopt;
    if (at.has_value() && at->op_index < at->change->ops.size()) {
        const ListOp* list = at->change->ops[at->op_index].content.as_list();
        if (list != nullptr && list->get_if<ListOp::StyleStart>() != nullptr) {
            const Counter past =
                only->counter == std::numeric_limits<Counter>::max() ? only->counter : only->counter + 1;
            return Frontiers(ID{only->peer, past});
        }
    }
    return current;
}

Frontiers start_leading_to_all(OpLog& oplog, const Frontiers& start) {
    // The common ancestor of the heads need not lead to every op after it: an op made
    // beside it (concurrently, then merged into a head, or a peer's first op made
    // before it heard of anyone) depends on history before it. Such a start moves down
    // to its common ancestor with that op until every op after the start descends from
    // it; at worst to the start of the history.
    Frontiers current = start;
    while (const ID* single = current.as_single()) {
        auto beside = op_beside_start(oplog, *single);
        // A block that does not load keeps the start; the export that follows reports it.
        if (!beside.has_value()) return current;
        if (!beside->has_value()) break;
        auto ancestor = oplog.dag().common_ancestor(current, Frontiers(**beside));
        if (!ancestor.has_value()) return current;
        Frontiers lower = shallow_start_frontiers(oplog, ancestor->first);
        if (lower == current) return oplog.dag().shallow_root_frontiers();
        current = std::move(lower);
    }
    return current;
}

std::set<ByteVec> collect_container_keys(std::unordered_set<ContainerID> ids) {
    std::set<ByteVec> keys;
    for (const ContainerID& id : ids) keys.insert(container_id_to_bytes(id));
    return keys;
}

}  // namespace vesk
