/*
 * Feeds raw bytes to the block decoders in two ways. One entry reads only a block's header and
 * walks the nodes made from it; the other decodes whole changes, encodes them again, and then
 * plants the same bytes in a key-value table that `ChangeStore` imports. A refusal by a decoder
 * ends or skips a step quietly; only a disagreement between two successful steps throws.
 */
#include <stdexcept>

#include "entries/history/history_entries.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/encoding/block.hpp"
#include "vesk/history/encoding/block_header.hpp"
#include "vesk/history/store/change_store.hpp"

namespace vesk::fuzz {

void block_header_entry(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    auto rec = read_encoded_block(input);
    if (rec.has_value()) {
        auto header = read_block_header(rec->counts, rec->header);
        if (header.has_value()) (void)block_dag_nodes(**header);
        return;
    }
    // The input carries no counts of its own here, so they are made from its size and first byte:
    // 10 bytes starting with 6 give 10 % 7 = 3 and 1 + 6 % 4 = 3. Empty input must not read
    // `data[0]`.
    const BlockCounts counts{0, static_cast<std::uint32_t>(size % 7), 0, 3,
                             size == 0 ? 1u : 1u + data[0] % 4u};
    auto header = read_block_header(counts, input);
    if (header.has_value()) (void)block_dag_nodes(**header);
}

void change_block_entry(const std::uint8_t* data, std::size_t size) {
    const SharedBytes bytes = SharedBytes::copy_of(ByteSpan(data, size));
    compact::DecodeBudget budget((std::uint64_t{1} << 20) + 8 * size);
    DocArena arena;
    const BlockBytes block(bytes);
    auto changes = decode_change_block(block, arena, &budget);
    if (changes.has_value()) {
        // Whatever decodes is a block this engine can write and read back.
        const ByteVec again = encode_change_block(*changes, arena);
        // A fresh arena makes the written block prove that it carries all it needs, without help
        // from what the first decode left in `arena`.
        DocArena other;
        auto twice = decode_change_block(BlockBytes(SharedBytes(again)), other);
        if (!twice.has_value()) throw std::runtime_error("a re-encoded block does not decode: " + twice.error().debug());
    }

    // The same bytes as the only block of a stored history.
    MemKvStore kv;
    // These defaults stand when no header can be read, so the import is still tried.
    ID first{0, 0};
    VersionVector vv;
    Frontiers frontiers;
    if (const BlockHeader* h = block.header()) {
        first = ID{h->peer, h->counter};
        // The last counter is an exclusive end: for a block covering counters 5 to 7 it is 8, so
        // the version vector holds 8 and the frontier names 7.
        vv.set(h->peer, h->counters.back());
        frontiers = Frontiers(ID{h->peer, h->counters.back() - 1});
    }
    kv.set(block_key(first).span(), bytes);
    kv.set(ByteSpan(reinterpret_cast<const std::uint8_t*>("vv"), 2), SharedBytes(vv.encode()));
    kv.set(ByteSpan(reinterpret_cast<const std::uint8_t*>("fr"), 2), SharedBytes(frontiers.encode()));
    auto table = kv.export_all();
    if (!table.has_value()) return;
    // The decode above has already drawn on `budget`, so the import gets its own.
    compact::DecodeBudget import_budget((std::uint64_t{1} << 20) + 8 * size);
    auto store = ChangeStore::from_exported(*table, std::make_shared<DocArena>(),
                                            std::make_shared<std::atomic<std::int64_t>>(1000), &import_budget);
    if (store.has_value() && changes.has_value()) {
        // Stored blocks decode when first read: a block that decoded above must decode
        // there too, with the same changes.
        std::size_t n = 0;
        auto walked = store->first.for_each_change([&](const CrdtChange&) { ++n; });
        if (!walked.has_value() || n != changes->size()) throw std::runtime_error("an imported block lost changes");
    }
}

}  // namespace vesk::fuzz
