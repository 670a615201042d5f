/*
 * Exercises the four tools that generate or edit video through Veo: generate, inpaint, interpolate
 * and outpaint. A test queues the outcome of the operation on the harness, calls a tool by name,
 * then compares the submitted body and the result text exactly. The queueing has to come first,
 * because the call runs to its end before it returns. Bad arguments and a missing client are tried
 * without an outcome queued, and the request count must then stay at zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/veo/veo_tools.hpp"
#include "ve_brain/tools/video_tools.hpp"

namespace {

using namespace ve_brain_test;
using ve_brain::AiToolResult;

// YWJj is base64 for "abc", which is where the 3 in the expected "bytes" members comes from.
constexpr const char* done_abc = R"({"bytesBase64Encoded":"YWJj"})";

std::string shown(const AiToolResult& r) { return GenerationHarness::shown(r); }

// The parameters member of the submitted body as written (the last member).
std::string sent_parameters(const GenerationHarness& h) {
    const std::string body = h.body_to(veo_submit_suffix);
    const std::string key = R"("parameters":)";
    const auto at = body.find(key);
    if (at == std::string::npos || body.empty()) return "<none>";
    // Takes what follows the key and leaves off the body's own closing brace. For
    // {"parameters":{}} the key is found at 1 and is 13 long, so 17 - 1 - 1 - 13 = 2 characters
    // remain: {}. If another member followed parameters, it would end up in the slice.
    return body.substr(at + key.size(), body.size() - 1 - at - key.size());
}

TEST(GenerateVideoTool, APromptAloneSendsFiveSecondsAndNoRatio) {
    GenerationHarness h;
    h.finished_with(done_abc);
    const AiToolResult r = h.call("generate_video", R"({"prompt":"p"})");
    EXPECT_EQ(shown(r),
              R"({"bytes":3,"duration_seconds":5,"gcs_uri":null,"next_action":"Call import_generated_media with content_base64=video_base64, media_type='video', filename='generated_video' to add this to the timeline","video_base64":"YWJj"})");
    // With no aspect_ratio argument the member is left out of the body altogether, rather than
    // sent with a default.
    EXPECT_EQ(h.body_to(veo_submit_suffix),
              R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"durationSeconds":5}})");
}

TEST(GenerateVideoTool, DurationAndRatioArguments) {
    struct Case {
        std::string arguments;
        std::string parameters;  // as sent
        std::string reported;
    };
    // The duration is sent within 5 to 8 while the result repeats the number asked for, so 12
    // sends 8 and reports 12. Only integer literals count: 6.0, 1e1 and "6" give the default 5.
    // Larger integers keep their low 32 bits, so 4294967302, which is 2^32 + 6, becomes 6, and so
    // does -4294967290. 9223372036854775808 is one past the signed 64-bit range and gives the
    // default. A ratio text other than the supported ones becomes 16:9, and a ratio that is not
    // text is left out.
    const std::vector<Case> cases = {
        {R"({"prompt":"p","duration_seconds":12})", R"({"sampleCount":1,"durationSeconds":8})", "12"},
        {R"({"prompt":"p","duration_seconds":2})", R"({"sampleCount":1,"durationSeconds":5})", "2"},
        {R"({"prompt":"p","duration_seconds":6.0})", R"({"sampleCount":1,"durationSeconds":5})", "5"},
        {R"({"prompt":"p","duration_seconds":1e1})", R"({"sampleCount":1,"durationSeconds":5})", "5"},
        {R"({"prompt":"p","duration_seconds":"6"})", R"({"sampleCount":1,"durationSeconds":5})", "5"},
        {R"({"prompt":"p","duration_seconds":4294967302})", R"({"sampleCount":1,"durationSeconds":6})", "6"},
        {R"({"prompt":"p","duration_seconds":9223372036854775808})", R"({"sampleCount":1,"durationSeconds":5})", "5"},
        {R"({"prompt":"p","duration_seconds":-4294967290})", R"({"sampleCount":1,"durationSeconds":6})", "6"},
        {R"({"prompt":"p","aspect_ratio":"3:4"})", R"({"sampleCount":1,"durationSeconds":5,"aspectRatio":"16:9"})", "5"},
        {R"({"prompt":"p","aspect_ratio":"21:9"})", R"({"sampleCount":1,"durationSeconds":5,"aspectRatio":"16:9"})", "5"},
        {R"({"prompt":"p","aspect_ratio":"9:16"})", R"({"sampleCount":1,"durationSeconds":5,"aspectRatio":"9:16"})", "5"},
        {R"({"prompt":"p","aspect_ratio":1})", R"({"sampleCount":1,"durationSeconds":5})", "5"},
    };
    for (const auto& c : cases) {
        GenerationHarness h;
        h.finished_with(done_abc);
        const AiToolResult r = h.call("generate_video", c.arguments);
        // Stops the test here, since the members read below exist only in a successful result.
        ASSERT_TRUE(r.success) << c.arguments << " " << shown(r);
        EXPECT_EQ(sent_parameters(h), c.parameters) << c.arguments;
        EXPECT_EQ(compact(member(r.result, "duration_seconds")), c.reported) << c.arguments;
    }
}

TEST(VideoTools, ChecksComeBeforeAnyRequest) {
    GenerationHarness h;
    // A second brain, so that h.brain keeps its client for the argument cases below. It points at
    // the same fake server, which lets the final request count cover both brains.
    ve_brain::Orchestrator without_veo = ve_brain::create_brain([&] {
        ve_brain::BrainConfig config;
        config.proxy = ve_brain::providers::AiProxyConfig{h.fake.base_url(), "J"};
        return config;
    }());
    without_veo.provider_clients.veo.reset();
    // Empty arguments would also fail the argument checks, so this message shows that the client
    // is looked at first.
    for (const auto* name : {"generate_video", "video_inpaint", "video_interpolate", "video_outpaint"}) {
        const auto queued = tool_call(name, parsed("{}"));
        EXPECT_EQ(shown(run_on_engine(ve_brain::execute_ai_tool(without_veo, queued))), "error: Veo not configured");
    }
    // Called without the executor, the tool function gives the bare message, without the "error: "
    // prefix that shown puts on a failed result.
    const auto direct = run_on_engine(ve_brain::providers::veo::tool_generate_video(without_veo, parsed("{}")));
    EXPECT_EQ(direct.error(), "Veo not configured");

    struct Case {
        std::string tool;
        std::string arguments;
        std::string error;
    };
    // The cases with two faults fix the order of the checks. Required members are looked for
    // before anything is decoded: a video of "YWJ" without a prompt reports the prompt. Decoding
    // then goes in order, video before mask and start frame before end frame. In video_outpaint
    // the ratio is judged last, after the video has been decoded. "Yh==" has the right length, but
    // h is 33, whose low four bits are not zero. Ratios are matched exactly, so "4:3 " with a
    // trailing space is unknown.
    const std::vector<Case> cases = {
        {"generate_video", R"({"prompt":5})", "Missing prompt"},
        {"video_inpaint", R"({"prompt":"p"})", "Missing video_base64"},
        {"video_inpaint", R"({"video_base64":"YWJ"})", "Missing prompt"},
        {"video_inpaint", R"({"video_base64":"YWJ","prompt":"p"})", "Failed to decode video: invalid padding"},
        {"video_inpaint", R"({"video_base64":"YWJj","prompt":"p","mask_base64":"YQ="})",
         "Failed to decode mask: invalid padding"},
        {"video_interpolate", R"({"end_frame_base64":"YQ=="})", "Missing start_frame_base64"},
        {"video_interpolate", R"({"start_frame_base64":"YQ=="})", "Missing end_frame_base64"},
        {"video_interpolate", R"({"start_frame_base64":"YQ","end_frame_base64":"Y"})",
         "Failed to decode start frame: invalid padding"},
        {"video_interpolate", R"({"start_frame_base64":"YQ==","end_frame_base64":"Yh=="})",
         "Failed to decode end frame: non-zero trailing bits"},
        {"video_outpaint", R"({"target_ratio":"4:3"})", "Missing video_base64"},
        {"video_outpaint", R"({"video_base64":"YWJj"})", "Missing target_ratio"},
        {"video_outpaint", R"({"video_base64":"YWJ"})", "Missing target_ratio"},
        {"video_outpaint", R"({"video_base64":"YWJj","target_ratio":"21:9"})", "Unknown aspect ratio: 21:9"},
        {"video_outpaint", R"({"video_base64":"YWJj","target_ratio":"4:3 "})", "Unknown aspect ratio: 4:3 "},
        {"video_outpaint", R"({"video_base64":"YWJ","target_ratio":"21:9"})", "Failed to decode video: invalid padding"},
        {"video_outpaint", R"([1])", "Missing video_base64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(h.call(c.tool, c.arguments)), "error: " + c.error) << c.tool << " " << c.arguments;
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

// A mask of the wrong type is no error: the call goes on as if none were given. The mask member
// stays in the body as null instead of being left out.
TEST(VideoTools, InpaintWithAMaskGivenAsANumberSendsANullMask) {
    GenerationHarness h;
    h.finished_with(done_abc);
    const AiToolResult r = h.call("video_inpaint", R"({"video_base64":"YWJj","prompt":"p","mask_base64":5})");
    EXPECT_EQ(shown(r),
              R"({"bytes":3,"gcs_uri":null,"next_action":"Call import_generated_media with content_base64=video_base64, media_type='video', filename='inpainted_video' to add this to the timeline","video_base64":"YWJj"})");
    EXPECT_EQ(h.body_to(veo_submit_suffix),
              R"({"instances":[{"video":{"bytesBase64Encoded":"YWJj"},"mask":null,"prompt":"p"}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove"}})");
}

TEST(VideoTools, InterpolateSendsAndReportsItsFrameNumbers) {
    struct Case {
        std::string arguments;
        std::string parameters;
        std::string reported;
    };
    // Without arguments the tool uses 8 frames at 24 frames per second. The frame count is not
    // limited to a range, so -3 is sent and reported as it is.
    const std::vector<Case> cases = {
        {R"({"start_frame_base64":"YQ==","end_frame_base64":"Yg=="})", R"({"frameCount":8,"fps":24})",
         R"("fps":24,"frame_count":8,)"},
        {R"({"start_frame_base64":"YQ==","end_frame_base64":"Yg==","frame_count":-3})", R"({"frameCount":-3,"fps":24})",
         R"("fps":24,"frame_count":-3,)"},
    };
    for (const auto& c : cases) {
        GenerationHarness h;
        h.finished_with(done_abc);
        const AiToolResult r = h.call("video_interpolate", c.arguments);
        ASSERT_TRUE(r.success) << shown(r);
        EXPECT_EQ(sent_parameters(h), c.parameters);
        // The searched text ends in a comma, so a count of 8 cannot match 80.
        EXPECT_NE(shown(r).find(c.reported), std::string::npos) << shown(r);
        // This tool writes a prompt that was not given as null, rather than leaving the member
        // out.
        EXPECT_NE(h.body_to(veo_submit_suffix).find(R"("prompt":null)"), std::string::npos);
    }
    // The loop looks only at pieces of the result; this call compares the whole text once.
    GenerationHarness h;
    h.finished_with(done_abc);
    EXPECT_EQ(shown(h.call("video_interpolate", R"({"start_frame_base64":"YQ==","end_frame_base64":"Yg=="})")),
              R"({"bytes":3,"fps":24,"frame_count":8,"gcs_uri":null,"next_action":"Call import_generated_media with content_base64=video_base64, media_type='video', filename='interpolated_video' to add this to the timeline","video_base64":"YWJj"})");
}

TEST(VideoTools, AnAddressAloneIsNoVideoAndAnEmptyVideoIsOne) {
    // The arguments hold the members either tool needs, so one text serves both. Each tool ignores
    // those it does not use.
    for (const auto* tool : {"generate_video", "video_outpaint"}) {
        GenerationHarness h;
        // The operation succeeds but returns only a storage address. The tools answer with the
        // video's data, so they treat this as a failure.
        h.finished_with(R"({"videos":[{"gcsUri":"gs://b/v"}]})");
        EXPECT_EQ(shown(h.call(tool, R"({"prompt":"p","video_base64":"YWJj","target_ratio":"1:1"})")),
                  "error: No video data returned");
    }
    GenerationHarness h;
    // Here the data member is present though empty. Presence decides, not length, so the result is
    // a success with 0 bytes.
    h.finished_with(R"({"bytesBase64Encoded":""})");
    const AiToolResult r = h.call("generate_video", R"({"prompt":"p"})");
    ASSERT_TRUE(r.success) << shown(r);
    EXPECT_EQ(compact(member(r.result, "bytes")), "0");
    EXPECT_EQ(compact(member(r.result, "video_base64")), R"("")");
}

TEST(VideoOutpaint, ExtendsTheSceneToTheTargetRatio) {
    GenerationHarness h;
    h.finished_with(done_abc);
    const AiToolResult r = h.call("video_outpaint", R"({"video_base64":"YWJj","target_ratio":"4:3"})");
    EXPECT_EQ(shown(r),
              R"({"bytes":3,"gcs_uri":null,"next_action":"Call import_generated_media with content_base64=video_base64, media_type='video', filename='outpainted_video' to add this to the timeline","target_ratio":"4:3","video_base64":"YWJj"})");
    // With no prompt given, a fixed one is sent. The target ratio goes into the instance as
    // targetAspectRatio, not into parameters, where generate_video puts its aspectRatio.
    EXPECT_EQ(h.body_to(veo_submit_suffix),
              R"({"instances":[{"video":{"bytesBase64Encoded":"YWJj"},"prompt":"Extend the scene naturally","targetAspectRatio":"4:3"}],"parameters":{"sampleCount":1,"editMode":"outpainting"}})");
}

TEST(VideoTools, TheOperationsFailureComesBackUnchanged) {
    GenerationHarness h;
    // The submit answers with status 200, so the failure can be seen only in the body's error
    // object. Its message must reach the caller under the "Veo error: " prefix.
    h.submit(200, R"({"error":{"message":"quota"}})");
    EXPECT_EQ(shown(h.call("video_outpaint", R"({"video_base64":"YWJj","target_ratio":"16:9","prompt":"wide"})")),
              "error: Veo error: quota");
}

}  // namespace
