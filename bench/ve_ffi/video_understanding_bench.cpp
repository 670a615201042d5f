// The clip-understanding operations through their exported entries: a search
// whose reply holds 1,000 or 10,000 hits (µs per hit), and an indexing call
// answered from the cache (no request and no token lookup).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "signed_in_user.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/video_understanding_bodies.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

// The length is narrowed to 32 bits, so the text must stay below 2 GiB.
ByteBuffer arg(std::string_view text) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(
        ByteSpan{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &unused);
}

// Both frees report into the caller's status, so read its code before calling this. The error
// buffer is released only when it holds data.
void free_result(ByteBuffer out, CallStatus& status) {
    ve_ffi_bytebuffer_free(out, &status);
    if (status.error_buf.data != nullptr) ve_ffi_bytebuffer_free(status.error_buf, &status);
}

void BM_SearchHits(benchmark::State& state) {
    kestrova_bench::SignedInUser user;
    ve_test_http::FakeServer server(true);
    std::string hits;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        hits += (i == 0 ? "" : ",");
        // Hit 0 runs from 0.5 to 2 and hit 1 from 1.5 to 3, so no two hits are equal.
        hits += R"({"start":)" + std::to_string(i) + R"(.5,"end":)" + std::to_string(i + 2) +
                R"(,"score":0.8125,"confidence":"medium"})";
    }
    // The whole reply is assembled before the loop, which keeps its construction out of the
    // timing.
    server.always("POST", "/v1/p/twelvelabs/v1.3/search",
                  ve_test_http::ScriptedReply::json(200, R"({"data":[)" + hits + "]}"));
    ::setenv("KESTROVA_AI_PROXY_URL", server.base_url().c_str(), 1);
    for (auto _ : state) {
        CallStatus status{};
        ByteBuffer out = ve_ffi_fn_tl_search(arg("idx"), arg("beach"), &status);
        // Skipping does not leave the loop body, so the buffers of a failed call are still freed
        // below.
        if (status.code != 0) state.SkipWithError("the search failed");
        free_result(out, status);
    }
    ::unsetenv("KESTROVA_AI_PROXY_URL");
    // The inverted rate is time / (iterations * hits * 1e-6). With 1,000 hits at 2 ms per
    // iteration that is 0.002 / 0.001 = 2 µs per hit.
    state.counters["us_per_hit"] = benchmark::Counter(static_cast<double>(state.range(0)) * 1e-6,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchHits)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedIndex(benchmark::State& state) {
    kestrova_bench::SignedInUser user;
    auto& store = user.store;
    // Signing in stores tokens first, so the count is cleared here to cover only what follows.
    store.reset_calls();
    ve_test_http::FakeServer server;  // any request would be unscripted and counted
    ::setenv("KESTROVA_AI_PROXY_URL", server.base_url().c_str(), 1);
    const std::string key = "/home/u/Videos/a.mov|0|30";
    if (auto path = ve_ffi::video_understanding::tl_index_cache_path(key)) {
        // The temporary stream closes at the end of this statement, so the entry is on disk before
        // the first timed call.
        std::ofstream(*path) << R"({"index_id":"i1","video_id":"v1"})";
    }
    for (auto _ : state) {
        CallStatus status{};
        ByteBuffer out = ve_ffi_fn_tl_index(arg(key), arg("/nowhere.mp4"), 1.0, arg("Clip"), &status);
        if (status.code != 0) state.SkipWithError("the cache did not answer");
        free_result(out, status);
    }
    ::unsetenv("KESTROVA_AI_PROXY_URL");
    // Both counters are totals over the whole run, not per iteration; an answer from the cache
    // leaves them at 0.
    state.counters["requests"] = static_cast<double>(server.request_count());
    state.counters["token_store_calls"] = static_cast<double>(store.calls());
}
BENCHMARK(BM_CachedIndex)->Unit(benchmark::kMicrosecond);

}  // namespace
