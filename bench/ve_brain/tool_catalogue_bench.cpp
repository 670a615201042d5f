#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "alloc_counter.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"


namespace {

constexpr std::size_t request_body_bytes = 400 * 1024;

// The whole first build: every entry, the launch filter and the compact text.
void BM_FirstBuild(benchmark::State& state) {
    ve_core::log::set_levels("warn");  // the filter's record would flood the output
    for (auto _ : state) {
        auto offered = ve_brain::apply_launch_filter(ve_brain::build_tool_catalogue());
        std::string text = ve_core::json::write_compact(ve_core::json::Value(std::move(offered)));
        benchmark::DoNotOptimize(text);
    }
    ve_core::log::set_levels("");
}
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMicrosecond);

void BM_CachedOfferedJson(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    benchmark::DoNotOptimize(ve_brain::offered_tools_json());
    long before = static_cast<long>(ve_brain_bench::allocation_count());
    for (auto _ : state) {
        const std::string& text = ve_brain::offered_tools_json();
        benchmark::DoNotOptimize(&text);
    }
    state.counters["allocs_per_call"] = benchmark::Counter(
        static_cast<double>(static_cast<long>(ve_brain_bench::allocation_count()) - before), benchmark::Counter::kAvgIterations);
    ve_core::log::set_levels("");
}
BENCHMARK(BM_CachedOfferedJson)->Unit(benchmark::kNanosecond);

// Splicing the cached text into a chat request body that already holds 400 KB.
void BM_AppendToRequestBody(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    const std::string& tools = ve_brain::offered_tools_json();
    std::string body(request_body_bytes, 'x');
    body.reserve(request_body_bytes + tools.size());
    for (auto _ : state) {
        body.resize(request_body_bytes);  // drops the previous copy without touching the rest
        body.append(tools);
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(tools.size()));
    ve_core::log::set_levels("");
}
BENCHMARK(BM_AppendToRequestBody)->Unit(benchmark::kNanosecond);

}  // namespace
