// The sorted block table and the memory store: a 10 MB table of 10^5 entries with LZ4.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>

#include "allocation_counter.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace {

using namespace vesk;

// value_bytes adds up the values alone, without the keys, and BM_Table_Build takes its throughput
// from it.
struct Data {
    std::vector<std::pair<ByteVec, ByteVec>> entries;
    std::size_t value_bytes = 0;
};

// Keys begin with the index padded to eight digits, so the loop yields them already in byte order:
// "00000009..." comes before "00000010...". The tail of 4 to 32 letters changes only the key
// length, never the order. The fixed seed gives the same entries on each run.
Data make_data(std::size_t value_scale) {
    std::mt19937 rng(5);
    Data d;
    d.entries.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        std::string key = fmt::format("{:08}", i) + std::string(4 + rng() % 29, 'k');
        // 50 to 200 bytes at scale 1, 500 to 2,000 at scale 10. The longer values also draw more
        // random numbers, so key lengths differ between scales from the second entry on.
        std::size_t vlen = (50 + rng() % 151) * value_scale;
        ByteVec value(vlen);
        for (auto& b : value) b = static_cast<std::uint8_t>("abcdefgh"[rng() % 8]);
        d.value_bytes += vlen;
        d.entries.emplace_back(ByteVec(key.begin(), key.end()), std::move(value));
    }
    return d;
}

const Data& data() {
    static Data d = make_data(1);
    return d;
}

SharedBytes build_table(const Data& d, std::size_t block_size = 4096) {
    // Entries go in as stored, relying on the sorted order that make_data leaves. build() consumes
    // the builder, hence the move.
    SsTableBuilder b(block_size, CompressionType::LZ4, false);
    for (const auto& [k, v] : d.entries) (void)b.add(k, v);
    return std::move(b).build()->export_all();
}

void BM_Table_Build(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build_table(data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data().value_bytes));
}

void BM_Table_Import(benchmark::State& state) {
    SharedBytes bytes = build_table(data());
    // The table is encoded once before the loop, so only the import is timed. The import after the
    // loop exists to read the block count.
    for (auto _ : state) benchmark::DoNotOptimize(SsTable::import_all(bytes, false));
    auto t = SsTable::import_all(bytes, false);
    state.counters["blocks"] = static_cast<double>(t->block_count());
    state.counters["table_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// Same block count, ten times the value bytes (values are large blocks of their own
// when over the block size, so scale with blocks of 40 KB to keep the count equal).
void BM_Table_Import_TenfoldValues(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count.
    // Static data keeps it from generating about 125 MB of values again on each call.
    static Data big = make_data(10);
    // Just under ten times the default 4,096, so tenfold values fill about as many blocks as in
    // BM_Table_Import.
    static SharedBytes bytes = build_table(big, 40960 - 1);
    for (auto _ : state) benchmark::DoNotOptimize(SsTable::import_all(bytes, false));
    auto t = SsTable::import_all(bytes, false);
    state.counters["blocks"] = static_cast<double>(t->block_count());
    state.counters["table_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_Table_RandomGets(benchmark::State& state) {
    auto t = SsTable::import_all(build_table(data()), false);
    std::mt19937 rng(9);
    // Drawn before the timed loop, so the random generator costs nothing there. Indices may
    // repeat, and each iteration replays the same 100,000 lookups on the same table.
    std::vector<std::size_t> order(100'000);
    for (auto& o : order) o = rng() % data().entries.size();
    for (auto _ : state) {
        for (std::size_t i : order) benchmark::DoNotOptimize(t->get(data().entries[i].first));
    }
    state.counters["decodes/block"] = static_cast<double>(t->block_decodes()) / static_cast<double>(t->block_count());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * order.size()));
}

void BM_Table_FullScan(benchmark::State& state) {
    SharedBytes bytes = build_table(data());
    std::size_t total = 0;
    for (auto _ : state) {
        // Importing again in each iteration, inside the timing, gives every scan a table that no
        // earlier scan has read.
        auto t = std::make_shared<const SsTable>(*SsTable::import_all(bytes, false));
        auto it = SsTableIter::create(t, Bound::unbounded(), Bound::unbounded());
        // Reset per scan, so after the loop it holds the bytes of one scan, which is then
        // multiplied by the iterations.
        total = 0;
        while (true) {
            auto e = it->next();
            if (!e->has_value()) break;
            total += (*e)->first.size() + (*e)->second.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_Store_ReexportAfterOneKey(benchmark::State& state) {
    SharedBytes bytes = build_table(data());
    double fraction = 0;
    for (auto _ : state) {
        // A fresh store is loaded and changed off the clock, so each timed export sees exactly one
        // changed key.
        state.PauseTiming();
        MemKvStore kv;
        (void)kv.import_all(bytes);
        // The middle entry of the sorted data: the key is already in the table, so the set
        // replaces a value instead of adding a key.
        const auto& key = data().entries[50'000].first;
        kv.set(key, SharedBytes::from_text("changed value"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(kv.export_all());
        state.PauseTiming();
        const auto& s = kv.last_export_stats();
        // With 2 blocks encoded and 998 reused this is 0.002. The counter reports the last
        // iteration's value.
        fraction = static_cast<double>(s.blocks_encoded) / static_cast<double>(s.blocks_encoded + s.blocks_reused);
        state.ResumeTiming();
    }
    state.counters["reencoded_fraction"] = fraction;
}

}  // namespace

BENCHMARK(BM_Table_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Import)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table_Import_TenfoldValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table_RandomGets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_FullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_ReexportAfterOneKey)->Unit(benchmark::kMillisecond);
