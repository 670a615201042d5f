/*
 * Pins down the request bodies that each Workers AI model family gets for images, video, speech
 * and music, and what the generate calls return for given replies. The small helpers fill in fixed
 * prompts and return the body as text, so the tables can compare exact strings, key order
 * included. Tests that make real calls point a proxied config at a FakeServer and queue replies
 * under the model's run path before calling. Body tests need no server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/executor_harness.hpp"
#include "ve_brain/providers/cloudflare_ai/image_generation.hpp"
#include "ve_brain/providers/cloudflare_ai/music_generation.hpp"
#include "ve_brain/providers/cloudflare_ai/speech_generation.hpp"
#include "ve_brain/providers/cloudflare_ai/video_generation.hpp"

namespace {

using namespace ve_brain::providers;
using namespace ve_brain::providers::cloudflare_ai;
using namespace ve_brain_test;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

// The style defaults to "s" so that a family which ignores style proves it by leaving the key out
// of the expected text.
std::string image_body(ImageModel model, std::optional<std::string> size = std::nullopt,
                       std::optional<AspectRatio> aspect = std::nullopt, std::optional<std::string> style = "s") {
    return body_text(image_request_body(model, "p", std::move(size), std::move(style), aspect));
}

// Building a video body can fail. The error text is returned in place of the body, so that a
// refused request fits in the same table as the accepted ones.
std::string video_body(VideoModel model, std::uint32_t duration, std::optional<AspectRatio> aspect = std::nullopt,
                       std::optional<std::string> image = std::nullopt) {
    auto body = video_request_body(model, "p", std::move(image), duration, aspect);
    if (!body.has_value()) return body.error();
    return body_text(*body);
}

// The text is always "hi"; only the voice, speed and emotion vary, since those are what the
// families treat differently.
std::string speech_body(SpeechModel model, std::string voice, std::optional<float> speed,
                        std::optional<SpeechEmotion> emotion = std::nullopt) {
    return body_text(speech_request_body(model, "hi", std::move(voice), speed, emotion));
}

// Sends requests to the fake server through the proxy setting, which is why scripted paths take
// the form /v1/ai/run/ followed by the model id.
WorkersAiConfig proxied(const FakeServer& fake) {
    WorkersAiConfig c;
    c.proxy_base_url = fake.base_url();
    c.auth_jwt = "J";
    return c;
}

TEST(ImageBodies, EachFamilyWritesItsOwnKeysInOrder) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // Families differ in which of size, aspect and style they use. GptImage2 and Wan take the size
    // and drop the aspect, Imagen does the reverse, Seedream writes both, and Recraft writes size
    // and style. The Flux models turn the choice into width and height, 1024 each when nothing is
    // given, with 25 steps for Flux2Dev and 4 for the Schnell and Klein models. The unusual sizes
    // "9x9" and "1x1" show that a size is passed on or ignored, not checked.
    const std::vector<Case> cases = {
        {body_text(image_request_body(ImageModel::GptImage2, "a cat", "1024x1536", "s", AspectRatio::Ratio1x1)),
         R"({"prompt":"a cat","quality":"high","size":"1024x1536","background":"opaque","output_format":"png"})"},
        {image_body(ImageModel::GptImage2),
         R"({"prompt":"p","quality":"high","background":"opaque","output_format":"png"})"},
        {image_body(ImageModel::Flux2Dev, std::nullopt, std::nullopt, std::nullopt),
         R"({"prompt":"p","steps":25,"width":1024,"height":1024})"},
        {image_body(ImageModel::Flux1Schnell), R"({"prompt":"p","steps":4,"width":1024,"height":1024})"},
        {image_body(ImageModel::Flux2Klein9b), R"({"prompt":"p","steps":4,"width":1024,"height":1024})"},
        {image_body(ImageModel::Imagen4, "9x9", AspectRatio::Ratio4x3), R"({"prompt":"p","aspect_ratio":"4:3"})"},
        {image_body(ImageModel::Imagen4), R"({"prompt":"p"})"},
        {image_body(ImageModel::Seedream5Lite, "2048x2048", AspectRatio::Ratio1x1),
         R"({"prompt":"p","aspect_ratio":"1:1","size":"2048x2048","output_format":"png"})"},
        {image_body(ImageModel::RecraftV4, "1x1", AspectRatio::Ratio1x1), R"({"prompt":"p","size":"1x1","style":"s"})"},
        {image_body(ImageModel::Wan26Image, "1x1", AspectRatio::Ratio1x1), R"({"prompt":"p","size":"1x1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.body, c.expected);
}

TEST(ImageBodies, FluxDimensionsFollowTheSizeElseTheAspect) {
    struct Case {
        std::optional<std::string> size;
        std::optional<AspectRatio> aspect;
        FluxDimensions expected;
    };
    // A size counts only if it splits at a lowercase "x" into exactly two parts; "1024X768" and
    // "16x9x2" do not, so both sides become 1024. After the split each part stands alone:
    // "abcx512" keeps 512 and replaces just the width. A part must be an unsigned 32-bit number
    // with an optional plus sign, so 4294967295 is kept while 99999999999 overflows to 1024 and a
    // leading space is refused. When both are given, the size wins over the aspect.
    const std::vector<Case> cases = {
        {"1024x768", std::nullopt, {1024, 768}},
        {"1024X768", std::nullopt, {1024, 1024}},
        {"16x9x2", std::nullopt, {1024, 1024}},
        {"abcx512", std::nullopt, {1024, 512}},
        {"+800x600", std::nullopt, {800, 600}},
        {"99999999999x5", std::nullopt, {1024, 5}},
        {"x", std::nullopt, {1024, 1024}},
        {" 64x64", std::nullopt, {1024, 64}},
        {"-5x+", std::nullopt, {1024, 1024}},
        {"4294967295x1", std::nullopt, {4294967295u, 1}},
        {"640x480", AspectRatio::Ratio9x16, {640, 480}},
        {std::nullopt, AspectRatio::Ratio21x9, {1536, 640}},
        {std::nullopt, AspectRatio::Ratio16x9, {1280, 720}},
        {std::nullopt, AspectRatio::Ratio9x16, {720, 1280}},
        {std::nullopt, AspectRatio::Ratio4x3, {1024, 768}},
        {std::nullopt, AspectRatio::Ratio3x4, {768, 1024}},
        {std::nullopt, std::nullopt, {1024, 1024}},
    };
    for (const auto& c : cases) {
        const FluxDimensions d = flux_dimensions(c.size, c.aspect);
        EXPECT_EQ(d, c.expected) << c.size.value_or("<none>") << " -> " << d.width << "x" << d.height;
    }
}

TEST(ImageBodies, SeedreamPrefersTheListAndTheModelIdIsReturnedWhole) {
    FakeServer fake;
    const auto config = proxied(fake);
    // Two replies are queued for one path and used in turn: the first has a filled list, the
    // second an empty one.
    fake.script("POST", "/v1/ai/run/bytedance/seedream-5-lite", ScriptedReply::json(200, R"({"image":"a","images":["b"]})"));
    fake.script("POST", "/v1/ai/run/bytedance/seedream-5-lite", ScriptedReply::json(200, R"({"image":"a","images":[]})"));
    fake.script("POST", "/v1/ai/run/@cf/black-forest-labs/flux-2-klein-4b",
                ScriptedReply::json(200, R"({"image":"k","images":["ignored"]})"));
    // Each call uses up one queued reply, so the order of the two checks below matters.
    auto seedream = [&] {
        return run_on_engine(generate_image(config, ImageModel::Seedream5Lite, "p", std::nullopt, std::nullopt,
                                            AspectRatio::Ratio1x1));
    };
    // The first entry of the list is preferred over the single image; with an empty list the
    // single image is used.
    EXPECT_EQ(seedream()->reference, "b");
    EXPECT_EQ(seedream()->reference, "a");
    const auto klein = run_on_engine(
        generate_image(config, ImageModel::Flux2Klein4b, "p", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(klein.has_value()) << klein.error();
    // Klein ignores the list that Seedream would prefer. The returned model id keeps its "@cf/"
    // prefix and all its slashes.
    EXPECT_EQ(*klein, (GeneratedMedia{"k", "@cf/black-forest-labs/flux-2-klein-4b"}));
}

TEST(VideoBodies, DurationsAndLimitsPerFamily) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // Veo rounds down to 4, 6 or 8 seconds, so 5 becomes 4, 7 becomes 6 and 12 becomes 8; its
    // non-fast models use 1080p for the shorter clips but 720p at 8 seconds, and the fast ones use
    // 720p. Pixverse clamps to 1 to 15, Runway to 2 to 10 and Vidu to 1 to 16. Hailuo picks 6 or
    // 10, with 7 going down and 8 going up. Runway writes the aspect as pixels, and Vidu leaves it
    // out when a start image is given. The largest 32-bit duration must still clamp and not wrap.
    const std::vector<Case> cases = {
        {video_body(VideoModel::Veo31, 5),
         R"({"prompt":"p","duration":"4s","aspect_ratio":"16:9","resolution":"1080p","generate_audio":true})"},
        {video_body(VideoModel::Veo3, 6),
         R"({"prompt":"p","duration":"6s","aspect_ratio":"16:9","resolution":"1080p","generate_audio":true})"},
        {video_body(VideoModel::Veo3Fast, 7),
         R"({"prompt":"p","duration":"6s","aspect_ratio":"16:9","resolution":"720p","generate_audio":true})"},
        {video_body(VideoModel::Veo31Fast, 8, AspectRatio::Ratio9x16, "I"),
         R"({"prompt":"p","duration":"8s","aspect_ratio":"9:16","resolution":"720p","generate_audio":true,"image_input":"I"})"},
        {video_body(VideoModel::Veo31, 12),
         R"({"prompt":"p","duration":"8s","aspect_ratio":"16:9","resolution":"720p","generate_audio":true})"},
        {video_body(VideoModel::PixverseV6, 0),
         R"({"prompt":"p","duration":1,"aspect_ratio":"16:9","quality":"1080p","generate_audio":true})"},
        {video_body(VideoModel::PixverseV6, 20),
         R"({"prompt":"p","duration":15,"aspect_ratio":"16:9","quality":"1080p","generate_audio":true})"},
        {video_body(VideoModel::RunwayGen45, 1), R"({"prompt":"p","ratio":"1280:720","duration":2})"},
        {video_body(VideoModel::RunwayGen45, 30, AspectRatio::Ratio1x1), R"({"prompt":"p","ratio":"960:960","duration":10})"},
        {video_body(VideoModel::RunwayGen45, 5, AspectRatio::Ratio21x9, "I"),
         R"({"prompt":"p","ratio":"1584:672","duration":5,"image_input":"I"})"},
        {video_body(VideoModel::ViduQ3Pro, 0),
         R"({"prompt":"p","duration":1,"resolution":"1080p","audio":true,"aspect_ratio":"16:9"})"},
        {video_body(VideoModel::ViduQ3Turbo, 20, AspectRatio::Ratio3x4, "I"),
         R"({"prompt":"p","duration":16,"resolution":"1080p","audio":true,"start_image":"I"})"},
        {video_body(VideoModel::Hailuo23, 8, std::nullopt, "I"),
         R"({"first_frame_image":"I","prompt":"p","duration":10,"resolution":"1080P","prompt_optimizer":true,"fast_pretreatment":false})"},
        {video_body(VideoModel::Hailuo23Fast, 7, std::nullopt, "I"),
         R"({"first_frame_image":"I","prompt":"p","duration":6,"resolution":"1080P","prompt_optimizer":true,"fast_pretreatment":false})"},
        {video_body(VideoModel::Hailuo23, 8), "Hailuo requires an image input (image-to-video only)"},
        {video_body(VideoModel::Veo31, 4294967295u),
         R"({"prompt":"p","duration":"8s","aspect_ratio":"16:9","resolution":"720p","generate_audio":true})"},
    };
    // A refused Hailuo body compares as its error sentence, so this one check covers failures too.
    for (const auto& c : cases) EXPECT_EQ(c.body, c.expected);
}

TEST(VideoBodies, HailuoWithoutAnImageSendsNothingAndTaskRepliesFail) {
    FakeServer fake;
    const auto config = proxied(fake);
    const auto hailuo = run_on_engine(generate_video(config, VideoModel::Hailuo23, "p", std::nullopt, 5, std::nullopt));
    EXPECT_EQ(hailuo.error(), "Hailuo requires an image input (image-to-video only)");
    // The missing image is found while the body is built, before anything is sent. The check has
    // to come before the calls below, which do reach the server.
    EXPECT_EQ(fake.request_count(), 0u);

    // A task reply is valid JSON with status 200 but holds no video. The call does not follow the
    // task id; it fails with the text of the model's family.
    const std::string task = R"({"task_id":"t","status":"queued"})";
    fake.script("POST", "/v1/ai/run/google/veo-3.1", ScriptedReply::json(200, task));
    fake.script("POST", "/v1/ai/run/pixverse/v6", ScriptedReply::json(200, task));
    fake.script("POST", "/v1/ai/run/runwayml/gen-4.5", ScriptedReply::json(200, task));
    EXPECT_EQ(run_on_engine(generate_video(config, VideoModel::Veo31, "p", std::nullopt, 5, std::nullopt)).error(),
              "Veo: no video URL in response");
    EXPECT_EQ(run_on_engine(generate_video(config, VideoModel::PixverseV6, "p", std::nullopt, 5, std::nullopt)).error(),
              "Pixverse: no video URL in response");
    EXPECT_EQ(run_on_engine(generate_video(config, VideoModel::RunwayGen45, "p", std::nullopt, 5, std::nullopt)).error(),
              "Runway: no video URL in response");
}

TEST(SpeechBodies, VoicesSpeedsAndEmotions) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // Speeds are clamped per family: MiniMax to 0.5 to 2.0, Inworld to 0.5 to 1.5 and OpenAI to
    // 0.25 to 4.0. An absent speed leaves its key out instead of sending a default. Infinity
    // clamps to 2.0, which matters because JSON has no way to write it. An OpenAI voice that is
    // not matched, here the capitalised "Nova", becomes "alloy", while the other families send the
    // voice as given, even when empty. Inworld drops the emotion.
    const std::vector<Case> cases = {
        {speech_body(SpeechModel::MinimaxSpeech28Turbo, "", std::nullopt),
         R"({"text":"hi","voice_id":"","format":"mp3"})"},
        {speech_body(SpeechModel::MinimaxSpeech28Hd, "", 3.0f, SpeechEmotion::Calm),
         R"({"text":"hi","voice_id":"","speed":2.0,"emotion":"calm","format":"mp3"})"},
        {speech_body(SpeechModel::MinimaxSpeech28Turbo, "v", 0.1f), R"({"text":"hi","voice_id":"v","speed":0.5,"format":"mp3"})"},
        {speech_body(SpeechModel::InworldTts15Max, "v", 0.2f),
         R"({"text":"hi","voice_id":"v","output_format":"mp3","speaking_rate":0.5})"},
        {speech_body(SpeechModel::InworldTts15Mini, "v", 9.0f, SpeechEmotion::Sad),
         R"({"text":"hi","voice_id":"v","output_format":"mp3","speaking_rate":1.5})"},
        {speech_body(SpeechModel::OpenaiTts1, "Nova", 5.0f),
         R"({"input":"hi","voice":"alloy","response_format":"mp3","speed":4.0})"},
        {speech_body(SpeechModel::OpenaiTts1Hd, "shimmer", std::nullopt),
         R"({"input":"hi","voice":"shimmer","response_format":"mp3"})"},
        {speech_body(SpeechModel::OpenaiTts1, "onyx", 0.1f), R"({"input":"hi","voice":"onyx","response_format":"mp3","speed":0.25})"},
        {speech_body(SpeechModel::MinimaxSpeech28Turbo, "v", std::numeric_limits<float>::infinity()),
         R"({"text":"hi","voice_id":"v","speed":2.0,"format":"mp3"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.body, c.expected);
}

TEST(MusicBodies, LyricsTurnTheOptimizerOff) {
    // The optimizer flag is not a field of its own but follows from the lyrics: it is false when
    // they are given and true when they are absent, in which case the lyrics key is left out as
    // well.
    EXPECT_EQ(body_text(MinimaxMusicBody{"p", false, "la"}),
              R"({"prompt":"p","is_instrumental":false,"lyrics_optimizer":false,"lyrics":"la","format":"mp3"})");
    EXPECT_EQ(body_text(MinimaxMusicBody{"p", true, std::nullopt}),
              R"({"prompt":"p","is_instrumental":true,"lyrics_optimizer":true,"format":"mp3"})");
}

TEST(SpeechAndMusic, MissingAudioGivesTheFamilyText) {
    FakeServer fake;
    const auto config = proxied(fake);
    // One reply is queued for each model path, which matches the four calls below. A null audio
    // reads as absent, not as a malformed reply, so each family reaches its own message.
    for (const char* model : {"minimax/speech-2.8-turbo", "inworld/tts-1.5-max", "openai/tts-1", "minimax/music-2.6"}) {
        fake.script("POST", std::string("/v1/ai/run/") + model, ScriptedReply::json(200, R"({"audio":null})"));
    }
    // Returns the error directly, as each of these calls is expected to fail.
    auto speech = [&](SpeechModel m) {
        return run_on_engine(text_to_speech(config, m, "hi", "v", std::nullopt, std::nullopt)).error();
    };
    EXPECT_EQ(speech(SpeechModel::MinimaxSpeech28Turbo), "MiniMax TTS: no audio URL");
    EXPECT_EQ(speech(SpeechModel::InworldTts15Max), "Inworld TTS: no audio URL");
    EXPECT_EQ(speech(SpeechModel::OpenaiTts1), "OpenAI TTS: no audio URL");
    EXPECT_EQ(run_on_engine(generate_music(config, "p", std::nullopt, false)).error(),
              "MiniMax Music: no audio URL in response");
}

}  // namespace
