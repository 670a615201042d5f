/*
 * Exercises the four cf_ tools, which make video, images, speech and music through models run
 * behind one proxy route. A test queues a reply for a model id, calls the tool, then compares the
 * posted body and the compact result. Since the model id is part of the request path, the queued
 * reply also ties the call to the model it should choose. The later tests watch what leaks or
 * breaks on failure: the token must stay out of results and log records, and error texts must be
 * valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/executor_harness.hpp"
#include "ve_brain/tools/workers_ai_tools.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace {

using namespace ve_brain;
using namespace ve_brain_test;
namespace cf = ve_brain::providers::cloudflare_ai;
using ve_brain::providers::AspectRatio;
using ve_test_http::ScriptedReply;

// The replies hold an address, not data. The tools pass it on unchanged, as video_url or
// audio_url.
constexpr const char* video_reply = R"({"video":"https://v.example/1.mp4"})";
constexpr const char* speech_reply = R"({"audio":"https://a.example/s.mp3"})";
constexpr const char* music_reply = R"({"audio":"https://a.example/m.mp3"})";

TEST(CfGenerateVideo, PostsTheModelAndAnswersWithItsAddress) {
    ExecutorHarness h;
    h.reply("google/veo-3.1", 200, video_reply);
    // 8.0 is not an integer literal, so it counts as not given: the result reports the default 5.
    // The body says "4s", so the reported duration is the one asked for or the default, not the
    // one the model received.
    const AiToolResult r = h.call("cf_generate_video", R"({"prompt":"p","duration_seconds":8.0})");
    ASSERT_TRUE(r.success) << compact(r.result);
    EXPECT_EQ(r.tool, "cf_generate_video");
    EXPECT_EQ(compact(r.result),
              R"({"duration_seconds":5,"model":"google/veo-3.1","next_action":"Call import_generated_media with url=video_url, media_type='video', filename='cf_generated_video' to add to timeline","video_url":"https://v.example/1.mp4"})");
    EXPECT_EQ(h.fake.requests().back().path, "/v1/ai/run/google/veo-3.1");
    EXPECT_EQ(h.last_body(),
              R"({"prompt":"p","duration":"4s","aspect_ratio":"16:9","resolution":"1080p","generate_audio":true})");
}

TEST(CfGenerateVideo, DurationModelAndImageArguments) {
    ExecutorHarness h;
    struct Case {
        std::string arguments;
        std::string model_id;
        std::string duration_member;
        std::string body_piece;
    };
    // A negative duration falls back to the default. 4294967304 is 2^32 + 8 and is held at the
    // largest unsigned 32-bit value instead of wrapping to 8, then sent as "8s". Model names are
    // case-sensitive: VIDU_PRO falls back to google/veo-3.1, while vidu_pro selects vidu/q3-pro.
    // At 7 seconds the resolution drops from 1080p to 720p. For hailuo_fast, 9 seconds are sent as
    // 10 but reported as 9.
    const std::vector<Case> cases = {
        {R"({"prompt":"p","duration_seconds":-3})", "google/veo-3.1", "5", R"("duration":"4s")"},
        {R"({"prompt":"p","duration_seconds":4294967304})", "google/veo-3.1", "4294967295", R"("duration":"8s")"},
        {R"({"prompt":"p","model":"VIDU_PRO","duration_seconds":7})", "google/veo-3.1", "7", R"("resolution":"720p")"},
        {R"({"prompt":"p","model":"vidu_pro","image_input":"I"})", "vidu/q3-pro", "5", R"("start_image":"I")"},
        {R"({"prompt":"p","model":"runway","aspect_ratio":"square"})", "runwayml/gen-4.5", "5", R"("ratio":"960:960")"},
        {R"({"prompt":"p","model":"hailuo_fast","image_input":"I","duration_seconds":9})", "minimax/hailuo-2.3-fast",
         "9", R"("duration":10)"},
    };
    for (const auto& c : cases) {
        // Queued anew in each round because the harness is shared; last_body then refers to the
        // call just made.
        h.reply(c.model_id, 200, video_reply);
        const AiToolResult r = h.call("cf_generate_video", c.arguments);
        ASSERT_TRUE(r.success) << c.arguments << " " << compact(r.result);
        // compact gives JSON text, so a string member comes with its quotes.
        EXPECT_EQ(compact(member(r.result, "model")), '"' + c.model_id + '"');
        EXPECT_EQ(compact(member(r.result, "duration_seconds")), c.duration_member) << c.arguments;
        EXPECT_NE(h.last_body().find(c.body_piece), std::string::npos) << h.last_body();
    }

    // The cases above have already made requests, so the refusal is checked against this count
    // rather than against zero.
    const std::size_t before = h.fake.request_count();
    const AiToolResult hailuo = h.call("cf_generate_video", R"({"prompt":"p","model":"hailuo"})");
    // The j delimiter is needed because the message ends in a parenthesis followed by a quote,
    // which would close a plain raw string early.
    EXPECT_EQ(compact(hailuo.result), R"j({"error":"Hailuo requires an image input (image-to-video only)"})j");
    EXPECT_EQ(h.fake.request_count(), before);
}

TEST(CfTools, AspectWords) {
    struct Case {
        std::optional<std::string_view> word;
        std::optional<AspectRatio> ratio;
    };
    // Four words have a ratio of their own. Other text becomes 16:9, including "9:16" and the
    // capitalised "Square", because only exact words are known. No word gives no ratio, which
    // leaves the choice to the model.
    const std::vector<Case> cases = {
        {"square", AspectRatio::Ratio1x1},   {"portrait", AspectRatio::Ratio9x16},
        {"standard", AspectRatio::Ratio4x3}, {"ultrawide", AspectRatio::Ratio21x9},
        {"9:16", AspectRatio::Ratio16x9},    {"Square", AspectRatio::Ratio16x9},
        {"landscape", AspectRatio::Ratio16x9}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(aspect_word_choice(c.word), c.ratio) << c.word.value_or("<none>");

    ExecutorHarness h;
    h.reply("google/imagen-4", 200, R"({"image":"i"})");
    // A number is not a word, so it counts as absent and no ratio member is sent.
    ASSERT_TRUE(h.call("cf_generate_image", R"({"prompt":"p","model":"imagen4","aspect_ratio":2})").success);
    EXPECT_EQ(h.last_body(), R"({"prompt":"p"})");
}

TEST(CfGenerateImage, MapsTheWordsAndAnswersWithTheImageData) {
    ExecutorHarness h;
    h.reply("@cf/black-forest-labs/flux-2-dev", 200, R"({"result":{"image":"AAA"}})");
    const AiToolResult r = h.call("cf_generate_image", R"({"prompt":"p","model":"FLUX2_DEV","aspect_ratio":"9:16"})");
    ASSERT_TRUE(r.success) << compact(r.result);
    // "9:16" is not one of the aspect words, so it turns into 16:9, and this model takes that as a
    // width of 1280 and a height of 720.
    EXPECT_EQ(h.last_body(), R"({"prompt":"p","steps":25,"width":1280,"height":720})");
    EXPECT_EQ(compact(r.result),
              R"({"image_data":"AAA","model":"@cf/black-forest-labs/flux-2-dev","next_action":"Call import_generated_media with url=image_data (if URL) or content_base64=image_data (if base64), media_type='image', filename='cf_generated_image' to add to timeline"})");

    // The image is at the top level here and under "result" in the reply above; both forms must be
    // read. This model gets size and style as they were given.
    h.reply("recraft/recraftv4", 200, R"({"image":"R"})");
    ASSERT_TRUE(h.call("cf_generate_image", R"({"prompt":"p","model":"recraft","size":"1x2","style":"ink"})").success);
    EXPECT_EQ(h.last_body(), R"({"prompt":"p","size":"1x2","style":"ink"})");

    // The error body is not JSON, so its text is quoted as it is after the model id and status.
    // The call names no model, which also shows which one is the default.
    h.reply("@cf/black-forest-labs/flux-2-dev", 429, "slow down");
    EXPECT_EQ(compact(h.call("cf_generate_image", R"({"prompt":"p"})").result),
              R"({"error":"CloudflareAI @cf/black-forest-labs/flux-2-dev returned 429 Too Many Requests: slow down"})");
}

TEST(CfTextToSpeech, DefaultsAndTheVoiceItReports) {
    ExecutorHarness h;
    h.reply("minimax/speech-2.8-turbo", 200, speech_reply);
    const AiToolResult r = h.call("cf_text_to_speech", R"({"text":"hi"})");
    ASSERT_TRUE(r.success) << compact(r.result);
    EXPECT_EQ(compact(r.result),
              R"({"audio_url":"https://a.example/s.mp3","model":"minimax/speech-2.8-turbo","next_action":"Call import_generated_media with url=audio_url, media_type='audio', filename='cf_speech' to add to timeline","voice_id":"English_expressive_narrator"})");
    EXPECT_EQ(h.last_body(), R"({"text":"hi","voice_id":"English_expressive_narrator","format":"mp3"})");

    struct Case {
        std::string arguments;
        std::string model_id;
        std::string body;
    };
    // "excited" is sent as "fluent" while "calm" passes unchanged, and an emotion or speed of the
    // wrong type is dropped without an error. An integer speed goes out as 1.0. 1e39 is beyond the
    // 32-bit float range and is sent as 2.0. The member names differ by family: openai takes
    // input, voice and response_format, and inworld takes output_format where minimax takes
    // format.
    const std::vector<Case> cases = {
        {R"({"text":"hi","emotion":"excited"})", "minimax/speech-2.8-turbo",
         R"({"text":"hi","voice_id":"English_expressive_narrator","emotion":"fluent","format":"mp3"})"},
        {R"({"text":"hi","emotion":3})", "minimax/speech-2.8-turbo",
         R"({"text":"hi","voice_id":"English_expressive_narrator","format":"mp3"})"},
        {R"({"text":"hi","model":"hd","speed":1})", "minimax/speech-2.8-hd",
         R"({"text":"hi","voice_id":"English_expressive_narrator","speed":1.0,"format":"mp3"})"},
        {R"({"text":"hi","speed":1e39,"emotion":"calm"})", "minimax/speech-2.8-turbo",
         R"({"text":"hi","voice_id":"English_expressive_narrator","speed":2.0,"emotion":"calm","format":"mp3"})"},
        {R"({"text":"hi","model":"openai"})", "openai/tts-1",
         R"({"input":"hi","voice":"alloy","response_format":"mp3"})"},
        {R"({"text":"hi","model":"inworld_mini","voice_id":"Ann","speed":"fast"})", "inworld/tts-1.5-mini",
         R"({"text":"hi","voice_id":"Ann","output_format":"mp3"})"},
    };
    for (const auto& c : cases) {
        h.reply(c.model_id, 200, speech_reply);
        const AiToolResult s = h.call("cf_text_to_speech", c.arguments);
        ASSERT_TRUE(s.success) << c.arguments << " " << compact(s.result);
        EXPECT_EQ(h.last_body(), c.body) << c.arguments;
    }
    // The result names the voice asked for, not the one the family sent.
    h.reply("openai/tts-1", 200, speech_reply);
    const AiToolResult openai = h.call("cf_text_to_speech", R"({"text":"hi","model":"openai"})");
    EXPECT_EQ(compact(member(openai.result, "voice_id")), R"("English_expressive_narrator")");

    // The text is required under its own name; a prompt does not stand in for it.
    EXPECT_EQ(compact(h.call("cf_text_to_speech", R"({"prompt":"hi"})").result), R"({"error":"Missing text"})");
}

TEST(CfGenerateMusic, InstrumentalCountsOnlyAsABoolean) {
    ExecutorHarness h;
    h.reply("minimax/music-2.6", 200, music_reply);
    // The string "yes" is not a boolean, so it counts as false both in the body and in the result.
    const AiToolResult r = h.call("cf_generate_music", R"({"prompt":"p","instrumental":"yes"})");
    ASSERT_TRUE(r.success) << compact(r.result);
    EXPECT_EQ(compact(r.result),
              R"({"audio_url":"https://a.example/m.mp3","instrumental":false,"model":"minimax/music-2.6","next_action":"Call import_generated_media with url=audio_url, media_type='audio', filename='cf_music' to add to timeline"})");
    EXPECT_EQ(h.last_body(), R"({"prompt":"p","is_instrumental":false,"lyrics_optimizer":true,"format":"mp3"})");

    h.reply("minimax/music-2.6", 200, music_reply);
    const AiToolResult sung = h.call("cf_generate_music", R"({"prompt":"p","instrumental":true,"lyrics":"la"})");
    EXPECT_EQ(compact(member(sung.result, "instrumental")), "true");
    // The optimizer is on in the first call, which has no lyrics and is not instrumental, and off
    // here. The lyrics are still sent, although the track is instrumental.
    EXPECT_EQ(h.last_body(),
              R"({"prompt":"p","is_instrumental":true,"lyrics_optimizer":false,"lyrics":"la","format":"mp3"})");
}

// Takes the tools through a success and five kinds of failure: a refused token, a reply that is
// not JSON, a null address, a refusal before sending, and a failed connection. Each result text
// and each captured log record is then searched for the token.
TEST(CfTools, TheTokenReachesNoRecordAndNoResult) {
    constexpr const char* secret = "J-SECRET-3";
    // Created before the harness, so records written while the harness is set up are captured too.
    const ve_core::log::Capture capture;
    ExecutorHarness h(secret);
    std::vector<AiToolResult> results;
    h.reply("google/veo-3.1", 200, video_reply);
    results.push_back(h.call("cf_generate_video", R"({"prompt":"p"})"));
    h.reply("@cf/black-forest-labs/flux-2-dev", 401, "bad token");
    results.push_back(h.call("cf_generate_image", R"({"prompt":"p"})"));
    h.reply("minimax/speech-2.8-turbo", 200, "not json");
    results.push_back(h.call("cf_text_to_speech", R"({"text":"hi"})"));
    h.reply("minimax/music-2.6", 200, R"({"audio":null})");
    results.push_back(h.call("cf_generate_music", R"({"prompt":"p"})"));
    results.push_back(h.call("cf_generate_video", R"({"prompt":"p","model":"hailuo"})"));

    // A copy, so pointing it at a closed port leaves the harness's own brain on the fake server.
    ve_brain::Orchestrator closed = h.brain;
    closed.provider_clients.workers_ai.proxy_base_url =
        "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port());
    const auto call = tool_call("cf_generate_music", parsed(R"({"prompt":"p"})"));
    results.push_back(run_on_engine(execute_ai_tool(closed, call)));

    // Shows that the token really was in use. Without this, the searches below could pass simply
    // because it was never sent.
    for (const auto& request : h.fake.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer J-SECRET-3");
    for (const auto& r : results) {
        const std::string text = compact(r.result);
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_TRUE(ve_core::utf8::is_valid(text));
    }
    const auto records = capture.records();
    // An empty capture would let the loop below pass without checking anything.
    EXPECT_FALSE(records.empty());
    for (const auto& record : records) EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
}

TEST(CfTools, AnInvalidUtf8BodyGivesAValidErrorText) {
    ExecutorHarness h;
    // 0x80 is a UTF-8 continuation byte and cannot start a character, so none of the 600 bytes is
    // valid. The status is 200, so it is the reading of the body that fails, and the error must
    // not carry the raw bytes over.
    h.fake.script("POST", "/v1/ai/run/minimax/music-2.6", ScriptedReply::text(200, std::string(600, '\x80')));
    const AiToolResult r = h.call("cf_generate_music", R"({"prompt":"p"})");
    EXPECT_FALSE(r.success);
    const std::string text = compact(r.result);
    EXPECT_TRUE(ve_core::utf8::is_valid(text));
    // The result must also parse again as JSON, since valid UTF-8 alone does not guarantee that.
    EXPECT_TRUE(ve_core::json::parse_value(text).has_value());
}

}  // namespace
