// What each step of a durable file replacement costs on this machine, for a 4 KiB
// and a 4 MiB file: write, file sync, rename, folder sync (counters in µs).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ve_core/durable_file.hpp"

namespace {

namespace fs = std::filesystem;

void BM_DurableWrite(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "kestrova-durable-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why `pattern` is a mutable
    // string; afterwards it holds the real folder path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    fs::path dir = pattern;
    std::string bytes(static_cast<std::size_t>(state.range(0)), 'k');
    ve_core::DurableWriteTimings total;
    for (auto _ : state) {
        ve_core::DurableWriteTimings t;
        // Every iteration writes the same path, so from the second one on the rename replaces an
        // existing file rather than creating one.
        if (!ve_core::write_file_durably(dir / "file.bin", bytes, 0644, &t).has_value()) {
            state.SkipWithError("write failed");
            break;
        }
        total.write += t.write;
        total.file_sync += t.file_sync;
        total.rename += t.rename;
        total.folder_sync += t.folder_sync;
    }
    auto per_iteration_us = [&](std::chrono::nanoseconds d) {
        // Nanoseconds divided by 1000 give microseconds, and kAvgIterations then divides the sum
        // by the iteration count, so each counter is the mean cost of one step.
        return benchmark::Counter(static_cast<double>(d.count()) / 1000.0, benchmark::Counter::kAvgIterations);
    };
    state.counters["write_us"] = per_iteration_us(total.write);
    state.counters["file_sync_us"] = per_iteration_us(total.file_sync);
    state.counters["rename_us"] = per_iteration_us(total.rename);
    state.counters["folder_sync_us"] = per_iteration_us(total.folder_sync);
    // The error_code overload reports a failed cleanup without throwing, so it cannot end the
    // benchmark run.
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_DurableWrite)->Arg(4 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
