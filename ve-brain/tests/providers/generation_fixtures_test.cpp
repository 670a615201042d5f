/*
 * Feeds stored service replies through the whole generation path and checks that the media comes
 * out. Video, image editing and Imagen run as named tools on the harness, whose output is searched
 * for a fragment; music calls the Lyria client directly and checks the fields of its result.
 * Replies must be scripted before the call that uses them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/lyria/lyria_client.hpp"

namespace {

using namespace ve_brain_test;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

// Reads in binary mode so the bytes reach the fake server unchanged. An absent or empty file
// records a failure but does not stop the test, which goes on with an empty reply.
std::string data_file(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    if (out.str().empty()) ADD_FAILURE() << "missing fixture " << name;
    return out.str();
}

TEST(GenerationFixtures, ServiceRepliesAsTheyArriveGiveTheirMedia) {
    GenerationHarness h;
    // Video generation takes two replies: one to the submitted job and one to the later poll that
    // reports it finished.
    h.submit(200, data_file("veo/operation_started.json"));
    h.poll(200, data_file("veo/operation_done_videos.json"));
    EXPECT_NE(GenerationHarness::shown(h.call("generate_video", R"({"prompt":"p"})")).find(R"("video_base64":"YWJj")"),
              std::string::npos);

    // Matched by suffix, so the test does not depend on which model name comes before the method.
    h.fake.script("POST", ":generateContent", ScriptedReply::json(200, data_file("images/edit_text_then_image.json")),
                  Match::Suffix);
    EXPECT_NE(GenerationHarness::shown(h.call("blur_background", R"({"image_base64":"YWJj"})")).find(R"("bytes":3)"),
              std::string::npos);

    h.fake.script("POST", "imagen-3.0-generate-001:predict",
                  ScriptedReply::json(200, data_file("images/imagen_prediction.json")), Match::Suffix);
    EXPECT_NE(GenerationHarness::shown(h.call("imagen_generate", R"({"prompt":"p"})")).find(R"("bytes":3)"),
              std::string::npos);
}

TEST(GenerationFixtures, MusicReplyKeepsTheLastAudioAndTheFirstTwoTexts) {
    GenerationHarness h;
    h.fake.script("POST", "/interactions", ScriptedReply::json(200, data_file("lyria/completed_with_lyrics.json")),
                  Match::Suffix);
    namespace lyria = ve_brain::providers::lyria;
    const lyria::LyriaRequest request{"lyria-3-clip-preview", {lyria::LyriaText{"t"}}};
    // The 30 passed here is the duration expected back in duration_seconds.
    const auto result = run_on_engine(lyria::generate_music(*h.brain.provider_clients.lyria, request, 30));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(std::string(result->audio.begin(), result->audio.end()), "abc");
    EXPECT_EQ(result->mime_type, "audio/mpeg");
    EXPECT_EQ(result->text_1, std::optional<std::string>("Verse one"));
    EXPECT_EQ(result->text_2, std::optional<std::string>("Chorus"));
    EXPECT_EQ(result->duration_seconds, 30u);
}

}  // namespace
