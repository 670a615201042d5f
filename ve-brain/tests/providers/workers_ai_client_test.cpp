/*
 * Checks how a run address and token are picked from a config, and how one image request behaves
 * from sending to parsed result or error text. The endpoint tests call the address function
 * directly and need no server. The cycle tests script a reply on a loopback server, start an image
 * generation on the engine runtime, and then compare the returned reference, the recorded request,
 * the log line or the error. A reply has to be scripted before the call that uses it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/executor_harness.hpp"
#include "ve_brain/providers/cloudflare_ai/image_generation.hpp"
#include "ve_brain/providers/cloudflare_ai/workers_ai_client.hpp"
#include "ve_brain/providers/hosts.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace {

using namespace ve_brain::providers;
using namespace ve_brain::providers::cloudflare_ai;
using namespace ve_brain_test;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

constexpr const char* flux_dev = "@cf/black-forest-labs/flux-2-dev";

// The token is fixed to "J", which is what the header check expects after "Bearer". A case passes
// its own options to change client limits, such as the largest reply accepted.
WorkersAiConfig proxied(std::string base, ve_core::http::HttpClientOptions options = {}) {
    WorkersAiConfig c;
    c.proxy_base_url = std::move(base);
    c.auth_jwt = "J";
    c.client = ve_core::http::HttpClient(std::move(options));
    return c;
}

// Blocks until the coroutine has finished, so the config passed by reference outlives it.
ve_core::expected<GeneratedMedia, std::string> flux(const WorkersAiConfig& config) {
    return run_on_engine(generate_image(config, ImageModel::Flux2Dev, "p", std::nullopt, std::nullopt, std::nullopt));
}

TEST(WorkersAiEndpoint, ProxiedFormTrimsTheBaseAndPrefersTheJwt) {
    WorkersAiConfig c;
    c.proxy_base_url = "https://p.example//";
    c.auth_jwt = "J";
    c.api_token = "K";
    EXPECT_EQ(cloudflare_ai_run_endpoint(c, flux_dev),
              (RunEndpoint{"https://p.example/v1/ai/run/@cf/black-forest-labs/flux-2-dev", "J"}));
    // With the JWT gone the API token is the fallback, so the order of preference is tested from
    // both sides.
    c.auth_jwt.reset();
    EXPECT_EQ(cloudflare_ai_run_endpoint(c, flux_dev).token, "K");
}

TEST(WorkersAiEndpoint, DirectFormsPickTheAccountOrTheGatewayAddress) {
    WorkersAiConfig c;
    c.account_id = "A";
    c.gateway_id = "G";
    c.api_token = "K";
    const std::string gateway(hosts::cloudflare_ai_gateway);
    const std::string api(hosts::cloudflare_api);
    EXPECT_EQ(cloudflare_ai_run_endpoint(c, "google/imagen-4"),
              (RunEndpoint{gateway + "/v1/A/G/workers-ai/google/imagen-4", "K"}));
    EXPECT_EQ(cloudflare_ai_run_endpoint(c, "@cf/x"), (RunEndpoint{api + "/client/v4/accounts/A/ai/run/@cf/x", "K"}));
    // The bare "@cf" has no slash after it and takes the gateway address, while "@cf/x" goes to
    // the account address. The prefix that decides therefore includes the slash.
    EXPECT_EQ(cloudflare_ai_run_endpoint(c, "@cf").url, gateway + "/v1/A/G/workers-ai/@cf");
}

TEST(WorkersAiCycle, PostsJsonWithTheBearerAndLogsTheAddress) {
    FakeServer fake;
    fake.script("POST", std::string("/v1/ai/run/") + flux_dev, ScriptedReply::json(200, R"({"image":"AAA"})"));
    // The capture has to exist before the request runs, or the logged line would be missed.
    const ve_core::log::Capture capture;
    const auto config = proxied(fake.base_url());
    const auto r = flux(config);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (GeneratedMedia{"AAA", flux_dev}));

    const auto requests = fake.requests();
    // An assertion rather than an expectation, because the checks below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, std::string("/v1/ai/run/") + flux_dev);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer J");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].headers.count("Content-Type"), 1u);
    const std::string line = "CloudflareAI: POST " + fake.base_url() + "/v1/ai/run/" + flux_dev + " (model: " +
                             flux_dev + ")";
    EXPECT_TRUE(capture.contains("ve_brain::providers::cloudflare_ai", spdlog::level::info, line));
}

TEST(WorkersAiCycle, ReadsTheEnvelopeThenTheBareRecord) {
    FakeServer fake;
    const auto config = proxied(fake.base_url());
    struct Case {
        std::string body;
        // Holds either the image reference or the error text, since the loop compares whichever
        // one the call returned.
        std::string outcome;
    };
    // The array case reads the record by position, so its first element is the image. An empty
    // image string counts as a result, not an error, while a null result or a key other than
    // "image" gives the "no image" text.
    const std::vector<Case> cases = {
        {R"({"success":true,"result":{"image":"AAA"},"errors":[]})", "AAA"},
        {R"({"image":"AAA"})", "AAA"},
        {R"(["AAA",null])", "AAA"},
        {R"(  {"image":""}  )", ""},
        {R"({"success":false,"result":null})", "FLUX: no image in response"},
        {R"({"images":["AAA"]})", "FLUX: no image in response"},
    };
    for (const auto& c : cases) {
        // One reply is queued per pass and used up by the call below it, which keeps each body
        // paired with its outcome.
        fake.script("POST", std::string("/v1/ai/run/") + flux_dev, ScriptedReply::json(200, c.body));
        const auto r = flux(config);
        EXPECT_EQ(r.has_value() ? r->reference : r.error(), c.outcome) << c.body;
    }
}

TEST(WorkersAiCycle, FailuresQuoteTheStatusAndTheBody) {
    FakeServer fake;
    const std::string route = std::string("/v1/ai/run/") + flux_dev;
    const auto config = proxied(fake.base_url());

    fake.script("POST", route, ScriptedReply::text(429, "slow down"));
    EXPECT_EQ(flux(config).error(),
              "CloudflareAI @cf/black-forest-labs/flux-2-dev returned 429 Too Many Requests: slow down");

    // The 800-byte body is not JSON, so parsing fails, and the error quotes only its first 500
    // bytes.
    fake.script("POST", route, ScriptedReply::text(200, std::string(800, 'z')));
    EXPECT_EQ(flux(config).error(), "CloudflareAI parse response failed: expected value at line 1 column 1\nBody: " +
                                        std::string(500, 'z'));

    // Each accented letter takes two bytes, so after 499 plain bytes the 500-byte limit falls
    // inside the first one. The cut must step back to 499 rather than leave half a character.
    std::string accented(499, 'z');
    for (int i = 0; i < 10; ++i) accented += "\xc3\xa9";
    fake.script("POST", route, ScriptedReply::text(200, accented));
    const std::string error = flux(config).error();
    EXPECT_TRUE(error.ends_with("\nBody: " + std::string(499, 'z'))) << error;

    // Nothing listens on this port, so the failure comes from the connection and carries the
    // request prefix instead of a status.
    const auto closed = proxied("http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()));
    EXPECT_TRUE(flux(closed).error().starts_with("CloudflareAI request failed: ")) << flux(closed).error();

    ve_core::http::HttpClientOptions small;
    // The body scripted below is 10 + 200 + 2 = 212 bytes, well over this cap of 64, so reading it
    // fails and the error names the limit.
    small.max_reply_bytes = 64;
    const auto capped = proxied(fake.base_url(), small);
    fake.script("POST", route, ScriptedReply::json(200, R"({"image":")" + std::string(200, 'A') + R"("})"));
    const std::string too_large = flux(capped).error();
    EXPECT_TRUE(too_large.starts_with("CloudflareAI read body failed: ")) << too_large;
    EXPECT_NE(too_large.find("64"), std::string::npos) << too_large;
}

TEST(WorkersAiCycle, QuotedBodiesStayValidUtf8) {
    FakeServer fake;
    const std::string route = std::string("/v1/ai/run/") + flux_dev;
    const auto config = proxied(fake.base_url());
    // The byte 0xff never occurs in valid UTF-8, so quoting this body unchanged would make the
    // error text invalid.
    const std::string invalid(600, '\xff');
    fake.script("POST", route, ScriptedReply::text(200, invalid));
    // The two replies reach different error paths: the 200 fails in parsing and the 503 fails on
    // its status. Both quote the body.
    fake.script("POST", route, ScriptedReply::text(503, invalid));
    for (int i = 0; i < 2; ++i) {
        const std::string error = flux(config).error();
        EXPECT_TRUE(ve_core::utf8::is_valid(error));
        // These three bytes encode U+FFFD, which shows that bad bytes are replaced rather than
        // dropped.
        EXPECT_NE(error.find("\xef\xbf\xbd"), std::string::npos);
    }
}

}  // namespace
