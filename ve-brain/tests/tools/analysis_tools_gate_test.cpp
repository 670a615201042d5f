/*
 * Checks two things about the video and image analysis tools: a default-built offered-tool
 * executor refuses them by name, and neither their answers nor the log records carry a credential.
 * Both tests aim the Roboflow client at the harness's fake HTTP server, whose request count shows
 * what was really sent. The second test starts the log capture first, gathers answers while the
 * harness lives, and searches answers and records once it is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/roboflow/roboflow_client.hpp"
#include "ve_brain/tools/offered_tool_executor.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace ve_brain_test;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

std::string shown(const ve_brain::AiToolResult& r) { return GenerationHarness::shown(r); }

TEST(AnalysisToolsGate, TheOfferedListReachesNoneOfThem) {
    GenerationHarness h;
    // Roboflow is configured and aimed at the fake server, so a call that got past the gate could
    // reach it and show up in the request count below.
    h.brain.provider_clients.roboflow =
        ve_brain::providers::roboflow::RoboflowConfig{"K", "w", "f", {}, h.fake.base_url()};
    ve_brain::OfferedToolExecutor gate;
    for (const std::string tool : {"detect_shots", "track_objects", "detect_logos", "extract_video_text",
                                   "detect_people_poses", "segment_image", "find_object", "get_primary_object"}) {
        const auto call = tool_call(tool, parsed(R"({"video_base64":"AAEC","image_url":"u","object_class":"c"})"));
        EXPECT_EQ(shown(run_on_engine(gate.execute(h.brain, call))), "error: Unknown tool: " + tool);
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(AnalysisToolsGate, NoRecordOrErrorHoldsASecret) {
    const std::string jwt = "J-SECRET-1";
    const std::string key = "K-SECRET-2";
    // The clients' progress records are info records; make sure they are kept.
    ve_core::log::set_levels("ve_brain::providers=info");
    // Declared outside the harness's block, so records written while the harness is destroyed are
    // captured too.
    ve_core::log::Capture capture;
    std::vector<std::string> answers;
    {
        GenerationHarness h(jwt);
        h.brain.provider_clients.roboflow =
            ve_brain::providers::roboflow::RoboflowConfig{key, "w", "f", {}, h.fake.base_url()};
        // Replies for one route are used in the order scripted. The first call submits, polls
        // twice and fails on the 401; the second stops at the name "../x"; the third finds its
        // result in the submit reply and does not poll.
        h.fake.script("POST", "/v1/videos:annotate", ScriptedReply::json(200, R"({"name":"operations/1"})"),
                      Match::Suffix);
        h.fake.script("GET", "/v1/operations/1", ScriptedReply::json(200, R"({"done":false})"), Match::Suffix);
        h.fake.script("GET", "/v1/operations/1", ScriptedReply::json(401, "token refused"), Match::Suffix);
        h.fake.script("POST", "/v1/videos:annotate", ScriptedReply::json(200, R"({"name":"../x"})"), Match::Suffix);
        h.fake.script("POST", "/v1/videos:annotate",
                      ScriptedReply::json(200, R"({"done":true,"response":{"annotationResults":[{}]}})"),
                      Match::Suffix);
        for (int i = 0; i < 3; ++i) answers.push_back(shown(h.call("detect_shots", R"({"video_base64":"AAEC"})")));
        answers.push_back(shown(h.call("detect_logos", R"({"video_base64":"AA="})")));

        h.fake.script("POST", "/w/workflows/f", ScriptedReply::json(200, R"({"predictions":[{"class":"car"}]})"));
        h.fake.script("POST", "/w/workflows/f", ScriptedReply::text(403, "bad key"));
        h.fake.script("POST", "/w/workflows/f", ScriptedReply::text(200, "<html>"));
        answers.push_back(shown(h.call("segment_image", R"({"image_base64":"Zm9v"})")));
        answers.push_back(shown(h.call("find_object", R"({"image_url":"u","object_class":"car"})")));
        answers.push_back(shown(h.call("get_primary_object", R"({"image_url":"u"})")));
        // Five video requests (a submit with two polls, then two lone submits) and three workflow
        // requests make eight. The detect_logos call adds none, because "AA=" is badly padded
        // base64.
        ASSERT_EQ(h.fake.request_count(), 8u);
        // The key is in the body of each workflow request, as the service requires.
        EXPECT_NE(h.last_body().find(key), std::string::npos);
    }
    EXPECT_EQ(answers[0], "error: Video Intelligence API error 401 Unauthorized: token refused");
    EXPECT_EQ(answers[1], "error: Invalid operation name returned");
    for (const auto& a : answers) {
        EXPECT_EQ(a.find(jwt), std::string::npos) << a;
        EXPECT_EQ(a.find(key), std::string::npos) << a;
    }
    const auto records = capture.records();
    // An empty capture would let the loop below pass without checking anything.
    EXPECT_FALSE(records.empty());
    for (const auto& r : records) {
        EXPECT_EQ(r.message.find(jwt), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find(key), std::string::npos) << r.message;
    }
}

}  // namespace
