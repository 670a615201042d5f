// Appending to the shared text buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/primitives/bytes.hpp"

namespace {

using namespace vesk;

// Measures append throughput of AppendBuffer for single characters and for 1 KiB chunks, with
// plain memcpy as the yardstick. Both append benchmarks start each iteration with an empty buffer,
// so the cost of growing it is part of the time.
void BM_AppendSingleCharacters(benchmark::State& state) {
    std::int64_t items = 0;
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        AppendBuffer b;
        for (int i = 0; i < 1000000; ++i) (void)b.append(std::string_view("x", 1));
        benchmark::DoNotOptimize(b.len());
        items += 1000000;
    }
    state.SetItemsProcessed(items);
    // The count taken before the loop covers all iterations, as items does, so the ratio is an
    // average per appended character.
    state.counters["allocs_per_op"] = static_cast<double>(kestrova::bench::allocation_count() - before) / static_cast<double>(items);
}
BENCHMARK(BM_AppendSingleCharacters)->Unit(benchmark::kMillisecond);

void BM_AppendKibChunks(benchmark::State& state) {
    std::string chunk(1024, 'k');
    std::int64_t bytes = 0;
    for (auto _ : state) {
        AppendBuffer b;
        for (int i = 0; i < 10000; ++i) (void)b.append(chunk);
        benchmark::DoNotOptimize(b.len());
        bytes += 10000 * 1024;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AppendKibChunks)->Unit(benchmark::kMillisecond);

// The reference: memcpy of the same chunks into a preallocated area.
void BM_MemcpyKibChunks(benchmark::State& state) {
    std::string chunk(1024, 'k');
    // Allocated once outside the loop and reused, so this baseline pays for copying but not for
    // growth. It holds exactly the 10,000 chunks written below.
    std::vector<char> area(10000 * 1024);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) std::memcpy(area.data() + static_cast<std::size_t>(i) * 1024, chunk.data(), 1024);
        benchmark::DoNotOptimize(area.data());
        bytes += 10000 * 1024;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MemcpyKibChunks)->Unit(benchmark::kMillisecond);

}  // namespace
