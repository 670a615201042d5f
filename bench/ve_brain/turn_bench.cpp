// The assistant's own work around each chat request: bounding the memory, one
// turn of the loop with the chat request answered at once in process, handing
// back editor actions, and telling editor tools apart. The model and the
// network are not in these figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_brain/orchestrator/tool_names.hpp"
#include "ve_brain/orchestrator/turn_loop.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"

namespace {

using namespace ve_brain;
namespace json = ve_core::json;

ChatMessage text_message(std::string role, std::string content) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

ToolCallEntry call_entry(std::string id, std::string name, std::string arguments) {
    ToolCallEntry c;
    c.id = std::move(id);
    c.type = "function";
    c.function.name = std::move(name);
    c.function.arguments = std::move(arguments);
    return c;
}

// `count` messages of about 200 bytes: user requests, assistant messages asking
// for one tool, its answer, and replies.
std::vector<ChatMessage> memory_of(std::size_t count) {
    // The list is the system message plus `count` more, built four to a pass. For a count of 2,000
    // that is 1 + 4 × 500 = 2,001, which fits exactly.
    std::vector<ChatMessage> m;
    m.reserve(count + 1);
    m.push_back(text_message("system", "You edit video."));
    // A fixed seed gives the same user message lengths, 180 to 219 characters, on every run, so
    // figures from different runs compare the same input.
    std::mt19937 rng(55);
    for (std::size_t i = 0; m.size() <= count; ++i) {
        m.push_back(text_message("user", std::string(180 + rng() % 40, 'u')));
        ChatMessage ask = text_message("assistant", std::string(100, 'a'));
        // The id is made from the pass number, and the tool message two lines below carries the
        // same one, so each request in the memory is paired with its own answer.
        ask.tool_calls = std::vector<ToolCallEntry>{call_entry("c" + std::to_string(i), "split_clip", R"({"clip_id":"v1","time":5})")};
        m.push_back(std::move(ask));
        m.push_back(text_message("tool", std::string(190, 't')));
        m.back().tool_call_id = "c" + std::to_string(i);
        m.push_back(text_message("assistant", std::string(200, 'r')));
    }
    // A pass can overshoot by up to three messages when `count` is not a multiple of four. With a
    // count of 5 the second pass ends at 9 and this cuts the list to 6, which can leave a tool
    // request without its answer. The counts used here are all multiples of four.
    m.resize(count + 1);
    return m;
}

void BM_TrimConversation(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<ChatMessage> source = memory_of(count);
    // Measured on the untrimmed source, so the throughput below is per byte given to the trim and
    // not per byte it keeps.
    const std::uint64_t bytes = counted_size(source);
    Orchestrator o;
    for (auto _ : state) {
        state.PauseTiming();
        // Trimming changes the messages in place, so each iteration needs the full source again.
        // The copy is made while the clock is paused because for large counts it would weigh on
        // the figure.
        o.messages = source;
        state.ResumeTiming();
        trim_conversation(o);
        benchmark::DoNotOptimize(o.messages.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // Read after the loop, so it tells what the last trim left, the system message included if it
    // was kept.
    state.counters["messages_kept"] = static_cast<double>(o.messages.size());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_TrimConversation)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

// The opposite shape to the benchmark above: few messages, each very long. With 100 contents of
// 60,000 characters, about 6 MB in all, the cost of handling long texts shows rather than the cost
// of walking many messages.
void BM_TrimLongContents(benchmark::State& state) {
    std::vector<ChatMessage> source = {text_message("system", "You edit video.")};
    for (int i = 0; i < 100; ++i) source.push_back(text_message(i % 2 ? "tool" : "user", std::string(60'000, 'x')));
    const std::uint64_t bytes = counted_size(source);
    Orchestrator o;
    for (auto _ : state) {
        state.PauseTiming();
        o.messages = source;
        state.ResumeTiming();
        trim_conversation(o);
        benchmark::DoNotOptimize(o.messages.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["messages_kept"] = static_cast<double>(o.messages.size());
}
BENCHMARK(BM_TrimLongContents)->Unit(benchmark::kMicrosecond);

// A list_clips result of `clips` clips, as the tool encoder writes it (about
// 300 bytes a clip).
json::Value clip_list(std::size_t clips) {
    // Clips lie end to end on the timeline: clip 2 starts at 13.0 and ends at 19.5. Each takes 6.5
    // from its source at speed 1.0, so the source span and timeline duration agree. Media ids
    // repeat after 40 clips and track indexes after 4.
    json::Array list;
    list.reserve(clips);
    for (std::size_t i = 0; i < clips; ++i) {
        list.push_back(json::Object{
            {"clip_type", "video"},
            {"id", "clip-" + std::to_string(i) + "-4f1c2a9e-8d7b-4a61-9f0e-2c5d7e8a1b3c"},
            {"media_id", "media-" + std::to_string(i % 40) + "-b2e4c6a8-1d3f-4e5a-8b7c-9d0e1f2a3b4c"},
            {"source_in", 1.25 + static_cast<double>(i)},
            {"source_out", 7.75 + static_cast<double>(i)},
            {"speed", 1.0},
            {"timeline_duration", 6.5},
            {"timeline_end", 6.5 * static_cast<double>(i + 1)},
            {"timeline_start", 6.5 * static_cast<double>(i)},
            {"track_index", static_cast<unsigned>(i % 4)},
        });
    }
    return json::Object{{"data", std::move(list)}, {"type", "ClipList"}};
}

class InstantExecutor final : public AiToolExecutor {
public:
    // Nothing is awaited here, so a tool call costs only the coroutine itself and a small result
    // object. What remains in the turn's figure is the loop's own work.
    asio::awaitable<AiToolResult> execute(const Orchestrator&, const QueuedToolCall& call) override {
        co_return AiToolResult{call.name, json::Object{{"ok", true}}, true};
    }
};

// Answers from a fixed script at once, in process.
struct StubChat {
    std::vector<ChatCompletion> replies;
    std::size_t next = 0;

    // The returned function keeps a pointer to this object, so the stub must stay in place and
    // outlive any Orchestrator that holds the function. The lambda is itself a coroutine whose
    // capture lives in the function object, so that object must also last until the call has
    // finished.
    ChatFunction function() {
        return [this](const providers::ChatServiceConfig&, const std::vector<ChatMessage>&,
                      std::optional<std::span<const json::Value>>, float,
                      std::uint32_t) -> asio::awaitable<ve_core::expected<ChatCompletion, std::string>> {
            // The script wraps around: with two replies, calls 0, 1 and 2 get the first, the
            // second and the first again. It must hold at least one reply, since the index is
            // taken modulo its size. The reply is copied so that later iterations can use it
            // again.
            ChatCompletion reply = replies[next % replies.size()];
            ++next;
            co_return reply;
        };
    }
};

Orchestrator bench_brain(StubChat& stub) {
    BrainConfig config;
    // The host is under a top-level name reserved never to resolve, so a request that slipped past
    // the stub and the executor could not reach a real service.
    config.proxy = providers::AiProxyConfig{"https://proxy.invalid", "J"};
    config.executor = std::make_shared<InstantExecutor>();
    Orchestrator o = create_brain(std::move(config));
    // Set after the brain is created, so it replaces whatever chat function creation put there.
    // The caller's stub must outlive the returned object.
    o.chat = stub.function();
    return o;
}

void BM_RunTurnIteration(benchmark::State& state) {
    ve_core::log::set_levels("off");
    const std::string list_text = json::write_compact(clip_list(2'000));
    // About 400 KB once the result below has been shortened for the first time.
    std::vector<ChatMessage> memory = memory_of(1'900);
    // The large list goes in last, making it the newest message before the user's request.
    memory.push_back(text_message("tool", list_text));
    memory.back().tool_call_id = "c-list";

    ChatCompletion asks;
    asks.finish_reason = "tool_calls";
    asks.content = "Working on it.";
    asks.tool_calls.push_back(call_entry("p", "set_plan",
                                         R"({"steps":[{"content":"Make it","active_form":"Making it","status":"in_progress"}]})"));
    const std::string kilobyte = R"({"prompt":")" + std::string(1'000, 'p') + R"("})";
    // Together with the plan this makes five tool calls in one reply, four of them with arguments
    // of about 1 KB, so parsing and recording arguments is part of the figure.
    for (int i = 0; i < 4; ++i) asks.tool_calls.push_back(call_entry("g" + std::to_string(i), "generate_speech", kilobyte));
    ChatCompletion done;
    done.finish_reason = "stop";
    done.content = "Done.";
    StubChat stub{{asks, done}};
    Orchestrator o = bench_brain(stub);
    auto& runtime = ve_core::runtime::engine_runtime();

    for (auto _ : state) {
        state.PauseTiming();
        // A turn adds to the conversation and may shorten it, so each iteration starts again from
        // the same untrimmed memory. Otherwise later iterations would measure an already trimmed
        // one.
        import_conversation(o, memory);
        begin_user_turn(o, "make it");
        // Puts the script back at the reply that asks for tools, however many replies the previous
        // turn used.
        stub.next = 0;
        state.ResumeTiming();
        auto outcome = runtime.block_on(run_turn(o));
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["memory_KB"] = static_cast<double>(counted_size(memory)) / 1e3;
    // Compares with the figure above: that one is the memory as imported, this one is the
    // conversation as the last turn left it, with that turn's own messages included.
    state.counters["trimmed_memory_KB"] = static_cast<double>(counted_size(o.messages)) / 1e3;
    state.counters["list_result_KB"] = static_cast<double>(list_text.size()) / 1e3;
}
BENCHMARK(BM_RunTurnIteration)->Unit(benchmark::kMicrosecond);

// One reply asking for 50 editor tools; each is handed back, recorded with a
// 2,000-clip result (shared) and resumed.
void BM_PendingHandBack(benchmark::State& state) {
    ve_core::log::set_levels("off");
    const ToolResult result(clip_list(2'000));
    const std::string result_text = result.text();
    ChatCompletion asks;
    asks.finish_reason = "tool_calls";
    for (int i = 0; i < 50; ++i) asks.tool_calls.push_back(call_entry("e" + std::to_string(i), "list_clips", "{}"));
    ChatCompletion done;
    done.finish_reason = "stop";
    done.content = "Listed.";
    StubChat stub{{asks, done}};
    Orchestrator o = bench_brain(stub);
    auto& runtime = ve_core::runtime::engine_runtime();

    using clock = std::chrono::steady_clock;
    // Sums of microseconds by position in the turn, added up over all iterations. This and
    // `contents` need one entry for each call in `asks`, because the loop below indexes them by
    // hand-back number without a bound of its own.
    std::vector<double> per_hand_back(50, 0.0);
    std::vector<std::string> contents(50);
    for (auto _ : state) {
        state.PauseTiming();
        import_conversation(o, {});
        begin_user_turn(o, "list them fifty times");
        stub.next = 0;
        // Each text is moved away when its action is recorded, so all of them are refilled here,
        // outside the timed part.
        for (auto& c : contents) c = result_text;
        state.ResumeTiming();
        for (std::size_t n = 0;; ++n) {
            const auto start = clock::now();
            auto outcome = runtime.block_on(run_turn(o));
            // The round ends on an error, an empty outcome or one with no pending action. That
            // last `run_turn` counts in the benchmark's time but in no hand-back slot, since the
            // break comes before the sum.
            if (!outcome.has_value() || !outcome->has_value() || !(*outcome)->pending) break;
            const PendingEditorAction action = *(*outcome)->pending;
            record_editor_action(o, action, true, std::nullopt, result, std::move(contents[n]));
            // One slot covers both halves of a hand-back: running the turn until it stops at an
            // editor action, and recording that action's result.
            per_hand_back[n] += std::chrono::duration<double, std::micro>(clock::now() - start).count();
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["first_us"] = per_hand_back.front() / iterations;
    state.counters["fiftieth_us"] = per_hand_back.back() / iterations;
    // Both sums cover the same iterations, so no division is needed. A ratio near 1 means a
    // hand-back costs no more as the conversation fills with results.
    state.counters["fiftieth_over_first"] = per_hand_back.back() / per_hand_back.front();
}
BENCHMARK(BM_PendingHandBack)->Unit(benchmark::kMicrosecond)->Iterations(40);

std::vector<std::string> probe_names() {
    std::vector<std::string> names(editor_tool_names().begin(), editor_tool_names().end());
    // Names to set against the editor's own: other tools, fragments, and near misses such as a
    // changed capital, a trailing space or one extra letter, which a match on length or prefix
    // alone could confuse.
    for (const char* unknown : {"set_plan", "generate_speech", "cf_generate_video", "Split_clip", "split_clip ", "",
                                "zzz", "a", "add_clipx", "understand", "translate_audio", "generate_sound_effect",
                                "text_to_speech", "list", "seek_", "undo_all", "play_all", "remove_all_tracks",
                                "export", "magic"}) {
        names.emplace_back(unknown);
    }
    return names;
}

void BM_ClassifyToolName(benchmark::State& state) {
    const std::vector<std::string> names = probe_names();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(classify_tool_name(names[i]));
        // Wraps by comparison, as a modulo would add a division to a measurement of nanoseconds.
        if (++i == names.size()) i = 0;
    }
    // The slowest name against the fastest, each timed alone (the best of
    // several rounds, so a preempted round does not count).
    double slowest = 0;
    double fastest = 1e18;
    for (const auto& name : names) {
        double best = 1e18;
        for (int round = 0; round < 7; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < 5'000; ++k) {
                std::string_view probe = name;
                // Makes the compiler treat the name as possibly changed on each pass, so it cannot
                // compute the answer once and lift it out of the loop.
                benchmark::DoNotOptimize(probe);
                benchmark::DoNotOptimize(classify_tool_name(probe));
            }
            // Dividing by the 5,000 calls spreads the cost of reading the clock: a round of 50,000
            // ns counts as 10 ns a call.
            best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / 5'000);
        }
        slowest = std::max(slowest, best);
        fastest = std::min(fastest, best);
    }
    state.counters["names"] = static_cast<double>(names.size());
    state.counters["slowest_ns"] = slowest;
    state.counters["fastest_ns"] = fastest;
}
BENCHMARK(BM_ClassifyToolName)->Unit(benchmark::kNanosecond);

}  // namespace
