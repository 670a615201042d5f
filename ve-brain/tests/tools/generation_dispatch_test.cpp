/*
 * Drives the generation tools through one shared table of calls and checks that offered names run,
 * that names outside the default list are refused, and that the bearer token stays out of results
 * and logs. For each table row a helper first scripts the fake server's reply, then the call is
 * made, either through an offered-tool executor or directly on the harness. The last test pins how
 * a huge submit reply is shortened in the log.
 */
#include <gtest/gtest.h>

#include <set>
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

// One row of the table: a tool, the smallest argument object it accepts here, and the reply to
// script for it. An empty reply_suffix marks a video tool, whose replies come from finished_with
// instead.
struct GenerationCall {
    std::string tool;
    std::string arguments;
    std::string reply_suffix;  // route of the one non-video reply
    std::string reply;
};

// The function-local static is built on the first call and shared by the tests, so the returned
// reference stays valid. Each reply payload is "YWJj", base64 for the three bytes "abc".
const std::vector<GenerationCall>& generation_calls() {
    static const std::vector<GenerationCall> calls = {
        {"generate_video", R"({"prompt":"p"})", "", ""},
        {"video_inpaint", R"({"video_base64":"YWJj","prompt":"p"})", "", ""},
        {"video_interpolate", R"({"start_frame_base64":"YQ==","end_frame_base64":"Yg=="})", "", ""},
        {"video_outpaint", R"({"video_base64":"YWJj","target_ratio":"1:1"})", "", ""},
        {"imagen_generate", R"({"prompt":"p"})", "imagen-3.0-generate-001:predict",
         R"({"predictions":[{"bytesBase64Encoded":"YWJj"}]})"},
        {"imagen_inpaint_insert", R"({"image_base64":"YWJj","mask_base64":"YQ==","prompt":"p"})",
         "imagen-3.0-capability-001:predict", R"({"predictions":[{"bytesBase64Encoded":"YWJj"}]})"},
        {"imagen_inpaint_remove", R"({"image_base64":"YWJj","mask_base64":"YQ=="})", "imagen-3.0-capability-001:predict",
         R"({"predictions":[{"bytesBase64Encoded":"YWJj"}]})"},
        {"imagen_replace_background", R"({"image_base64":"YWJj","new_background":"b"})",
         "imagen-3.0-capability-001:predict", R"({"predictions":[{"bytesBase64Encoded":"YWJj"}]})"},
        {"edit_image_natural", R"({"image_base64":"YWJj","instruction":"i"})", ":generateContent",
         R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})"},
        {"blur_background", R"({"image_base64":"YWJj"})", ":generateContent",
         R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})"},
        {"remove_from_image", R"({"image_base64":"YWJj","object_description":"o"})", ":generateContent",
         R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})"},
        {"generate_music", R"({"prompt":"p"})", "/interactions", R"({"outputs":[{"type":"audio","data":"YWJj"}]})"},
        {"generate_music_from_image", R"({"image_base64":"YWJj"})", "/interactions",
         R"({"outputs":[{"type":"audio","data":"YWJj"}]})"},
    };
    return calls;
}

// Queues what one call of this row will consume, so it has to run before that call.
void script(GenerationHarness& h, const GenerationCall& c) {
    if (c.reply_suffix.empty()) h.finished_with(R"({"bytesBase64Encoded":"YWJj"})");
    else h.fake.script("POST", c.reply_suffix, ScriptedReply::json(200, c.reply), Match::Suffix);
}

AiToolResult offered_call(ve_brain::OfferedToolExecutor& executor, const GenerationHarness& h, const GenerationCall& c) {
    // A named local keeps the call alive until run_on_engine has returned its result.
    const auto queued = tool_call(c.tool, parsed(c.arguments));
    return run_on_engine(executor.execute(h.brain, queued));
}

TEST(GenerationDispatch, OfferedNamesRunTheirBranches) {
    std::set<std::string, std::less<>> offered;
    for (const auto& c : generation_calls()) offered.insert(c.tool);
    // Built from the table itself, so a row added there is offered here without another edit.
    ve_brain::OfferedToolExecutor executor(offered);
    GenerationHarness h;
    for (const auto& c : generation_calls()) {
        script(h, c);
        const AiToolResult r = offered_call(executor, h, c);
        EXPECT_TRUE(r.success) << c.tool << " " << GenerationHarness::shown(r);
        EXPECT_EQ(r.tool, c.tool);
        // "YWJj" decodes to three bytes. The count therefore shows that the payload went through
        // decoding and did not merely arrive as text.
        EXPECT_EQ(compact(member(r.result, "bytes")), "3") << c.tool;
    }
    // Zero pending replies means each scripted reply was fetched, so no tool succeeded without
    // using its route.
    EXPECT_EQ(h.fake.pending_replies(), 0u);
}

TEST(GenerationDispatch, TheLaunchListOffersNoneOfThem) {
    ve_brain::OfferedToolExecutor executor;
    GenerationHarness h;
    // No reply is scripted here, since a refused name must not get as far as a request.
    for (const auto& c : generation_calls()) {
        const AiToolResult r = offered_call(executor, h, c);
        EXPECT_EQ(GenerationHarness::shown(r), "error: Unknown tool: " + c.tool);
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(GenerationSecrets, TheTokenReachesNoRecordAndNoResult) {
    const std::string secret = "J-SECRET-7";
    ve_core::log::Capture capture;
    std::vector<std::string> texts;
    {
        GenerationHarness h(secret);
        for (const auto& c : generation_calls()) {
            script(h, c);
            texts.push_back(GenerationHarness::shown(h.call(c.tool, c.arguments)));
        }
        // Failures of every kind, with the token on each request.
        h.submit(401, "denied");
        h.fake.script("POST", "imagen-3.0-generate-001:predict", ScriptedReply::json(403, "no"), Match::Suffix);
        h.fake.script("POST", ":generateContent", ScriptedReply::json(200, "{"), Match::Suffix);
        h.fake.script("POST", "/interactions", ScriptedReply::json(200, "not json"), Match::Suffix);
        // The tools are listed in the order of the failures above: a 401 on submit, a 403,
        // truncated JSON, and a body that is not JSON. One argument object serves all four because
        // it holds both a prompt and an image.
        for (const auto* tool : {"generate_video", "imagen_generate", "blur_background", "generate_music"}) {
            texts.push_back(GenerationHarness::shown(h.call(tool, R"({"prompt":"p","image_base64":"YWJj"})")));
        }
        // Proves the token really was on the requests; otherwise its absence from texts and
        // records would mean nothing.
        for (const auto& head : h.heads()) EXPECT_NE(head.find("Bearer " + secret), std::string::npos);
    }
    for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << t;
    std::size_t records = 0;
    for (const auto& r : capture.records()) {
        ++records;
        EXPECT_EQ(r.message.find(secret), std::string::npos) << r.target << ": " << r.message;
    }
    EXPECT_GT(records, 0u);
}

TEST(GenerationSecrets, ALargeSubmitReplyIsLoggedInFiveHundredCharacters) {
    GenerationHarness h;
    ve_core::log::Capture capture;
    const std::string padding(1'000'000, 'x');
    // The text before the padding is 34 characters and two close it, so the reply is 1,000,036
    // bytes and its first 500 hold 466 of the x characters.
    const std::string reply = R"({"name":"operations/1","padding":")" + padding + "\"}";
    h.submit(200, reply);
    h.poll(200, R"({"done":true,"response":{"bytesBase64Encoded":"YWJj"}})");
    ASSERT_TRUE(h.call("generate_video", R"({"prompt":"p"})").success);
    const std::string expected =
        "[Veo] Initial response: " + reply.substr(0, 500) + " \u2026 (" + std::to_string(reply.size()) + " bytes)";
    EXPECT_TRUE(capture.contains("ve_brain::providers::veo", spdlog::level::info, expected));
    // The shortened record is 544 bytes in UTF-8: a 24-byte prefix, 500 of reply and 20 of suffix.
    // The limit of 1000 leaves room for that but catches a record holding the whole reply. The
    // failure text is cut to 80 characters for the same reason.
    for (const auto& r : capture.records()) EXPECT_LT(r.message.size(), 1000u) << r.message.substr(0, 80);
}

}  // namespace
