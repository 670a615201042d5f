/*
 * Checks how the image and music clients build bodies and addresses, choose credentials and word
 * their failures. Each test copies a client out of a fresh harness, changes the copy's proxy, key,
 * project or HTTP client, and runs the call against the fake server or a closed port.
 * Configuration decides the route, so the order in which a test sets and clears these fields is
 * part of what it checks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/imagen/imagen_client.hpp"
#include "ve_brain/providers/lyria/lyria_client.hpp"
#include "ve_brain/providers/nano_banana/image_edit.hpp"

namespace {

using namespace ve_brain_test;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;
namespace imagen = ve_brain::providers::imagen;
namespace nano_banana = ve_brain::providers::nano_banana;
namespace lyria = ve_brain::providers::lyria;
using Bytes = std::vector<std::uint8_t>;

// Makes a client that gives up on a reply body longer than cap bytes, so a short reply is enough
// to reach the limit.
ve_core::http::HttpClient capped(std::size_t cap) {
    ve_core::http::HttpClientOptions options;
    options.max_reply_bytes = cap;
    return ve_core::http::HttpClient(options);
}

TEST(ImagenEditBody, MaskMembersOnlyWhenPresent) {
    imagen::ImagenEditRequest request;
    // The mask is present but has nothing in it, and must still be written as an empty object. The
    // single byte 'a' becomes "YQ==" in Base64.
    request.instances.push_back(imagen::ImagenInstance{"p", Bytes{'a'}, imagen::ImagenMask{}});
    request.edit_mode = "inpainting-insert";
    EXPECT_EQ(imagen::edit_body(request),
              R"({"instances":[{"prompt":"p","image":{"bytesBase64Encoded":"YQ=="},"mask":{}}],"parameters":{"sampleCount":1,"editMode":"inpainting-insert"}})");
    // Clearing the optional is what drops the mask member altogether. editSteps works the same
    // way: absent from the first body, written once it has a value.
    request.instances.front().mask.reset();
    request.edit_steps = 20;
    EXPECT_EQ(imagen::edit_body(request),
              R"({"instances":[{"prompt":"p","image":{"bytesBase64Encoded":"YQ=="}}],"parameters":{"sampleCount":1,"editMode":"inpainting-insert","editSteps":20}})");
}

TEST(ImagenCredentials, WithoutAProxy) {
    GenerationHarness h;
    // Working on a copy lets the test strip the proxy and swap credentials without changing the
    // harness's own client.
    ve_brain::GoogleModelClient client = *h.brain.provider_clients.imagen;
    client.config.proxy.reset();
    EXPECT_EQ(imagen::auth_token(client).error(), "No authentication configured");
    client.config.api_key = "K";
    EXPECT_EQ(imagen::auth_token(client).value(), "K");
    // The service account switch outranks the key: "K" is still configured, yet the result is the
    // refusal and not the key.
    client.use_service_account = true;
    EXPECT_EQ(imagen::auth_token(client).error(), ve_brain::providers::service_account_unavailable);

    // The direct routes are not reachable here: only what is refused before sending.
    imagen::ImagenEditRequest request;
    request.instances.push_back(imagen::ImagenInstance{"p", Bytes{'a'}, std::nullopt});
    request.edit_mode = "inpainting-remove";
    // Even with a reachable address the call must stop at the credential step. The request count
    // checked below covers this attempt and the next one.
    const auto refused = run_on_engine(imagen::edit_image(h.fake.base_url() + "/x", request, client));
    EXPECT_EQ(refused.error(), ve_brain::providers::service_account_unavailable);
    client.use_service_account = false;
    client.config.api_key.reset();
    // A project calls for a credential header, so with the key gone and the switch off the edit is
    // refused with the same text auth_token gives.
    client.config.project_id = "P";
    EXPECT_EQ(run_on_engine(imagen::edit_image(h.fake.base_url() + "/x", request, client)).error(),
              "No authentication configured");
    EXPECT_EQ(h.fake.request_count(), 0u);

    // Without a project or the switch no credential header is sent (the key rides in the address).
    client.config.project_id.reset();
    // Scripted only now, because this is the first call in the test that is expected to reach the
    // server.
    h.fake.script("POST", "/x", ScriptedReply::json(200, R"({"predictions":[{"bytesBase64Encoded":"YWJj"}]})"));
    ASSERT_TRUE(run_on_engine(imagen::edit_image(h.fake.base_url() + "/x", request, client)).has_value());
    EXPECT_FALSE(h.requests().back().header("Authorization").has_value());
}

TEST(GeminiImageCredentials, ProjectFormSendsTheKeyAsBearerAndTheKeyFormSendsNone) {
    GenerationHarness h;
    ve_brain::ProviderClient<ve_brain::providers::GeminiImageConfig> client = *h.brain.provider_clients.nano_banana;
    // With a proxy configured the address is built on the proxy's base, and neither a key nor a
    // project shows in it.
    EXPECT_EQ(ve_brain::providers::nano_banana::generate_content_url(client.config, nano_banana::image_model),
              h.fake.base_url() + "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-image:generateContent");
    client.config.proxy.reset();
    client.config.api_key = "K";
    EXPECT_EQ(ve_brain::providers::nano_banana::generate_content_url(client.config, nano_banana::image_model),
              "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash-preview-image:generateContent?key=K");
    // The key stays set, so this shows that a project takes precedence: the address turns regional
    // and the key leaves the query.
    client.config.project_id = "P";
    EXPECT_EQ(ve_brain::providers::nano_banana::generate_content_url(client.config, nano_banana::image_model),
              "https://us-central1-aiplatform.googleapis.com/v1/projects/P/locations/us-central1/publishers/google/models/"
              "gemini-2.5-flash-preview-image:generateContent");
}

TEST(GenerationReplies, RepliesOverTheCapAreReadFailures) {
    GenerationHarness h;
    // With 200 filler characters the reply is well past the 64-byte cap, so the limit and not the
    // JSON content decides the outcome.
    const std::string big(200, 'x');
    const std::string cap_text = "reply body exceeds 64 bytes";

    ve_brain::GoogleModelClient image_client = *h.brain.provider_clients.imagen;
    image_client.http_client = capped(64);
    // Matching on the end of the path lets one script serve whatever prefix the client puts before
    // the method name.
    h.fake.script("POST", ":predict", ScriptedReply::json(200, R"({"pad":")" + big + "\"}"), Match::Suffix);
    EXPECT_EQ(run_on_engine(imagen::predict(image_client, h.fake.base_url() + "/m:predict", "{}")).error(),
              "Failed to parse response: " + cap_text);

    auto edit_client = *h.brain.provider_clients.nano_banana;
    edit_client.http_client = capped(64);
    h.fake.script("POST", ":generateContent", ScriptedReply::json(200, R"({"pad":")" + big + "\"}"), Match::Suffix);
    EXPECT_EQ(run_on_engine(nano_banana::edit_image(edit_client, Bytes{'a'}, "p")).error(),
              "Failed to parse response: " + cap_text);

    ve_brain::GoogleModelClient music_client = *h.brain.provider_clients.lyria;
    music_client.http_client = capped(64);
    h.fake.script("POST", "/interactions", ScriptedReply::json(200, R"({"pad":")" + big + "\"}"), Match::Suffix);
    const lyria::LyriaRequest request{"lyria-3-clip-preview", {lyria::LyriaText{"t"}}};
    // The music client words the same condition as a read failure, where the two image clients
    // call it a parse failure.
    EXPECT_EQ(run_on_engine(lyria::generate_music(music_client, request, 30)).error(),
              "Failed to read response: " + cap_text);
}

TEST(GenerationReplies, AClosedPortIsARequestFailure) {
    GenerationHarness h;
    ve_brain::GoogleModelClient image_client = *h.brain.provider_clients.imagen;
    // Nothing listens on this port, so the connection itself fails and no HTTP status exists to
    // report.
    const std::string closed = "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port());
    const auto image = run_on_engine(imagen::predict(image_client, closed + "/m:predict", "{}"));
    // Only the prefix is fixed here; the rest is the transport's own wording, printed if the check
    // fails.
    EXPECT_TRUE(image.error().starts_with("Request failed: ")) << image.error();

    auto edit_client = *h.brain.provider_clients.nano_banana;
    // predict takes a whole address, but this call derives its address from the configuration, so
    // the closed port has to go in through the proxy base.
    edit_client.config.proxy->proxy_base_url = closed;
    const auto edit = run_on_engine(nano_banana::edit_image(edit_client, Bytes{'a'}, "p"));
    EXPECT_TRUE(edit.error().starts_with("Request failed: ")) << edit.error();

    ve_brain::GoogleModelClient music_client = *h.brain.provider_clients.lyria;
    music_client.config.proxy->proxy_base_url = closed;
    const lyria::LyriaRequest request{"lyria-3-clip-preview", {lyria::LyriaText{"t"}}};
    const auto music = run_on_engine(lyria::generate_music(music_client, request, 30));
    EXPECT_TRUE(music.error().starts_with("Request failed: ")) << music.error();
}

}  // namespace
