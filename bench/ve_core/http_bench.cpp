// The HTTP layer against the loopback test server: bulk throughput each way with the
// peak memory it costs, and the per-request overhead one at a time and sixteen at once.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>

#include "peak_memory.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using ve_core::http::HttpClient;
using ve_core::http::HttpRequest;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

constexpr std::size_t body_size = std::size_t{64} << 20;

using kestrova_bench::reset_peak;
using kestrova_bench::status_kib;

// On this class of virtual machine the first touch of fresh memory runs at about
// 100 MB/s, well below the transport. Argument 1 keeps freed memory in the heap so
// the figure is the transport's; argument 0 is the cold case and gives the peak
// memory figure.
struct HeapMode {
    // With no mmap allowed, glibc serves even 64 MiB blocks from the heap, and a trim threshold of
    // -1 stops it from handing the top of the heap back. Later iterations then reuse pages that
    // are already mapped in.
    explicit HeapMode(bool warm) : warm_(warm) {
        if (warm_) {
            mallopt(M_MMAP_MAX, 0);
            mallopt(M_TRIM_THRESHOLD, -1);
        }
    }
    // mallopt acts on the whole process, so the warm case puts glibc's default limits back and
    // returns the kept memory. Otherwise the cases that run after it would start with a warm heap.
    ~HeapMode() {
        if (warm_) {
            mallopt(M_MMAP_MAX, 65536);
            mallopt(M_TRIM_THRESHOLD, 128 * 1024);
            malloc_trim(0);
        }
    }
    bool warm_;
};

void HttpPost64MiB(benchmark::State& state) {
    // Declared first so that it is destroyed last: the client and the server free their memory
    // before the trim in its destructor runs.
    HeapMode heap(state.range(0) != 0);
    FakeServer fake(true);
    fake.always("POST", "/upload", ScriptedReply::json(200, "{}"));
    HttpClient client;
    double peak_ratio = 0;
    for (auto _ : state) {
        std::size_t before = reset_peak();
        // The 64 MiB body is built inside the timed expression, so filling that string is part of
        // the upload figure as well as of the peak.
        auto reply = ve_core::runtime::engine_runtime().block_on(
            client.send(HttpRequest::post(fake.base_url() + "/upload").bytes(std::string(body_size, 'v'), "video/mp4")));
        // The checks go from the outside in: whether the runtime ran the task to its end, whether
        // the request got a reply, and what status it carries. Each must hold before the next one
        // may be dereferenced.
        if (!reply || !*reply || (*reply)->status != 200) state.SkipWithError("upload failed");
        std::size_t peak = status_kib("VmHWM:");
        // Both readings are in KiB. A peak 131'072 KiB above the start gives 131'072 * 1024 /
        // 67'108'864 = 2.0, that is, two bodies' worth of memory. The worst iteration is the one
        // reported.
        peak_ratio = std::max(peak_ratio, double(peak - before) * 1024.0 / double(body_size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
    state.counters["peak_rss_per_body"] = peak_ratio;
}

void HttpGet64MiB(benchmark::State& state) {
    HeapMode heap(state.range(0) != 0);
    FakeServer fake(true);
    double peak_ratio = 0;
    HttpClient client;
    for (auto _ : state) {
        // Building the 64 MiB reply is kept out of the timing but not out of the memory figure,
        // because the starting point is taken before the reply text is made.
        state.PauseTiming();
        std::size_t before = reset_peak();
        fake.script("GET", "/download", ScriptedReply::text(200, std::string(body_size, 'v')));
        state.ResumeTiming();
        auto reply = ve_core::runtime::engine_runtime().block_on(client.send(HttpRequest::get(fake.base_url() + "/download")));
        if (!reply || !*reply || (*reply)->body.size() != body_size) state.SkipWithError("download failed");
        std::size_t peak = status_kib("VmHWM:");
        peak_ratio = std::max(peak_ratio, double(peak - before) * 1024.0 / double(body_size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
    state.counters["peak_rss_per_body"] = peak_ratio;
}

// `url` is taken by value so that it lives in the coroutine frame across suspensions. `client` is
// only referenced and must outlive the call, which holds here because callers block until the
// batch is done.
asio::awaitable<void> run_batch(const HttpClient& client, std::string url, int count, int at_once) {
    auto ex = co_await asio::this_coro::executor;
    for (int done = 0; done < count; done += at_once) {
        std::vector<std::future<ve_core::http::HttpResult>> batch;
        for (int i = 0; i < at_once; ++i) {
            // Each co_spawn sets its request going at once without waiting for the one before; the
            // futures only collect the results.
            batch.push_back(asio::co_spawn(ex, client.send(HttpRequest::get(url)), asio::use_future));
        }
        // Waiting on a future blocks its thread, and the requests need the executor's threads to
        // make progress, so the wait is moved to a blocking thread. The next batch starts only
        // when the slowest request of this one has finished. Capturing `batch` by reference is
        // fine because this coroutine stays suspended, with its frame alive, until the lambda
        // returns.
        co_await ve_core::runtime::run_blocking(ve_core::runtime::engine_runtime(), [&] {
            for (auto& f : batch) f.get();
        });
    }
}

void HttpSmallRequests(benchmark::State& state) {
    const int at_once = static_cast<int>(state.range(0));
    FakeServer fake(true);
    fake.always("GET", "/small", ScriptedReply::json(200, R"({"ok":true})"));
    HttpClient client;
    constexpr int count = 1000;
    for (auto _ : state) {
        auto r = ve_core::runtime::engine_runtime().block_on(run_batch(client, fake.base_url() + "/small", count, at_once));
        if (!r) state.SkipWithError("batch failed");
    }
    // Unlike the iteration-invariant flag, kIsRate does not multiply by the iterations, so that is
    // done by hand. Inverted, the rate becomes the time per request in seconds.
    state.counters["us_per_request"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sixteen requests to a route that answers after 20 ms: one after another, then all at once.
void HttpSixteenDelayed(benchmark::State& state) {
    const bool together = state.range(0) != 0;
    FakeServer fake(true);
    fake.always("GET", "/slow", ScriptedReply::json(200, "{}").after(std::chrono::milliseconds(20)));
    HttpClient client;
    for (auto _ : state) {
        // One at a time, the sixteen delays add up to at least 16 * 20 = 320 ms; all at once they
        // overlap, so the time should come close to 20 ms plus overhead.
        auto r = ve_core::runtime::engine_runtime().block_on(
            run_batch(client, fake.base_url() + "/slow", 16, together ? 16 : 1));
        if (!r) state.SkipWithError("batch failed");
    }
}

// Wall time is used because the transfer runs on other threads, whose work the CPU time of the
// benchmark's own thread would miss. The count is fixed at five, so the library does not look for
// one itself.
BENCHMARK(HttpPost64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HttpGet64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HttpSmallRequests)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HttpSixteenDelayed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
