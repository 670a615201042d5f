/*
 * Checks the audio transcription tool, the gate that decides which tool names may run, and the
 * rule that secrets stay out of the log records. The first tests compare one tool's request and
 * answer as exact text. The dispatch test sends the same calls through two executors that differ
 * only in the names they offer. The last test runs the speech tools under log capture, lets the
 * harness go, and then searches the collected errors and records.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/tools/offered_tool_executor.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace ve_brain_test;
using ve_brain::AiToolResult;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

const std::string listen_path = "/v1/p/deepgram/v1/listen";

// A file that cannot be read gives empty text without a failure here; it would show up in the
// caller's own checks.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string shown(const AiToolResult& r) { return GenerationHarness::shown(r); }

TEST(TranscribeAudioTool, SendsTheAddressAndCountsTheSentences) {
    GenerationHarness h;
    h.fake.script("POST", listen_path, ScriptedReply::json(200, fixture("deepgram/paragraphs.json")));
    // segments counts sentences, not paragraphs or channels: "Hi.", "Yes?" and "Bye." make 3.
    EXPECT_EQ(shown(h.call("transcribe_audio", R"({"audio_url":"https://a.example/t.mp3"})")),
              R"({"language":null,"segments":3,"text":"Hi. Yes? Bye."})");
    ASSERT_EQ(h.requests().size(), 1u);
    EXPECT_EQ(h.requests().front().method, "POST");
    // The service is given the address as JSON, not the audio itself.
    EXPECT_EQ(h.requests().front().body, R"({"url":"https://a.example/t.mp3"})");
    EXPECT_EQ(h.requests().front().header("Authorization"), std::optional<std::string>("Bearer J"));

    // A reply with an empty transcript and no paragraph data is a success with zero segments.
    h.fake.script("POST", listen_path,
                  ScriptedReply::json(200, R"({"results":{"channels":[{"alternatives":[{"transcript":""}]}]}})"));
    EXPECT_EQ(shown(h.call("transcribe_audio", R"({"audio_url":"https://a.example/t.mp3"})")),
              R"({"language":null,"segments":0,"text":""})");
}

TEST(TranscribeAudioTool, Failures) {
    GenerationHarness h;
    h.fake.script("POST", listen_path, ScriptedReply::text(404, "nope"));
    EXPECT_EQ(shown(h.call("transcribe_audio", R"({"audio_url":"https://a.example/t.mp3"})")),
              "error: Deepgram API error 404 Not Found: nope");
    EXPECT_EQ(shown(h.call("transcribe_audio", R"({"audio_url":5})")), "error: Missing audio_url");
    h.brain.provider_clients.deepgram.reset();
    EXPECT_EQ(shown(h.call("transcribe_audio", R"({"audio_url":"https://a.example/t.mp3"})")),
              "error: Deepgram not configured");
    // Only the 404 case reached the server; the bad argument and the missing configuration were
    // refused before sending.
    EXPECT_EQ(h.fake.request_count(), 1u);
}

// The dispatch test offers exactly these names. The secrets test keeps its own list of calls,
// which covers each of them, so a tool added here needs a call there too.
const std::vector<std::string> speech_tools = {
    "generate_speech", "clone_voice",    "speak_with_cloned_voice", "speak_with_style",
    "generate_dialogue", "speak_indian", "transcribe_indian",       "translate_text",
    "transliterate",   "transcribe_audio", "chirp_transcribe",
};

TEST(SpeechToolDispatch, OnlyOfferedNamesReachTheirBranches) {
    GenerationHarness h;
    ve_brain::OfferedToolExecutor offered(std::set<std::string, std::less<>>(speech_tools.begin(), speech_tools.end()));
    // Built without a set of names, this executor offers none of the tools listed above, so it
    // must answer as if they did not exist.
    ve_brain::OfferedToolExecutor shipped;
    for (const auto& name : speech_tools) {
        const auto call = tool_call(name, parsed("{}"));
        const AiToolResult refused = run_on_engine(shipped.execute(h.brain, call));
        EXPECT_EQ(shown(refused), "error: Unknown tool: " + name);
        const AiToolResult ran = run_on_engine(offered.execute(h.brain, call));
        // Empty arguments stop each tool at its first argument check. A "Missing" error therefore
        // proves that the name reached its own branch, with no reply to script.
        EXPECT_TRUE(shown(ran).starts_with("error: Missing ")) << name << ": " << shown(ran);
    }
    EXPECT_EQ(h.fake.request_count(), 0u);

    // One branch all the way to the service through the gate.
    h.fake.script("POST", listen_path, ScriptedReply::json(200, fixture("deepgram/paragraphs.json")));
    const auto call = tool_call("transcribe_audio", parsed(R"({"audio_url":"https://a.example/t.mp3"})"));
    EXPECT_TRUE(run_on_engine(offered.execute(h.brain, call)).success);
    EXPECT_EQ(h.fake.request_count(), 1u);
}

// Every tool once on its success path and once on a failure, with secrets in
// the token, the voice key and the text: no record names any of them, and no
// error text names the token.
TEST(SpeechToolSecrets, NoRecordHoldsTheTokenTheVoiceKeyOrTheText) {
    // Set before the harness is built, so that records from its construction are captured too,
    // down to the most detailed level.
    ve_core::log::set_levels("trace");
    ve_core::log::Capture capture;
    std::vector<std::string> errors;
    {
        // The inner scope ends the harness before the records are read, so anything logged while
        // it is torn down is searched as well.
        GenerationHarness h("J-SECRET-3");
        const std::string tts = "/v1/p/gcloud/us-central1-texttospeech.googleapis.com/";
        h.fake.always("POST", "/v1/p/elevenlabs/", ScriptedReply::text(200, "SPOKEN-SECRET-AUDIO"), Match::Prefix);
        h.fake.script("POST", ":createVoiceCloningKey", ScriptedReply::json(200, R"({"voiceCloningKey":"VK-SECRET"})"),
                      Match::Suffix);
        // Two replies wait on the same suffix and are used in order: the first cloned-voice call
        // gets the 200 and the second the 500. The ":recognize" pair works the same way.
        h.fake.script("POST", ":synthesize", ScriptedReply::json(200, R"({"audioContent":"YWJj"})"), Match::Suffix);
        h.fake.script("POST", ":synthesize", ScriptedReply::json(500, "SPOKEN-SECRET"), Match::Suffix);
        // Answers repeatedly, because the styled speech and the dialogue calls both end at this
        // method.
        h.fake.always("POST", ":generateContent",
                      ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})"),
                      Match::Suffix);
        h.fake.script("POST", "/v1/p/sarvam/text-to-speech", ScriptedReply::json(200, R"({"audios":["YWJj"]})"));
        h.fake.script("POST", "/v1/p/sarvam/speech-to-text", ScriptedReply::json(200, R"({"transcript":"SPOKEN-SECRET"})"));
        h.fake.script("POST", "/v1/p/sarvam/translate", ScriptedReply::json(200, R"({"translated_text":"SPOKEN-SECRET"})"));
        h.fake.script("POST", "/v1/p/sarvam/transliterate", ScriptedReply::json(401, "no"));
        h.fake.script("POST", listen_path, ScriptedReply::json(200, fixture("deepgram/paragraphs.json")));
        h.fake.script("POST", ":recognize",
                      ScriptedReply::json(200, R"({"results":[{"alternatives":[{"transcript":"SPOKEN-SECRET"}]}]})"),
                      Match::Suffix);
        h.fake.script("POST", ":recognize", ScriptedReply::json(403, "SPOKEN-SECRET"), Match::Suffix);

        const std::vector<std::pair<std::string, std::string>> calls = {
            {"generate_speech", R"({"text":"SPOKEN-SECRET"})"},
            {"clone_voice", R"({"audio_base64":"U1BPS0VOLVNFQ1JFVA=="})"},
            {"speak_with_cloned_voice", R"({"text":"SPOKEN-SECRET","voice_key":"VK-SECRET"})"},
            {"speak_with_cloned_voice", R"({"text":"SPOKEN-SECRET","voice_key":"VK-SECRET"})"},
            {"speak_with_style", R"({"text":"SPOKEN-SECRET","style_prompt":"SPOKEN-SECRET"})"},
            {"generate_dialogue", R"({"speakers":[{"id":"SPOKEN-SECRET"}],"dialogue":[{"text":"SPOKEN-SECRET"}]})"},
            {"speak_indian", R"({"text":"SPOKEN-SECRET"})"},
            {"transcribe_indian", R"({"audio_base64":"U1BPS0VOLVNFQ1JFVA=="})"},
            {"translate_text", R"({"text":"SPOKEN-SECRET","target":"ta"})"},
            {"transliterate", R"({"text":"SPOKEN-SECRET","target":"ta"})"},
            {"transcribe_audio", R"({"audio_url":"https://a.example/t.mp3"})"},
            {"chirp_transcribe", R"({"audio_base64":"U1BPS0VOLVNFQ1JFVA=="})"},
            {"chirp_transcribe", R"({"audio_base64":"U1BPS0VOLVNFQ1JFVA=="})"},
        };
        for (const auto& [tool, arguments] : calls) {
            const AiToolResult r = h.call(tool, arguments);
            if (!r.success) errors.push_back(shown(r));
        }
        // As many requests as calls shows that none of them stopped at an argument check, so the
        // failures counted below come from the replies.
        EXPECT_EQ(h.fake.request_count(), calls.size());
    }
    ve_core::log::set_levels("");
    // The three are the 500 from ":synthesize", the 401 from transliterate and the 403 from
    // ":recognize".
    EXPECT_EQ(errors.size(), 3u);
    // Only the token is looked for here. Error texts may quote the reply body, and the scripted
    // 500 and 403 bodies hold the spoken text on purpose.
    for (const auto& e : errors) EXPECT_EQ(e.find("J-SECRET-3"), std::string::npos) << e;
    // Guards against a hollow pass: with nothing captured the searches below would find no secret
    // either, so at least one debug record from the tools must turn up.
    bool seen_debug = false;
    for (const auto& r : capture.records()) {
        // The base64 audio is listed without its padding, so it is found whether or not a record
        // keeps the trailing "==".
        for (const char* secret : {"J-SECRET-3", "VK-SECRET", "SPOKEN-SECRET", "U1LZV4EWYDBFV0MEMY"}) {
            EXPECT_EQ(r.message.find(secret), std::string::npos) << r.target << ": " << r.message;
        }
        if (r.target.starts_with("ve_brain::tools::") && r.level == spdlog::level::debug) seen_debug = true;
    }
    EXPECT_TRUE(seen_debug);
}

}  // namespace
