/*
 * Runs the five video analysis tools against a fake HTTP server and compares what they send and
 * what they answer as exact text. A test scripts a reply on the harness, calls a tool by name,
 * then reads the recorded request or the result. The scripted replies already say done, so the
 * annotations arrive with the submit reply and no later poll is scripted. Failing arguments are
 * tried with nothing scripted, because they must be refused before a request goes out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/generation_harness.hpp"

namespace {

using namespace ve_brain_test;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

// Matched as a suffix, since the proxy puts its own route and the upstream host in front of this
// path.
constexpr const char* annotate_suffix = "/v1/videos:annotate";

// Reads a reply file in binary mode, so its bytes reach the tool unchanged. A missing or empty
// file records a failure under its name, but the empty text is still returned and the test runs
// on: the ASSERT macros cannot be used in a function that returns a value.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/video_intelligence/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_FALSE(out.str().empty()) << name;
    return out.str();
}

std::string shown(const ve_brain::AiToolResult& r) { return GenerationHarness::shown(r); }

// The tool's answer to a submit reply that is already done.
std::string answer(const std::string& tool, std::string done_reply) {
    // A fresh harness for each call keeps scripted replies and recorded requests from one case out
    // of the next.
    GenerationHarness h;
    h.fake.script("POST", annotate_suffix, ScriptedReply::json(200, std::move(done_reply)), Match::Suffix);
    // AAEC is valid base64 for the bytes 0, 1, 2, so the call passes the decoding check and
    // reaches the server.
    return shown(h.call(tool, R"({"video_base64":"AAEC"})"));
}

TEST(VideoAnalysisTools, DetectShotsSendsOneAnnotateRequest) {
    GenerationHarness h;
    h.fake.script("POST", annotate_suffix, ScriptedReply::json(200, R"({"done":true,"response":{}})"), Match::Suffix);
    // A finished operation without annotationResults is a success with an empty list, not an
    // error.
    EXPECT_EQ(shown(h.call("detect_shots", R"({"video_base64":"AAEC"})")), R"({"shot_count":0,"shots":[]})");
    const auto requests = h.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].path.ends_with("/v1/p/gcloud/videointelligence.googleapis.com/v1/videos:annotate"))
        << requests[0].path;
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // J is the proxy token the harness configures; the client's auth_jwt holds the same value.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer J");
    // The comparison is on the raw text, so the order of the members counts too. The base64 goes
    // out as it came in.
    EXPECT_EQ(requests[0].body,
              R"({"inputContent":"AAEC","features":["SHOT_CHANGE_DETECTION"],"videoContext":{"shotChangeDetectionConfig":{"model":"builtin/stable"}}})");
}

TEST(VideoAnalysisTools, EachToolAsksForItsFeatureWithItsSettings) {
    struct Case {
        std::string tool;
        std::string feature;
        std::string context;  // empty: no videoContext
    };
    const std::vector<Case> cases = {
        {"track_objects", "OBJECT_TRACKING", R"({"objectTrackingConfig":{"model":"builtin/stable"}})"},
        {"extract_video_text", "TEXT_DETECTION", R"({"textDetectionConfig":{"languageHints":["en"]}})"},
        {"detect_people_poses", "PERSON_DETECTION",
         R"({"personDetectionConfig":{"includeBoundingBoxes":true,"includePoseLandmarks":true,"includeAttributes":true}})"},
        {"detect_logos", "LOGO_RECOGNITION", ""},
    };
    for (const auto& c : cases) {
        GenerationHarness h;
        h.fake.script("POST", annotate_suffix, ScriptedReply::json(200, R"({"done":true,"response":{}})"),
                      Match::Suffix);
        EXPECT_TRUE(h.call(c.tool, R"({"video_base64":"AAEC"})").success) << c.tool;
        // Built up to the closing brace, which is added in the comparison, so the context can be
        // slipped in between. For detect_logos the whole body is
        // {"inputContent":"AAEC","features":["LOGO_RECOGNITION"]}.
        std::string expected = R"({"inputContent":"AAEC","features":[")" + c.feature + "\"]";
        if (!c.context.empty()) expected += R"(,"videoContext":)" + c.context;
        EXPECT_EQ(h.last_body(), expected + "}") << c.tool;
    }
}

TEST(VideoAnalysisTools, ResultTexts) {
    struct Case {
        std::string tool;
        std::string reply;
        std::string result;
    };
    // Result members are in alphabetical order, whatever order the reply used. The car's
    // 0.8999999761581421 is 0.9 held as a 32-bit float and then widened, so confidences pass
    // through float. The three logo tracks become three appearances of one logo, which is why
    // logo_count is 1. Offsets such as "2.25s" become plain numbers of seconds.
    const std::vector<Case> cases = {
        {"detect_shots",
         R"({"done":true,"response":{"annotationResults":[{"shotAnnotations":[{"startTimeOffset":"0s","endTimeOffset":"4.5s"}]}]}})",
         R"({"shot_count":1,"shots":[{"duration":4.5,"end_time":4.5,"start_time":0.0}]})"},
        {"track_objects", fixture("car_object.json"),
         R"({"object_count":1,"objects":[{"confidence":0.8999999761581421,"description":"car","end_time":2.0,"entity_id":null,"positions":[{"bbox":{"bottom":1.0,"left":0.25,"right":0.75,"top":0.5},"time":1.5}],"start_time":1.0}]})"},
        {"detect_logos", fixture("three_logo_tracks.json"),
         R"({"logo_count":1,"logos":[{"appearances":[{"end_time":2.0,"start_time":1.0},{"end_time":4.0,"start_time":3.0},{"end_time":6.0,"start_time":5.0}],"confidence":0.5,"entity_id":"/m/x","name":"Acme"}]})"},
        {"extract_video_text",
         R"({"done":true,"response":{"annotationResults":[{"textAnnotations":[{"text":"SALE","segments":[{"segment":{"startTimeOffset":"1s","endTimeOffset":"2.25s"},"confidence":0.5}]}]}]}})",
         R"({"text_count":1,"texts":[{"confidence":0.5,"end_time":2.25,"start_time":1.0,"text":"SALE"}]})"},
        // The box's bottom is beyond 32-bit range: infinite, so null.
        {"detect_people_poses", fixture("person_pose.json"),
         R"({"people":[{"end_time":2.0,"poses":[{"bounding_box":{"bottom":null,"left":0.125,"right":0.5,"top":0.25},"landmarks":[{"confidence":0.75,"name":"nose","x":0.5,"y":0.25}],"time":0.5}],"start_time":0.0}],"person_count":1})"},
        {"detect_people_poses", R"({"done":true,"response":{}})", R"({"people":[],"person_count":0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.tool, c.reply), c.result) << c.tool;
}

// A number as the result writes it: the shortest form, ".0" kept on whole numbers.
std::string json_number(double v) {
    // The cast drops the fraction, so equality means a whole number: 40 gives "40.0" and 0.125
    // gives "0.125". The value must fit in a long long; the largest one used here is 160.
    return v == static_cast<double>(static_cast<long long>(v)) ? fmt::format("{:.1f}", v) : fmt::format("{}", v);
}

TEST(VideoAnalysisTools, ManyPeopleGiveTheSameTextAsEachLandmarkWrittenInTurn) {
    // 4 tracks of 40 poses with 17 landmarks (one without a point, so dropped).
    // Coordinates and confidences are exact binary fractions, so the expected
    // numbers are written here independently of the result's writer.
    const char* const names[] = {"nose", "left_eye", "right_eye", "left_ear", "right_ear", "left_shoulder",
                                 "right_shoulder", "left_elbow", "right_elbow", "left_wrist", "right_wrist",
                                 "left_hip", "right_hip", "left_knee", "right_knee", "left_ankle", "right_ankle"};
    std::string tracks;
    std::string people;
    for (int t = 0; t < 4; ++t) {
        std::string objects;
        std::string poses;
        for (int o = 0; o < 40; ++o) {
            // Eighths, which binary floating point holds exactly, even at 32 bits. For o = 7 the
            // box runs from left 0.875 to right 1.0, so whole numbers are covered as well.
            const double left = (o % 8) / 8.0, top = (t % 4) / 8.0, right = left + 0.125, bottom = top + 0.5;
            // The half second keeps each time inside its track's 40-second segment: t = 1, o = 3
            // gives 43.5 in the segment from 40 to 80.
            const double time = t * 40 + o + 0.5;
            std::string landmarks_in;
            std::string landmarks_out;
            for (int l = 0; l < 17; ++l) {
                const double x = ((l + o) % 16) / 16.0, y = ((l + t) % 16) / 16.0, c = (l % 4) / 4.0;
                if (l != 0) landmarks_in += ',';
                // left_shoulder goes into the reply without a point and is not added to the
                // expected text, so 16 of the 17 landmarks remain in each pose.
                if (l == 5) {
                    landmarks_in += fmt::format(R"({{"name":"{}","confidence":{}}})", names[l], c);
                    continue;
                }
                landmarks_in += fmt::format(R"({{"name":"{}","point":{{"x":{},"y":{}}},"confidence":{}}})", names[l], x, y, c);
                // Tests the text rather than the index, so the commas stay right whichever
                // landmark is skipped.
                if (!landmarks_out.empty()) landmarks_out += ',';
                // The nested point is flattened: x and y stand beside confidence and name in the
                // result.
                landmarks_out += fmt::format(R"({{"confidence":{},"name":"{}","x":{},"y":{}}})", json_number(c), names[l],
                                             json_number(x), json_number(y));
            }
            if (o != 0) {
                objects += ',';
                poses += ',';
            }
            objects += fmt::format(
                R"({{"timeOffset":"{}s","normalizedBoundingBox":{{"left":{},"top":{},"right":{},"bottom":{}}},"landmarks":[{}]}})",
                time, left, top, right, bottom, landmarks_in);
            poses += fmt::format(
                R"({{"bounding_box":{{"bottom":{},"left":{},"right":{},"top":{}}},"landmarks":[{}],"time":{}}})",
                json_number(bottom), json_number(left), json_number(right), json_number(top), landmarks_out,
                json_number(time));
        }
        if (t != 0) {
            tracks += ',';
            people += ',';
        }
        // The reply's offsets are formatted as integers, such as "40s", while the expected result
        // needs 40.0, hence json_number on the other side.
        tracks += fmt::format(
            R"({{"segment":{{"startTimeOffset":"{}s","endTimeOffset":"{}s"}},"timestampedObjects":[{}]}})", t * 40,
            t * 40 + 40, objects);
        people += fmt::format(R"({{"end_time":{},"poses":[{}],"start_time":{}}})", json_number(t * 40 + 40), poses,
                              json_number(t * 40));
    }
    // The four tracks share a single annotation, so the expected person_count of 4 counts tracks,
    // not annotations.
    const std::string reply =
        R"({"done":true,"response":{"annotationResults":[{"personDetectionAnnotations":[{"tracks":[)" + tracks +
        "]}]}]}}";
    const std::string expected = R"({"people":[)" + people + R"(],"person_count":4})";
    const std::string out = answer("detect_people_poses", reply);
    // With 2560 landmarks the texts are long. The size is compared on its own and the text through
    // EXPECT_TRUE, so a failure prints 400 characters instead of both texts in full.
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << out.substr(0, 400);
}

TEST(VideoAnalysisTools, ChecksComeBeforeAnyRequest) {
    GenerationHarness h;
    struct Case {
        std::string arguments;
        std::string error;
    };
    // A video of the wrong type and arguments that are not an object are reported as a missing
    // video. "AAE" lacks its fourth character, and "AA==AA==" has padding before the end.
    const std::vector<Case> cases = {
        {"{}", "Missing video_base64"},
        {R"({"video_base64":5})", "Missing video_base64"},
        {"[]", "Missing video_base64"},
        {R"({"video_base64":"AAE"})", "Failed to decode video: invalid padding"},
        {R"({"video_base64":"AA==AA=="})", "Failed to decode video: invalid padding"},
    };
    for (const auto* tool : {"detect_shots", "track_objects", "detect_logos", "extract_video_text",
                             "detect_people_poses"}) {
        for (const auto& c : cases) EXPECT_EQ(shown(h.call(tool, c.arguments)), "error: " + c.error) << tool;
    }
    // Must come after the argument cases, which need the client. Null arguments still get the
    // message about the client, so that check runs ahead of the ones on arguments.
    h.brain.provider_clients.video_intelligence.reset();
    EXPECT_EQ(shown(h.call("detect_shots", "null")), "error: Video Intelligence not configured");
    // One harness serves the whole test, so this single count covers each call above.
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(VideoAnalysisTools, TheAssistantsClientIsMadeForTheProxy) {
    GenerationHarness h;
    const auto& client = h.brain.provider_clients.video_intelligence;
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->location, "us-central1");
    // With the proxy in use, the client carries neither an access token nor a project id of its
    // own; the proxy's token is what authorises the requests.
    EXPECT_FALSE(client->access_token.has_value());
    EXPECT_FALSE(client->project_id.has_value());
    EXPECT_TRUE(client->use_service_account);
    ASSERT_TRUE(client->proxy.has_value());
    EXPECT_EQ(client->proxy->auth_jwt, "J");
    // Sharing the harness's sleeper leaves the waiting under the test's control.
    EXPECT_EQ(client->sleeper, h.sleeper);
    EXPECT_FALSE(h.brain.provider_clients.roboflow.has_value());
}

}  // namespace
