/*
 * Drives the four Indian language tools end to end against a fake HTTP server, and also tests the
 * provider's reply parsers and body builders directly. A tool test scripts a reply for a path,
 * calls the tool by name with JSON arguments through the harness, then compares the text it shows
 * and the request the server recorded. The reply has to be scripted before the call that uses it.
 * The table tests share one harness across their rows, so they compare request counts before and
 * after each call to tell a refusal made locally from one made after a reply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/sarvam/sarvam_requests.hpp"
#include "ve_brain/providers/sarvam/sarvam_response.hpp"
#include "ve_brain/tools/indian_language_tools.hpp"

namespace {

using namespace ve_brain_test;
using ve_brain::AiToolResult;
using ve_test_http::ScriptedReply;
namespace sarvam = ve_brain::providers::sarvam;

const std::string base = "/v1/p/sarvam";
// Spelled as escapes so that the UTF-8 bytes do not depend on the source encoding. The tests
// splice them unescaped into arguments and expected bodies, so the text must pass through byte for
// byte.
constexpr const char* namaste = "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87";
constexpr const char* vanakkam = "\xE0\xAE\xB5\xE0\xAE\xA3\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\x95\xE0\xAE\xAE\xE0\xAF\x8D";

std::string shown(const AiToolResult& r) { return GenerationHarness::shown(r); }

TEST(SpeakIndian, PostsTheSpeechBodyAndAnswersWithTheFirstAudio) {
    GenerationHarness h;
    // Two clips are scripted, but the result may hold just the first: YWJj decodes to the three
    // bytes "abc", which gives bytes 3.
    h.fake.script("POST", base + "/text-to-speech", ScriptedReply::json(200, R"({"audios":["YWJj","ZGVm"]})"));
    // The upper-case code checks that the lookup ignores case. The result echoes "HI" as it was
    // typed, while the request carries the resolved hi-IN.
    const AiToolResult r = h.call("speak_indian", std::string(R"({"text":")") + namaste + R"(","language":"HI"})");
    EXPECT_EQ(shown(r),
              R"({"audio_base64":"YWJj","bytes":3,"format":"wav","language":"HI","next_action":"Call import_generated_media with content_base64=audio_base64, media_type='audio', filename='indian_speech' to add this to the timeline"})");
    const auto sent = h.requests().back();
    EXPECT_EQ(sent.header("Authorization"), std::optional<std::string>("Bearer J"));
    EXPECT_EQ(sent.header("Content-Type"), std::optional<std::string>("application/json"));
    // The whole body is compared, so member order counts. No speaker was asked for, and the member
    // is left out rather than sent as null.
    EXPECT_EQ(sent.body, std::string(R"({"inputs":[")") + namaste + R"("],"target_language_code":"hi-IN","model":"bulbul:v1"})");
}

TEST(SpeakIndian, ReplyShapesAndLanguages) {
    struct Case {
        std::string arguments;
        int status;
        std::string reply;  // empty: nothing is sent
        std::string shown;  // whole text, or the start of an error when it ends with "…"
    };
    // An empty, missing or null audio list gives one message, while an element of the wrong type
    // is a parse failure. "YWJ" has three characters, not a multiple of four, hence the padding
    // error. Language names are not trimmed, so "HINDI " is unknown, and a language that is not a
    // string counts as absent and falls back to hindi.
    const std::vector<Case> cases = {
        {R"({"text":"t"})", 200, R"({"audios":[]})", "error: No audio in response"},
        {R"({"text":"t"})", 200, "{}", "error: No audio in response"},
        {R"({"text":"t"})", 200, R"({"audios":null})", "error: No audio in response"},
        {R"({"text":"t"})", 200, R"({"audios":[5]})", "error: Failed to parse response: …"},
        {R"({"text":"t"})", 200, R"({"audios":["YWJ"]})", "error: Failed to decode audio: invalid padding"},
        {R"({"text":"t"})", 429, "x", "error: Sarvam API error 429 Too Many Requests: x"},
        {R"({"text":"t","language":"Klingon"})", 0, "", "error: Unknown language: Klingon"},
        {R"({"text":"t","language":"HINDI "})", 0, "", "error: Unknown language: HINDI "},
        {R"({"language":"hi"})", 0, "", "error: Missing text"},
        {R"({"text":"t","language":"Tamil"})", 200, R"({"audios":["YQ=="]})", R"("language":"Tamil")"},
        {R"({"text":"t","language":4})", 200, R"({"audios":["YQ=="]})", R"("language":"hindi")"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        // The harness keeps counting across rows, so each row is measured as a difference from
        // here.
        const std::size_t before = h.fake.request_count();
        if (!c.reply.empty()) h.fake.script("POST", base + "/text-to-speech", ScriptedReply::json(c.status, c.reply));
        const std::string out = shown(h.call("speak_indian", c.arguments));
        if (c.shown.ends_with("…")) {
            // The ellipsis takes more than one byte, so its size is measured instead of cutting
            // off one character.
            EXPECT_TRUE(out.starts_with(c.shown.substr(0, c.shown.size() - std::string("…").size()))) << out;
        } else if (c.shown.starts_with("error: ")) {
            EXPECT_EQ(out, c.shown) << c.arguments << " " << c.reply;
        } else {
            // Success rows look for one fragment, because the full result also carries the audio
            // and the next_action text.
            EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        }
        EXPECT_EQ(h.fake.request_count(), before + (c.reply.empty() ? 0 : 1)) << c.arguments;
    }
    // Relies on the last row being the one with language 4: its request shows that the fallback
    // also reaches the body as hi-IN. A row added after it would change what is checked here.
    EXPECT_NE(h.requests().back().body.find(R"("target_language_code":"hi-IN")"), std::string::npos);
}

TEST(TranscribeIndian, SendsTheThreePartsInOrder) {
    GenerationHarness h;
    h.fake.script("POST", base + "/speech-to-text",
                  ScriptedReply::json(200, R"({"transcript":"t","language_code":"ta-IN"})"));
    // The language shown is the caller's "ta", not the "ta-IN" of the reply.
    EXPECT_EQ(shown(h.call("transcribe_indian", R"({"audio_base64":"YWJj","language":"ta"})")),
              R"({"language":"ta","segments":1,"text":"t"})");
    const auto sent = h.requests().back();
    EXPECT_EQ(sent.header("Authorization"), std::optional<std::string>("Bearer J"));
    // Stops the test here if the count is wrong, since the lines below index into the parts.
    ASSERT_EQ(sent.parts.size(), 3u);
    EXPECT_EQ(sent.parts[0].name, "file");
    EXPECT_EQ(sent.parts[0].file_name, "audio.wav");
    EXPECT_EQ(sent.parts[0].content_type, "audio/wav");
    // The upload holds the decoded bytes: YWJj from the arguments arrives as "abc".
    EXPECT_EQ(sent.parts[0].bytes, "abc");
    EXPECT_EQ(sent.parts[1].name, "language_code");
    EXPECT_EQ(sent.parts[1].bytes, "ta-IN");
    EXPECT_EQ(sent.parts[2].name, "model");
    EXPECT_EQ(sent.parts[2].bytes, "saarika:v2");
}

TEST(TranscribeIndian, FailuresInCheckOrder) {
    struct Case {
        std::string arguments;
        std::string reply;  // empty: nothing is sent
        std::string error;
    };
    // Rows with two mistakes pin the order of the checks: a missing audio_base64 is reported
    // before an unknown language, and an unknown language before undecodable audio. The third row
    // names no language and still gets as far as decoding, so the language is optional. Column 25
    // is the closing brace of the 25-byte reply, where the parser learns that transcript never
    // came.
    const std::vector<Case> cases = {
        {R"({"audio_base64":"YWJj","language":"ta"})", R"({"language_code":"ta-IN"})",
         "Failed to parse response: missing field `transcript` at line 1 column 25"},
        {R"({"audio_base64":"!!","language":"xx"})", "", "Unknown language: xx"},
        {R"({"audio_base64":"!!"})", "", "Failed to decode audio: invalid character at offset 0"},
        {R"({"language":"xx"})", "", "Missing audio_base64"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        const std::size_t before = h.fake.request_count();
        if (!c.reply.empty()) h.fake.script("POST", base + "/speech-to-text", ScriptedReply::json(200, c.reply));
        EXPECT_EQ(shown(h.call("transcribe_indian", c.arguments)), "error: " + c.error);
        EXPECT_EQ(h.fake.request_count(), before + (c.reply.empty() ? 0 : 1));
    }
}

TEST(TranslateText, SendsBothCodesAndEchoesTheArguments) {
    GenerationHarness h;
    h.fake.script("POST", base + "/translate",
                  ScriptedReply::json(200, std::string(R"({"translated_text":")") + vanakkam + R"("})"));
    // A source of 7 is not a string, so it is treated as absent and shown as the default, english.
    // The target is echoed as the name given, not as its code.
    EXPECT_EQ(shown(h.call("translate_text", R"({"text":"hi","source":7,"target":"Tamil"})")),
              std::string(R"({"source":"english","target":"Tamil","translated_text":")") + vanakkam + R"("})");
    EXPECT_EQ(h.last_body(),
              R"({"input":"hi","source_language_code":"en-IN","target_language_code":"ta-IN","mode":"formal"})");
    EXPECT_EQ(h.requests().back().header("Content-Type"), std::optional<std::string>("application/json"));

    h.fake.script("POST", base + "/transliterate", ScriptedReply::json(200, R"({"transliterated_text":"x"})"));
    EXPECT_EQ(shown(h.call("transliterate", R"({"text":"hi","source":"HI","target":"en"})")),
              R"({"source":"HI","target":"en","transliterated_text":"x"})");
    // Unlike the translate body above, this one has no mode member.
    EXPECT_EQ(h.last_body(), R"({"input":"hi","source_language_code":"hi-IN","target_language_code":"en-IN"})");
}

TEST(TranslateText, Failures) {
    struct Case {
        std::string tool;
        std::string arguments;
        int status;
        std::string reply;  // empty: nothing is sent
        std::string error;
    };
    // The first row has an unknown source and no target, and the missing target wins: presence is
    // checked before any language is looked up. With both languages unknown, the source is
    // reported. The duplicate is found at column 40, the closing quote of the second
    // translated_text name, before its value is read.
    const std::vector<Case> cases = {
        {"translate_text", R"({"text":"hi","source":"xx"})", 0, "", "Missing target language"},
        {"translate_text", R"({"source":"hi","target":"ta"})", 0, "", "Missing text"},
        {"translate_text", R"({"text":"hi","source":"xx","target":"yy"})", 0, "", "Unknown language: xx"},
        {"transliterate", R"({"text":"hi","target":"yy"})", 0, "", "Unknown language: yy"},
        {"translate_text", R"({"text":"hi","target":"ta"})", 429, "x", "Sarvam API error 429 Too Many Requests: x"},
        {"transliterate", R"({"text":"hi","target":"ta"})", 200, "{}",
         "Failed to parse response: missing field `transliterated_text` at line 1 column 2"},
        {"translate_text", R"({"text":"hi","target":"ta"})", 200, R"({"translated_text":"a","translated_text":"b"})",
         "Failed to parse response: duplicate field `translated_text` at line 1 column 40"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        const std::size_t before = h.fake.request_count();
        if (!c.reply.empty()) {
            const std::string path = c.tool == "translate_text" ? "/translate" : "/transliterate";
            h.fake.script("POST", base + path, ScriptedReply::json(c.status, c.reply));
        }
        EXPECT_EQ(shown(h.call(c.tool, c.arguments)), "error: " + c.error) << c.arguments;
        EXPECT_EQ(h.fake.request_count(), before + (c.reply.empty() ? 0 : 1));
    }
}

TEST(IndianLanguageTools, NotConfiguredBeforeAnyArgument) {
    GenerationHarness h;
    // Removes the client from an otherwise working harness. The empty arguments below would fail
    // in every tool too, so the message proves that configuration is checked first.
    h.brain.provider_clients.sarvam.reset();
    for (const char* tool : {"speak_indian", "transcribe_indian", "translate_text", "transliterate"}) {
        EXPECT_EQ(shown(h.call(tool, "{}")), "error: Sarvam AI not configured") << tool;
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(SarvamReplies, RequiredTextsAndAudioList) {
    // A missing list still parses, which lets the tool answer "No audio in response" instead of a
    // parse error.
    EXPECT_FALSE(sarvam::TtsResponse::from_json_text("{}")->audios.has_value());
    EXPECT_EQ(sarvam::TtsResponse::from_json_text(R"({"audios":["a"],"x":1})")->audios,
              std::optional<std::vector<std::string>>(std::vector<std::string>{"a"}));
    // One bad element fails the whole reply; it is not skipped.
    EXPECT_FALSE(sarvam::TtsResponse::from_json_text(R"({"audios":["a",null]})").has_value());
    EXPECT_FALSE(sarvam::TtsResponse::from_json_text(R"({"audios":"a"})").has_value());
    const auto stt = sarvam::SpeechToTextResponse::from_json_text(R"({"transcript":"t"})");
    ASSERT_TRUE(stt.has_value());
    EXPECT_FALSE(stt->language_code.has_value());
    EXPECT_FALSE(sarvam::SpeechToTextResponse::from_json_text(R"({"transcript":null})").has_value());
    EXPECT_FALSE(sarvam::TranslateResponse::from_json_text(R"({"translated_text":1})").has_value());
    // An empty string satisfies a required text; null, a number or absence does not.
    EXPECT_TRUE(sarvam::TransliterateResponse::from_json_text(R"({"transliterated_text":""})").has_value());
}

TEST(SarvamBodies, OptionalMembersOnlyWhenGiven) {
    // The optional speaker goes between the language code and the model, and the gender below goes
    // before mode. The bodies are compared as text, so these places are fixed.
    EXPECT_EQ(sarvam::speech_body("t", "ta-IN", "meera"),
              R"({"inputs":["t"],"target_language_code":"ta-IN","speaker":"meera","model":"bulbul:v1"})");
    EXPECT_EQ(sarvam::translation_body("t", "en-IN", "ta-IN", "Female"),
              R"({"input":"t","source_language_code":"en-IN","target_language_code":"ta-IN","speaker_gender":"Female","mode":"formal"})");
}

}  // namespace
