// Text deltas: a typing run, composition of random deltas, and a single edit into a
// large rope.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "allocation_counter.hpp"
#include "vesk/containers/delta_types.hpp"

namespace {

using namespace vesk;

// Measures how TextDelta copes with long runs of pushes and with composition. The typing run
// pushes 100,000 adjacent one-character slices of a shared buffer and reports allocations per push
// and the number of items left, which shows how far neighbours were merged. The other two
// benchmarks compose deltas: one pairs random deltas of equal push count, the other applies small
// edits to a delta that lives across iterations.
void BM_TextDeltaTypingRun(benchmark::State& state) {
    AppendBuffer buf;
    for (int i = 0; i < 100000; ++i) (void)buf.append("t");
    std::uint64_t allocs_after_first = 0;
    std::int64_t items = 0;
    std::size_t final_items = 0;
    for (auto _ : state) {
        TextDelta d;
        d.push_insert(StringSlice(buf.slice(0, 1)), {});
        // Taken after the first insert, so the setup of a new delta is left out: 99,999 pushes are
        // counted, though the average divides by 100,000.
        std::uint64_t before = kestrova::bench::allocation_count();
        for (std::uint32_t i = 1; i < 100000; ++i) d.push_insert(StringSlice(buf.slice(i, i + 1)), {});
        allocs_after_first += kestrova::bench::allocation_count() - before;
        items += 100000;
        final_items = d.items().size();
    }
    state.SetItemsProcessed(items);
    state.counters["allocs_per_push"] = static_cast<double>(allocs_after_first) / static_cast<double>(items);
    state.counters["items_at_end"] = static_cast<double>(final_items);
}
BENCHMARK(BM_TextDeltaTypingRun)->Unit(benchmark::kMillisecond);

// `n` counts pushes, not resulting items. The generator is advanced by reference, so successive
// calls give different deltas.
TextDelta random_delta(std::mt19937_64& rng, std::size_t n) {
    TextDelta d;
    for (std::size_t i = 0; i < n; ++i) {
        switch (rng() % 3) {
            case 0: d.push_retain(1 + rng() % 5, {}); break;
            case 1: d.push_insert(StringSlice::owned(std::string(1 + rng() % 3, 'a')), {}); break;
            default: d.push_delete(1 + rng() % 3); break;
        }
    }
    return d;
}

void BM_TextDeltaCompose(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937_64 rng(5);
    TextDelta other = random_delta(rng, n);
    for (auto _ : state) {
        state.PauseTiming();
        // compose changes self in place, so each iteration needs a new one, built while the clock
        // is stopped.
        TextDelta self = random_delta(rng, n);
        state.ResumeTiming();
        self.compose(other);
        benchmark::DoNotOptimize(self.len());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_TextDeltaCompose)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TextDeltaComposeSingleEdit(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    TextDelta self;
    for (std::size_t i = 0; i < n; ++i) {
        self.push_retain(2, {});
        self.push_insert(StringSlice::owned("ab"), {});
    }
    std::mt19937_64 rng(6);
    for (auto _ : state) {
        TextDelta edit;
        // The modulo keeps the retain below the current length, which is non-zero because self
        // starts with n inserts.
        edit.push_retain(rng() % self.len(), {});
        edit.push_insert(StringSlice::owned("z"), {});
        // The result stays in self, so later iterations edit a delta that already carries the
        // earlier insertions.
        self.compose(edit);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextDeltaComposeSingleEdit)->Arg(1000)->Arg(100000);

}  // namespace
