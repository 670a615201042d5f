// Chat requests and replies: the request body of a long conversation with the
// offered tools, a large reply full of tool calls, and conversation export and import.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "ve_brain/orchestrator/conversation.hpp"
#include "ve_brain/providers/kimi/chat_completion.hpp"
#include "ve_brain/providers/kimi/chat_response.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace ve_brain::providers::kimi;

// Strings random words together and then cuts to exactly the requested length. Quotes and line
// breaks are among the words, so whoever writes the text as JSON has escaping to do. The generator
// is passed by reference and moves on, so successive calls give different text.
std::string prose(std::mt19937& rng, std::size_t size) {
    static const char* words[] = {"trim", "the", "intro", "clip", "at", "2.5s", "and", "add", "a", "fade", "\"quoted\"", "line\n"};
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 12];
        out += ' ';
    }
    // The last word may be cut short, but the words are plain ASCII, so no character is split.
    out.resize(size);
    return out;
}

// 2,000 messages of about 400 KB of text, 200 of them with tool calls, and six
// messages of 49,999 bytes (pasted logs, long tool results).
std::vector<ChatMessage> long_conversation() {
    // With the fixed seed both request benchmarks get identical messages: one system message,
    // 2,000 turns and six tool results, 2,007 in all.
    std::mt19937 rng(1213);
    std::vector<ChatMessage> out;
    ChatMessage system;
    system.role = "system";
    system.content = prose(rng, 4000);
    out.push_back(system);
    for (int i = 0; i < 2000; ++i) {
        ChatMessage m;
        m.role = i % 2 == 0 ? "user" : "assistant";
        m.content = prose(rng, 200);
        // Matches 1, 11, 21 and so on, which are all odd, so tool calls land only on assistant
        // messages.
        if (i % 10 == 1) {
            ToolCallEntry call;
            call.id = "call_" + std::to_string(i);
            call.type = "function";
            call.function.name = "split_clip";
            // The arguments are JSON text held in a string, for message 11
            // {"clip_id":"c11","time":12.5}, so the body writer has to escape their quotes once
            // more.
            call.function.arguments = R"({"clip_id":"c)" + std::to_string(i) + R"(","time":12.5})";
            m.tool_calls = std::vector<ToolCallEntry>{call};
        }
        out.push_back(std::move(m));
    }
    for (int i = 0; i < 6; ++i) {
        ChatMessage m;
        m.role = "tool";
        m.content = prose(rng, 49999);
        m.tool_call_id = "call_big_" + std::to_string(i);
        out.push_back(std::move(m));
    }
    return out;
}

// Measures the steady state of a caller that keeps its buffer: each body goes back in as the next
// call's buffer, so from the second iteration on the writer is handed the storage of a body of the
// same content.
void BM_ChatRequestBody(benchmark::State& state) {
    // Set before the loop so that logging below warnings doesn't add to the time.
    ve_core::log::set_levels("warn");
    const auto messages = long_conversation();
    const auto& tools = ve_brain::offered_tools();
    const ve_brain::providers::ChatServiceConfig client = chat_client(ve_brain::providers::AiProxyConfig{"https://proxy.invalid", "J"});
    std::string buffer;
    std::uint64_t allocations = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        const auto before = ve_brain_bench::allocation_count();
        // The buffer is moved from here and refilled after the measurement, so it is never read in
        // between.
        std::string body = write_chat_request_body(client, messages, tools, 1.0f, 24000, std::move(buffer));
        // Overwritten in each iteration; the counter therefore reports the last body, not an
        // average. With more than one iteration this leaves out the first call, which had an empty
        // buffer.
        allocations = ve_brain_bench::allocation_count() - before;
        size = body.size();
        buffer = std::move(body);
    }
    // Decimal kilobytes: 1,000 bytes, not 1,024.
    state.counters["body_KB"] = static_cast<double>(size) / 1e3;
    state.counters["allocations_per_body"] = static_cast<double>(allocations);
    state.counters["tools_KB"] = static_cast<double>(ve_brain::offered_tools_json().size()) / 1e3;
    ve_core::log::set_levels("");
}
BENCHMARK(BM_ChatRequestBody)->Unit(benchmark::kMicrosecond);

// A first body written without a buffer to reuse: how often the text grows.
void BM_ChatRequestBodyFresh(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    const auto messages = long_conversation();
    const auto& tools = ve_brain::offered_tools();
    const ve_brain::providers::ChatServiceConfig client = chat_client(ve_brain::providers::AiProxyConfig{"https://proxy.invalid", "J"});
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = ve_brain_bench::allocation_count();
        // The body is local to the iteration, so its release is timed as well. It doesn't change
        // the allocation figure, since only operator new counts.
        std::string body = write_chat_request_body(client, messages, tools, 1.0f, 24000);
        allocations = ve_brain_bench::allocation_count() - before;
        benchmark::DoNotOptimize(body);
    }
    state.counters["allocations_per_body"] = static_cast<double>(allocations);
    ve_core::log::set_levels("");
}
BENCHMARK(BM_ChatRequestBodyFresh)->Unit(benchmark::kMicrosecond);

// Parses one reply with 500 tool calls whose arguments are themselves JSON with 1,800 bytes of
// prose each. The reply is static and built by the lambda on the first call, so repeated runs
// share it.
void BM_ChatReplyWithToolCalls(benchmark::State& state) {
    static const std::string body = [] {
        std::mt19937 rng(5);
        std::string calls;
        for (int i = 0; i < 500; ++i) {
            if (i) calls += ',';
            std::string args;
            // First of two rounds of quoting: the prose becomes a JSON string inside the arguments
            // object.
            ve_core::json::append_quoted(args, prose(rng, 1800));
            args = R"({"clip_id":"c)" + std::to_string(i) + R"(","text":)" + args + "}";
            calls += R"({"id":"call_)" + std::to_string(i) + R"(","type":"function","function":{"name":"add_text","arguments":)";
            // Second round: the whole arguments object becomes a string. A quote in the prose is
            // \" after the first round and \\\" after this one, so the parser meets nested
            // escapes.
            ve_core::json::append_quoted(calls, args);
            calls += "}}";
        }
        std::string reasoning;
        ve_core::json::append_quoted(reasoning, prose(rng, 2000));
        return R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":null,"reasoning_content":)" +
               reasoning + R"(,"tool_calls":[)" + calls + R"(]},"finish_reason":"tool_calls"}],"usage":{"total_tokens":1}})";
    }();
    // Declared outside the loop so that the error text outlives the failed result whose iteration
    // ends at the break.
    std::string checked;
    for (auto _ : state) {
        auto r = ChatResponse::from_json_text(body);
        if (!r.has_value()) {
            checked = r.error().text();
            state.SkipWithError(checked.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    // Total bytes parsed, from which the library prints bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_ChatReplyWithToolCalls)->Unit(benchmark::kMillisecond);

// Returns count + 1 messages: a system message with no content set here, then alternating user and
// assistant turns. A count of 1,000 gives about 5 MB of text.
std::vector<ChatMessage> five_kb_messages(int count) {
    std::mt19937 rng(99);
    std::vector<ChatMessage> out(1);
    out[0].role = "system";
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.role = i % 2 == 0 ? "user" : "assistant";
        m.content = prose(rng, 5000);
        out.push_back(std::move(m));
    }
    return out;
}

void BM_ConversationExport(benchmark::State& state) {
    ve_brain_bench::keep_heap_warm();
    const auto messages = five_kb_messages(static_cast<int>(state.range(0)));
    // One untimed write comes first, so costs that only a first call pays stay out of the figures.
    benchmark::DoNotOptimize(ve_brain::write_conversation_json(messages));
    for (auto _ : state) {
        auto text = ve_brain::write_conversation_json(messages);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ConversationExport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ConversationImport(benchmark::State& state) {
    ve_brain_bench::keep_heap_warm();
    // The source messages are a temporary and are gone after this statement, so the loop runs with
    // only the text held here.
    const std::string text = ve_brain::write_conversation_json(five_kb_messages(static_cast<int>(state.range(0))));
    // Untimed first read, for the same reason as in the export benchmark.
    benchmark::DoNotOptimize(ve_brain::read_conversation_json(text));
    for (auto _ : state) {
        auto messages = ve_brain::read_conversation_json(text);
        benchmark::DoNotOptimize(messages);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConversationImport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
