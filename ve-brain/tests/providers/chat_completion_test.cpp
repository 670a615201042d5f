/*
 * Runs chat completions against a local scripted HTTP server and checks the exact bytes sent, the
 * retry schedule, and how a reply becomes a completion or an error text. A test queues its replies
 * first, then calls complete(), which blocks until the task ends. It then reads what the shared
 * Harness gathered: requests from the fake server, raw heads from the client hook and waits from
 * the sleeper. Body layout and affinity keys are tested by calling their functions directly,
 * without a server.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ve_brain/providers/kimi/chat_completion.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/sleeper.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::providers;
using namespace ve_brain::providers::kimi;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;
namespace json = ve_core::json;

constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";

// An empty content is not the same as an empty string: with nullopt the body writer leaves the
// "content" member out, as the last check of BodyVariants shows.
ChatMessage message(std::string role, std::optional<std::string> content) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

// Member order matters. The client is declared last, so it is destroyed first, while the mutex and
// the vector used by its hook still exist. The hook captures this, so a Harness has to stay where
// it was built.
struct Harness {
    FakeServer fake;
    // Held by shared pointer because the client config and the test use the same sleeper: the
    // client waits on it and waits_ms() reads it back.
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    std::mutex heads_mutex;
    std::vector<std::string> heads;
    ChatServiceConfig client;

    Harness() {
        // The base URL gets a trailing slash although chat_path starts with one, so every scripted
        // request also checks that the two are joined with a single slash.
        client = chat_client(AiProxyConfig{fake.base_url() + "/", "J"});
        client.sleeper = sleeper;
        ve_core::http::HttpClientOptions options;
        options.request_head_hook = [this](std::string_view head) {
            // The hook may run on a thread other than the test's, so appending takes the lock. The
            // head arrives as a view and is copied into a string, which lets the test read it
            // after the call has ended.
            std::lock_guard lock(heads_mutex);
            heads.emplace_back(head);
        };
        client.http_client = ve_core::http::HttpClient(options);
    }

    ve_core::expected<ChatCompletion, std::string> complete(const std::vector<ChatMessage>& messages,
                                                           std::optional<std::span<const json::Value>> tools,
                                                           float temperature = 1.0f, std::uint32_t max_tokens = 24000) {
        // There are two layers of result here. The outer one comes from block_on and is expected
        // to hold a value in every test; the inner one is the completion or its error text, and
        // that is what the caller gets.
        auto r = ve_core::runtime::engine_runtime().block_on(
            chat_completion(client, messages, tools, temperature, max_tokens));
        EXPECT_TRUE(r.has_value());
        return std::move(*r);
    }

    // Strips the duration type so that tests can compare with plain numbers. The raw count is
    // taken without conversion, so the sleeper has to record milliseconds for the name to hold.
    std::vector<long> waits_ms() const {
        std::vector<long> out;
        for (auto w : sleeper->waits()) out.push_back(static_cast<long>(w.count()));
        return out;
    }
};

const char* const good_reply =
    R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Done."},"finish_reason":"stop"}]})";

// Compares the whole body as text, so member order and number format are part of the contract: a
// temperature of 1 must be written as 1.0, and tools must come before tool_choice.
TEST(ChatCompletion, GoldenRequest) {
    Harness h;
    h.fake.script("POST", chat_path, ScriptedReply::json(200, good_reply));
    std::vector<ChatMessage> messages = {message("system", "S"), message("user", "hi")};
    // These objects are not real tool descriptions. The client has to pass tools through as opaque
    // JSON, unchanged and in order.
    std::vector<json::Value> tools = {json::Object{{"a", 1}}, json::Object{{"b", 2}}};
    auto r = h.complete(messages, tools, 1.0f, 24000);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->content, "Done.");
    EXPECT_EQ(r->finish_reason, "stop");

    auto requests = h.fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body,
              R"({"model":"@cf/moonshotai/kimi-k2.7-code","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"tools":[{"a":1},{"b":2}],"tool_choice":"auto","temperature":1.0,"max_completion_tokens":24000,"reasoning_effort":"high"})");
    ASSERT_EQ(h.heads.size(), 1u);
    const std::string& head = h.heads[0];
    // Offsets into the raw head are kept so that header order can be compared below. Including the
    // line end in each search pins the complete value, not just its beginning.
    const auto auth = head.find("Authorization: Bearer J\r\n");
    const auto type = head.find("Content-Type: application/json\r\n");
    const auto affinity = head.find("x-session-affinity: " + h.client.affinity_key + "\r\n");
    // A missing header gives npos, the largest offset, so a lost affinity header would still pass
    // the order check. Presence is therefore asserted first.
    ASSERT_NE(auth, std::string::npos) << head;
    ASSERT_NE(type, std::string::npos) << head;
    ASSERT_NE(affinity, std::string::npos) << head;
    EXPECT_LT(auth, type);
    EXPECT_LT(type, affinity);
    EXPECT_EQ(head.find("Content-Type", type + 1), std::string::npos) << "one content type only";
    // rfind with position 0 can match only at the start, so this is a prefix test. The number
    // after the process id is left open because it depends on how many keys this process made
    // earlier.
    EXPECT_EQ(h.client.affinity_key.rfind("kestrova-" + std::to_string(::getpid()) + "-", 0), 0u);
}

// Calls the body writer directly; the proxy address is never contacted.
TEST(ChatCompletion, BodyVariants) {
    ChatServiceConfig client = chat_client(AiProxyConfig{"https://proxy.invalid", "J"});
    const std::vector<ChatMessage> hi = {message("user", "hi")};
    const std::string start = R"({"model":"@cf/moonshotai/kimi-k2.7-code","messages":[{"role":"user","content":"hi"}],)";
    // This text carries the closing brace of the body, so the tails that use it stop before that
    // brace, while the other tails bring their own.
    const std::string json_mode = R"(,"response_format":{"type":"json_object"}})";
    struct Case {
        std::optional<std::vector<json::Value>> tools;
        float temperature;
        std::uint32_t max_tokens;
        std::string tail;
    };
    // The token limit is clamped to 512..24000: 100 becomes 512 and 30000 becomes 24000. JSON mode
    // appears at 8000 but no longer at 8001. An empty tool list still writes "tools" and
    // "tool_choice", whereas no list writes neither. The float 0.6 must not show its binary
    // expansion, and NaN, which JSON cannot express, becomes null.
    const Case cases[] = {
        {std::nullopt, 1.0f, 100, R"("temperature":1.0,"max_completion_tokens":512,"reasoning_effort":"high")" + json_mode},
        {std::nullopt, 1.0f, 8000, R"("temperature":1.0,"max_completion_tokens":8000,"reasoning_effort":"high")" + json_mode},
        {std::nullopt, 1.0f, 8001, R"("temperature":1.0,"max_completion_tokens":8001,"reasoning_effort":"high"})"},
        {std::nullopt, 1.0f, 30000, R"("temperature":1.0,"max_completion_tokens":24000,"reasoning_effort":"high"})"},
        {std::vector<json::Value>{}, 1.0f, 24000,
         R"("tools":[],"tool_choice":"auto","temperature":1.0,"max_completion_tokens":24000,"reasoning_effort":"high"})"},
        {std::nullopt, 0.6f, 24000, R"("temperature":0.6,"max_completion_tokens":24000,"reasoning_effort":"high"})"},
        {std::nullopt, NAN, 24000, R"("temperature":null,"max_completion_tokens":24000,"reasoning_effort":"high"})"},
    };
    for (const auto& c : cases) {
        // Keeps "no tools" apart from "an empty list". The span only views the vector inside the
        // case, which outlives the call.
        std::optional<std::span<const json::Value>> tools;
        if (c.tools) tools = std::span<const json::Value>(*c.tools);
        EXPECT_EQ(write_chat_request_body(client, hi, tools, c.temperature, c.max_tokens), start + c.tail)
            << c.max_tokens << " " << c.temperature;
    }
    EXPECT_EQ(write_chat_request_body(client, {message("assistant", std::nullopt)}, std::nullopt, 1.0f, 24000),
              R"({"model":"@cf/moonshotai/kimi-k2.7-code","messages":[{"role":"assistant"}],"temperature":1.0,"max_completion_tokens":24000,"reasoning_effort":"high"})");
}

// Five attempts are the limit, and a wait lies only between attempts, so there are four: 800, then
// doubled to 1600, 3200 and 6400 ms. Nothing is waited for after the last failure.
TEST(ChatCompletion, OverloadIsRetriedWithDoublingWaits) {
    Harness h;
    // Each reply has its own body, so the b5 in the error text proves that the last failure is the
    // one reported.
    for (int i = 1; i <= 5; ++i) h.fake.script("POST", chat_path, ScriptedReply::text(503, "b" + std::to_string(i)));
    auto r = h.complete({message("user", "hi")}, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Kimi API error 503 Service Unavailable: b5");
    EXPECT_EQ(h.fake.request_count(), 5u);
    EXPECT_EQ(h.waits_ms(), (std::vector<long>{800, 1600, 3200, 6400}));
    // Every attempt sends the same body.
    auto requests = h.fake.requests();
    for (const auto& q : requests) EXPECT_EQ(q.body, requests[0].body);
}

// Each block builds its own Harness, so request counts and recorded waits start from nothing.
TEST(ChatCompletion, WhichFailuresAreRetried) {
    {
        Harness h;
        // Two different overload replies in a row, one JSON and one plain text. The wait keeps
        // doubling across them, 800 then 1600, rather than starting again when the kind of failure
        // changes.
        h.fake.script("POST", chat_path, ScriptedReply::json(500, R"({"code":3040})"));
        h.fake.script("POST", chat_path, ScriptedReply::text(502, "Capacity temporarily exceeded, try later"));
        h.fake.script("POST", chat_path, ScriptedReply::json(200, good_reply));
        auto r = h.complete({message("user", "hi")}, std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(h.waits_ms(), (std::vector<long>{800, 1600}));
    }
    {
        Harness h;
        h.fake.script("POST", chat_path, ScriptedReply::text(429, "slow down"));
        h.fake.script("POST", chat_path, ScriptedReply::json(200, good_reply));
        auto r = h.complete({message("user", "hi")}, std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(h.waits_ms(), (std::vector<long>{800}));
    }
    {
        Harness h;
        // Only one reply is queued because a 400 must end the call at once: one request, no wait,
        // and the reply body in the error text.
        h.fake.script("POST", chat_path, ScriptedReply::text(400, "bad"));
        auto r = h.complete({message("user", "hi")}, std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Kimi API error 400 Bad Request: bad");
        EXPECT_EQ(h.fake.request_count(), 1u);
        EXPECT_TRUE(h.waits_ms().empty());
    }
    {
        Harness h;
        // Changing the config after construction works because complete() passes the client on at
        // each call. Nothing listens on the closed port, so the connection itself fails, and that
        // is not retried.
        h.client.proxy->proxy_base_url = "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port());
        auto r = h.complete({message("user", "hi")}, std::nullopt);
        ASSERT_FALSE(r.has_value());
        // Only the prefix is compared, since the rest of a connection error depends on the system.
        // The next check keeps the authorization header out of the message.
        EXPECT_EQ(r.error().rfind("Kimi request failed: ", 0), 0u) << r.error();
        EXPECT_EQ(r.error().find("Bearer"), std::string::npos);
        // The connection may fail before or after the head is handed to the hook, so zero and one
        // are both fine. Two would mean a second attempt.
        EXPECT_LE(h.heads.size(), 1u);
        EXPECT_TRUE(h.waits_ms().empty());
    }
}

// Every reply has status 200, so each failure here comes from the body alone.
TEST(ChatCompletion, ReplyOutcomes) {
    struct Case {
        const char* body;
        const char* outcome;  // an error text, or "" for success
    };
    // An error member wins even when choices are present. Missing and empty choices give the same
    // text. Parse errors carry the position where reading stopped: in the fourth case, column 36
    // is the brace that closes the choice, the first point at which "message" is known to be
    // absent.
    const Case cases[] = {
        {R"({"error":{"message":"m","code":{"x":1}},"choices":[{"message":{"content":"c"}}]})", "Kimi error: m"},
        {"{}", "No response from Kimi"},
        {R"({"choices":[]})", "No response from Kimi"},
        {R"({"choices":[{"finish_reason":"stop"}]})", "Failed to parse Kimi response: missing field `message` at line 1 column 36"},
        {R"({"choices":[{"message":{"tool_calls":[{"id":"c1","type":"function","function":{"name":"n","arguments":{}}}]}}]})",
         "Failed to parse Kimi response: invalid type: map, expected a string at line 1 column 103"},
        {"<html><body>oops</body></html>", "Failed to parse Kimi response: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.fake.script("POST", chat_path, ScriptedReply::json(200, c.body));
        auto r = h.complete({message("user", "hi")}, std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.body;
        EXPECT_EQ(r.error(), c.outcome) << c.body;
    }
}

// Only the first of the two choices may reach the caller. Its null content has to stay empty, and
// the tool arguments remain JSON text with just the outer string escaping removed.
TEST(ChatCompletion, FirstChoiceBecomesTheCompletion) {
    Harness h;
    h.fake.script("POST", chat_path, ScriptedReply::json(200, R"({"choices":[
        {"message":{"role":"assistant","content":null,"reasoning_content":"think",
          "tool_calls":[{"id":"c1","type":"function","function":{"name":"split_clip","arguments":"{\"t\":1}"}}]},
         "finish_reason":"tool_calls"},
        {"message":{"content":"second"}}]})"));
    // This reply has neither finish_reason nor tool_calls, which must come out as "stop" and an
    // empty list.
    h.fake.script("POST", chat_path, ScriptedReply::json(200, R"({"choices":[{"message":{"content":"plain"}}]})"));
    auto calls = h.complete({message("user", "split")}, std::nullopt);
    ASSERT_TRUE(calls.has_value()) << calls.error();
    EXPECT_EQ(calls->content, std::nullopt);
    EXPECT_EQ(calls->reasoning_content, "think");
    EXPECT_EQ(calls->finish_reason, "tool_calls");
    ASSERT_EQ(calls->tool_calls.size(), 1u);
    EXPECT_EQ(calls->tool_calls[0].function.arguments, R"({"t":1})");

    auto plain = h.complete({message("user", "hi")}, std::nullopt);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->content, "plain");
    EXPECT_EQ(plain->finish_reason, "stop");
    EXPECT_TRUE(plain->tool_calls.empty());

    EXPECT_EQ(ChatMessage::assistant("a", std::nullopt, std::vector<ToolCallEntry>{}).role, "assistant");
}

// Sends one failing and one successful attempt, so the records of both paths are searched for the
// prompt, the token and the reply text.
TEST(ChatCompletion, DebugRecordsHoldNoSecretAndNoConversation) {
    ve_core::log::set_levels("ve_brain::providers::kimi=debug");
    ve_core::log::Capture capture;
    Harness h;
    h.fake.script("POST", chat_path, ScriptedReply::text(503, "busy"));
    h.fake.script("POST", chat_path, ScriptedReply::json(200, good_reply));
    auto r = h.complete({message("user", "my secret plan")}, std::nullopt);
    ASSERT_TRUE(r.has_value());
    ve_core::log::set_levels("");
    // Counted because the loop's checks would also pass if no record had been captured at all.
    std::size_t kimi_records = 0;
    for (const auto& record : capture.records()) {
        if (record.target != "ve_brain::providers::kimi") continue;
        ++kimi_records;
        EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("Bearer"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("Done."), std::string::npos) << record.message;
    }
    EXPECT_EQ(kimi_records, 4u);  // two attempts, two replies
}

TEST(ChatCompletion, OversizedReplyIsAReadingFailure) {
    Harness h;
    ve_core::http::HttpClientOptions options;
    options.max_reply_bytes = 64;
    // The new client replaces the one with the head hook, so no heads are recorded in this test.
    h.client.http_client = ve_core::http::HttpClient(options);
    // Leading spaces are valid JSON whitespace, so the body would parse. Its size, over 1000 bytes
    // against a limit of 64, is the only reason to fail.
    h.fake.script("POST", chat_path, ScriptedReply::json(200, std::string(1000, ' ') + good_reply));
    auto r = h.complete({message("user", "hi")}, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Failed to parse Kimi response: reply body exceeds 64 bytes");
}

TEST(AffinityKeys, FormattersAndCounters) {
    EXPECT_EQ(format_affinity_key(4242, 1), "kestrova-4242-1");
    EXPECT_EQ(format_glm_affinity_key(4242, 1), "kestrova-glm-4242-1");

    // Counters start at 1 in a fresh process: check them in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string pid = std::to_string(::getpid());
            bool ok = chat_affinity_key() == "kestrova-" + pid + "-1" && chat_affinity_key() == "kestrova-" + pid + "-2";
            for (int i = 0; i < 3; ++i) chat_affinity_key();
            ok = ok && glm_affinity_key() == "kestrova-glm-" + pid + "-1";
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Each thread fills its own vector, so the key counter is the only state they share. The outer
    // vector is never resized, which keeps the captured references valid. A lost counter update
    // would repeat a key and leave the set below 8 x 10000 entries.
    std::vector<std::vector<std::string>> made(8);
    std::vector<std::thread> threads;
    for (auto& keys : made) {
        threads.emplace_back([&keys] {
            for (int i = 0; i < 10000; ++i) keys.push_back(chat_affinity_key());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> distinct;
    for (const auto& keys : made) distinct.insert(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), 80000u);
}

}  // namespace
