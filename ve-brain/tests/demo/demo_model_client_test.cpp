/*
 * Runs the Kimi, Glm and Gemini forms of DemoModelClient against a loopback fake server and
 * compares what is sent, how often it is retried, how long the pauses are and what text comes
 * back. Harness joins one client to one fake, replaces the client's sleeper with a recorder and
 * keeps the raw request heads. The tables of shapes and retries take the token and prompts as
 * parameters, because the last test runs them again with marker texts and searches the log records
 * for them. Replies have to be scripted on the fake before complete is called.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ve_brain/demo/llm/demo_model_client.hpp"
#include "ve_brain/demo/llm/model_replies.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/sleeper.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::demo::llm;
using ve_brain::providers::AiProxyConfig;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;
using Outcome = ve_core::expected<std::string, std::string>;

// Kimi and Glm share this path and name their model in the request body. Gemini names its model in
// the path.
constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";
constexpr const char* gemini_path = "/v1/p/google/v1beta/models/gemini-3.1-pro-preview:generateContent";

const char* path_of(DemoProvider p) { return p == DemoProvider::Gemini ? gemini_path : chat_path; }

// The argument is pasted in as JSON, not as plain text, so a string must bring its own quotes.
// That also lets a case pass null.
std::string chat_reply(const std::string& content_json) {
    return R"({"choices":[{"message":{"content":)" + content_json + "}}]}";
}
const std::string gemini_ok = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})";

std::string ok_reply(DemoProvider p) { return p == DemoProvider::Gemini ? gemini_ok : chat_reply(R"("ok")"); }

// A client of one provider aimed at a loopback fake, with its pauses recorded and
// its raw request heads kept.
struct Harness {
    // Declared before client because members are initialised in this order and the client's
    // initialiser needs the fake's address. Destruction runs the other way, so the client goes
    // before the mutex and list its hook writes to.
    FakeServer fake;
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    // Guards heads against the hook, which need not run on the test's own thread.
    std::mutex heads_mutex;
    std::vector<std::string> heads;
    DemoModelClient client;

    // The suffix is added to the base address, which lets a case check that a trailing slash does
    // not end up doubled in the path.
    explicit Harness(DemoProvider provider, std::string token = "T", std::string base_suffix = "")
        : client(make(provider, AiProxyConfig{fake.base_url() + base_suffix, std::move(token)})) {
        client.sleeper = sleeper;
        // Starts from the options the client already has, so provider settings such as a timeout
        // survive, and only the hook is added. The hook captures this, so the harness must stay at
        // one address while the client is in use.
        auto options = client.http_client().options();
        options.request_head_hook = [this](std::string_view head) {
            std::lock_guard lock(heads_mutex);
            heads.emplace_back(head);
        };
        // The hook takes effect through a new HttpClient built from the changed options; changing
        // the local copy alone would do nothing.
        client.http_client() = ve_core::http::HttpClient(options);
    }

    static DemoModelClient make(DemoProvider provider, const AiProxyConfig& proxy) {
        switch (provider) {
        case DemoProvider::Kimi: return DemoModelClient::kimi(proxy);
        case DemoProvider::Glm: return DemoModelClient::glm(proxy);
        case DemoProvider::Gemini: return DemoModelClient::gemini(proxy);
        }
        // Reached only for a value outside the three enumerators; it gives the function a return
        // on that path too.
        return DemoModelClient::gemini(proxy);
    }

    Outcome complete(std::string system, std::string user, std::uint32_t m) {
        // There are two layers of result: the outer one says whether the runtime ran the task, the
        // inner one is the client's own reply or error. An outer failure is recorded by the
        // expectation and also returned as an error, so the caller can carry on.
        auto r = ve_core::runtime::engine_runtime().block_on(client.complete(std::move(system), std::move(user), m));
        EXPECT_TRUE(r.has_value());
        if (!r.has_value()) return ve_core::unexpected(r.error().text());
        return std::move(*r);
    }

    // Plain numbers in the order of waiting, so that a whole retry pattern can be compared with
    // one list.
    std::vector<long> pauses_ms() const {
        std::vector<long> out;
        for (auto w : sleeper->waits()) out.push_back(static_cast<long>(w.count()));
        return out;
    }
};

// Folds both outcomes into one string, so a mismatch prints readable text. The prefixes keep a
// reply and an error with the same words from comparing equal.
std::string describe(const Outcome& o) { return o.has_value() ? "reply: " + *o : "error: " + o.error(); }

// --- request shapes -----------------------------------------------------------

struct ShapeCase {
    DemoProvider provider;
    // The token count passed to complete; the count in the expected body may differ from it.
    std::uint32_t m;
    std::string system;
    std::string base_suffix;
    // Compared byte for byte, so key order and number format count as well.
    std::string body;
    std::vector<std::string> header_lines;  // in the order they must appear
};

// Builds the expected bodies by joining strings. The prompts go in unescaped, so they must hold no
// quotes, backslashes or control characters.
std::vector<ShapeCase> shape_cases(const std::string& token, const std::string& system, const std::string& user) {
    const std::string messages = R"("messages":[{"role":"system","content":")" + system +
                                 R"("},{"role":"user","content":")" + user + R"("}])";
    const std::string format = R"(,"response_format":{"type":"json_object"})";
    // Only the part up to the last dash is predicted. What follows comes from a counter that
    // depends on how many clients were made before, so the check uses this as a prefix.
    const std::string kimi_key = "x-session-affinity: kestrova-" + std::to_string(::getpid()) + "-";
    const std::string glm_key = "x-session-affinity: kestrova-glm-" + std::to_string(::getpid()) + "-";
    const std::string auth = "Authorization: Bearer " + token;
    const std::string contents = R"({"contents":[{"role":"user","parts":[{"text":")" + user + R"("}]}],)";
    auto generation = [](int tokens) {
        return R"("generationConfig":{"temperature":0.6,"maxOutputTokens":)" + std::to_string(tokens) +
               R"(,"thinkingConfig":{"thinkingBudget":2048}})";
    };
    const std::string instruction = R"(,"systemInstruction":{"parts":[{"text":")" + system + R"("}]}})";
    // The counts show the limits: Kimi raises 4000 to 8000 and lowers 32000 to 24000, Glm raises
    // 100 to 512 and keeps 4000, and Gemini sends 4000 and 32000 unchanged. The JSON
    // response_format appears only in the small Kimi and Glm requests. An empty system prompt
    // makes Gemini leave out systemInstruction altogether.
    return {
        {DemoProvider::Kimi, 4000, system, "",
         R"({"model":"@cf/moonshotai/kimi-k2.7-code",)" + messages +
             R"(,"temperature":0.6,"max_completion_tokens":8000,"reasoning_effort":"high")" + format + "}",
         {auth, "Content-Type: application/json", kimi_key}},
        {DemoProvider::Kimi, 32000, system, "",
         R"({"model":"@cf/moonshotai/kimi-k2.7-code",)" + messages +
             R"(,"temperature":0.6,"max_completion_tokens":24000,"reasoning_effort":"high"})",
         {auth, "Content-Type: application/json", kimi_key}},
        {DemoProvider::Glm, 32000, system, "/",
         R"({"model":"@cf/zai-org/glm-5.2",)" + messages +
             R"(,"temperature":0.35,"max_completion_tokens":24000,"reasoning_effort":"high"})",
         {auth, "content-type: application/json", glm_key}},
        {DemoProvider::Glm, 4000, system, "/",
         R"({"model":"@cf/zai-org/glm-5.2",)" + messages +
             R"(,"temperature":0.35,"max_completion_tokens":4000,"reasoning_effort":"high")" + format + "}",
         {auth, "content-type: application/json", glm_key}},
        {DemoProvider::Glm, 100, system, "",
         R"({"model":"@cf/zai-org/glm-5.2",)" + messages +
             R"(,"temperature":0.35,"max_completion_tokens":512,"reasoning_effort":"high")" + format + "}",
         {auth, "content-type: application/json", glm_key}},
        {DemoProvider::Gemini, 4000, system, "", contents + generation(4000) + instruction,
         {auth, "Content-Type: application/json"}},
        {DemoProvider::Gemini, 4000, "", "", contents + generation(4000) + "}",
         {auth, "Content-Type: application/json"}},
        {DemoProvider::Gemini, 32000, system, "/", contents + generation(32000) + instruction,
         {auth, "Content-Type: application/json"}},
    };
}

void check_shapes(const std::string& token, const std::string& system, const std::string& user) {
    for (const auto& c : shape_cases(token, system, user)) {
        SCOPED_TRACE(std::string(provider_label(c.provider)) + " m=" + std::to_string(c.m));
        // A fresh harness per case keeps the request count and the recorded heads to that case
        // alone.
        Harness h(c.provider, token, c.base_suffix);
        h.fake.script("POST", path_of(c.provider), ScriptedReply::json(200, ok_reply(c.provider)));
        auto r = h.complete(c.system, user, c.m);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, "ok");
        auto requests = h.fake.requests();
        // An assertion, not an expectation, because the lines below index the first request. One
        // request also shows that a good reply is not followed by another attempt.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, path_of(c.provider));
        EXPECT_EQ(requests[0].body, c.body);
        ASSERT_EQ(h.heads.size(), 1u);
        const std::string& head = h.heads[0];
        std::size_t previous = 0;
        for (const auto& line : c.header_lines) {
            // The leading line break ties the match to the start of a header line, and the end is
            // left open so that the key prefix can match. Comparing each position with the one
            // before checks the order.
            const auto at = head.find("\r\n" + line);
            ASSERT_NE(at, std::string::npos) << line << "\n" << head;
            EXPECT_GE(at, previous) << line;
            previous = at;
        }
        // One content type only, spelled as the provider spells it.
        const std::string other = c.provider == DemoProvider::Glm ? "Content-Type:" : "content-type:";
        EXPECT_EQ(head.find(other), std::string::npos) << head;
        if (c.provider != DemoProvider::Gemini) {
            // The line break after the key shows that the header carries the client's full key and
            // nothing after it.
            EXPECT_NE(head.find(std::string(h.client.affinity_key()) + "\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(head.find("x-session-affinity"), std::string::npos);
        }
    }
}

TEST(DemoModelClient, RequestShapes) { check_shapes("T", "S", "U"); }

TEST(DemoModelClient, ProviderSettingsTable) {
    using std::chrono::seconds;
    struct Case {
        DemoProvider provider;
        std::uint32_t m;
        ProviderSettings expected;
    };
    // The rows sit on both sides of each step. The time limit grows at 16000. Kimi and Glm cap the
    // tokens at 24000 and have floors of 8000 and 512, while Gemini changes nothing. The final
    // flag goes with response_format: it is still true for Kimi at 8000, false for Glm at 8001,
    // and false for Gemini throughout.
    const Case cases[] = {
        {DemoProvider::Kimi, 4000, {seconds(120), 0.6f, 8000, true}},
        {DemoProvider::Kimi, 8000, {seconds(120), 0.6f, 8000, true}},
        {DemoProvider::Kimi, 15999, {seconds(120), 0.6f, 15999, false}},
        {DemoProvider::Kimi, 16000, {seconds(180), 0.6f, 16000, false}},
        {DemoProvider::Kimi, 32000, {seconds(180), 0.6f, 24000, false}},
        {DemoProvider::Glm, 100, {seconds(120), 0.35f, 512, true}},
        {DemoProvider::Glm, 4000, {seconds(120), 0.35f, 4000, true}},
        {DemoProvider::Glm, 8001, {seconds(120), 0.35f, 8001, false}},
        {DemoProvider::Glm, 15999, {seconds(120), 0.35f, 15999, false}},
        {DemoProvider::Glm, 16000, {seconds(240), 0.35f, 16000, false}},
        {DemoProvider::Glm, 32000, {seconds(240), 0.35f, 24000, false}},
        {DemoProvider::Gemini, 4000, {seconds(150), 0.6f, 4000, false}},
        {DemoProvider::Gemini, 15999, {seconds(150), 0.6f, 15999, false}},
        {DemoProvider::Gemini, 16000, {seconds(240), 0.6f, 16000, false}},
        {DemoProvider::Gemini, 32000, {seconds(240), 0.6f, 32000, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(provider_settings(c.provider, c.m), c.expected) << provider_label(c.provider) << " " << c.m;
    }
}

TEST(DemoModelClient, AffinityKeysComeFromTheirOwnCounters) {
    // No request is sent in this test, and names under .invalid are reserved never to resolve.
    const AiProxyConfig proxy{"https://proxy.invalid", "T"};
    const std::string pid = std::to_string(::getpid());
    auto a = DemoModelClient::glm(proxy);
    auto b = DemoModelClient::glm(proxy);
    auto k = DemoModelClient::kimi(proxy);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // key begins with this prefix.
    EXPECT_EQ(a.affinity_key().rfind("kestrova-glm-" + pid + "-", 0), 0u);
    EXPECT_NE(a.affinity_key(), b.affinity_key());
    // A Glm key would fail this check, since "glm-" stands where the process id is expected.
    EXPECT_EQ(k.affinity_key().rfind("kestrova-" + pid + "-", 0), 0u);
    EXPECT_EQ(std::get<GlmModel>(a.model).endpoint, "https://proxy.invalid/v1/p/cloudflare/ai/v1/chat/completions");
    EXPECT_EQ(std::get<KimiModel>(k.model).chat.model, "@cf/moonshotai/kimi-k2.7-code");
    EXPECT_EQ(std::get<GeminiModel>(DemoModelClient::gemini(proxy).model).model, "gemini-3.1-pro-preview");
    // Glm's HTTP client has a timeout of its own, Gemini's has none. The limit for an attempt,
    // which applies to both, is a separate setting.
    EXPECT_TRUE(std::get<GlmModel>(a.model).http.options().timeout.has_value());
    EXPECT_FALSE(std::get<GeminiModel>(DemoModelClient::gemini(proxy).model).http.options().timeout.has_value());
}

// --- retries and pauses ---------------------------------------------------------

struct RetryCase {
    std::string name;
    DemoProvider provider;
    // Served once each, in order. A case that needs the same reply without end uses always
    // instead.
    std::vector<ScriptedReply> replies;
    std::optional<ScriptedReply> always;
    // Counts requests, not attempts: one attempt can send several while the service is busy.
    std::size_t requests;
    // Holds the pauses inside an attempt and those after it, in a single list.
    std::vector<long> pauses;
    Outcome result;
};

std::vector<RetryCase> retry_cases(const std::string& token) {
    (void)token;
    using R = ScriptedReply;
    auto err = [](std::string s) { return Outcome(ve_core::unexpected(std::move(s))); };
    // There are two attempts, followed by pauses of 1000 and 2000. When busy, Glm sends four
    // requests per attempt and pauses after each, 750 longer every time, making 8 requests. Kimi
    // sends five with doubling pauses between them from 800 to 6400, making 10. Glm treats 429,
    // 502, 503 and 504 as busy, while a 400 costs one request per attempt. An authorisation
    // failure, even one named only in the error text of a 200 reply, ends the call at once without
    // pauses or the "failed after retries" prefix.
    return {
        {"glm busy every time", DemoProvider::Glm, {}, R::text(503, "busy"), 8,
         {750, 1500, 2250, 3000, 1000, 750, 1500, 2250, 3000, 2000},
         err("GLM failed after retries: GLM API 503 Service Unavailable: busy")},
        {"glm bad request twice", DemoProvider::Glm, {R::text(400, "a"), R::text(400, "b")}, std::nullopt, 2,
         {1000, 2000}, err("GLM failed after retries: GLM API 400 Bad Request: b")},
        {"glm unauthorised", DemoProvider::Glm, {R::text(401, "no")}, std::nullopt, 1, {},
         err("GLM API 401 Unauthorized: no")},
        {"glm error naming 403", DemoProvider::Glm, {R::json(200, R"({"error":{"message":"quota 403"}})")},
         std::nullopt, 1, {}, err("GLM error: quota 403")},
        {"glm too many then content", DemoProvider::Glm, {R::text(429, "slow"), R::json(200, chat_reply(R"("X")"))},
         std::nullopt, 2, {750}, Outcome("X")},
        {"glm bad gateway then content", DemoProvider::Glm,
         {R::text(502, "gw"), R::text(504, "gw"), R::json(200, chat_reply(R"("Y")"))}, std::nullopt, 3, {750, 1500},
         Outcome("Y")},
        {"gemini server error twice", DemoProvider::Gemini, {R::text(500, "x"), R::text(500, "x")}, std::nullopt, 2,
         {1000, 2000}, err("Gemini failed after retries: Gemini API error 500 Internal Server Error: x")},
        {"gemini unknown status twice", DemoProvider::Gemini, {R::text(599, "y"), R::text(599, "y")}, std::nullopt, 2,
         {1000, 2000}, err("Gemini failed after retries: Gemini API error 599 <unknown status code>: y")},
        {"gemini unknown status then reply", DemoProvider::Gemini, {R::text(599, "y"), R::json(200, gemini_ok)},
         std::nullopt, 2, {1000}, Outcome("ok")},
        {"gemini forbidden", DemoProvider::Gemini, {R::text(403, "denied")}, std::nullopt, 1, {},
         err("Gemini API error 403 Forbidden: denied")},
        {"kimi busy every time", DemoProvider::Kimi, {}, R::text(503, "busy"), 10,
         {800, 1600, 3200, 6400, 1000, 800, 1600, 3200, 6400, 2000},
         err("Kimi failed after retries: Kimi API error 503 Service Unavailable: busy")},
        {"kimi unauthorised key", DemoProvider::Kimi, {R::json(200, R"({"error":{"message":"Unauthorized key"}})")},
         std::nullopt, 1, {}, err("Kimi error: Unauthorized key")},
    };
}

void check_retries(const std::string& token, const std::string& system, const std::string& user) {
    // The loop keeps the returned vector alive until it ends, so binding to its elements is valid.
    for (auto& c : retry_cases(token)) {
        SCOPED_TRACE(c.name);
        Harness h(c.provider, token);
        for (auto& r : c.replies) h.fake.script("POST", path_of(c.provider), r);
        if (c.always) h.fake.always("POST", path_of(c.provider), *c.always);
        auto r = h.complete(system, user, 4000);
        // Compared as text, so a reply where an error was expected shows both in the failure
        // message.
        EXPECT_EQ(describe(r), describe(c.result));
        EXPECT_EQ(h.fake.request_count(), c.requests);
        EXPECT_EQ(h.pauses_ms(), c.pauses);
        // Catches a call that stopped too early and left scripted replies unused.
        EXPECT_EQ(h.fake.pending_replies(), 0u);
    }
}

TEST(DemoModelClient, RetriesAndPauses) { check_retries("T", "S", "U"); }

TEST(DemoModelClient, ClosedPortFailsBothAttempts) {
    int port = 0;
    // The failure text may name the port, and the stop rule looks for 401 and 403 anywhere in the
    // text. A port such as 40123 could therefore end the call after one attempt, so up to 50 ports
    // are tried to find one without those digits.
    for (int i = 0; i < 50; ++i) {
        port = ve_test_http::closed_port();
        const std::string digits = std::to_string(port);
        if (digits.find("401") == std::string::npos && digits.find("403") == std::string::npos) break;
    }
    auto client = DemoModelClient::glm(AiProxyConfig{"http://127.0.0.1:" + std::to_string(port), "T"});
    auto sleeper = std::make_shared<ve_core::RecordingSleeper>();
    client.sleeper = sleeper;
    auto r = ve_core::runtime::engine_runtime().block_on(client.complete("S", "U", 4000));
    // The outer result must be present before the inner one can be examined.
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    // Only the start is compared, because the rest of the message comes from the failed
    // connection.
    EXPECT_EQ(r->error().rfind("GLM failed after retries: GLM request failed: ", 0), 0u) << r->error();
    // Two pauses mean that both attempts were made, each with one pause after it.
    EXPECT_EQ(sleeper->waits().size(), 2u);
}

// --- time limits ------------------------------------------------------------------

TEST(DemoModelClient, StalledAttemptsTimeOutAndCloseTheirConnections) {
    struct Case {
        DemoProvider provider;
        std::uint32_t m;
        std::string text;
    };
    const Case cases[] = {
        {DemoProvider::Glm, 4000, "GLM failed after retries: GLM timed out (120s)"},
        {DemoProvider::Gemini, 32000, "Gemini failed after retries: Gemini timed out (240s)"},
        {DemoProvider::Kimi, 32000, "Kimi failed after retries: Kimi timed out (180s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(provider_label(c.provider));
        Harness h(c.provider);
        // Shortens the real wait only. The expected texts still name 120, 240 and 180 seconds, the
        // limits that belong to the provider and token count.
        h.client.settings.attempt_limit = std::chrono::milliseconds(200);
        h.fake.always("POST", path_of(c.provider), ScriptedReply::stalled());
        auto r = h.complete("S", "U", c.m);
        EXPECT_EQ(describe(r), describe(Outcome(ve_core::unexpected(c.text))));
        // A timeout is not treated as busy: each attempt sends one request, and only the pauses
        // after the attempts are recorded.
        EXPECT_EQ(h.pauses_ms(), (std::vector<long>{1000, 2000}));
        // The client hung up on each stalled request within a second of its limit
        // (the fake's clock starts when it takes the request, after the client's).
        std::vector<std::chrono::milliseconds> closes;
        // The server may notice a closed connection a little after the client has returned, so
        // this looks every 10 ms for up to about five seconds.
        for (int i = 0; i < 500 && closes.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            closes = h.fake.stall_closes();
        }
        EXPECT_EQ(h.fake.request_count(), 2u);
        ASSERT_EQ(closes.size(), 2u);
        // The 200 ms limit plus one second of tolerance.
        for (auto d : closes) EXPECT_LT(d.count(), 1200);
    }
}

TEST(DemoModelClient, StalledCallsOnOneRuntimeDoNotBlockEachOther) {
    Harness a(DemoProvider::Glm);
    Harness b(DemoProvider::Gemini);
    // Pointers are used because a harness holds a mutex and cannot be copied.
    for (Harness* h : {&a, &b}) {
        h->client.settings.attempt_limit = std::chrono::milliseconds(200);
        h->fake.always("POST", path_of(h->client.provider()), ScriptedReply::stalled());
    }
    Outcome ra, rb;
    // Each thread blocks on its own call while both calls share the one engine runtime.
    std::thread ta([&] { ra = a.complete("S", "U", 4000); });
    std::thread tb([&] { rb = b.complete("S", "U", 4000); });
    // The outcomes are written by the threads, so both must be joined before they are read.
    ta.join();
    tb.join();
    EXPECT_EQ(describe(ra), "error: GLM failed after retries: GLM timed out (120s)");
    // With 4000 tokens Gemini's limit is 150 seconds, not the 240 named for 32000 in the test
    // above.
    EXPECT_EQ(describe(rb), "error: Gemini failed after retries: Gemini timed out (150s)");
}

// --- reply outcomes -------------------------------------------------------------

TEST(DemoModelClient, ReplyOutcomes) {
    struct Case {
        std::string name;
        DemoProvider provider;
        ScriptedReply reply;
        Outcome result;
        // Two for an outcome that is tried again, one for a reply that is accepted.
        std::size_t requests;
    };
    using R = ScriptedReply;
    auto err = [](std::string s) { return Outcome(ve_core::unexpected(std::move(s))); };
    const std::string glm_none = "GLM failed after retries: GLM returned no content";
    // Neither 0xFF nor 0xFE can occur in UTF-8. Each becomes its own replacement character in the
    // error texts expected below.
    const std::string invalid_utf8 = std::string("bad \xff\xfe end");
    // A reply that is blank, including one with only a no-break space, counts as no content and is
    // retried. Other text is returned with its outer spaces intact. Gemini gives back the first
    // part alone, so "A" and "B" yield "A", and an error field wins over candidates in the same
    // reply. When Gemini has no text, the message carries the finish reason, or "unknown" if there
    // is none.
    const Case cases[] = {
        {"glm blank content", DemoProvider::Glm, R::json(200, chat_reply(R"(" \n ")")), err(glm_none), 2},
        {"glm no choices", DemoProvider::Glm, R::json(200, R"({"choices":[]})"), err(glm_none), 2},
        {"glm empty object", DemoProvider::Glm, R::json(200, "{}"), err(glm_none), 2},
        {"glm null content", DemoProvider::Glm, R::json(200, chat_reply("null")), err(glm_none), 2},
        {"glm not json", DemoProvider::Glm, R::text(200, "<html>"),
         err("GLM failed after retries: GLM returned invalid JSON: expected value at line 1 column 1"), 2},
        {"glm untrimmed", DemoProvider::Glm, R::json(200, chat_reply(R"("  <!DOCTYPE html>\u2026  ")")),
         Outcome("  <!DOCTYPE html>\u2026  "), 1},
        {"glm error body made valid text", DemoProvider::Glm, R::text(404, invalid_utf8),
         err("GLM failed after retries: GLM API 404 Not Found: bad \uFFFD\uFFFD end"), 2},
        {"kimi blank content", DemoProvider::Kimi, R::json(200, chat_reply(R"("\u00A0\n")")),
         err("Kimi failed after retries: Kimi returned no content"), 2},
        {"gemini first part only", DemoProvider::Gemini,
         R::json(200, R"({"candidates":[{"content":{"parts":[{"text":"A"},{"text":"B"}]}}]})"), Outcome("A"), 1},
        {"gemini error beside candidates", DemoProvider::Gemini,
         R::json(200, R"({"error":{"message":"m"},"candidates":[{"content":{"parts":[{"text":"A"}]}}]})"),
         err("Gemini failed after retries: Gemini error: m"), 2},
        {"gemini no candidates", DemoProvider::Gemini, R::json(200, R"({"candidates":[]})"),
         err("Gemini failed after retries: Gemini returned no candidates"), 2},
        {"gemini blank text", DemoProvider::Gemini,
         R::json(200, R"({"candidates":[{"content":{"parts":[{"text":" "}]},"finishReason":"STOP"}]})"),
         err("Gemini failed after retries: Gemini returned no text (finishReason=STOP)"), 2},
        {"gemini no content no reason", DemoProvider::Gemini, R::json(200, R"({"candidates":[{}]})"),
         err("Gemini failed after retries: Gemini returned no text (finishReason=unknown)"), 2},
        {"gemini no parts", DemoProvider::Gemini, R::json(200, R"({"candidates":[{"content":{"parts":[]}}]})"),
         err("Gemini failed after retries: Gemini returned no text (finishReason=unknown)"), 2},
        {"gemini error body made valid text", DemoProvider::Gemini, R::text(500, invalid_utf8),
         err("Gemini failed after retries: Gemini API error 500 Internal Server Error: bad \uFFFD\uFFFD end"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.provider);
        // Answers both attempts alike, so the same row works whether the outcome is retried or
        // not.
        h.fake.always("POST", path_of(c.provider), c.reply);
        auto r = h.complete("S", "U", 4000);
        EXPECT_EQ(describe(r), describe(c.result));
        EXPECT_EQ(h.fake.request_count(), c.requests);
    }
}

// A successful reply with an invalid byte is refused, unlike an error body, where such bytes are
// replaced so that the message can still be shown.
TEST(DemoModelClient, GeminiRefusesRepliesThatAreNotValidText) {
    Harness h(DemoProvider::Gemini);
    h.fake.always("POST", gemini_path,
                  ScriptedReply::json(200, "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\xff\"}]}}]}"));
    auto r = h.complete("S", "U", 4000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("Gemini failed after retries: Failed to parse response: ", 0), 0u) << r.error();
}

TEST(DemoModelClient, RepliesAboveTheCapFailAsUnreadable) {
    // The content alone is 2000 bytes, well over the cap of 1024 set below. Gemini gets this
    // chat-shaped reply too: the size is what fails, before the shape can matter.
    const std::string big = chat_reply("\"" + std::string(2000, 'x') + "\"");
    struct Case {
        DemoProvider provider;
        std::string prefix;
    };
    const Case cases[] = {
        {DemoProvider::Glm, "GLM failed after retries: GLM response failed: reply body exceeds 1024 bytes"},
        {DemoProvider::Gemini, "Gemini failed after retries: Failed to parse response: reply body exceeds 1024 bytes"},
        {DemoProvider::Kimi, "Kimi failed after retries: Failed to parse Kimi response: reply body exceeds 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(provider_label(c.provider));
        Harness h(c.provider);
        // Lowered on the client for this test, so a small body is enough to pass the limit.
        h.client.settings.max_reply_bytes = 1024;
        h.fake.always("POST", path_of(c.provider), ScriptedReply::json(200, big));
        auto r = h.complete("S", "U", 4000);
        EXPECT_EQ(describe(r), "error: " + c.prefix);
        // Too large a reply counts as an ordinary failure, so the second attempt is still made.
        EXPECT_EQ(h.fake.request_count(), 2u);
    }
}

TEST(DemoModelClient, AuthorisationStopRule) {
    struct Case {
        std::string text;
        bool stops;
    };
    // The rule is a plain text search: 401 or 403 anywhere, or "unauthorized" in any mix of case.
    // "40 1" is no match because of the space, and neither is the spelling with an s.
    const Case cases[] = {
        {"GLM API 401 Unauthorized: no", true}, {"body mentions 403 somewhere", true},
        {"Gemini error: UNAUTHORIZED caller", true}, {"Kimi error: unAuthorized", true},
        {"GLM API 400 Bad Request: 40 1", false}, {"GLM timed out (120s)", false}, {"", false},
        {"unauthorised (British spelling)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_authorisation_failure(c.text), c.stops) << c.text;
}

TEST(DemoModelClient, TakeFirstString) {
    // No content and content without parts both give nothing, so a caller need not tell them
    // apart.
    EXPECT_EQ(take_first_string(std::nullopt), std::nullopt);
    Content empty;
    EXPECT_EQ(take_first_string(empty), std::nullopt);
    Content two;
    two.parts.emplace_back().text = "A";
    two.parts.emplace_back().text = "B";
    // The parts are not joined; the second one is ignored.
    EXPECT_EQ(take_first_string(two), "A");
}

// --- secrets --------------------------------------------------------------------

TEST(DemoModelClient, NoRecordHoldsTokenOrPrompts) {
    // At the debug level more is recorded, which makes the search below stricter.
    ve_core::log::set_levels("debug");
    {
        // The inner block ends the capture before the log level is set back.
        ve_core::log::Capture capture;
        // The markers are long enough not to turn up by chance, and contain nothing that JSON
        // would escape, so they fit the expected bodies built by shape_cases.
        check_shapes("T-SECRET-7", "SYS-PROMPT-1", "USER-PROMPT-1");
        check_retries("T-SECRET-7", "SYS-PROMPT-1", "USER-PROMPT-1");
        const auto records = capture.records();
        // Without this an empty capture would pass the search for secrets without having tested
        // anything.
        EXPECT_FALSE(records.empty()) << "the capture saw the requests";
        for (const auto& r : records) {
            for (const char* secret : {"T-SECRET-7", "SYS-PROMPT-1", "USER-PROMPT-1"}) {
                // The retry cases include failures, so error messages are searched as well as the
                // records of successful requests.
                EXPECT_EQ(r.message.find(secret), std::string::npos) << r.target << ": " << r.message;
            }
        }
    }
    ve_core::log::set_levels("info");
}

}  // namespace
