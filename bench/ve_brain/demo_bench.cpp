// The demo generator's reply handling and prompts: storyboard parsing of long
// replies, the document cut, the synthesis prompt of a screen scene with a full
// grounding budget, and the model client's own cost over a bare request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/llm/demo_model_client.hpp"
#include "ve_brain/demo/synth.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/sleeper.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::demo;

// Prose, then a storyboard whose strings are full of braces and escaped quotes.
std::string storyboard_reply(std::size_t size) {
    // The text around the fenced block makes the parser find the JSON inside a longer reply.
    std::string out = "Here is the storyboard you asked for, with every beat planned:\n```json\n";
    out += R"({"scenes":[)";
    // A raw literal, so the backslashes reach the reply and form valid JSON escapes. The braces
    // inside strings don't balance in order, which means a parser can't find the end of the object
    // by counting braces alone.
    const std::string noisy = R"(a {brace} and \"quote\" and }{ more \\ text )";
    std::uint32_t id = 1;
    // Keeps 200 bytes in reserve for a scene's fixed fields and the closing text, so the reply
    // ends near the requested size without a cut through the JSON.
    while (out.size() + 200 < size) {
        if (id > 1) out += ',';
        out += R"({"id":)" + std::to_string(id++) + R"(,"kind":"screen","text":")";
        // Grows by whole copies of the 44-byte pattern, so no escape is split. Nine copies give
        // 396 bytes, still under 400, so a full text has ten and is 440 bytes long.
        std::string text;
        while (text.size() < 400 && out.size() + text.size() + 200 < size) text += noisy;
        out += text;
        out += R"(","interactions":["type","click"],"duration_secs":6.5})";
    }
    out += "]}\n```\nLet me know if you want changes.";
    return out;
}

void BM_ParseStoryboard(benchmark::State& state) {
    const std::string reply = storyboard_reply(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto scenes = parse_storyboard(reply);
        // Limits the message to its first 200 characters. The temporary string lives until the end
        // of the statement, long enough for the call.
        if (!scenes.has_value()) state.SkipWithError(scenes.error().substr(0, 200).c_str());
        benchmark::DoNotOptimize(scenes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
    // The value is for one iteration; the flag multiplies it by the iteration count and divides by
    // the time.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(reply.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseStoryboard)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

// Repeats a row between a fixed head and tail. The 64 bytes held back in the loop cover the
// 31-byte tail, so at the sizes used here the reply stays just below the requested length.
std::string html_reply(std::size_t size) {
    std::string out = "Sure, here is the scene:\n```html\n<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>";
    const std::string row = "<div class=\"row\"><span>Item</span><button>Open</button></div>\n";
    while (out.size() + row.size() + 64 < size) out += row;
    out += "</body></html>\n```\nThat is all.";
    return out;
}

void BM_ExtractHtmlDocument(benchmark::State& state) {
    ve_brain_bench::keep_heap_warm();
    const std::string reply = html_reply(static_cast<std::size_t>(state.range(0)));
    std::uint64_t big_copies = 0;
    for (auto _ : state) {
        // Only blocks of at least half the reply count, so copies of the document show up and
        // small allocations don't. Called in each iteration because it also sets the tally back to
        // zero.
        ve_brain_bench::watch_allocations_of(reply.size() / 2);
        auto html = extract_html_document(reply);
        // Read straight after the call, so the tally covers the extraction and nothing later in
        // the loop.
        big_copies = ve_brain_bench::watched_allocations();
        if (!html.has_value()) state.SkipWithError(html.error().c_str());
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
    state.counters["GB/s"] = benchmark::Counter(static_cast<double>(reply.size()) / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["large_copies"] = static_cast<double>(big_copies);
}
BENCHMARK(BM_ExtractHtmlDocument)->Arg(128 << 10)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// Times the building of one prompt from a filled brief, one screen scene and a set of component
// files. The inputs are built once before the loop and contain no random data.
void BM_SynthPrompt(benchmark::State& state) {
    ProductBrief brief;
    brief.name = "Acme Search";
    brief.tagline = "Find anything in your workspace";
    brief.description = std::string(1500, 'd');
    for (int i = 0; i < 12; ++i) brief.tokens.colors["c" + std::to_string(i)] = "#1a2b3c";
    brief.tokens.fonts = {"Inter", "JetBrains Mono"};
    for (int i = 0; i < 10; ++i) brief.features.push_back("Feature number " + std::to_string(i) + " with words");
    for (int i = 0; i < 20; ++i) brief.copy.push_back("Marketing line " + std::to_string(i) + " that sells it");
    Scene scene;
    scene.id = 2;
    scene.kind = SceneKind::Screen;
    scene.feature = "Search";
    scene.text = "Find it fast";
    scene.vo = "Type a word and the answer is there.";
    scene.interactions = {"type", "click"};
    scene.duration_secs = 6.0f;
    std::vector<ComponentFile> components;
    // 24 files of 8,192 bytes make 196,608 bytes, or 192 KiB, of source text.
    for (int i = 0; i < 24; ++i) components.push_back({"src/components/Part" + std::to_string(i) + ".tsx", std::string(8192, 'x')});
    std::uint64_t allocations = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        const auto before = ve_brain_bench::allocation_count();
        auto prompts = synth_prompt(brief, scene, components);
        // Taken before the prompts are used or released, so it is the cost of synth_prompt()
        // alone. The last iteration's value is the one reported.
        allocations = ve_brain_bench::allocation_count() - before;
        // Covers the user prompt only; other parts of the result are not in the bytes counter.
        size = prompts.user.size();
        benchmark::DoNotOptimize(prompts);
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SynthPrompt)->Unit(benchmark::kMicrosecond);

// The same 128 KiB reply through a bare send and through a GLM call.
constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";

// The content is 131,072 plain letters, which need no escaping, so it can be placed between the
// quotes as it is.
std::string large_chat_reply() {
    return R"({"choices":[{"message":{"content":")" + std::string(128 << 10, 'h') + R"("}}]})";
}

// Baseline for BM_CompleteGlm: same server setup, path and reply, but sent with the plain HTTP
// client. The difference between the two times is what the model client adds.
void BM_BareSend(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    // Started outside the loop, so server start-up isn't timed.
    ve_test_http::FakeServer fake(true);
    fake.always("POST", chat_path, ve_test_http::ScriptedReply::json(200, large_chat_reply()));
    const ve_core::http::HttpClient client;
    const std::string url = fake.base_url() + chat_path;
    for (auto _ : state) {
        auto reply = ve_core::runtime::engine_runtime().block_on(
            client.send(ve_core::http::HttpRequest::post(url).json(R"({"model":"m"})")));
        // Two results are nested here. The outer one is tested first, because the inner one may
        // only be reached when the outer holds a value.
        if (!reply.has_value() || !reply->has_value()) state.SkipWithError("send failed");
        benchmark::DoNotOptimize(reply);
    }
}
// Wall-clock time, because the calling thread waits for the reply and its CPU time would leave
// that wait out.
BENCHMARK(BM_BareSend)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CompleteGlm(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    ve_test_http::FakeServer fake(true);
    // The reply is scripted for chat_path alone, so that constant has to match the path the GLM
    // client posts to.
    fake.always("POST", chat_path, ve_test_http::ScriptedReply::json(200, large_chat_reply()));
    auto client = llm::DemoModelClient::glm({fake.base_url(), "T"});
    // Replaced before the first complete(), since one client serves the whole loop.
    client.sleeper = std::make_shared<ve_core::RecordingSleeper>();
    for (auto _ : state) {
        auto reply = ve_core::runtime::engine_runtime().block_on(client.complete("S", "U", 4000));
        if (!reply.has_value() || !reply->has_value()) state.SkipWithError("complete failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_CompleteGlm)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
