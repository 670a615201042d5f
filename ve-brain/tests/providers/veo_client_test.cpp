/*
 * Drives the Veo client through its submit-then-poll cycle against a scripted local HTTP server,
 * and checks the addresses, tokens and request bodies it builds. Where a server takes part, the
 * replies must be scripted before `run_generate` starts; the requests, headers and waits it
 * recorded are read afterwards. URL, token and body builders are also called directly, with no
 * reply scripted. Sleeping goes through an injected sleeper, which lets a five-minute timeout run
 * at once and lets one test act between submit and poll.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/veo/veo_client.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace ve_brain_test;
namespace veo = ve_brain::providers::veo;
using veo::VeoAspectRatio;
using veo::VeoClient;
using veo::VeoVideo;
using ve_test_http::ScriptedReply;

using Bytes = std::vector<std::uint8_t>;
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Starts with a slash and stops before the colon, so a test can put the proxy prefix in front and
// a verb such as `:predictLongRunning` behind.
const std::string project_path =
    "/v1/projects/__PROJECT__/locations/us-central1/publishers/google/models/veo-2.0-generate-001";

// Sets no proxy; a test that wants one assigns `proxy` on the returned client. The recording
// sleeper is set here because `generate_video` waits between submit and poll, and a test must not
// spend that time for real.
VeoClient direct_client(std::optional<std::string> key, std::optional<std::string> project, bool service_account) {
    VeoClient c;
    c.location = "us-central1";
    c.api_key = std::move(key);
    c.project_id = std::move(project);
    c.use_service_account = service_account;
    c.sleeper = std::make_shared<ve_core::RecordingSleeper>();
    return c;
}

// Finds one header by its exact, case-sensitive name and returns the whole line without its line
// ends, or an empty string if it is absent. The leading CRLF in the search key ties the match to
// the start of a line, so the name inside another header's value does not count. With the head
// `POST / HTTP/1.1\r\nA: b\r\n`, `at` is 15 and `end` is 21, so the result is 4 characters from
// 17: `A: b`.
std::string header_line(const std::string& head, std::string_view name) {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return {};
    const auto end = head.find("\r\n", at + key.size());
    return head.substr(at + 2, end - at - 2);
}

// Runs the coroutine to its end on the test engine with fixed arguments: prompt `p`, no image, 5
// seconds, no aspect ratio. Differences between tests therefore come from the client and the
// scripted replies alone.
ve_core::expected<VeoVideo, std::string> run_generate(const VeoClient& client) {
    return run_on_engine(veo::generate_video(client, "p", std::nullopt, 5, std::nullopt));
}

TEST(VeoAddresses, TheAssistantsClientSubmitsAndPollsThroughTheProxyWithItsToken) {
    GenerationHarness h;
    // The harness wraps this object as the response of a finished operation, so one submit and one
    // poll are enough to yield the three bytes `abc`.
    h.finished_with(R"({"bytesBase64Encoded":"YWJj"})");
    const auto& client = *h.brain.provider_clients.veo;
    EXPECT_EQ(client.location, "us-central1");
    EXPECT_EQ(client.project_id, std::optional<std::string>("__PROJECT__"));
    EXPECT_FALSE(client.api_key);
    EXPECT_FALSE(client.use_service_account);

    const auto video = run_generate(client);
    ASSERT_TRUE(video.has_value()) << video.error();
    EXPECT_EQ(video->video, bytes("abc"));

    const auto requests = h.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Through the proxy the real host becomes a path segment after `/v1/p/gcloud/`, and the
    // upstream path follows unchanged. Submit and poll share this prefix and differ only in the
    // verb.
    const std::string prefix = "/v1/p/gcloud/" + std::string(vertex_host) + project_path;
    EXPECT_EQ(requests[0].path, prefix + ":predictLongRunning");
    EXPECT_EQ(requests[1].path, prefix + ":fetchPredictOperation");
    EXPECT_EQ(requests[1].body, R"({"operationName":"operations/1"})");
    const auto heads = h.heads();
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads) {
        // Both searches include the CRLF on each side, so they match complete header lines. The
        // offsets are asserted to exist before they are compared, since `npos` would make the
        // order check meaningless.
        const auto type = head.find("\r\nContent-Type: application/json\r\n");
        const auto auth = head.find("\r\nAuthorization: Bearer J\r\n");
        ASSERT_NE(type, std::string::npos) << head;
        ASSERT_NE(auth, std::string::npos) << head;
        EXPECT_LT(type, auth) << head;
    }
    EXPECT_EQ(header_line(heads[0], "Authorization"), "Authorization: Bearer J");
}

TEST(VeoAddresses, DirectFormsAndTheProxiedKeyForm) {
    const std::string vertex = "https://" + std::string(vertex_host);
    // One client setup and the two addresses it must give. `proxied` adds a proxy configuration on
    // top of the same key and project.
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> project;
        bool proxied;
        std::string submit;
        std::string poll;
    };
    // A key without a project selects the generative language host and the short `:predict` verb.
    // A project takes precedence over a key: the third row has both and gets the Vertex address
    // with no `key=` in it. Polling goes to the Vertex host in each row, even when the submit went
    // elsewhere.
    const std::vector<Case> cases = {
        {"K", std::nullopt, false,
         "https://generativelanguage.googleapis.com/v1beta/models/veo-2.0-generate-001:predict?key=K",
         vertex + "/v1/publishers/google/models/veo-2.0-generate-001:fetchPredictOperation"},
        {std::nullopt, std::nullopt, false,
         vertex + "/v1/publishers/google/models/veo-2.0-generate-001:predictLongRunning",
         vertex + "/v1/publishers/google/models/veo-2.0-generate-001:fetchPredictOperation"},
        {"K", "P", false,
         vertex + "/v1/projects/P/locations/us-central1/publishers/google/models/veo-2.0-generate-001:predictLongRunning",
         vertex +
             "/v1/projects/P/locations/us-central1/publishers/google/models/veo-2.0-generate-001:fetchPredictOperation"},
        {"K", std::nullopt, true,
         "http://b/v1/p/gcloud/generativelanguage.googleapis.com/v1beta/models/veo-2.0-generate-001:predict",
         "http://b/v1/p/gcloud/" + std::string(vertex_host) +
             "/v1/publishers/google/models/veo-2.0-generate-001:fetchPredictOperation"},
    };
    for (const auto& c : cases) {
        VeoClient client = direct_client(c.key, c.project, false);
        if (c.proxied) client.proxy = ve_brain::providers::AiProxyConfig{"http://b//", "J"};
        EXPECT_EQ(veo::submit_url(client, veo::veo_model), c.submit);
        EXPECT_EQ(veo::poll_url(client, veo::veo_model), c.poll);
    }
}

TEST(VeoAddresses, ProxyWithAKeySendsNoKeyAnywhere) {
    GenerationHarness h;
    // The suffix `:predict` does not match a path ending in `:predictLongRunning`, so this reply
    // is served only if the client picks the short verb that goes with a key and no project.
    h.fake.script("POST", ":predict", ScriptedReply::json(200, R"({"name":"operations/1"})"), ve_test_http::Match::Suffix);
    h.poll(200, R"({"done":true,"response":{"bytesBase64Encoded":"YWJj"}})");
    VeoClient client = direct_client("K", std::nullopt, false);
    client.proxy = ve_brain::providers::AiProxyConfig{h.fake.base_url(), "J"};
    const auto video = run_generate(client);
    ASSERT_TRUE(video.has_value()) << video.error();
    const auto requests = h.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        // The raw target is searched as well as the parsed query, so a key would be noticed
        // wherever it stood in the address.
        EXPECT_EQ(r.target.find("key="), std::string::npos) << r.target;
        EXPECT_TRUE(r.query.empty());
    }
    EXPECT_EQ(requests[0].path, "/v1/p/gcloud/generativelanguage.googleapis.com/v1beta/models/veo-2.0-generate-001:predict");
}

// Pins which credential wins: the service account switch beats a key, and a proxy's token beats a
// key. With none of them the lookup fails, and `generate_video` must hand on the same error text
// as `get_access_token`.
TEST(VeoTokens, TheProxyTheSwitchTheKeyOrNothing) {
    GenerationHarness h;  // only for a server that must receive nothing
    VeoClient none = direct_client(std::nullopt, std::nullopt, false);
    none.proxy.reset();
    EXPECT_EQ(run_on_engine(veo::get_access_token(none)).error(), "No authentication configured");
    EXPECT_EQ(run_generate(none).error(), "No authentication configured");

    // The client has a usable key as well, yet the result is the service account error. The switch
    // does not fall back to the key.
    VeoClient with_switch = direct_client("K", std::nullopt, true);
    EXPECT_EQ(run_on_engine(veo::get_access_token(with_switch)).error(),
              ve_brain::providers::service_account_unavailable);
    EXPECT_EQ(run_generate(with_switch).error(), ve_brain::providers::service_account_unavailable);

    VeoClient keyed = direct_client("K", std::nullopt, false);
    EXPECT_EQ(run_on_engine(veo::get_access_token(keyed)).value(), "K");
    // Adding a proxy to the same client changes the answer from `K` to `J`, so the token is worked
    // out from the current fields on each call.
    keyed.proxy = ve_brain::providers::AiProxyConfig{"http://b", "J"};
    EXPECT_EQ(run_on_engine(veo::get_access_token(keyed)).value(), "J");
    EXPECT_EQ(h.fake.request_count(), 0u);
}

// Bodies are compared as exact text, so key order and spacing are part of what is checked. Absent
// options are not treated alike: a missing `aspectRatio` or `image` is left out, while a missing
// mask or interpolation prompt is written as `null`.
TEST(VeoBodies, EachOperationWritesItsOwnShape) {
    const Bytes video = bytes("abc"), mask = bytes("xy"), a = bytes("a"), b = bytes("b");
    // The duration is clamped to 5 through 8 seconds: 3 becomes 5, 12 becomes 8, and 6 in the
    // third check passes unchanged.
    EXPECT_EQ(veo::generate_body("p", std::nullopt, 3, std::nullopt),
              R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"durationSeconds":5}})");
    EXPECT_EQ(veo::generate_body("p", std::nullopt, 12, std::nullopt),
              R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"durationSeconds":8}})");
    EXPECT_EQ(veo::generate_body("p", std::nullopt, 6, VeoAspectRatio::Ratio9x16),
              R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"durationSeconds":6,"aspectRatio":"9:16"}})");
    EXPECT_EQ(veo::generate_body("say \"hi\"\n", veo::ByteView(a), 5, std::nullopt),
              R"({"instances":[{"prompt":"say \"hi\"\n","image":{"bytesBase64Encoded":"YQ=="}}],"parameters":{"sampleCount":1,"durationSeconds":5}})");
    EXPECT_EQ(veo::inpaint_body(video, std::nullopt, "p"),
              R"({"instances":[{"video":{"bytesBase64Encoded":"YWJj"},"mask":null,"prompt":"p"}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove"}})");
    EXPECT_EQ(veo::inpaint_body(video, veo::ByteView(mask), "p"),
              R"({"instances":[{"video":{"bytesBase64Encoded":"YWJj"},"mask":{"bytesBase64Encoded":"eHk=","maskType":"image"},"prompt":"p"}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove"}})");
    EXPECT_EQ(veo::interpolate_body(a, b, std::nullopt, 8, 24),
              R"({"instances":[{"startFrame":{"bytesBase64Encoded":"YQ=="},"endFrame":{"bytesBase64Encoded":"Yg=="},"prompt":null}],"parameters":{"frameCount":8,"fps":24}})");
    // Frame count and rate are written as given, without the clamping that `generate_body` applies
    // to its duration; -3 and 0 arrive in the JSON untouched.
    EXPECT_EQ(veo::interpolate_body(a, b, "q", -3, 0),
              R"({"instances":[{"startFrame":{"bytesBase64Encoded":"YQ=="},"endFrame":{"bytesBase64Encoded":"Yg=="},"prompt":"q"}],"parameters":{"frameCount":-3,"fps":0}})");
    EXPECT_EQ(veo::outpaint_body(video, VeoAspectRatio::Ratio3x4, "p"),
              R"({"instances":[{"video":{"bytesBase64Encoded":"YWJj"},"prompt":"p","targetAspectRatio":"3:4"}],"parameters":{"sampleCount":1,"editMode":"outpainting"}})");
    EXPECT_EQ(veo::poll_body("operations/1"), R"({"operationName":"operations/1"})");
}

TEST(VeoBodies, TheBufferIsSizedExactlyBeforeWriting) {
    // Base64 turns 1000 bytes into 1336 characters, well past a small-string buffer, so the
    // capacity checked below is that of a heap allocation.
    const Bytes video(1000, 7);
    // The prompts cover the cases where the written length differs from the source length: quotes,
    // a backslash, a tab and a control character need escapes, and `é` takes more than one byte. A
    // size estimate that ignored escaping would fail the capacity check.
    for (const std::string_view prompt : {"", "p", "tab\there \x01 \"q\" \\ é"}) {
        const std::string body = veo::outpaint_body(video, VeoAspectRatio::Ratio16x9, prompt);
        EXPECT_EQ(body.size(), body.capacity());
        EXPECT_TRUE(ve_core::json::parse_value(body).has_value()) << body;
    }
}

// The submit reply carries a finished video of its own, but only its operation name is used. The
// two replies hold different bytes, `abc` and `xy`, so the result shows that the video came from
// the poll. One 5000 ms wait comes before that poll.
TEST(VeoPolling, ASubmitReplyAlreadyDoneIsStillPolledOnce) {
    GenerationHarness h;
    h.submit(200, R"({"name":"operations/1","done":true,"response":{"bytesBase64Encoded":"YWJj"}})");
    h.poll(200, R"({"done":true,"response":{"bytesBase64Encoded":"eHk="}})");
    const auto video = run_generate(*h.brain.provider_clients.veo);
    ASSERT_TRUE(video.has_value()) << video.error();
    EXPECT_EQ(video->video, bytes("xy"));
    EXPECT_EQ(h.waits_ms(), std::vector<long>{5000});
    EXPECT_EQ(h.fake.request_count(), 2u);
}

TEST(VeoPolling, SixtyPollsNotDoneTimeOutWithoutAnyRealWait) {
    GenerationHarness h;
    h.submit(200, R"({"name":"operations/1"})");
    // A standing reply is used because each of the 60 polls needs an answer. It has no `done`
    // field, which the client treats as still running.
    h.fake.always("POST", std::string(veo_poll_suffix), ScriptedReply::json(200, R"({"name":"operations/1"})"),
                  ve_test_http::Match::Suffix);
    // The capture must exist before the run, because the log messages checked at the end are
    // written while polling.
    ve_core::log::Capture capture;
    const auto video = run_generate(*h.brain.provider_clients.veo);
    EXPECT_EQ(video.error(), "Video generation timed out after 5 minutes");
    // Every wait went to the harness's sleeper, which records and returns at once.
    EXPECT_EQ(h.waits_ms(), std::vector<long>(60, 5000));
    const auto requests = h.requests();
    // One submit plus 60 polls make 61 requests. The 60 waits of 5000 ms add up to 300000 ms, the
    // five minutes named in the error.
    ASSERT_EQ(requests.size(), 61u);
    EXPECT_TRUE(requests[0].path.ends_with(veo_submit_suffix));
    for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_TRUE(requests[i].path.ends_with(veo_poll_suffix));
    // Ends up holding the last info message from the Veo target; other targets and levels are
    // filtered out so they cannot replace it.
    std::string last_info;
    for (const auto& r : capture.records()) {
        if (r.target == "ve_brain::providers::veo" && r.level == spdlog::level::info) last_info = r.message;
    }
    EXPECT_EQ(last_info, "[Veo] Polling attempt 60/60");
}

TEST(VeoPolling, FailuresEndTheOperationWithTheirText) {
    // `script` queues the replies on a fresh harness just before the run, so each row chooses how
    // far the operation gets before it fails.
    struct Case {
        std::string name;
        std::function<void(GenerationHarness&)> script;
        std::string error;  // whole text, or the start when `prefix`
        bool prefix = false;
    };
    // In the `submit error` row the reply has both an error and a name, and the error wins. The
    // `poll 500` row has an empty body, so its expected text ends in a space after the colon.
    const std::vector<Case> cases = {
        {"submit 429", [](GenerationHarness& h) { h.fake.script("POST", std::string(veo_submit_suffix), ScriptedReply::text(429, "slow"), ve_test_http::Match::Suffix); },
         "Veo API error 429 Too Many Requests: slow"},
        {"submit error", [](GenerationHarness& h) { h.submit(200, R"({"error":{"message":"m"},"name":"x"})"); }, "Veo error: m"},
        {"submit no name", [](GenerationHarness& h) { h.submit(200, "{}"); }, "No operation name in response"},
        {"submit html", [](GenerationHarness& h) { h.fake.script("POST", std::string(veo_submit_suffix), ScriptedReply::text(200, "<html>"), ve_test_http::Match::Suffix); },
         "Failed to parse LRO response: expected value at line 1 column 1"},
        {"poll 500", [](GenerationHarness& h) { h.submit(200, R"({"name":"operations/1"})"); h.poll(500, ""); },
         "Poll error 500 Internal Server Error: "},
        {"poll error", [](GenerationHarness& h) { h.submit(200, R"({"name":"operations/1"})"); h.poll(200, R"({"done":true,"error":{"message":"q"}})"); },
         "Operation failed: q"},
        {"poll unparsable", [](GenerationHarness& h) { h.submit(200, R"({"name":"operations/1"})"); h.poll(200, "{"); },
         "Failed to parse poll response: ", true},
    };
    for (const auto& c : cases) {
        // A new harness for each row keeps unused replies of one case from answering the next.
        GenerationHarness h;
        c.script(h);
        const auto video = run_generate(*h.brain.provider_clients.veo);
        ASSERT_FALSE(video.has_value()) << c.name;
        if (c.prefix) EXPECT_TRUE(video.error().starts_with(c.error)) << c.name << ": " << video.error();
        else EXPECT_EQ(video.error(), c.error) << c.name;
    }
}

TEST(VeoPolling, TransportFailuresOfTheSubmitAndOfAPoll) {
    VeoClient closed = direct_client(std::nullopt, "P", false);
    // Nothing listens on this port, so the submit itself fails to connect and no operation name is
    // ever obtained.
    closed.proxy = ve_brain::providers::AiProxyConfig{"http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()), "J"};
    const auto refused = run_generate(closed);
    EXPECT_TRUE(refused.error().starts_with("Request failed: ")) << refused.error();

    // The server stops while the client waits before its first poll.
    auto h = std::make_unique<GenerationHarness>();
    h->submit(200, R"({"name":"operations/1"})");
    // Uses the client's wait as a hook: `sleep` stops the server and returns at once. That works
    // because the client sleeps after the submit reply and before the first poll. The pointer is
    // not owned, so the harness must outlive the run.
    struct StoppingSleeper final : ve_core::Sleeper {
        ve_test_http::FakeServer* fake;
        asio::awaitable<void> sleep(std::chrono::milliseconds) override {
            fake->stop();
            co_return;
        }
    };
    // Works on a copy of the harness's client, so the sleeper swapped in below applies to this run
    // only.
    VeoClient client = *h->brain.provider_clients.veo;
    auto stopping = std::make_shared<StoppingSleeper>();
    stopping->fake = &h->fake;
    client.sleeper = stopping;
    const auto lost = run_generate(client);
    EXPECT_TRUE(lost.error().starts_with("Poll request failed: ")) << lost.error();
}

TEST(VeoPolling, RepliesOverTheCapAreReadFailures) {
    GenerationHarness h;
    VeoClient client = *h.brain.provider_clients.veo;
    ve_core::http::HttpClientOptions small;
    // The plain reply `{"name":"operations/1"}` is 23 bytes and fits under 64, while replies
    // padded with 100 characters do not. That lets the second half pass its submit and fail only
    // at the poll.
    small.max_reply_bytes = 64;
    client.http_client = ve_core::http::HttpClient(small);
    h.submit(200, R"({"name":"operations/1","padding":")" + std::string(100, 'x') + "\"}");
    EXPECT_EQ(run_generate(client).error(), "Failed to read response: reply body exceeds 64 bytes");
    h.submit(200, R"({"name":"operations/1"})");
    h.poll(200, R"({"done":true,"response":{"bytesBase64Encoded":")" + std::string(100, 'A') + "\"}}");
    // An oversized poll reply is reported under the parse prefix, whereas an oversized submit
    // reply gets `Failed to read response`. Callers that match on the text see two different
    // beginnings for the same cause.
    EXPECT_EQ(run_generate(client).error(), "Failed to parse poll response: reply body exceeds 64 bytes");
}

}  // namespace
