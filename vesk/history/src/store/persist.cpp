#include "vesk/history/store/persist.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/store/change_store.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

ByteSpan meta_key(const char* k) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(k), 2); }

ve_core::unexpected<VeskError> corrupt() { return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError)); }

}  // namespace

void ChangeStore::join_sealed_blocks(Inner& inner, const VersionVector& stored) {
    auto& blocks = inner.loaded_blocks;
    for (auto it = blocks.begin(); it != blocks.end();) {
        const auto next = std::next(it);
        if (next == blocks.end()) break;
        const auto after = std::next(next);
        const ChangeBlock& b = *next->second;
        // The peer's newest block is left out: it stays small for the load that decodes
        // it and for the change that appends to it next. A block joined away must never
        // have been stored, so that no entry is left under its key.
        const bool next_is_newest = after == blocks.end() || after->second->peer() != b.peer();
        const bool next_never_stored = b.counter_range().start >= stored.get(b.peer());
        if (next_is_newest || !next_never_stored || it->second->persisted() ||
            !it->second->can_join(b, STORED_BLOCK_SIZE_LIMIT)) {
            it = next;
            continue;
        }
        exclusive(it->second).join(b);
        blocks.erase(next);
    }
}

void ChangeStore::persist_blocks(const VersionVector& vv, const Frontiers& frontiers) {
    auto inner = parts_->inner.lock();
    auto kv = parts_->kv.lock();
    auto stored = parts_->stored_vv.lock();
    join_sealed_blocks(*inner, *stored);
    for (auto& [key, slot] : inner->loaded_blocks) {
        if (slot->persisted()) continue;
        const SharedBytes id_bytes = block_key(key);
        const Counter c = stored->get(slot->peer());
        const CounterRange range = slot->counter_range();
        if (c >= range.end) {
            fatal(fmt::format("Peer={} Block Counter Range={}, counter_start={}", slot->peer(), to_string(range), c));
        }
        if (range.start < c) {
            auto existing = kv->get(id_bytes.span());
            VESK_CHECK(existing.has_value() && existing->has_value(), "assertion failed: store.get(&id_bytes).is_some()");
        }
        stored->set(slot->peer(), range.end);
        ChangeBlock& block = exclusive(slot);
        BlockBytes bytes = block.encoded_bytes(*arena_);
        kv->set(id_bytes.span(), bytes.bytes());
        block.set_persisted(true);
    }
    if (inner->start_vv.size() == 0) {
        VESK_CHECK(*stored == vv, "assertion failed: stored_vv == vv after persisting the whole history");
    }
    kv->set(meta_key(kMetaVv), SharedBytes(vv.encode()));
    kv->set(meta_key(kMetaFrontiers), SharedBytes(frontiers.encode()));
}

Result<SharedBytes> ChangeStore::export_all_blocks(const VersionVector& vv, const Frontiers& frontiers) {
    persist_blocks(vv, frontiers);
    return parts_->kv.lock()->export_all();
}

Result<SharedBytes> ChangeStore::export_from(const VersionVector& start_vv, const Frontiers& start_frontiers,
                                             const VersionVector& latest_vv, const Frontiers& latest_frontiers) {
    ChangeStore out = new_in_memory(arena_, merge_interval_);
    // Ascending peers: the same history always takes the same path.
    std::map<PeerID, Counter> peers(latest_vv.entries().begin(), latest_vv.entries().end());
    for (const auto& [peer, end] : peers) {
        const Counter start = start_vv.get(peer);
        if (end <= start) continue;
        auto runs = changes_in_span(IdSpan{peer, CounterRange{start, end}});
        if (!runs.has_value()) return fail(runs.error());
        for (const ChangeRun& run : *runs) {
            for (std::size_t i = run.first; i < run.end; ++i) {
                const CrdtChange& c = run.block->changes()[i];
                const auto len = static_cast<std::int64_t>(c.atom_len());
                const std::int64_t from = std::min<std::int64_t>(std::max<std::int64_t>(start - c.id.counter, 0), len);
                const std::int64_t to = std::min<std::int64_t>(std::max<std::int64_t>(end - c.id.counter, 0), len);
                if (from == to) continue;
                CrdtChange piece = (from == 0 && to == len) ? c : c.slice(static_cast<std::uint64_t>(from),
                                                                         static_cast<std::uint64_t>(to));
                out.insert_change(std::move(piece), false, false, nullptr);
            }
        }
    }
    {
        auto inner = out.parts_->inner.lock();
        auto kv = out.parts_->kv.lock();
        kv->set(meta_key(kMetaStartVv), SharedBytes(start_vv.encode()));
        kv->set(meta_key(kMetaStartFrontiers), SharedBytes(start_frontiers.encode()));
        inner->start_vv = SharedVersionVector::from(start_vv);
        inner->start_frontiers = start_frontiers;
    }
    out.persist_blocks(latest_vv, latest_frontiers);
    return out.parts_->kv.lock()->export_all();
}

Result<ImportedHistoryInfo> ChangeStore::import_all(SharedBytes bytes, compact::DecodeBudget* budget) {
    // Blocks are decoded later, each on a budget of its own size.
    (void)budget;
    {
        auto kv = parts_->kv.lock();
        auto len = kv->len();
        VESK_CHECK(len.has_value() && *len <= 2, "kv store should be empty when using decode_all");
        // What is left is "vv" and "fr" of an empty history: in memory they would hide
        // the imported table's own.
        *kv = MemKvStore(kHistoryTableBlockSize, kDocumentCompression, false);
        kv->set_compression_level(document_compression_level());
        auto imported = kv->import_all(std::move(bytes));
        if (!imported.has_value()) return fail(VeskError::decode_error(imported.error()));
    }
    auto meta = [&](const char* k) -> std::optional<SharedBytes> {
        auto kv = parts_->kv.lock();
        auto v = kv->get(meta_key(k));
        if (!v.has_value()) return std::nullopt;
        return *v;
    };
    ImportedHistoryInfo info;
    {
        auto v = meta(kMetaVv);
        if (!v.has_value() || v->empty()) return corrupt();
        auto vv = VersionVector::decode(v->span());
        if (!vv.has_value()) return corrupt();
        info.vv = std::move(*vv);
    }
    VersionVector start_vv;
    if (auto v = meta(kMetaStartVv); v.has_value() && !v->empty()) {
        auto d = VersionVector::decode(v->span());
        if (!d.has_value()) return corrupt();
        start_vv = std::move(*d);
    }
    *parts_->stored_vv.lock() = info.vv;
    {
        auto v = meta(kMetaFrontiers);
        if (!v.has_value() || v->empty()) return corrupt();
        auto f = Frontiers::decode(v->span());
        if (!f.has_value()) return corrupt();
        info.frontiers = std::move(*f);
    }
    Frontiers start_frontiers;
    if (auto v = meta(kMetaStartFrontiers); v.has_value() && !v->empty()) {
        auto f = Frontiers::decode(v->span());
        if (!f.has_value()) return corrupt();
        start_frontiers = std::move(*f);
    }

    // Each stored block is checked where it lies when a lookup first opens it (it must
    // start at its key and end where the peer's next block starts, or at "vv"), so the
    // load reads no block beyond those holding the latest version.
    for (const ID& id : info.frontiers.ids()) {
        auto found = find_change(id);
        if (!found.has_value()) return fail(found.error());
        if (!found->has_value()) return corrupt();
    }
    if (!start_vv.empty()) {
        {
            auto inner = parts_->inner.lock();
            inner->start_vv = SharedVersionVector::from(start_vv);
            inner->start_frontiers = start_frontiers;
        }
        info.start = std::make_pair(std::move(start_vv), std::move(start_frontiers));
    }
    return info;
}

Result<std::pair<ChangeStore, ImportedHistoryInfo>> ChangeStore::from_exported(
    SharedBytes bytes, std::shared_ptr<DocArena> arena, std::shared_ptr<std::atomic<std::int64_t>> merge_interval,
    compact::DecodeBudget* budget) {
    ChangeStore store = new_in_memory(std::move(arena), std::move(merge_interval));
    auto info = store.import_all(std::move(bytes), budget);
    if (!info.has_value()) return fail(info.error());
    return std::make_pair(std::move(store), std::move(*info));
}

}  // namespace vesk
