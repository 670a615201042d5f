/*
 * Drives the Gemini speech client through a fake server and checks both the exact request it posts
 * and the result it makes of many reply shapes. A test first scripts a reply for the speech path,
 * then runs generate_dialogue on the engine, then looks at the decoded audio, the error text or
 * the recorded request. The remaining tests call pure helpers directly: request body writing,
 * dialogue argument parsing, address building and the strict reading of Text-to-Speech replies.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/gemini_tts/dialogue.hpp"
#include "ve_brain/providers/gemini_tts/gemini_tts_client.hpp"
#include "ve_brain/providers/gemini_tts/google_tts_response.hpp"

namespace {

using namespace ve_brain_test;
using ve_test_http::ScriptedReply;
namespace gemini_tts = ve_brain::providers::gemini_tts;
using ve_brain::providers::AiProxyConfig;
using ve_brain::providers::GoogleClientConfig;

// Contains the model name and the proxy's google prefix, so a call reaches the scripted reply just
// when the client builds exactly this path.
const std::string speech_path = "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-tts:generateContent";
// The data YWJj decodes to the three bytes abc. No mimeType is given, so results from this reply
// show the default audio/wav.
constexpr const char* audio_reply = R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})";

// Smallest request used here: one content with one text part and no voice or speakers. Other tests
// change one field of it, so each difference in the body has one cause.
gemini_tts::TtsRequest hi_request() {
    gemini_tts::TtsRequest r;
    r.contents = {{"hi"}};
    r.response_modalities = {"AUDIO"};
    return r;
}

TEST(GeminiSpeech, PostsTheSpeechModelWithTheProxyToken) {
    GenerationHarness h;
    h.fake.script("POST", speech_path, ScriptedReply::json(200, audio_reply));
    const auto out = run_on_engine(gemini_tts::generate_dialogue(*h.brain.provider_clients.gemini_tts, hi_request()));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(std::string(out->bytes.begin(), out->bytes.end()), "abc");
    EXPECT_EQ(out->mime_type, "audio/wav");
    // The harness records what the server received; the last entry is the call just made.
    const auto sent = h.requests().back();
    EXPECT_EQ(sent.header("Authorization"), std::optional<std::string>("Bearer J"));
    EXPECT_EQ(sent.header("Content-Type"), std::optional<std::string>("application/json"));
    // Compared as text, so member order counts too, and so does the empty voiceConfig that is
    // written when no voice is chosen.
    EXPECT_EQ(sent.body,
              R"({"contents":[{"parts":[{"text":"hi"}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{}}}})");
}

TEST(GeminiSpeech, RequestBodies) {
    struct Case {
        gemini_tts::TtsRequest request;
        std::string body;
    };
    auto voiced = hi_request();
    voiced.voice_name = "Kore";
    auto speakers = hi_request();
    // The second speaker has no voice and still gets an entry, with an empty voiceConfig.
    speakers.speakers = std::vector<gemini_tts::SpeakerVoice>{{"A", "Kore"}, {"B", std::nullopt}};
    auto no_speakers = hi_request();
    // An empty list is not the same as no list: it writes multiSpeakerConfig with an empty array,
    // whereas an unset one leaves that member out.
    no_speakers.speakers = std::vector<gemini_tts::SpeakerVoice>{};
    auto empty_entry = hi_request();
    // A content without texts keeps its place as an empty parts array instead of being skipped.
    empty_entry.contents = {{}, {"a", "b"}};
    const std::vector<Case> cases = {
        {voiced,
         R"({"contents":[{"parts":[{"text":"hi"}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}}}})"},
        {speakers,
         R"({"contents":[{"parts":[{"text":"hi"}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{},"multiSpeakerConfig":{"speakerVoiceConfigs":[{"speaker":"A","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}},{"speaker":"B","voiceConfig":{}}]}}}})"},
        {no_speakers,
         R"({"contents":[{"parts":[{"text":"hi"}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{},"multiSpeakerConfig":{"speakerVoiceConfigs":[]}}}})"},
        {empty_entry,
         R"({"contents":[{"parts":[]},{"parts":[{"text":"a"},{"text":"b"}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{}}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(gemini_tts::tts_request_body(c.request), c.body);
}

TEST(GeminiSpeech, ReplyShapes) {
    struct Case {
        int status;
        std::string body;
        std::string outcome;  // "<mime>:<bytes>" or "error: <text>" (a prefix when it ends with "…")
    };
    // Audio is taken from the first part of the first candidate, so a text part in front of it, or
    // audio in the second candidate, counts as no audio. An error member wins even when audio is
    // present. Inline data without its data member has its own message, "No audio bytes". YWJ is
    // one character short of a full group of four and has no padding, so decoding fails.
    const std::vector<Case> cases = {
        {200, audio_reply, "audio/wav:abc"},
        {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"audio/L16","data":"YQ=="}}]}}]})",
         "audio/L16:a"},
        {200, R"({"candidates":[{"content":{"parts":[{"text":"t"},{"inlineData":{"data":"YWJj"}}]}}]})",
         "error: No audio data in response"},
        {200, R"({"candidates":[{"content":{}},{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})",
         "error: No audio data in response"},
        {200, "{}", "error: No audio data in response"},
        {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}],"error":{"message":"m"}})",
         "error: Gemini TTS error: m"},
        {500, "x", "error: Gemini TTS error 500 Internal Server Error: x"},
        {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"audio/wav"}}]}}]})",
         "error: No audio bytes"},
        {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJ"}}]}}]})",
         "error: Failed to decode: invalid padding"},
        {200, R"({"candidates":{}})", "error: Failed to parse response: …"},
    };
    // One harness serves the whole table. Each case scripts its reply right before its call, which
    // keeps replies and calls in step.
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", speech_path, ScriptedReply::json(c.status, c.body));
        const auto out = run_on_engine(gemini_tts::generate_dialogue(*h.brain.provider_clients.gemini_tts, hi_request()));
        // Folds success and failure into one string, so that one table column can describe either
        // result.
        const std::string shown =
            out.has_value() ? out->mime_type + ":" + std::string(out->bytes.begin(), out->bytes.end()) : "error: " + out.error();
        // The ellipsis takes more than one byte in UTF-8, so its string size is cut off rather
        // than a single character. What remains is compared as a prefix, which leaves the parser's
        // own wording open.
        if (c.outcome.ends_with("…")) {
            EXPECT_TRUE(shown.starts_with(c.outcome.substr(0, c.outcome.size() - std::string("…").size()))) << shown;
        } else {
            EXPECT_EQ(shown, c.outcome) << c.body;
        }
    }
}

TEST(GeminiSpeech, CredentialHeaderByConfiguration) {
    GenerationHarness h;
    // A copy, so setting the project below does not change the client held by the harness.
    auto client = *h.brain.provider_clients.gemini_tts;
    // A project without a proxy takes the key as its token. (Direct addresses are
    // not reachable from a test; this only checks the header rule through the proxy.)
    client.config.project_id = "P";
    h.fake.script("POST", speech_path, ScriptedReply::json(200, audio_reply));
    ASSERT_TRUE(run_on_engine(gemini_tts::generate_dialogue(client, hi_request())).has_value());
    // The proxy token J is still sent although a project is now set, so the proxy takes
    // precedence.
    EXPECT_EQ(h.requests().back().header("Authorization"), std::optional<std::string>("Bearer J"));
}

TEST(DialogueArguments, EveryElementGivesARecordWithDefaultsForWhatIsNotText) {
    const auto speakers = parsed(R"([{"id":5},"x",null,{"id":"A","voice":"Kore","language":"de-DE","style":"calm"}])");
    const auto read = gemini_tts::parse_dialogue_speakers(speakers.as_array());
    ASSERT_EQ(read.size(), 4u);
    // The first three elements are an object whose id is a number, a bare string and null. None is
    // dropped or refused; each becomes a full record of defaults, so positions in the list stay
    // the same.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read[i], (gemini_tts::DialogueSpeaker{"speaker", "Aoede", "en-US", "natural"}));
    EXPECT_EQ(read[3], (gemini_tts::DialogueSpeaker{"A", "Kore", "de-DE", "calm"}));

    EXPECT_TRUE(gemini_tts::parse_dialogue_lines(parsed("[]").as_array()).empty());
    const auto lines = gemini_tts::parse_dialogue_lines(parsed(R"([{"speaker_id":"A","text":"Hi"},{"text":3},7])").as_array());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (gemini_tts::DialogueLine{"A", "Hi"}));
    // A missing speaker becomes "speaker", and a text that is not a string becomes empty text
    // rather than "3".
    EXPECT_EQ(lines[1], (gemini_tts::DialogueLine{"speaker", ""}));
    EXPECT_EQ(lines[2], (gemini_tts::DialogueLine{"speaker", ""}));
}

TEST(GoogleTextToSpeechAddress, ByConfiguration) {
    struct Case {
        GoogleClientConfig config;
        std::string method;
        std::string url;
    };
    const AiProxyConfig proxy{"http://127.0.0.1:9", "J"};
    // Without a project the method follows text: on the common host, and a direct call adds the
    // key to the query. With a project the host gains the region as a prefix, the method follows
    // the location, and no key is added. A proxy keeps the same host and path but moves them below
    // the gcloud service, again without the key.
    const std::vector<Case> cases = {
        {{"K", "r", std::nullopt, std::nullopt}, "synthesize", "https://texttospeech.googleapis.com/v1beta1/text:synthesize?key=K"},
        {{"K", "r", "P", std::nullopt}, "synthesize", "https://r-texttospeech.googleapis.com/v1beta1/projects/P/locations/r:synthesize"},
        {{"K", "r", std::nullopt, proxy}, "createVoiceCloningKey",
         "http://127.0.0.1:9/v1/p/gcloud/texttospeech.googleapis.com/v1beta1/text:createVoiceCloningKey"},
        {{"K", "us-central1", "__PROJECT__", proxy}, "synthesize",
         "http://127.0.0.1:9/v1/p/gcloud/us-central1-texttospeech.googleapis.com/v1beta1/projects/__PROJECT__/locations/us-central1:synthesize"},
    };
    for (const auto& c : cases) EXPECT_EQ(gemini_tts::google_tts_url(c.config, c.method), c.url);
}

TEST(GoogleTextToSpeechReplies, BothMembersOptionalUnknownSkippedRepeatsRefused) {
    using gemini_tts::SynthesizeResponse;
    using gemini_tts::VoiceKeyResponse;
    EXPECT_EQ(VoiceKeyResponse::from_json_text("{}").value(), VoiceKeyResponse{});
    // Unknown members are skipped whole, even nested ones, and a null error reads the same as an
    // absent one.
    const auto key = VoiceKeyResponse::from_json_text(R"({"voiceCloningKey":"k","other":[1,{"a":2}],"error":null})");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->voiceCloningKey, std::optional<std::string>("k"));
    EXPECT_FALSE(key->error.has_value());
    // A repeated member is refused, not settled by taking the first or last value. A value of the
    // wrong type also fails the whole read.
    EXPECT_FALSE(VoiceKeyResponse::from_json_text(R"({"voiceCloningKey":"a","voiceCloningKey":"b"})").has_value());
    EXPECT_FALSE(VoiceKeyResponse::from_json_text(R"({"voiceCloningKey":5})").has_value());
    EXPECT_FALSE(SynthesizeResponse::from_json_text(R"({"error":{"code":1}})").has_value());
    EXPECT_EQ(SynthesizeResponse::from_json_text(R"({"audioContent":"YWJj"})")->audioContent,
              std::optional<std::string>("YWJj"));
    // Text after the closing brace makes the reply invalid, although the object before it is
    // complete.
    EXPECT_FALSE(SynthesizeResponse::from_json_text(R"({"audioContent":"YWJj"} x)").has_value());
}

}  // namespace
