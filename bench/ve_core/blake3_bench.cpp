// BLAKE3 throughput on one core: one shot, and in pieces as files are hashed
// while they are read; on the path the CPU's best instruction set takes, and
// on each path forced in turn (the portable one is the fallback of CPUs
// without SIMD). Last, large inputs hashed on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ve_core/blake3.hpp"
#include "ve_core/detail/blake3_paths.hpp"
#include "ve_core/runtime.hpp"

namespace {

using ve_core::detail::Blake3Path;

const std::vector<std::uint8_t>& input_of(std::size_t n) {
    static std::vector<std::uint8_t> v;
    if (v.size() < n) {
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    }
    return v;
}

// Forces the path of the benchmark's second argument (-1: the CPU's best).
bool use_path(benchmark::State& state, std::int64_t arg) {
    if (arg < 0) {
        ve_core::detail::blake3_force_path(std::nullopt);
    } else if (!ve_core::detail::blake3_force_path(static_cast<Blake3Path>(arg))) {
        state.SkipWithError("this CPU lacks the path");
        return false;
    }
    state.SetLabel(std::string(ve_core::detail::blake3_path_name(ve_core::detail::blake3_current_path())));
    return true;
}

void BM_Blake3OneShot(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    if (!use_path(state, state.range(1))) return;
    const auto input = std::span(input_of(n)).first(n);
    for (auto _ : state) benchmark::DoNotOptimize(ve_core::blake3(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    ve_core::detail::blake3_force_path(std::nullopt);
}
BENCHMARK(BM_Blake3OneShot)
    ->ArgsProduct({{64, 1 << 10, 4 << 10}, {-1, 0}})
    ->ArgsProduct({{1 << 20, 64 << 20}, {-1}})
    // Each path at 1 MiB too: the input stays in the cache, so the figure is
    // the hashing's own, apart from the memory's speed.
    ->ArgsProduct({{1 << 20}, {0, 1, 2, 3}})
    ->ArgsProduct({{1 << 30}, {-1, 0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

void BM_Blake3Pieces(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto piece = static_cast<std::size_t>(state.range(1));
    if (!use_path(state, -1)) return;
    const auto input = std::span(input_of(n)).first(n);
    for (auto _ : state) {
        ve_core::Blake3 hasher;
        for (std::size_t at = 0; at < input.size(); at += piece) {
            hasher.update(input.subspan(at, std::min(piece, input.size() - at)));
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Pieces)
    ->ArgsProduct({{1 << 20, 64 << 20}, {8 << 10, 64 << 10}})
    ->ArgsProduct({{1 << 30}, {64 << 10}})
    ->Unit(benchmark::kMillisecond);

// update_parallel with the given number of blocking threads (the caller
// works too, so threads + 1 hash at most).
void BM_Blake3Parallel(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ve_core::runtime::Runtime rt(1, static_cast<unsigned>(state.range(1)));
    if (!use_path(state, -1)) return;
    const auto input = std::span(input_of(n)).first(n);
    for (auto _ : state) {
        ve_core::Blake3 hasher;
        hasher.update_parallel(input, rt);
        benchmark::DoNotOptimize(hasher.finalize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Parallel)->ArgsProduct({{64 << 20, 1 << 30}, {1, 3, 7}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
