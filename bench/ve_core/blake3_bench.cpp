// BLAKE3 throughput on one core: one shot, and in 8 KiB pieces as files are
// hashed while they are read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ve_core/blake3.hpp"

namespace {

std::vector<std::uint8_t> input_of(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
}

void BM_Blake3OneShot(benchmark::State& state) {
    auto input = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ve_core::blake3(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3OneShot)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20);

void BM_Blake3Pieces8K(benchmark::State& state) {
    auto input = input_of(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t piece = 8192;
    for (auto _ : state) {
        ve_core::Blake3 hasher;
        for (std::size_t at = 0; at < input.size(); at += piece) {
            hasher.update(std::span(input).subspan(at, std::min(piece, input.size() - at)));
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Pieces8K)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20);

}  // namespace
