// While one thread keeps saving project A (M, on disk), another asks for project
// B's timeline and pending changes. Reports how long the second thread's calls take
// (p50, p95), and the same calls with no saver for comparison. The registry's lock
// covers its map alone, so B's calls wait on nothing of A's. Bar: with the saver,
// current_timeline's p95 is within 2 ms of its p95 with none, measured in the same
// run (`current_timeline_wait_p95_ms`; `current_timeline_p95_within_bar` is 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../ve_core/project_shapes.hpp"
#include "store_fixtures.hpp"
#include "ve_ffi/codec.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/session_registry.hpp"
#include "ve_ffi/timeline_conversion.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using bench_projects::StorePreset;
using Clock = std::chrono::steady_clock;

ByteBuffer text_arg(const std::string& text) {
    CallStatus status{};
    return ve_ffi_bytebuffer_from_bytes(
        ByteSpan{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &status);
}

ByteBuffer bytes_arg(const std::vector<std::uint8_t>& bytes) {
    CallStatus status{};
    return ve_ffi_bytebuffer_from_bytes(ByteSpan{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
}

std::vector<std::uint8_t> lowered(const ve_ffi::FfiTimeline& t) {
    auto store = ve_ffi::lower(t);
    return std::vector<std::uint8_t>(store.data(), store.data() + store.size());
}

struct Projects {
    ve_test::TempDir root;
    std::string a;
    std::string b;
    // Project A's timeline as sent, alternately with and without a moved clip.
    std::vector<std::uint8_t> a_timelines[2];

    Projects() {
        const ve_core::Project m = bench_projects::build(bench_projects::store_shape(StorePreset::M));
        a = (root.path() / "A").string();
        b = (root.path() / "B").string();
        bench_store::commit_chain(a, m, 1);
        bench_store::commit_chain(b, m, 1);
        for (const auto& path : {a, b}) {
            auto session = ve_ffi::ensure_session(path);
            if (!session || !(*session)->save_project(m)) throw std::runtime_error("prepare " + path);
        }
        ve_ffi::FfiTimeline t = ve_ffi::project_to_timeline(m);
        a_timelines[0] = lowered(t);
        t.clips.at(0).start += 1.0;
        a_timelines[1] = lowered(t);
    }
};

Projects& projects() {
    static Projects p;
    return p;
}

double percentile(std::vector<double> ms, double q) {
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
}

void BM_RegistryContention(benchmark::State& st, bool with_saver) {
    Projects& p = projects();
    constexpr int calls = 40;
    // B's calls, timed one by one.
    const auto time_calls = [&](std::vector<double>& timeline_times, std::vector<double>& status_times) {
        for (int i = 0; i < calls; ++i) {
            CallStatus status{};
            auto start = Clock::now();
            ByteBuffer t = ve_ffi_fn_current_timeline(text_arg(p.b), &status);
            timeline_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ve_ffi_bytebuffer_free(t, &status);
            start = Clock::now();
            ByteBuffer changes = ve_ffi_fn_vc_status(text_arg(p.b), &status);
            status_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ve_ffi_bytebuffer_free(changes, &status);
        }
    };
    // The same calls with nobody saving, in this run: what they cost without waiting.
    std::vector<double> alone_timeline_ms, alone_status_ms;
    time_calls(alone_timeline_ms, alone_status_ms);

    std::vector<double> timeline_ms, status_ms;
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver;
    if (with_saver) {
        saver = std::thread([&] {
            for (int i = 0; !stop.load(); ++i) {
                CallStatus status{};
                ve_ffi_fn_save_timeline(text_arg(p.a), bytes_arg(p.a_timelines[i % 2]), &status);
                ve_ffi_bytebuffer_free(status.error_buf, &status);
                ++saves;
            }
        });
        while (saves.load() == 0) std::this_thread::yield();
    }
    for (auto _ : st) time_calls(timeline_ms, status_ms);
    stop = true;
    if (saver.joinable()) saver.join();
    const double wait_p95 = percentile(timeline_ms, 0.95) - percentile(alone_timeline_ms, 0.95);
    st.counters["current_timeline_p50_ms"] = percentile(timeline_ms, 0.5);
    st.counters["current_timeline_p95_ms"] = percentile(timeline_ms, 0.95);
    st.counters["current_timeline_wait_p95_ms"] = wait_p95;
    st.counters["vc_status_p50_ms"] = percentile(status_ms, 0.5);
    st.counters["vc_status_p95_ms"] = percentile(status_ms, 0.95);
    st.counters["saves_of_A"] = saves.load();
    st.counters["current_timeline_p95_within_bar"] = wait_p95 <= 2.0 ? 1 : 0;
    st.SetLabel("M");
}

BENCHMARK_CAPTURE(BM_RegistryContention, alone, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RegistryContention, while_A_saves, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
