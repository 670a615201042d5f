/*
 * Tests the two music tools and the Lyria client beneath them against a fake HTTP server. A tool
 * test scripts a reply, calls the tool through the harness, and checks both the text shown and the
 * exact body sent, because the requested length travels inside the prompt and also picks the
 * model. One table feeds many reply shapes through the same tool call. The last tests run the
 * client directly under changed credentials and capture the log to show that prompts and image
 * data stay out of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/lyria/lyria_client.hpp"
#include "ve_brain/tools/music_tools.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace {

using namespace ve_brain_test;
using ve_brain::AiToolResult;
using ve_test_http::ScriptedReply;
namespace lyria = ve_brain::providers::lyria;

// The project segment equals the project_id the harness configures. The location segment is
// "global", although the client's configured location is us-central1.
const std::string lyria_path =
    "/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects/__PROJECT__/locations/global/interactions";
constexpr const char* audio_reply = R"({"status":"completed","outputs":[{"type":"audio","data":"YWJj"}]})";

std::string shown(const AiToolResult& r) { return GenerationHarness::shown(r); }

TEST(GenerateMusic, PostsTheClipModelWithTheLengthInThePrompt) {
    GenerationHarness h;
    h.fake.script("POST", lyria_path, ScriptedReply::json(200, audio_reply));
    const AiToolResult r = h.call("generate_music", R"({"prompt":"calm piano","duration_seconds":30})");
    EXPECT_EQ(shown(r),
              R"({"audio_base64":"YWJj","bytes":3,"duration_seconds":30,"mime_type":"audio/mpeg","next_action":"Call import_generated_media with content_base64=audio_base64, media_type='audio', filename='generated_music' to add this to the timeline"})");
    // There is no length member in the request: 30 seconds exists just as words added after the
    // prompt.
    EXPECT_EQ(h.last_body(),
              R"({"model":"lyria-3-clip-preview","input":[{"type":"text","text":"calm piano, approximately 30 seconds long"}]})");
    EXPECT_EQ(h.requests().back().header("Authorization"), std::optional<std::string>("Bearer J"));
}

TEST(GenerateMusic, TheRequestedLengthPicksTheModel) {
    struct Case {
        std::string duration;  // member text, empty for none
        std::string model;
        std::string written;
        std::string reported;
    };
    // Thirty seconds is the longest length here that stays with the clip model; 31 moves to the
    // pro model. For 500 the prompt is capped at 184, yet the result still reports the 500 that
    // was asked for. The fractional 12.5 is not taken as a length and falls back to 30, as a
    // missing one does.
    const std::vector<Case> cases = {
        {"31", "lyria-3-pro-preview", "31", "31"},
        {"500", "lyria-3-pro-preview", "184", "500"},
        {"12.5", "lyria-3-clip-preview", "30", "30"},
        {"", "lyria-3-clip-preview", "30", "30"},
        {"20", "lyria-3-clip-preview", "20", "20"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", lyria_path, ScriptedReply::json(200, audio_reply));
        // The duration is pasted in without quotes, so it reaches the tool as a JSON number.
        const std::string arguments =
            c.duration.empty() ? R"({"prompt":"p"})" : R"({"prompt":"p","duration_seconds":)" + c.duration + "}";
        const AiToolResult r = h.call("generate_music", arguments);
        // Stops on failure, because the duration is read from the result object below.
        ASSERT_TRUE(r.success) << shown(r);
        EXPECT_EQ(h.last_body(), R"({"model":")" + c.model + R"(","input":[{"type":"text","text":"p, approximately )" +
                                     c.written + R"( seconds long"}]})");
        EXPECT_EQ(compact(member(r.result, "duration_seconds")), c.reported);
    }
    h.fake.script("POST", lyria_path, ScriptedReply::json(200, audio_reply));
    ASSERT_TRUE(h.call("generate_music", R"({"prompt":"p","negative_prompt":"drums"})").success);
    // The text to avoid comes after the length phrase, as a sentence of its own.
    EXPECT_NE(h.last_body().find(R"("text":"p, approximately 30 seconds long. Avoid: drums")"), std::string::npos);
}

TEST(GenerateMusicFromImage, SendsTheImageBeforeTheText) {
    GenerationHarness h;
    h.fake.script("POST", lyria_path, ScriptedReply::json(200, audio_reply));
    // Neither a prompt nor an image type is given, so the body below shows both defaults: a stock
    // sentence about the mood and image/png.
    const AiToolResult r = h.call("generate_music_from_image", R"({"image_base64":"YWJj"})");
    ASSERT_TRUE(r.success) << shown(r);
    EXPECT_NE(shown(r).find("filename='music_from_image'"), std::string::npos);
    EXPECT_EQ(h.last_body(),
              R"({"model":"lyria-3-clip-preview","input":[{"type":"image","mime_type":"image/png","data":"YWJj"},{"type":"text","text":"Generate music that matches the mood of this image, approximately 30 seconds long"}]})");

    const std::vector<std::pair<std::string, std::string>> failures = {
        {"{}", "Missing image_base64"},
        {R"({"image_base64":"YWJ"})", "Failed to decode image: invalid padding"},
    };
    for (const auto& [arguments, error] : failures) EXPECT_EQ(shown(h.call("generate_music_from_image", arguments)), "error: " + error);
    EXPECT_EQ(shown(h.call("generate_music", "{}")), "error: Missing prompt");
    // Still the one request from the success above, so the three failures were found before
    // anything was sent.
    EXPECT_EQ(h.fake.request_count(), 1u);
}

TEST(LyriaReplies, EveryReplyShape) {
    struct Case {
        int status;
        std::string body;
        std::string shown;  // whole text
    };
    // Each of these characters takes two bytes. Cutting at 200 characters keeps 400 bytes, while a
    // cut at 200 bytes would keep just 100 characters and fail the test.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    std::string first200;
    for (int i = 0; i < 200; ++i) first200 += "\xC3\xA9";
    // A status of "running" is refused even with audio present, while "completed", "success" or no
    // status goes on to the outputs. An error member wins over a completed status. With several
    // audio outputs the later value replaces the earlier one, member by member: in the row with
    // audio/wav, the data comes from the first output and the type from the second.
    const std::vector<Case> cases = {
        {200, R"({"status":"running","outputs":[{"type":"audio","data":"YWJj"}]})", "error: Lyria generation status: running"},
        {200, R"({"error":{"code":3}})", "error: Lyria error: Unknown error"},
        {200, R"({"error":{"message":"busy"},"status":"completed"})", "error: Lyria error: busy"},
        {200, R"({"status":"completed"})", "error: No outputs in response"},
        {200, R"({"outputs":[{"type":"text","text":"hello"}]})", "error: No audio data in response"},
        {200, R"({"status":"success","outputs":[{"type":"audio","data":"YQ=="},{"type":"audio","data":"YWJj"}]})",
         R"("audio_base64":"YWJj")"},
        {200, R"({"outputs":[{"type":"audio","data":"YWJj"},{"type":"audio","mime_type":"audio/wav"}]})",
         R"("mime_type":"audio/wav")"},
        {200, R"({"outputs":[{"type":"audio","data":"YW"}]})", "error: Failed to decode audio: invalid padding"},
        {500, "down", "error: Lyria API error 500 Internal Server Error: down"},
        {200, accents, "Raw: " + first200},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", lyria_path, ScriptedReply::json(c.status, c.body));
        const std::string out = shown(h.call("generate_music", R"({"prompt":"p"})"));
        // The row of accented characters also ends in an error, but its expected text begins with
        // "Raw: ", so it is searched for as a fragment like the successes.
        if (c.shown.starts_with("error: ")) EXPECT_EQ(out, c.shown) << c.body;
        else EXPECT_NE(out.find(c.shown), std::string::npos) << c.body << " -> " << out;
    }
    // The raw part is exactly the first 200 characters, nothing after them.
    h.fake.script("POST", lyria_path, ScriptedReply::json(200, accents));
    const std::string out = shown(h.call("generate_music", R"({"prompt":"p"})"));
    // The search in the loop would also pass if all 300 characters were shown; matching the end of
    // the text rules that out.
    EXPECT_TRUE(out.ends_with(" - Raw: " + first200)) << out;
    EXPECT_TRUE(out.starts_with("error: Failed to parse response: ")) << out;
}

TEST(LyriaClient, CredentialsByConfiguration) {
    GenerationHarness h;
    // Works on a copy, so the changes below do not touch the client the harness holds.
    ve_brain::GoogleModelClient client = *h.brain.provider_clients.lyria;
    EXPECT_EQ(client.config.location, "us-central1");
    EXPECT_EQ(client.config.project_id, std::optional<std::string>("__PROJECT__"));
    EXPECT_FALSE(client.use_service_account);
    const lyria::LyriaRequest request{"lyria-3-clip-preview", {lyria::LyriaText{"t"}}};

    // Proxied with neither project nor switch: no Authorization header at all.
    client.config.project_id.reset();
    // Matched by prefix, because no project is left to complete the path.
    h.fake.script("POST", "/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects/", ScriptedReply::json(200, audio_reply),
                  ve_test_http::Match::Prefix);
    const auto sent = run_on_engine(lyria::generate_music(client, request, 30));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sent->duration_seconds, 30u);
    EXPECT_FALSE(h.requests().back().header("Authorization").has_value());

    // Without a proxy: the switch has no credentials here; a project needs a key.
    client.config.proxy.reset();
    client.use_service_account = true;
    // The project is still unset here, so the service account switch alone decides this error.
    EXPECT_EQ(run_on_engine(lyria::generate_music(client, request, 30)).error(),
              ve_brain::providers::service_account_unavailable);
    client.use_service_account = false;
    // With the switch off, a project without a key is not enough.
    client.config.project_id = "P";
    EXPECT_EQ(run_on_engine(lyria::generate_music(client, request, 30)).error(), "No authentication configured");
    // Only the proxied call reached the server; both credential errors came before any request.
    EXPECT_EQ(h.fake.request_count(), 1u);
}

TEST(LyriaClient, TheLogNamesTheRequestButNeverItsData) {
    GenerationHarness h;
    // Must exist before the call, or the records it is meant to hold are missed.
    ve_core::log::Capture capture;
    h.fake.script("POST", lyria_path, ScriptedReply::json(200, audio_reply));
    ASSERT_TRUE(h.call("generate_music_from_image", R"({"image_base64":"c2VjcmV0LWltYWdl","prompt":"hush"})").success);
    // The checks in the loop pass trivially when nothing was logged, so this flag proves that the
    // request line was there.
    bool request_seen = false;
    for (const auto& r : capture.records()) {
        if (r.target != "ve_brain::providers::lyria") continue;
        EXPECT_EQ(r.message.find("c2VjcmV0LWltYWdl"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("hush"), std::string::npos) << r.message;
        if (r.message.starts_with("[Lyria] Request: ")) {
            request_seen = true;
            // The image appears as its type and size only: the base64 text passed above is 16
            // characters long. The prompt is reduced to the word "text".
            EXPECT_EQ(r.message,
                      "[Lyria] Request: model=lyria-3-clip-preview input=[image(image/png, 16 base64 chars), text]");
        }
    }
    EXPECT_TRUE(request_seen);
    EXPECT_TRUE(capture.contains("ve_brain::providers::lyria", spdlog::level::info,
                                 "[Lyria] Sending request to: " + h.fake.base_url() + lyria_path));
}

}  // namespace
