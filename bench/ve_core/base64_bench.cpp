// Strict base64 over media-sized buffers: encode and decode throughput on one core.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "ve_core/base64.hpp"

namespace {

// On this class of virtual machine the first touch of fresh memory costs far more
// than the codec (about 100 MB/s), so the large cases keep freed memory in the heap
// for reuse and measure the codec rather than the kernel's page faults.
void keep_freed_memory() {
    static const bool done = [] {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, -1);
        return true;
    }();
    (void)done;
}

const std::vector<std::uint8_t>& media(std::size_t size) {
    static std::vector<std::uint8_t> buffer;
    if (buffer.size() < size) {
        std::mt19937_64 rng(1);
        buffer.resize(size);
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            std::uint64_t v = rng();
            std::memcpy(buffer.data() + i, &v, 8);
        }
    }
    return buffer;
}

void Base64Encode(benchmark::State& state) {
    keep_freed_memory();
    const auto size = static_cast<std::size_t>(state.range(0));
    std::span<const std::uint8_t> bytes(media(size).data(), size);
    benchmark::DoNotOptimize(ve_core::base64::encode(bytes).data());  // warms the heap
    for (auto _ : state) {
        auto text = ve_core::base64::encode(bytes);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Base64Decode(benchmark::State& state) {
    keep_freed_memory();
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string text = ve_core::base64::encode(std::span<const std::uint8_t>(media(size).data(), size));
    benchmark::DoNotOptimize(ve_core::base64::decode(text)->data());  // warms the heap
    for (auto _ : state) {
        auto bytes = ve_core::base64::decode(text);
        benchmark::DoNotOptimize(bytes->data());
    }
    // Counted in decoded bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(Base64Encode)->Arg(1 << 20)->Arg(50 << 20)->Arg(200 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Base64Decode)->Arg(1 << 20)->Arg(50 << 20)->Arg(200 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
