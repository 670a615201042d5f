// The tool executor: dispatch of every kind of name when no request is made,
// and a hosted image generation whose reply carries the image inline, through
// a loopback proxy, with the large allocations it makes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/cloudflare_ai/image_generation.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain;
namespace json = ve_core::json;

Orchestrator brain_on(const std::string& base) {
    BrainConfig config;
    config.proxy = providers::AiProxyConfig{base, "J"};
    return create_brain(std::move(config));
}

std::vector<QueuedToolCall> calls_of(const std::vector<std::string>& names) {
    std::vector<QueuedToolCall> calls;
    for (const auto& name : names) {
        QueuedToolCall c;
        c.name = name;
        c.arguments = json::Object{};  // every Workers AI tool stops at "Missing prompt"
        calls.push_back(std::move(c));
    }
    return calls;
}

std::vector<std::string> names_of_kind(int kind) {
    std::vector<std::string> names;
    if (kind == 0) {
        for (const auto& t : executor_tools()) names.emplace_back(t.name);
    } else if (kind == 1) {
        for (const auto n : editor_side_tool_names()) names.emplace_back(n);
    } else {
        for (int i = 0; i < 20; ++i) {
            names.push_back(i % 2 ? "Cf_generate_image_" + std::to_string(i) : "made_up_" + std::to_string(i));
        }
    }
    return names;
}

constexpr int rounds = 200;

asio::awaitable<std::size_t> dispatch_rounds(const Orchestrator& brain, const std::vector<QueuedToolCall>& calls) {
    std::size_t answered = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const auto& call : calls) {
            AiToolResult result = co_await execute_ai_tool(brain, call);
            answered += result.tool.size();
        }
    }
    co_return answered;
}

// Kinds: 0 the executor's own tools, 1 the editor-side names, 2 unknown names.
void BM_DispatchWithoutRequest(benchmark::State& state) {
    const ve_brain_bench::UncountedScope uncounted;  // first, so everything below is freed uncounted
    ve_test_http::FakeServer fake;  // never called: every name stops before a request
    const Orchestrator brain = brain_on(fake.base_url());
    const auto calls = calls_of(names_of_kind(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto r = ve_core::runtime::engine_runtime().block_on(dispatch_rounds(brain, calls));
        benchmark::DoNotOptimize(r);
    }
    if (fake.request_count() != 0) state.SkipWithError("a request was sent");
    // Seconds per call, shown with its SI prefix ("85n" is 85 ns).
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * rounds * static_cast<double>(calls.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DispatchWithoutRequest)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same calls answered where no coroutine is needed, as the turn loop asks
// its executor first. Kinds as above.
void BM_DispatchAtOnce(benchmark::State& state) {
    const ve_brain_bench::UncountedScope uncounted;
    ve_test_http::FakeServer fake;
    const Orchestrator brain = brain_on(fake.base_url());
    const auto calls = calls_of(names_of_kind(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        std::size_t answered = 0;
        for (int r = 0; r < rounds; ++r) {
            for (const auto& call : calls) {
                std::optional<AiToolResult> result = answer_without_branch(brain, call);
                answered += result ? result->tool.size() : 0;
            }
        }
        benchmark::DoNotOptimize(answered);
    }
    if (fake.request_count() != 0) state.SkipWithError("a request was sent");
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * rounds * static_cast<double>(calls.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DispatchAtOnce)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Args: image megabytes, 1 for the envelope form and 0 for the bare record.
void BM_GenerateImageInline(benchmark::State& state) {
    ve_brain_bench::keep_heap_warm();
    const std::size_t image_size = static_cast<std::size_t>(state.range(0)) << 20;
    const bool envelope = state.range(1) != 0;
    const std::string image(image_size, 'A');
    const std::string body = envelope ? R"({"success":true,"result":{"image":")" + image + R"("},"errors":[]})"
                                      : R"({"image":")" + image + R"("})";
    ve_test_http::FakeServer fake(true);
    fake.always("POST", "/v1/ai/run/@cf/black-forest-labs/flux-2-dev", ve_test_http::ScriptedReply::json(200, body));
    const Orchestrator brain = brain_on(fake.base_url());
    QueuedToolCall call;
    call.name = "cf_generate_image";
    call.arguments = json::Object{{"prompt", "p"}};

    // One untimed call first: the heap's first touch of fresh pages is slow on
    // virtual machines and is not the client's cost.
    (void)ve_core::runtime::engine_runtime().block_on(execute_ai_tool(brain, call));
    std::uint64_t large = 0;
    for (auto _ : state) {
        ve_brain_bench::watch_allocations_of(image_size);
        auto r = ve_core::runtime::engine_runtime().block_on(execute_ai_tool(brain, call));
        large += ve_brain_bench::watched_allocations();
        if (!r.has_value() || !r->success) {
            state.SkipWithError("the image did not come back");
            break;
        }
        benchmark::DoNotOptimize(r->result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    // Counted across the whole process: the loopback server's copies of the
    // body are in it too, beside the client's body and the image text.
    state.counters["image_sized_allocs"] =
        static_cast<double>(large) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_GenerateImageInline)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The client's share of the same work, with no server in the process: the
// reply read from the envelope (or, after it, bare), the image picked and moved
// into a result object. Counts the allocations of the image's size.
void BM_ImageReplyToResult(benchmark::State& state) {
    namespace cf = providers::cloudflare_ai;
    ve_brain_bench::keep_heap_warm();
    const std::size_t image_size = static_cast<std::size_t>(state.range(0)) << 20;
    const bool envelope = state.range(1) != 0;
    const std::string image(image_size, 'A');
    const std::string body = envelope ? R"({"success":true,"result":{"image":")" + image + R"("},"errors":[]})"
                                      : R"({"image":")" + image + R"("})";
    std::uint64_t large = 0;
    for (auto _ : state) {
        ve_brain_bench::watch_allocations_of(image_size);
        auto reply = cf::read_workers_ai_payload<cf::ImageResponse>(body);
        if (!reply.has_value()) {
            state.SkipWithError("the reply did not read");
            break;
        }
        auto picked = cf::pick_image(cf::ImageFamily::Flux, std::move(*reply));
        json::Object out;
        out.insert_or_assign("image_data", json::Value(std::move(*picked)));
        large += ve_brain_bench::watched_allocations();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["image_sized_allocs"] =
        static_cast<double>(large) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_ImageReplyToResult)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
