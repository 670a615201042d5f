/*
 * Checks how requests to outside providers are addressed and authorised, with and without a proxy.
 * The table tests build URLs, tokens and headers from small configurations and compare them with
 * fixed text, so they need no network. The last test sends a real request to a local fake server
 * and reads back what arrived. In the proxied cases the address moves below /v1/p/ plus a service
 * name and the proxy's own token replaces the provider key; in the direct cases the provider key
 * or token is used as each service expects it.
 */
#include "ve_brain/providers/endpoints.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ve_brain/providers/hosts.hpp"
#include "ve_brain/providers/proxy.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::providers;

// Must hold the same address as base below: the expected URLs are put together from base, while
// the functions under test take theirs from this object. Being at namespace scope, it can also be
// used in the lambdas further down without a capture.
const AiProxyConfig proxy{"https://p.example", "JWT"};
const std::string base = "https://p.example";

TEST(ProxyUrl, BaseSlashesPathsAndQueries) {
    struct Case {
        std::string base, service, url, expected;
    };
    const Case cases[] = {
        {"https://p.example", "elevenlabs", "https://tts.example/v1/text-to-speech/V1",
         "https://p.example/v1/p/elevenlabs/v1/text-to-speech/V1"},
        {"https://p.example/", "elevenlabs", "https://tts.example/v1/text-to-speech/V1",
         "https://p.example/v1/p/elevenlabs/v1/text-to-speech/V1"},
        {"https://p.example//", "elevenlabs", "https://tts.example/v1/text-to-speech/V1",
         "https://p.example/v1/p/elevenlabs/v1/text-to-speech/V1"},
        {"https://p.example", "google", "https://host.only", "https://p.example/v1/p/google/"},
        {"https://p.example", "google", "no scheme here", "https://p.example/v1/p/google/"},
        {"https://p.example", "google", "https://g.example/v1beta/models/m:generateContent?key=K",
         "https://p.example/v1/p/google/v1beta/models/m:generateContent?key=K"},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_url(c.base, c.service, c.url), c.expected) << c.base << " " << c.url;
}

TEST(ProviderEndpoints, ProxiedAndDirectForms) {
    ProviderKeyConfig keyed{"KEY", proxy};
    ProviderKeyConfig direct_key{"KEY", std::nullopt};
    // The fields are region, API key, project and proxy, in that order. The four variants here
    // differ in which of the last three are set, because that choice decides the form of the URL.
    GoogleModelConfig model{"us-central1", std::nullopt, std::nullopt, proxy};
    GoogleModelConfig vertex{"europe-west4", std::nullopt, std::string("proj"), std::nullopt};
    GoogleModelConfig gemini_key{"us-central1", std::string("K"), std::nullopt, std::nullopt};
    // Holds a key and a proxy together, to prove that the proxy wins and that the key K does not
    // leak into the proxied URL.
    GoogleModelConfig keyed_proxied{"us-central1", std::string("K"), std::nullopt, proxy};
    // The account id appears just in the direct URL. The proxied one goes straight from the
    // cloudflare service name to /ai/v1, so neither the account nor the API token is sent to the
    // proxy.
    ChatServiceConfig chat;
    chat.account_id = "acct";
    chat.api_token = "TOKEN";
    chat.proxy = proxy;
    // Copied after the other fields are set, so the two chat configurations differ in the proxy
    // alone.
    ChatServiceConfig chat_direct = chat;
    chat_direct.proxy.reset();
    GoogleClientConfig tts_proxied{"K", "us-central1", std::nullopt, proxy};
    // Has a key as well as a project. The project decides the URL, which carries no key, yet
    // provider_auth_token still gives K for this configuration.
    GoogleClientConfig tts_vertex{"K", "us-east1", std::string("proj"), std::nullopt};
    GeminiImageConfig image_proxied{"K", std::nullopt, proxy};
    GeminiImageConfig image_key{"K", std::nullopt, std::nullopt};

    struct Case {
        std::string name;
        std::string actual;
        std::string expected;
    };
    // proxy_url_gcloud keeps the target host as a path segment, unlike proxy_url, and accepts it
    // with or without a scheme. For Google models a proxy comes first; otherwise a project gives
    // the regional address, a key alone gives the Gemini address with ?key=, and with neither the
    // projects part is left out. Lyria uses the global location even when the region is
    // europe-west4, and its proxied form without a project falls back to a built-in one. The
    // Roboflow URL takes no configuration, so it has one form.
    const Case cases[] = {
        {"gcloud", proxy_url_gcloud(base, "videointelligence.example/v1/videos:annotate"),
         base + "/v1/p/gcloud/videointelligence.example/v1/videos:annotate"},
        {"gcloud with scheme", proxy_url_gcloud(base + "/", "https://videointelligence.example/v1/videos:annotate"),
         base + "/v1/p/gcloud/videointelligence.example/v1/videos:annotate"},
        {"elevenlabs", elevenlabs_url(keyed, "/text-to-speech/V1"), base + "/v1/p/elevenlabs/v1/text-to-speech/V1"},
        {"elevenlabs direct", elevenlabs_url(direct_key, "/voices"), std::string(hosts::elevenlabs) + "/v1/voices"},
        {"sarvam", sarvam_url(keyed, "/translate"), base + "/v1/p/sarvam/translate"},
        {"google model", google_model_url(model, "imagen-3.0-generate-001", "predict"),
         base + "/v1/p/google/v1beta/models/imagen-3.0-generate-001:predict"},
        {"google model never forwards a key", google_model_url(keyed_proxied, "m", "predict"),
         base + "/v1/p/google/v1beta/models/m:predict"},
        {"google model vertex", google_model_url(vertex, "m", "predict"),
         "https://europe-west4-aiplatform.googleapis.com/v1/projects/proj/locations/europe-west4/publishers/google/"
         "models/m:predict"},
        {"google model key", google_model_url(gemini_key, "m", "predict"),
         std::string(hosts::gemini_api) + "/v1beta/models/m:predict?key=K"},
        {"google model keyless vertex",
         google_model_url(GoogleModelConfig{"us-central1", std::nullopt, std::nullopt, std::nullopt}, "m", "predict"),
         "https://us-central1-aiplatform.googleapis.com/v1/publishers/google/models/m:predict"},
        {"gemini tts", gemini_tts::generate_content_url(tts_proxied, "tts-model"),
         base + "/v1/p/google/v1beta/models/tts-model:generateContent"},
        {"gemini tts vertex", gemini_tts::generate_content_url(tts_vertex, "t"),
         "https://us-east1-aiplatform.googleapis.com/v1/projects/proj/locations/us-east1/publishers/google/models/"
         "t:generateContent"},
        {"nano banana", nano_banana::generate_content_url(image_proxied, "img"),
         base + "/v1/p/google/v1beta/models/img:generateContent"},
        {"nano banana key", nano_banana::generate_content_url(image_key, "img"),
         std::string(hosts::gemini_api) + "/v1beta/models/img:generateContent?key=K"},
        {"kimi", kimi::chat_endpoint(chat).url, base + "/v1/p/cloudflare/ai/v1/chat/completions"},
        {"kimi bearer", *kimi::chat_endpoint(chat).bearer, "Bearer JWT"},
        {"kimi direct", kimi::chat_endpoint(chat_direct).url,
         std::string(hosts::cloudflare_api) + "/client/v4/accounts/acct/ai/v1/chat/completions"},
        {"kimi direct bearer", *kimi::chat_endpoint(chat_direct).bearer, "Bearer TOKEN"},
        {"lyria", lyria::interactions_url(model),
         base + "/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects/" + std::string(hosts::lyria_builtin_project) +
             "/locations/global/interactions"},
        {"lyria direct", lyria::interactions_url(vertex),
         std::string(hosts::vertex_global) + "/v1beta1/projects/proj/locations/global/interactions"},
        {"roboflow", roboflow::workflow_url("w", "f"), std::string(hosts::roboflow_serverless) + "/w/workflows/f"},
        {"gemini chat", gemini_generate_content_endpoint(GeminiChatConfig{"K", "gm", proxy}).url,
         base + "/v1/p/google/v1beta/models/gm:generateContent"},
        {"gemini chat key", gemini_generate_content_endpoint(GeminiChatConfig{"K", "gm", std::nullopt}).url,
         std::string(hosts::gemini_api) + "/v1beta/models/gm:generateContent?key=K"},
        {"provider token proxied", provider_auth_token(tts_proxied), "JWT"},
        {"provider token direct", provider_auth_token(tts_vertex), "K"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // The Gemini chat bearer is optional. With a proxy it carries the proxy token; without one it
    // must stay empty, because the key already travels in the query.
    EXPECT_EQ(gemini_generate_content_endpoint(GeminiChatConfig{"K", "gm", proxy}).bearer, "Bearer JWT");
    EXPECT_FALSE(gemini_generate_content_endpoint(GeminiChatConfig{"K", "gm", std::nullopt}).bearer.has_value());
}

TEST(ProviderEndpoints, AuthHeadersAddOneHeader) {
    struct Case {
        std::function<void(ve_core::http::HttpRequest&)> add;
        ve_core::http::Header expected;
    };
    const Case cases[] = {
        {[](auto& r) { elevenlabs_auth_header(ProviderKeyConfig{"KEY", proxy}, r); }, {"Authorization", "Bearer JWT"}},
        {[](auto& r) { elevenlabs_auth_header(ProviderKeyConfig{"KEY", std::nullopt}, r); }, {"xi-api-key", "KEY"}},
        {[](auto& r) { sarvam_auth_header(ProviderKeyConfig{"KEY", proxy}, r); }, {"Authorization", "Bearer JWT"}},
        {[](auto& r) { sarvam_auth_header(ProviderKeyConfig{"KEY", std::nullopt}, r); },
         {"api-subscription-key", "KEY"}},
    };
    for (const auto& c : cases) {
        // Starts with one header already present, so a size of two proves that the call appended
        // exactly one and replaced nothing. The size is asserted before index 1 is read.
        auto request = ve_core::http::HttpRequest::post("https://x.example/").header("Accept", "application/json");
        c.add(request);
        ASSERT_EQ(request.headers.size(), 2u);
        EXPECT_EQ(request.headers[1], c.expected);
    }
}

TEST(ProviderEndpoints, LongClientHasAThreeMinuteLimit) {
    auto client = http_client_180s();
    // Asserted first because the next line dereferences the optional.
    ASSERT_TRUE(client.options().timeout.has_value());
    EXPECT_EQ(*client.options().timeout, std::chrono::seconds(180));
}

TEST(ProviderEndpoints, ProxiedRequestReachesTheProxyWithTheBearerToken) {
    ve_test_http::FakeServer fake;
    fake.script("POST", "/v1/p/sarvam/translate", ve_test_http::ScriptedReply::json(200, R"({"translated_text":"x"})"));
    // The provider key is empty because the proxied form does not use it. The extra slash after
    // the base URL must be dropped for the request to match the scripted path.
    ProviderKeyConfig config{"", AiProxyConfig{fake.base_url() + "/", "JWT-1"}};
    auto request = ve_core::http::HttpRequest::post(sarvam_url(config, "/translate")).json(R"({"input":"y"})");
    sarvam_auth_header(config, request);
    ve_core::http::HttpClient client;
    auto reply = ve_core::runtime::engine_runtime().block_on(client.send(std::move(request)));
    // There are two layers to unwrap: the outer value must exist before the inner one can be asked
    // whether it holds a response or an error.
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->has_value()) << reply->error();
    EXPECT_EQ((*reply)->status, 200);
    auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer JWT-1");
    EXPECT_EQ(log[0].body, R"({"input":"y"})");
}

}  // namespace
