/*
 * Drives the speech transcription tool through the generation harness and checks the request it
 * posts, the address it chooses and the JSON or error text it returns. A test scripts the reply
 * for the recognizer path, calls the tool with JSON arguments, and compares the shown result or
 * the recorded request. Bad arguments and a missing client must be reported before anything is
 * sent. The address, offset and language helpers are tested directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/chirp/chirp_client.hpp"

namespace {

using namespace ve_brain_test;
using ve_brain::AiToolResult;
using ve_test_http::ScriptedReply;
namespace chirp = ve_brain::providers::chirp;
using ve_brain::providers::AiProxyConfig;
using ve_brain::providers::GoogleClientConfig;

// The proxy takes the target host as part of the path. The project stands in it literally as
// __PROJECT__, the same text the address test passes in as the project id.
const std::string recognize_path =
    "/v1/p/gcloud/us-central1-speech.googleapis.com/v2/projects/__PROJECT__/locations/us-central1/recognizers/"
    "_:recognize";

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so
// the mistake shows up as a failed comparison in the test that uses it.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string shown(const AiToolResult& r) { return GenerationHarness::shown(r); }

// The argument is pasted in as the last member of "features", so it must be empty or start with a
// comma. The audio is fixed, so callers have to send YWJj for the bodies to match.
std::string body_with(const std::string& diarization) {
    return R"({"config":{"languageCodes":["auto"],"model":"chirp_3","features":{"enableWordTimeOffsets":true,"enableWordConfidence":true,"enableAutomaticPunctuation":true,"enableSpokenPunctuation":false)" +
           diarization + R"(}},"audio":{"content":"YWJj"}})";
}

TEST(ChirpTranscribe, PostsTheRegionalRecognizerWithTheProxyToken) {
    GenerationHarness h;
    // An empty object is a valid reply: the call succeeds with empty text, no segments, and null
    // for the language and speaker count.
    h.fake.script("POST", recognize_path, ScriptedReply::json(200, "{}"));
    const AiToolResult r = h.call("chirp_transcribe", R"({"audio_base64":"YWJj"})");
    EXPECT_EQ(shown(r), R"({"language":null,"segments":[],"speaker_count":null,"text":""})");
    ASSERT_EQ(h.requests().size(), 1u);
    const auto sent = h.requests().front();
    EXPECT_EQ(sent.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(sent.header("Authorization"), std::optional<std::string>("Bearer J"));
    EXPECT_EQ(sent.body, body_with(R"(,"diarizationConfig":{"minSpeakerCount":1,"maxSpeakerCount":6})"));
}

// Shows how loosely typed arguments end up in the request. A value of the wrong type falls back to
// its default and does not fail the call.
TEST(ChirpTranscribe, DiarizationAndSpeakerCountArguments) {
    struct Case {
        std::string extra;  // members after audio_base64
        std::string diarization;
    };
    const auto with_max = [](const std::string& n) {
        return R"(,"diarizationConfig":{"minSpeakerCount":1,"maxSpeakerCount":)" + n + "}";
    };
    // Only a JSON false switches diarization off; the string "no" leaves it on. The speaker limit
    // has to be an integer, so 2.5 and "4" give the default 6, while 0 and -2 pass through
    // unchecked. Only the low 32 bits are kept: 4294967299 is 2^32 + 3 and is sent as 3.
    const std::vector<Case> cases = {
        {R"(,"enable_diarization":false)", ""},
        {R"(,"enable_diarization":"no")", with_max("6")},
        {R"(,"enable_diarization":true)", with_max("6")},
        {R"(,"max_speakers":2.5)", with_max("6")},
        {R"(,"max_speakers":3)", with_max("3")},
        {R"(,"max_speakers":-2)", with_max("-2")},
        {R"(,"max_speakers":0)", with_max("0")},
        {R"(,"max_speakers":4294967299)", with_max("3")},
        {R"(,"max_speakers":"4")", with_max("6")},
    };
    // One harness serves all cases, so each comparison uses the last body and not the first.
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", recognize_path, ScriptedReply::json(200, "{}"));
        const AiToolResult r = h.call("chirp_transcribe", R"({"audio_base64":"YWJj")" + c.extra + "}");
        ASSERT_TRUE(r.success) << c.extra << shown(r);
        EXPECT_EQ(h.last_body(), body_with(c.diarization)) << c.extra;
    }
}

TEST(ChirpTranscribe, RecognizeAddressByConfiguration) {
    struct Case {
        GoogleClientConfig config;
        std::string url;
    };
    const AiProxyConfig proxy{"http://127.0.0.1:9/", "J"};
    // Without a project the v1 address is used; with one, the v2 address, which names the region
    // in both host and path. The key joins the query only when there is no proxy. With a proxy the
    // host moves into the path, and the trailing slash of its base must not be doubled.
    const std::vector<Case> cases = {
        {{"K", "r", std::nullopt, std::nullopt}, "https://speech.googleapis.com/v1/speech:recognize?key=K"},
        {{"K", "r", "P", std::nullopt},
         "https://r-speech.googleapis.com/v2/projects/P/locations/r/recognizers/_:recognize"},
        {{"K", "r", std::nullopt, proxy}, "http://127.0.0.1:9/v1/p/gcloud/speech.googleapis.com/v1/speech:recognize"},
        {{"K", "us-central1", "__PROJECT__", proxy}, "http://127.0.0.1:9" + recognize_path},
    };
    for (const auto& c : cases) EXPECT_EQ(chirp::recognize_url(c.config), c.url);
}

// With a proxy but no project, the request must carry neither the bearer token nor the key.
TEST(ChirpTranscribe, NoAuthorizationWithoutAProject) {
    GenerationHarness h;
    // The client reads its config at the time of the call, so dropping the project here is enough
    // to switch to the v1 path scripted below.
    h.brain.provider_clients.chirp->config.project_id.reset();
    h.fake.script("POST", "/v1/p/gcloud/speech.googleapis.com/v1/speech:recognize", ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(h.call("chirp_transcribe", R"({"audio_base64":"YWJj"})").success);
    const auto sent = h.requests().back();
    EXPECT_FALSE(sent.header("Authorization").has_value());
    EXPECT_TRUE(sent.query.empty());
    // Looks at the raw target too, because a bare question mark at its end would still leave the
    // parsed query empty.
    EXPECT_EQ(sent.target.find('?'), std::string::npos);
}

TEST(ChirpTranscribe, ArgumentFailuresSendNothing) {
    GenerationHarness h;
    // YWJ has three characters where base64 needs a fourth, the padding sign. The audio is decoded
    // before sending just to find this, whether diarization is on or off.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "Missing audio_base64"},
        {R"({"audio_base64":5})", "Missing audio_base64"},
        {R"({"audio_base64":"YWJ"})", "Failed to decode audio: invalid padding"},
        {R"({"audio_base64":"YWJ","enable_diarization":false})", "Failed to decode audio: invalid padding"},
    };
    for (const auto& [arguments, error] : cases) EXPECT_EQ(shown(h.call("chirp_transcribe", arguments)), "error: " + error);
    h.brain.provider_clients.chirp.reset();
    EXPECT_EQ(shown(h.call("chirp_transcribe", R"({"audio_base64":"YWJj"})")), "error: Chirp not configured");
    // The client itself checks too, when it is called directly.
    EXPECT_EQ(run_on_engine(chirp::transcribe(h.brain, parsed("{}"))).error(), "Chirp not configured");
    // Checked once at the end, so it covers every call made above.
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ChirpTranscribe, WordsSpeakersAndOffsets) {
    GenerationHarness h;
    h.fake.script("POST", recognize_path, ScriptedReply::json(200, fixture("speech/transcribe_words.json")));
    // The confidence is held as a 32-bit float and widened when written, which turns 0.9 into
    // 0.8999999761581421. The speaker count is the number of distinct labels, 2, and not the
    // number of segments, 3.
    EXPECT_EQ(
        shown(h.call("chirp_transcribe", R"({"audio_base64":"YWJj"})")),
        R"({"language":"en-us","segments":[{"confidence":0.8999999761581421,"end_time":1.5,"speaker":"1","start_time":0.5,"text":"hello"},{"confidence":0.0,"end_time":0.0,"speaker":"2","start_time":3.0,"text":"world"},{"confidence":0.0,"end_time":0.0,"speaker":"1","start_time":0.0,"text":""}],"speaker_count":2,"text":"hello world"})");
}

// A number as the result writes it: the shortest form, ".0" kept on whole numbers.
std::string json_number(double v) { return v == static_cast<double>(static_cast<long long>(v)) ? fmt::format("{:.1f}", v) : fmt::format("{}", v); }

TEST(ChirpTranscribe, ALongReplyGivesTheSameTextAsEachWordWrittenInTurn) {
    // 4,000 words in 80 results: labels on most words, a word without text,
    // the language only from the second result. Fractions are exact in binary,
    // so the expected numbers are written here independently of the writer.
    std::string reply = R"({"results":[)";
    // The reply and the two expected pieces grow side by side in the same loops, so every choice
    // made for a word has to be applied to both.
    std::string segments;
    std::string text;
    const char* const confidences[] = {"0.25", "0.5", "0.75", "0.125"};
    for (int r = 0; r < 80; ++r) {
        if (r != 0) reply += ',';
        std::string transcript;
        std::string words;
        for (int i = 0; i < 50; ++i) {
            const int n = r * 50 + i;
            // A word without text still takes its place in the transcript, so word 97 leaves two
            // spaces in a row there and an empty text in its segment.
            const std::string word = n % 97 == 0 ? "" : "w" + std::to_string(n);
            const double start = n + 0.25;
            const double end = n + 0.75;
            if (i != 0) {
                transcript += ' ';
                words += ',';
            }
            transcript += word;
            // Every seventh word has no label and must give a null speaker. The others cycle
            // through 0, 1 and 2, which makes the expected speaker count 3.
            const bool labelled = n % 7 != 0;
            words += "{";
            if (!word.empty()) words += R"("word":")" + word + R"(",)";
            words += fmt::format(R"("startOffset":"{}s","endOffset":"{}s","confidence":{})", start, end, confidences[n % 4]);
            if (labelled) words += fmt::format(R"(,"speakerLabel":"{}")", n % 3);
            words += "}";
            if (!segments.empty()) segments += ',';
            // Doubled braces are how the format string writes a literal brace.
            segments += fmt::format(R"({{"confidence":{},"end_time":{},"speaker":{},"start_time":{},"text":"{}"}})",
                                    confidences[n % 4], json_number(end),
                                    labelled ? fmt::format("\"{}\"", n % 3) : std::string("null"), json_number(start),
                                    word);
        }
        // Transcripts of successive results are expected to be joined by one space.
        if (!text.empty()) text += ' ';
        text += transcript;
        reply += R"({"alternatives":[{"transcript":")" + transcript + R"(","words":[)" + words + "]}]";
        // Result 0 names no language, result 1 says de-de and the rest en-us. Expecting de-de
        // proves that the first language found is kept and later ones do not replace it.
        if (r >= 1) reply += fmt::format(R"(,"languageCode":"{}")", r == 1 ? "de-de" : "en-us");
        reply += "}";
    }
    reply += "]}";
    const std::string expected =
        R"({"language":"de-de","segments":[)" + segments + R"(],"speaker_count":3,"text":")" + text + R"("})";

    GenerationHarness h;
    h.fake.script("POST", recognize_path, ScriptedReply::json(200, reply));
    const std::string out = shown(h.call("chirp_transcribe", R"({"audio_base64":"YWJj"})"));
    // The size is compared first and the text through a plain truth check, so a mismatch prints
    // two numbers and 400 characters and not two huge strings.
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << out.substr(0, 400);
}

TEST(ChirpTranscribe, ReplyShapes) {
    struct Case {
        int status;
        std::string body;
        std::string shown;  // whole text, or a prefix when it ends with "…"
    };
    // A null speaker label counts as none. An error member wins over results. A result without
    // alternatives is skipped, and of several alternatives only the first is used. Any other
    // status than success puts the code and body into the error text.
    const std::vector<Case> cases = {
        {200, R"({"results":[{"alternatives":[{"words":[{"word":"a"},{"word":"b","speakerLabel":null}]}]}]})",
         R"({"language":null,"segments":[{"confidence":0.0,"end_time":0.0,"speaker":null,"start_time":0.0,"text":"a"},{"confidence":0.0,"end_time":0.0,"speaker":null,"start_time":0.0,"text":"b"}],"speaker_count":null,"text":""})"},
        {200, R"({"results":[{"alternatives":[{"transcript":"x"}]}],"error":{"message":"m"}})", "error: Chirp error: m"},
        {200, R"({"results":[{"alternatives":[]},{"alternatives":[{"transcript":"a"},{"transcript":"b"}]}]})",
         R"({"language":null,"segments":[],"speaker_count":null,"text":"a"})"},
        {403, "no", "error: Chirp STT error 403 Forbidden: no"},
        {200, R"({"results":5})", "error: Failed to parse response: invalid type: integer `5`, expected a sequence…"},
        {200, R"({"error":{}})", "error: Failed to parse response: missing field `message`…"},
        {200, "not json", "error: Failed to parse response: …"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", recognize_path, ScriptedReply::json(c.status, c.body));
        const std::string out = shown(h.call("chirp_transcribe", R"({"audio_base64":"YWJj"})"));
        if (c.shown.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its length is measured and not assumed
            // to be 1. Cutting it off leaves the rest of the parser's message open.
            const std::string prefix = c.shown.substr(0, c.shown.size() - std::string("…").size());
            EXPECT_TRUE(out.starts_with(prefix)) << c.body << " -> " << out;
        } else {
            EXPECT_EQ(out, c.shown) << c.body;
        }
    }
}

TEST(ChirpOffsets, TrailingSecondsAreRemovedAndTheRestReadWhole) {
    // All trailing s characters go, so "3ss" is 3, and what remains must be a finite number from
    // start to end. A leading space, a stray letter, infinity, NaN or an overflow such as 1e999
    // therefore gives 0. A negative offset is kept.
    const std::vector<std::pair<std::string, double>> cases = {
        {"1.500s", 1.5}, {"3ss", 3.0}, {"2", 2.0},      {"1e1s", 10.0}, {"abc", 0.0},  {"", 0.0},
        {"s", 0.0},      {"infs", 0.0}, {"nans", 0.0},  {"1.5xs", 0.0}, {"1e999s", 0.0}, {" 1s", 0.0},
        {"-0.25s", -0.25},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(chirp::offset_seconds(text), seconds) << text;
}

TEST(ChirpLanguages, CodesInSelectorOrder) {
    // The position in this list is the enum's numeric value, so reordering the enum or inserting a
    // language in the middle breaks the match.
    const std::vector<std::string> codes = {"en-US", "de-DE", "es-ES", "fr-FR", "pt-BR",
                                            "ja-JP", "hi-IN", "ko-KR", "cmn-CN"};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(chirp::speech_language_code(static_cast<chirp::SpeechLanguage>(i)), codes[i]);
    }
}

}  // namespace
