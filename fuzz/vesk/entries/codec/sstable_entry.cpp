/*
 * Imports arbitrary bytes as a sorted table, then probes keys, scans from both ends and exports
 * through a store. Lookup results are dropped, so this looks for crashes, not wrong answers.
 */
#include "entries/codec/codec_entries.hpp"

#include <cstring>

#include "vesk/history/kv/mem_store.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

void sstable_entry(const std::uint8_t* data, std::size_t size) {
    SharedBytes bytes = SharedBytes::copy_of(ByteSpan(data, size));
    auto table = SsTable::import_all(bytes, false);
    if (!table.has_value()) return;
    auto shared = std::make_shared<const SsTable>(std::move(*table));
    const char* probes[] = {"", "a", "key", "key000010", "zzzz"};
    for (const char* p : probes) {
        ByteSpan key(reinterpret_cast<const std::uint8_t*>(p), std::strlen(p));
        (void)shared->get(key);
        (void)shared->contains_key(key);
    }
    // The scans start from separate iterators, and an error ends a scan just as the last entry
    // does.
    for (bool forward : {true, false}) {
        auto it = SsTableIter::create(shared, Bound::unbounded(), Bound::unbounded());
        if (!it.has_value()) continue;
        for (int i = 0; i < 100000; ++i) {
            auto e = forward ? it->next() : it->next_back();
            if (!e.has_value() || !e->has_value()) break;
        }
    }
    // Through a store, with an export over the imported table.
    MemKvStore kv;
    // The set comes before the export so that the export has to combine a fresh entry with the
    // imported table.
    if (kv.import_all(bytes).has_value()) {
        kv.set(ByteSpan(reinterpret_cast<const std::uint8_t*>("key"), 3), SharedBytes::from_text("v"));
        (void)kv.export_all();
    }
}

}  // namespace vesk::fuzz
