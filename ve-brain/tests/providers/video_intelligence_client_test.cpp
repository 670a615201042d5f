/*
 * Runs the video annotation client against a scripted HTTP server and checks the JSON it sends,
 * how it polls, and the error text that failures end in. A call test queues one submit reply and
 * then its poll replies on a GenerationHarness, runs the call to its end through analyse, and
 * reads back the recorded requests and waits. Replies have to be queued before analyse runs,
 * because the call consumes them as it goes. The remaining tests call the token, URL, name-check,
 * time-offset and conversion functions directly, without a server.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/video_intelligence/video_intelligence_client.hpp"

namespace {

using namespace ve_brain_test;
namespace vi = ve_brain::providers::video_intelligence;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

constexpr const char* annotate_suffix = "/v1/videos:annotate";
constexpr const char* operation_suffix = "/v1/projects/p/locations/l/operations/7";
constexpr const char* started = R"({"name":"projects/p/locations/l/operations/7"})";

// Reads in binary mode so the text reaches the parser byte for byte. A missing file leaves the
// stream empty, so the emptiness check catches a wrong path as well as an empty fixture; it is
// EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/video_intelligence/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_FALSE(out.str().empty()) << name;
    return out.str();
}

// Matches on the path's suffix because the client puts its proxy prefix in front of the API path.
// The same holds for poll, whose suffix is the operation name found in the started reply.
void submit(GenerationHarness& h, int status, std::string body) {
    h.fake.script("POST", annotate_suffix, ScriptedReply::json(status, std::move(body)), Match::Suffix);
}
// Several calls queue several replies for the same path, and the client meets them in the order
// they were queued.
void poll(GenerationHarness& h, int status, std::string body) {
    h.fake.script("GET", operation_suffix, ScriptedReply::json(status, std::move(body)), Match::Suffix);
}

// The three video bytes 0, 1, 2 encode to "AAEC", which is what the body check below expects. The
// video and the feature list live in this frame, so the annotation has to finish inside
// run_on_engine before the function returns.
ve_core::expected<vi::VideoAnalysis, std::string> analyse(GenerationHarness& h,
                                                           std::vector<vi::VideoFeature> features = {
                                                               vi::VideoFeature::ShotChangeDetection}) {
    const std::vector<std::uint8_t> video{0, 1, 2};
    return run_on_engine(vi::annotate_video(*h.brain.provider_clients.video_intelligence, video, features));
}

// Counts polls alone: the submit is a POST, so it does not add to the total.
std::size_t gets(const GenerationHarness& h) {
    std::size_t n = 0;
    for (const auto& r : h.requests()) n += r.method == "GET" ? 1 : 0;
    return n;
}

TEST(VideoIntelligenceClient, FeaturesAndTheirSettingsKeepTheirOrder) {
    GenerationHarness h;
    submit(h, 200, R"({"done":true,"response":{}})");
    // The features array follows the caller's order, text before shots, while videoContext has a
    // fixed order of its own and writes the shot settings first. Text detection is passed first
    // here so that the two orders differ and a mix-up would show.
    ASSERT_TRUE(analyse(h, {vi::VideoFeature::TextDetection, vi::VideoFeature::ShotChangeDetection}).has_value());
    EXPECT_EQ(h.last_body(),
              R"({"inputContent":"AAEC","features":["TEXT_DETECTION","SHOT_CHANGE_DETECTION"],"videoContext":)"
              R"({"shotChangeDetectionConfig":{"model":"builtin/stable"},"textDetectionConfig":{"languageHints":["en"]}}})");

    // Person detection is listed first but its settings come out last, which shows again that the
    // context order does not depend on the argument order.
    const vi::VideoFeature all[] = {vi::VideoFeature::PersonDetection, vi::VideoFeature::ObjectTracking};
    EXPECT_EQ(vi::video_context(all),
              R"({"objectTrackingConfig":{"model":"builtin/stable"},"personDetectionConfig":{"includeBoundingBoxes":true,"includePoseLandmarks":true,"includeAttributes":true}})");
    // These four features have no settings, so the context is absent altogether rather than an
    // empty object.
    const vi::VideoFeature quiet[] = {vi::VideoFeature::LogoRecognition, vi::VideoFeature::LabelDetection,
                                      vi::VideoFeature::ExplicitContentDetection, vi::VideoFeature::FaceDetection};
    EXPECT_FALSE(vi::video_context(quiet).has_value());

    // The body spliced from checked base64 is the body encoded from the bytes.
    const std::vector<std::uint8_t> bytes{0xFB, 0xFF, 0x00, 0x10, 0x7F};
    const vi::VideoFeature shots[] = {vi::VideoFeature::ShotChangeDetection};
    // The bytes are picked to exercise the encoder: FB FF 00 becomes "+/8A", which uses both
    // non-alphanumeric symbols, and the remaining two bytes 10 7F become "EH8=", which needs
    // padding.
    EXPECT_EQ(vi::annotate_body(bytes, shots), vi::annotate_body_from_base64("+/8AEH8=", shots));
}

TEST(VideoIntelligenceClient, ADoneSubmitReplyIsConvertedWithoutPolling) {
    GenerationHarness h;
    submit(h, 200, R"({"done":true,"response":{"annotationResults":[{"shotAnnotations":[{"endTimeOffset":"2s"}]}]}})");
    const auto r = analyse(h);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->shots.size(), 1u);
    // The reply gives just an end offset, so the start falls back to 0 and the shot runs from 0 to
    // 2 seconds.
    EXPECT_EQ(r->shots[0], (vi::ShotSpan{0, 2, 2}));
    EXPECT_EQ(h.fake.request_count(), 1u);
    EXPECT_TRUE(h.waits_ms().empty());
}

TEST(VideoIntelligenceClient, PollsEveryFiveSecondsUntilDone) {
    GenerationHarness h;
    submit(h, 200, started);
    poll(h, 200, R"({"done":false})");
    // An object without a done field counts as unfinished, the same as done being false, so the
    // client goes on to the next poll.
    poll(h, 200, "{}");
    poll(h, 200, R"({"done":true,"response":{"annotationResults":[]}})");
    const auto r = analyse(h);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Three polls give three waits, so the wait comes before each GET, including the first one
    // after the submit.
    EXPECT_EQ(h.waits_ms(), (std::vector<long>{5000, 5000, 5000}));
    const auto requests = h.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Starts at 1 to skip the submit. Each poll repeats the bearer token, and carries no
    // Content-Type because a GET has no body to describe.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_TRUE(requests[i].path.ends_with(operation_suffix)) << requests[i].path;
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer J");
        EXPECT_FALSE(requests[i].header("Content-Type").has_value());
    }
}

TEST(VideoIntelligenceClient, SixtyUnfinishedPollsTimeOut) {
    GenerationHarness h;
    submit(h, 200, started);
    // A standing reply is used instead of queued ones, so the poll count is decided by the
    // client's own limit and not by the script running out.
    h.fake.always("GET", operation_suffix, ScriptedReply::json(200, R"({"done":false})"), Match::Suffix);
    const auto r = analyse(h);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Video analysis timed out");
    EXPECT_EQ(gets(h), 60u);
    EXPECT_EQ(h.waits_ms().size(), 60u);
}

TEST(VideoIntelligenceClient, FailuresEndTheCallWithTheirTexts) {
    // poll_reply is empty when the submit reply alone ends the call. requests counts the submit
    // plus any poll, so it is 1 or 2 here.
    struct Case {
        int submit_status;
        std::string submit_body;
        std::optional<std::pair<int, std::string>> poll_reply;
        std::string text;
        std::size_t requests;
    };
    // The two bad operation names end with a single request, which shows that a name is checked
    // before it is put into a poll URL. A non-2xx status is reported with its body as received,
    // even when the body is valid JSON, as with the 404 and "{}". The same unreadable "<html>"
    // gives a different text for the submit and for the poll, so the failing step can be told from
    // the message.
    const std::vector<Case> cases = {
        {401, "no", std::nullopt, "Video Intelligence API error 401 Unauthorized: no", 1},
        {200, "<html>", std::nullopt, "Failed to parse response: error decoding response body", 1},
        {200, R"({"error":{"message":"bad"}})", std::nullopt, "API error: bad", 1},
        {200, "{}", std::nullopt, "No operation name returned", 1},
        {200, R"({"name":"../v1/p/x"})", std::nullopt, "Invalid operation name returned", 1},
        {200, R"({"name":"a//b"})", std::nullopt, "Invalid operation name returned", 1},
        {200, started, std::pair{200, std::string(R"({"done":true,"error":{"message":"quota"}})")},
         "Operation error: quota", 2},
        {200, started, std::pair{200, std::string("<html>")},
         "Failed to parse poll response: error decoding response body", 2},
        {200, started, std::pair{404, std::string("{}")}, "Video Intelligence API error 404 Not Found: {}", 2},
        {200, started, std::pair{200, std::string(R"({"done":true})")}, "No response data", 2},
    };
    for (const auto& c : cases) {
        GenerationHarness h;
        submit(h, c.submit_status, c.submit_body);
        if (c.poll_reply) poll(h, c.poll_reply->first, c.poll_reply->second);
        const auto r = analyse(h);
        ASSERT_FALSE(r.has_value()) << c.submit_body;
        EXPECT_EQ(r.error(), c.text) << c.submit_body;
        EXPECT_EQ(h.fake.request_count(), c.requests) << c.text;
        // One wait goes with each poll, so a call that fails on its submit has not waited at all.
        EXPECT_EQ(h.waits_ms().size(), c.requests - 1) << c.text;
    }
}

TEST(VideoIntelligenceClient, TransportFailuresAreNamedByStep) {
    {
        ve_brain::BrainConfig config;
        // Nothing listens on this port, so the connection itself fails. The brain is built by hand
        // because the harness would bring a working server with it.
        config.proxy = ve_brain::providers::AiProxyConfig{
            "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()), "J"};
        const auto brain = ve_brain::create_brain(std::move(config));
        const std::vector<std::uint8_t> video{1};
        const vi::VideoFeature shots[] = {vi::VideoFeature::ShotChangeDetection};
        const auto r = run_on_engine(vi::annotate_video(*brain.provider_clients.video_intelligence, video, shots));
        ASSERT_FALSE(r.has_value());
        // Only the prefix is compared, since the rest of the text comes from the transport layer.
        EXPECT_TRUE(r.error().starts_with("Request failed: ")) << r.error();
    }
    {
        GenerationHarness h;
        submit(h, 200, started);
        ScriptedReply cut = ScriptedReply::json(200, R"({"done":false,"padding":"xxxxxxxx"})");
        // Ends the connection after the reply has begun but before the whole body is out. The
        // submit has succeeded by then, so the failure must carry the poll prefix.
        cut.close_after = 4;
        h.fake.script("GET", operation_suffix, cut, Match::Suffix);
        const auto r = analyse(h);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with("Poll request failed: ")) << r.error();
    }
    {
        // A reply beyond the client's cap is a read failure, not a transport one.
        GenerationHarness h;
        submit(h, 200, R"({"done":true,"response":{"annotationResults":[]},"pad":")" + std::string(4096, 'x') + "\"}");
        // Works on a copy so that the small reply cap applies to this client alone. The padded
        // body is over 4096 bytes against a cap of 1024, so reading it fails although the JSON is
        // well formed.
        auto client = *h.brain.provider_clients.video_intelligence;
        ve_core::http::HttpClientOptions small;
        small.max_reply_bytes = 1024;
        client.http_client = ve_core::http::HttpClient(small);
        const std::vector<std::uint8_t> video{1};
        const vi::VideoFeature shots[] = {vi::VideoFeature::ShotChangeDetection};
        const auto r = run_on_engine(vi::annotate_video(client, video, shots));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with("Failed to parse response: ")) << r.error();
    }
}

TEST(VideoIntelligenceClient, TokensComeFromTheProxyOnly) {
    vi::VideoIntelligenceClient client;
    client.use_service_account = true;
    // With the service account switched on and no proxy set, the token lookup fails, and
    // annotate_video passes that same error on unchanged.
    EXPECT_EQ(run_on_engine(vi::get_access_token(client)).error(), ve_brain::providers::service_account_unavailable);
    const std::vector<std::uint8_t> video{1};
    const vi::VideoFeature shots[] = {vi::VideoFeature::ShotChangeDetection};
    EXPECT_EQ(run_on_engine(vi::annotate_video(client, video, shots)).error(),
              ve_brain::providers::service_account_unavailable);
    client.use_service_account = false;
    EXPECT_EQ(run_on_engine(vi::annotate_video(client, video, shots)).error(), "No authentication configured");
    // The base URL ends in a slash on purpose: the URLs built from it below must hold one slash at
    // the join, not two.
    client.proxy = ve_brain::providers::AiProxyConfig{"https://proxy.example/", "T"};
    EXPECT_EQ(run_on_engine(vi::get_access_token(client)).value(), "T");
    EXPECT_EQ(vi::annotate_url(client),
              "https://proxy.example/v1/p/gcloud/videointelligence.googleapis.com/v1/videos:annotate");
    EXPECT_EQ(vi::operation_url(client, "projects/1/operations/2"),
              "https://proxy.example/v1/p/gcloud/videointelligence.googleapis.com/v1/projects/1/operations/2");
}

// An accepted name is inserted into the poll URL's path, so the rule admits only text that stays
// one plain relative path.
TEST(VideoIntelligenceClient, OperationNamesThatMayBecomePaths) {
    // Dots are judged by whole segment: "..a" passes because it is an ordinary name that happens
    // to start with two dots, while ".." and "a/../b" are refused below.
    for (const std::string& good : std::vector<std::string>{"projects/123/locations/us-east1/operations/456", "a", "a.b/c_d~e-f", "..a"}) {
        EXPECT_TRUE(vi::is_valid_operation_name(good)) << good;
    }
    // Refused are empty segments, dot segments, and characters that could end or alter the path,
    // such as "?", "#", a space, a backslash or a percent sign that might hide an encoded slash.
    // The last entry is one character over the 1024 limit, which is itself accepted.
    for (const std::string& bad : std::vector<std::string>{"", "/a", "a/", "a//b", "./a", "a/../b", "..", "a?b", "a b", "a%2Fb", "a#b",
                                  "a\\b", std::string(1025, 'a')}) {
        EXPECT_FALSE(vi::is_valid_operation_name(bad)) << bad;
    }
    EXPECT_TRUE(vi::is_valid_operation_name(std::string(1024, 'a')));
}

TEST(VideoAnalysisConversion, TimeOffsets) {
    // After the trailing "s" is removed, even when doubled as in "3ss", the whole remainder has to
    // be a finite number, otherwise the result is 0. So "12.5xs" gives 0 and not 12.5, "1e400s"
    // gives 0 because it overflows a double, and the words for infinity and not-a-number give 0
    // too. A sign, an exponent and a bare leading or trailing point are accepted: "-2E1s" is -20.
    const std::vector<std::pair<std::optional<std::string>, double>> cases = {
        {"12.5s", 12.5}, {"3ss", 3}, {"abc", 0}, {std::nullopt, 0}, {"", 0}, {"+1.5s", 1.5}, {"1e400s", 0},
        {"infs", 0},     {"nans", 0}, {"12.5xs", 0}, {" 1s", 0}, {".5s", 0.5}, {"5.s", 5}, {"-2E1s", -20},
        {"1e", 0},       {".s", 0},   {"s", 0},      {"0.000001s", 0.000001},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(vi::parse_time_offset(text), seconds) << text.value_or("<absent>");
    }
}

TEST(VideoAnalysisConversion, EachKindOfAnnotation) {
    const auto response = vi::AnnotationResponse::from_json_text(fixture("mixed_results.json"));
    ASSERT_TRUE(response.has_value()) << response.error().text();
    const auto r = vi::convert_response(*response);
    ASSERT_TRUE(r.has_value());

    ASSERT_EQ(r->objects.size(), 1u);
    EXPECT_EQ(r->objects[0].frames, (std::vector<vi::BoxFrame>{{2, 0.25f, 0, 0, 0}}));
    EXPECT_EQ(r->objects[0].entity_id, "/m/k");
    EXPECT_EQ(r->objects[0].start, 1);
    EXPECT_EQ(r->objects[0].end, 3);

    ASSERT_EQ(r->logos.size(), 2u);
    // A logo without segments is still listed, with confidence 0, rather than dropped.
    EXPECT_EQ(r->logos[0].confidence, 0.0f);
    EXPECT_TRUE(r->logos[0].segments.empty());
    EXPECT_EQ(r->logos[1].segments, (std::vector<vi::TimeSpan>{{4, 5}}));
    EXPECT_EQ(r->logos[1].confidence, 0.75f);

    // Two occurrences of the same text stay separate entries, each with its own times and
    // confidence.
    EXPECT_EQ(r->texts, (std::vector<vi::TextOccurrence>{{"SALE", 1, 2, 0.5f}, {"SALE", 0, 0, 0.25f}}));

    ASSERT_EQ(r->people.size(), 1u);
    ASSERT_EQ(r->people[0].poses.size(), 1u);
    EXPECT_EQ(r->people[0].poses[0].landmarks, (std::vector<vi::PoseLandmark>{{"nose", 0.5f, 0.25f, 0.75f}}));
    EXPECT_EQ(r->people[0].poses[0].time, 0.5);
    EXPECT_EQ(r->people[0].end, 9);

    EXPECT_EQ(r->shots, (std::vector<vi::ShotSpan>{{0, 4.5, 4.5}}));
    // The second result's explicit annotation has no frames and empties the list.
    EXPECT_TRUE(r->explicit_frames.empty());

    // A response that is present but empty converts to an empty analysis; only an absent one is an
    // error.
    EXPECT_EQ(vi::convert_response(vi::AnnotationResponse{}).value(), vi::VideoAnalysis{});
    EXPECT_EQ(vi::convert_response(std::nullopt).error(), "No response data");
}

}  // namespace
