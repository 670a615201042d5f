/*
 * Exercises the tools for plain speech, voice cloning, speech from a cloned key, styled speech and
 * two-speaker dialogue against a fake HTTP server. Each test scripts replies, calls a tool by name
 * through GenerationHarness, and compares the rendered result and often the recorded request as
 * exact text. The speaking tools answer with base64 audio, its byte count and a hint naming the
 * next tool to call, while cloning answers with a key that the cloned-voice tool takes as an
 * argument. Request counts separate failures found before sending from those the service reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/tools/speech_tools.hpp"

namespace {

using namespace ve_brain_test;
using ve_brain::AiToolResult;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

// The voice id is appended to this as the last path segment.
const std::string speech_prefix = "/v1/p/elevenlabs/v1/text-to-speech/";
// The placeholder __PROJECT__ is part of the path as the tools send it. Both methods below are
// joined to this base with a colon, not a slash.
const std::string tts_base =
    "/v1/p/gcloud/us-central1-texttospeech.googleapis.com/v1beta1/projects/__PROJECT__/locations/us-central1";
const std::string clone_path = tts_base + ":createVoiceCloningKey";
const std::string synth_path = tts_base + ":synthesize";
const std::string gemini_path = "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-tts:generateContent";
// The data is four base64 characters without padding, which is three bytes; results built from
// this reply therefore show "bytes":3.
constexpr const char* gemini_audio =
    R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"audio/L16","data":"YWJj"}}]}}]})";

std::string shown(const AiToolResult& r) { return GenerationHarness::shown(r); }

// The reply is filled in by hand so that the raw body goes out labelled as audio/mpeg.
ScriptedReply mp3(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "audio/mpeg";
    return r;
}

TEST(GenerateSpeech, PostsTheStockVoiceAndAnswersWithTheAudio) {
    GenerationHarness h;
    // No voice_id is passed, so the path must end in the voice the tool falls back to; another
    // choice would miss this script.
    h.fake.script("POST", speech_prefix + "21m00Tcm4TlvDq8ikWAM", mp3(200, "ID3x"));
    const AiToolResult r = h.call("generate_speech", R"({"text":"hi"})");
    // The byte count is taken before encoding: "ID3x" is 4 bytes, while its base64 form has 8
    // characters.
    EXPECT_EQ(shown(r),
              R"({"audio_base64":"SUQzeA==","bytes":4,"format":"mp3","next_action":"Call import_generated_media with content_base64=audio_base64, media_type='audio', filename='generated_speech' to add this to the timeline"})");
    const auto sent = h.requests().back();
    EXPECT_EQ(sent.header("Authorization"), std::optional<std::string>("Bearer J"));
    EXPECT_EQ(sent.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(sent.header("Accept"), std::optional<std::string>("audio/mpeg"));
    EXPECT_EQ(sent.body,
              R"({"text":"hi","model_id":"eleven_multilingual_v2","voice_settings":{"stability":0.5,"similarity_boost":0.75,"style":0.0,"use_speaker_boost":true}})");
}

TEST(GenerateSpeech, TheVoiceIdStaysOneSegment) {
    GenerationHarness h;
    // A prefix rule answers whatever id is sent, so the exact target is checked on the recorded
    // request, not by which script matched.
    h.fake.always("POST", speech_prefix, mp3(200, "x"), Match::Prefix);
    // Reserved characters are percent-encoded so that an id cannot add a path segment, a query or
    // a fragment. An id that already looks encoded gets its percent sign encoded again, "%2e" to
    // "%252e", and so stays literal text. Three dots have no special meaning in a path and pass
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"%2e%2e", "%252e%252e"},
        {"pNInz6obpgDQGcFmaJgB", "pNInz6obpgDQGcFmaJgB"},
        {"...", "..."},
    };
    for (const auto& [voice, target] : sent) {
        const std::string arguments = R"({"text":"hi","voice_id":")" + voice + R"("})";
        ASSERT_TRUE(h.call("generate_speech", arguments).success) << voice;
        EXPECT_EQ(h.requests().back().target, speech_prefix + target);
    }
    const std::size_t before = h.fake.request_count();
    // Dots are not changed by percent-encoding, so "." and ".." would survive as relative path
    // steps. They are refused before a request is made, which the unchanged count below confirms.
    for (const char* voice : {"..", ".", ""}) {
        const std::string arguments = R"({"text":"hi","voice_id":")" + std::string(voice) + R"("})";
        EXPECT_EQ(shown(h.call("generate_speech", arguments)), "error: Invalid voice_id") << voice;
    }
    EXPECT_EQ(h.fake.request_count(), before);
}

TEST(GenerateSpeech, Failures) {
    GenerationHarness h;
    h.fake.script("POST", speech_prefix + "21m00Tcm4TlvDq8ikWAM", ScriptedReply::text(401, "no"));
    EXPECT_EQ(shown(h.call("generate_speech", R"({"text":"hi"})")), "error: ElevenLabs API error 401 Unauthorized: no");
    EXPECT_EQ(shown(h.call("generate_speech", R"({"text":5})")), "error: Missing text");
    // With the configuration gone, empty arguments report the missing configuration and not the
    // missing text, so that check comes first.
    h.brain.provider_clients.elevenlabs.reset();
    EXPECT_EQ(shown(h.call("generate_speech", "{}")), "error: ElevenLabs not configured");
    // Only the 401 case got as far as the server.
    EXPECT_EQ(h.fake.request_count(), 1u);
}

TEST(GenerateSpeech, AudioOverTheReplyCapCannotBeRead) {
    GenerationHarness h;
    ve_core::http::HttpClientOptions options;
    // The cap of 8 bytes is below the 64-byte body, so reading fails even though the status is
    // 200.
    options.max_reply_bytes = 8;
    h.brain.provider_clients.elevenlabs->http_client = ve_core::http::HttpClient(options);
    h.fake.script("POST", speech_prefix + "21m00Tcm4TlvDq8ikWAM", mp3(200, std::string(64, 'a')));
    const std::string out = shown(h.call("generate_speech", R"({"text":"hi"})"));
    // Only the lead is compared, which leaves the wording of the underlying read error free to
    // change.
    EXPECT_TRUE(out.starts_with("error: Failed to read audio: ")) << out;
}

TEST(CloneVoice, PostsTheSourceAudioAndAnswersWithTheKey) {
    GenerationHarness h;
    h.fake.script("POST", clone_path, ScriptedReply::json(200, R"({"voiceCloningKey":"k1"})"));
    // The short code "zh" maps to "cmn-CN", and the mapped code is both sent as languageCode and
    // returned as source_language.
    EXPECT_EQ(shown(h.call("clone_voice", R"({"audio_base64":"YWJj","language":"zh"})")),
              R"({"source_language":"cmn-CN","voice_key":"k1"})");
    const auto sent = h.requests().back();
    EXPECT_EQ(sent.header("Authorization"), std::optional<std::string>("Bearer J"));
    EXPECT_EQ(sent.body,
              R"({"audio_config":{"audioEncoding":"LINEAR16","sampleRateHertz":16000},"voice_config":{"sourceAudio":{"audioContent":"YWJj"},"languageCode":"cmn-CN"}})");
}

TEST(CloneVoice, LanguageTableComparesExactly) {
    // The lookup is case-sensitive and knows short codes as well as certain full ones. Text it
    // does not know falls back to en-US without an error: "DE" and "zh-CN" both do, although "de"
    // and "cmn-CN" are found.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DE", "en-US"}, {"de", "de-DE"}, {"de-DE", "de-DE"}, {"ko", "ko-KR"}, {"pt", "pt-BR"},
        {"ja-JP", "ja-JP"}, {"hi", "hi-IN"}, {"cmn-CN", "cmn-CN"}, {"zh-CN", "en-US"}, {"", "en-US"},
    };
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(ve_brain::providers::chirp::speech_language_code(ve_brain::cloning_language(text)), code) << text;
    }
    GenerationHarness h;
    h.fake.script("POST", clone_path, ScriptedReply::json(200, R"({"voiceCloningKey":"k1"})"));
    // The same fallback seen through the whole tool: the unknown "DE" here and the number 7 below
    // both end as en-US.
    ASSERT_TRUE(h.call("clone_voice", R"({"audio_base64":"YWJj","language":"DE"})").success);
    EXPECT_NE(h.last_body().find(R"("languageCode":"en-US")"), std::string::npos);
    h.fake.script("POST", clone_path, ScriptedReply::json(200, R"({"voiceCloningKey":"k1"})"));
    EXPECT_EQ(shown(h.call("clone_voice", R"({"audio_base64":"YWJj","language":7})")),
              R"({"source_language":"en-US","voice_key":"k1"})");
}

TEST(CloneVoice, ReplyShapesAndArgumentFailures) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // An error object wins over a key in the same 200 reply, so that key is not handed on. The 403
    // body is not JSON and is still quoted, which means the status is judged before any parsing.
    const std::vector<Case> cases = {
        {200, "{}", "No voice cloning key returned"},
        {200, R"({"error":{"message":"m"},"voiceCloningKey":"k"})", "Chirp error: m"},
        {403, "x", "Chirp API error 403 Forbidden: x"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", clone_path, ScriptedReply::json(c.status, c.body));
        EXPECT_EQ(shown(h.call("clone_voice", R"({"audio_base64":"YWJj"})")), "error: " + c.error);
    }
    h.fake.script("POST", clone_path, ScriptedReply::json(200, R"({"voiceCloningKey":1})"));
    // A key of the wrong type is a parse failure, unlike an absent key, which has its own message
    // in the table above.
    EXPECT_TRUE(shown(h.call("clone_voice", R"({"audio_base64":"YWJj"})")).starts_with("error: Failed to parse response: "));
    const std::size_t sent = h.fake.request_count();
    EXPECT_EQ(shown(h.call("clone_voice", R"({"language":"de"})")), "error: Missing audio_base64");
    // Three characters are not a full base64 group of four. The audio is decoded locally before
    // sending, so bad input costs no request.
    EXPECT_EQ(shown(h.call("clone_voice", R"({"audio_base64":"YWJ"})")), "error: Failed to decode audio: invalid padding");
    h.brain.provider_clients.chirp.reset();
    EXPECT_EQ(shown(h.call("clone_voice", "{}")), "error: Chirp not configured");
    EXPECT_EQ(h.fake.request_count(), sent);
}

TEST(SpeakWithClonedVoice, LanguageFromTargetElseSourceAsGiven) {
    struct Case {
        std::string arguments;
        std::string language;
    };
    // target_language goes through the language table, so "ko" becomes "ko-KR" and the unknown
    // "xx" becomes "en-US". source_language is sent as it stands, which lets the code returned by
    // clone_voice be passed straight back. The target wins when both are given, and with neither
    // the code is "en-US".
    const std::vector<Case> cases = {
        {R"({"text":"hi","voice_key":"k1","target_language":"ko"})", "ko-KR"},
        {R"({"text":"hi","voice_key":"k1","target_language":"xx"})", "en-US"},
        {R"({"text":"hi","voice_key":"k1","source_language":"tlh-XX"})", "tlh-XX"},
        {R"({"text":"hi","voice_key":"k1","source_language":"tlh-XX","target_language":"fr"})", "fr-FR"},
        {R"({"text":"hi","voice_key":"k1"})", "en-US"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", synth_path, ScriptedReply::json(200, R"({"audioContent":"YWJj"})"));
        ASSERT_TRUE(h.call("speak_with_cloned_voice", c.arguments).success) << c.arguments;
        EXPECT_EQ(h.last_body(), R"({"input":{"text":"hi"},"voice":{"languageCode":")" + c.language +
                                     R"(","voiceCloningKey":"k1"},"audioConfig":{"audioEncoding":"MP3"}})");
    }
    EXPECT_EQ(h.requests().back().header("Authorization"), std::optional<std::string>("Bearer J"));
}

TEST(SpeakWithClonedVoice, ReplyShapes) {
    struct Case {
        int status;
        std::string body;
        // Holds the whole rendered text, prefix included, because the table mixes a success with
        // failures.
        std::string shown;
    };
    // An error object wins over audio in the same reply. The 500 case has an empty body, so its
    // text ends right after the colon and space. Decoding is strict: "YW==" holds 12 bits for one
    // byte, and the 4 left over must be zero, but "W" ends in 0110.
    const std::vector<Case> cases = {
        {200, R"({"audioContent":"YWJj"})",
         R"({"audio_base64":"YWJj","bytes":3,"format":"audio/mp3","next_action":"Call import_generated_media with content_base64=audio_base64, media_type='audio', filename='cloned_voice_speech' to add this to the timeline"})"},
        {200, "{}", "error: No audio content returned"},
        {200, R"({"audioContent":"YWJj","error":{"message":"m"}})", "error: Chirp error: m"},
        {500, "", "error: Chirp TTS error 500 Internal Server Error: "},
        {200, R"({"audioContent":"YWJ"})", "error: Failed to decode audio: invalid padding"},
        {200, R"({"audioContent":"YW=="})", "error: Failed to decode audio: non-zero trailing bits"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", synth_path, ScriptedReply::json(c.status, c.body));
        EXPECT_EQ(shown(h.call("speak_with_cloned_voice", R"({"text":"hi","voice_key":"k1"})")), c.shown) << c.body;
    }
    // Both refusals below come from the argument checks, so the count must not move.
    const std::size_t sent = h.fake.request_count();
    EXPECT_EQ(shown(h.call("speak_with_cloned_voice", R"({"voice_key":"k1"})")), "error: Missing text");
    EXPECT_EQ(shown(h.call("speak_with_cloned_voice", R"({"text":"hi","voice_key":null})")), "error: Missing voice_key");
    EXPECT_EQ(h.fake.request_count(), sent);
}

TEST(SpeakWithStyle, PromptAndVoice) {
    struct Case {
        std::string arguments;
        // Kept in JSON-escaped form: "\\n" is a backslash and an "n" here, just as it stands in
        // the request body.
        std::string text;
        // Kept apart from voice_shown because the two can differ: "puck" is sent as "Aoede", while
        // the result repeats the name as it was asked for.
        std::string voice_sent;
        std::string voice_shown;
    };
    // A style_prompt that is not a string is treated as absent, so the prompt loses its style
    // words and the call still succeeds.
    const std::vector<Case> cases = {
        {R"({"text":"Hello","voice":"puck","style_prompt":"cheerfully"})",
         "Say the following text cheerfully:\\n\\nHello", "Aoede", "puck"},
        {R"({"text":"Hello"})", "Say the following text:\\n\\nHello", "Aoede", "Aoede"},
        {R"({"text":"Hello","voice":"Charon","style_prompt":5})", "Say the following text:\\n\\nHello", "Charon",
         "Charon"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", gemini_path, ScriptedReply::json(200, gemini_audio));
        const AiToolResult r = h.call("speak_with_style", c.arguments);
        EXPECT_EQ(shown(r),
                  R"({"audio_base64":"YWJj","bytes":3,"mime_type":"audio/L16","next_action":"Call import_generated_media with content_base64=audio_base64, media_type='audio', filename='styled_speech' to add this to the timeline","voice":")" +
                      c.voice_shown + R"("})");
        EXPECT_EQ(h.last_body(), R"({"contents":[{"parts":[{"text":")" + c.text +
                                     R"("}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":")" +
                                     c.voice_sent + R"("}}}}})");
    }
    h.fake.script("POST", gemini_path, ScriptedReply::json(500, "x"));
    EXPECT_EQ(shown(h.call("speak_with_style", R"({"text":"Hello"})")),
              "error: Gemini TTS error 500 Internal Server Error: x");
    EXPECT_EQ(shown(h.call("speak_with_style", "{}")), "error: Missing text");
}

TEST(GenerateDialogue, PromptSpeakersAndCounts) {
    GenerationHarness h;
    h.fake.script("POST", gemini_path, ScriptedReply::json(200, gemini_audio));
    // Speaker B has neither voice nor style and so shows the fallbacks, "Aoede" and "natural".
    const AiToolResult r = h.call(
        "generate_dialogue",
        R"({"speakers":[{"id":"A","voice":"Kore","style":"calm"},{"id":"B"}],"dialogue":[{"speaker_id":"A","text":"Hi"},{"speaker_id":"B","text":"Hey"}]})");
    EXPECT_EQ(shown(r),
              R"({"audio_base64":"YWJj","bytes":3,"line_count":2,"mime_type":"audio/L16","next_action":"Call import_generated_media with content_base64=audio_base64, media_type='audio', filename='dialogue_audio' to add this to the timeline","speaker_count":2})");
    // Styles go into the prompt text and voices only into speakerVoiceConfigs; the speaker id
    // links the two. The prompt lists the speakers first and then the lines in order, each ending
    // in a newline. In this raw string "\n" is the JSON escape, not a line break.
    EXPECT_EQ(
        h.last_body(),
        R"({"contents":[{"parts":[{"text":"Generate a natural conversation between the speakers. Each speaker should maintain their assigned voice and style.\n\nA: (speaks calm)\nB: (speaks natural)\n\nDialogue:\nA: Hi\nB: Hey\n"}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{},"multiSpeakerConfig":{"speakerVoiceConfigs":[{"speaker":"A","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}},{"speaker":"B","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Aoede"}}}]}}}})");
}

TEST(GenerateDialogue, ArgumentTable) {
    // Both fields must be present before either type is judged: an object as speakers with no
    // dialogue reports the missing dialogue, not the wrong type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "Missing speakers"},
        {R"({"dialogue":[]})", "Missing speakers"},
        {R"({"speakers":{}})", "Missing dialogue"},
        {R"({"speakers":"x","dialogue":[]})", "speakers must be an array"},
        {R"({"speakers":[],"dialogue":3})", "dialogue must be an array"},
    };
    GenerationHarness h;
    for (const auto& [arguments, error] : cases) EXPECT_EQ(shown(h.call("generate_dialogue", arguments)), "error: " + error);
    // Both tools that use this configuration stop working together, and they report it ahead of
    // the missing arguments.
    h.brain.provider_clients.gemini_tts.reset();
    EXPECT_EQ(shown(h.call("generate_dialogue", "{}")), "error: Gemini TTS not configured");
    EXPECT_EQ(shown(h.call("speak_with_style", "{}")), "error: Gemini TTS not configured");
    EXPECT_EQ(h.fake.request_count(), 0u);
}

}  // namespace
