/*
 * Checks how video analysis replies are read from JSON into typed annotations, from single values
 * up to a whole HTTP response body. Successful reads are compared field by field, and failed ones
 * by their exact message, with line and column. The final tests fetch scripted replies from a
 * local server and pass them through `response_json_operation`, which must keep decoding errors
 * apart from transport and size errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "reply_test_support.hpp"
#include "ve_brain/providers/reply_body.hpp"
#include "ve_brain/providers/video_intelligence/annotations.hpp"
#include "ve_brain/providers/video_intelligence/operation_response.hpp"
#include "ve_core/http/client.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

namespace vi = ve_brain::providers::video_intelligence;
using reply_test::outcome;
using reply_test::read_both;

TEST(VideoAnalysisReply, FinishedOperationReadsEveryAnnotationKind) {
    auto r = read_both<vi::OperationResponse>(reply_test::fixture("video_analysis_done.json"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->name, "projects/p/locations/us-east1/operations/42");
    EXPECT_EQ(r->done, true);
    EXPECT_FALSE(r->error.has_value());
    // Fields of a reply are optionals, so presence is asserted before anything is dereferenced. An
    // `ASSERT` ends the test there, where an `EXPECT` would carry on into an empty optional.
    ASSERT_TRUE(r->response && r->response->annotationResults);
    ASSERT_EQ(r->response->annotationResults->size(), 1u);
    const vi::AnnotationResult& a = r->response->annotationResults->front();

    ASSERT_TRUE(a.shotAnnotations);
    ASSERT_EQ(a.shotAnnotations->size(), 2u);
    EXPECT_EQ((*a.shotAnnotations)[1].startTimeOffset, "4.240s");

    ASSERT_TRUE(a.objectAnnotations);
    const vi::ObjectAnnotation& car = a.objectAnnotations->front();
    EXPECT_EQ(car.entity->description, "car");
    // The literals carry an `f` suffix because the fields hold 32-bit floats; the double 0.91
    // would not compare equal to the stored value.
    EXPECT_EQ(car.confidence, 0.91f);
    ASSERT_EQ(car.frames->size(), 2u);
    EXPECT_EQ((*car.frames)[0].normalizedBoundingBox->bottom, 0.8f);
    // A coordinate the reply lacks stays `nullopt` and is not turned into 0, so a reader of the
    // box has to handle a missing edge. The same holds for the vertex without `x` further down.
    EXPECT_EQ((*car.frames)[1].normalizedBoundingBox->right, std::nullopt);
    EXPECT_EQ(car.segment->endTimeOffset, "1.1s");

    ASSERT_TRUE(a.segmentLabelAnnotations);
    const vi::LabelAnnotation& label = a.segmentLabelAnnotations->front();
    ASSERT_EQ(label.categoryEntities->size(), 2u);
    EXPECT_EQ((*label.categoryEntities)[1].entityId, std::nullopt);
    EXPECT_EQ((*label.categoryEntities)[1].description, "human");
    EXPECT_EQ(label.segments->front().confidence, 1.0f);

    ASSERT_TRUE(a.explicitAnnotation && a.explicitAnnotation->frames);
    EXPECT_EQ(a.explicitAnnotation->frames->back().pornographyLikelihood, "UNLIKELY");

    ASSERT_TRUE(a.textAnnotations);
    const vi::TextSegment& text = a.textAnnotations->front().segments->front();
    EXPECT_EQ(a.textAnnotations->front().text, "KESTROVA");
    const auto& vertices = *text.frames->front().rotatedBoundingBox->vertices;
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(vertices[3].x, std::nullopt);
    EXPECT_EQ(vertices[3].y, 0.18f);

    ASSERT_TRUE(a.personDetectionAnnotations);
    const vi::PersonObject& person = a.personDetectionAnnotations->front().tracks->front().timestampedObjects->front();
    ASSERT_EQ(person.landmarks->size(), 2u);
    EXPECT_EQ((*person.landmarks)[0].point->x, 0.45f);
    EXPECT_EQ((*person.landmarks)[1].name, "left_wrist");
    // A landmark without a point is kept, and its name and confidence still read normally.
    EXPECT_EQ((*person.landmarks)[1].point, std::nullopt);
    EXPECT_EQ((*person.landmarks)[1].confidence, 0.4f);

    ASSERT_TRUE(a.logoRecognitionAnnotations);
    const vi::Track& track = a.logoRecognitionAnnotations->front().tracks->front();
    EXPECT_EQ(track.confidence, 0.75f);
    EXPECT_EQ(track.timestampedObjects->front().normalizedBoundingBox->left, 0.7f);
}

// An empty list in the reply gives an engaged optional holding an empty vector, while a missing
// key gives `nullopt`. Code that tests only for emptiness would lose that difference.
TEST(VideoAnalysisReply, ListsTheReplyDoesNotCarryAreNoneNotEmpty) {
    auto r = read_both<vi::OperationResponse>(
        R"({"done":true,"response":{"annotationResults":[{"shotAnnotations":[]}]}})");
    ASSERT_TRUE(r.has_value());
    const auto& a = r->response->annotationResults->front();
    ASSERT_TRUE(a.shotAnnotations.has_value());
    EXPECT_TRUE(a.shotAnnotations->empty());
    EXPECT_FALSE(a.objectAnnotations.has_value());
    EXPECT_FALSE(a.logoRecognitionAnnotations.has_value());
    EXPECT_FALSE(a.textAnnotations.has_value());
    EXPECT_FALSE(a.personDetectionAnnotations.has_value());
    EXPECT_FALSE(a.segmentLabelAnnotations.has_value());
    EXPECT_FALSE(a.explicitAnnotation.has_value());
}

TEST(VideoAnalysisReply, OperationShapes) {
    auto started = read_both<vi::OperationResponse>(R"({"name":"projects/p/operations/1"})");
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->name, "projects/p/operations/1");
    // These test presence, not value: a `done` of `false` would count as set and fail the check.
    EXPECT_FALSE(started->done || started->response || started->error);

    auto failed = read_both<vi::OperationResponse>(R"({"error":{"code":3,"message":"m","status":"INVALID_ARGUMENT"}})");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->error->message, "m");
    EXPECT_FALSE(failed->name || failed->done || failed->response);

    // A struct may also arrive as an array, its elements taken by position: name first, then
    // `done`. Each of the four places must be there, with `null` standing for an absent value; a
    // shorter array is an error, as the failure table shows.
    auto array_form = read_both<vi::OperationResponse>(R"(["n",true,null,null])");
    ASSERT_TRUE(array_form.has_value());
    EXPECT_EQ(array_form->name, "n");
    EXPECT_EQ(array_form->done, true);

    // A `null` reads the same as a missing `done`. The unknown key `@type` is skipped, leaving a
    // response that is present but has no annotation results. The space after the last brace is
    // accepted.
    auto done_null = read_both<vi::OperationResponse>(R"({"done":null,"response":{"@type":"t"}} )");
    ASSERT_TRUE(done_null.has_value());
    EXPECT_FALSE(done_null->done.has_value());
    EXPECT_FALSE(done_null->response->annotationResults.has_value());
}

// `reader` must be one of the names in the `read_as` map, and `failure` is the complete expected
// message.
struct FailureCase {
    const char* reader;
    const char* input;
    const char* failure;
};

// Picks the reader by name, so one table can cover many types. The map is built once, on the first
// call. `at` throws for a name that is not listed, so a misspelled row fails the test and is not
// passed over.
std::string read_as(std::string_view reader, std::string_view input) {
    static const std::map<std::string_view, std::function<std::string(std::string_view)>> readers = {
        {"OperationResponse", outcome<vi::OperationResponse>},
        {"BoundingBox", outcome<vi::BoundingBox>},
        {"LogoAnnotation", outcome<vi::LogoAnnotation>},
        {"LabelAnnotation", outcome<vi::LabelAnnotation>},
        {"ShotAnnotation", outcome<vi::ShotAnnotation>},
        {"TextSegment", outcome<vi::TextSegment>},
        {"ObjectFrame", outcome<vi::ObjectFrame>},
        {"Track", outcome<vi::Track>},
        {"Vertex", outcome<vi::Vertex>},
        {"Landmark", outcome<vi::Landmark>},
        {"Entity", outcome<vi::Entity>},
    };
    return readers.at(reader)(input);
}

TEST(VideoAnalysisReply, FailuresNameTheFaultAndItsPlace) {
    // Columns count from 1 and point at the last character consumed. In `{"done":"true"}` the key
    // part takes 8 characters and the value 6, hence column 14. A repeated key is reported at the
    // end of its second appearance, before its value is read: column 18 for `name`. It counts as a
    // duplicate even if the first value was `null`. Empty input gives column 0.
    const FailureCase cases[] = {
        {"OperationResponse", R"({"done":"true"})", R"(invalid type: string "true", expected a boolean at line 1 column 14)"},
        {"OperationResponse", R"(["n",true])", "invalid length 2, expected struct OperationResponse with 4 elements at line 1 column 10"},
        {"OperationResponse", R"({"error":{"code":3}})", "missing field `message` at line 1 column 19"},
        {"OperationResponse", R"({"error":{"message":null}})", "invalid type: null, expected a string at line 1 column 24"},
        {"OperationResponse", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {"OperationResponse", "5", "invalid type: integer `5`, expected struct OperationResponse at line 1 column 1"},
        {"OperationResponse", "", "EOF while parsing a value at line 1 column 0"},
        {"OperationResponse", "<html>", "expected value at line 1 column 1"},
        {"OperationResponse", "{} x", "trailing characters at line 1 column 4"},
        {"BoundingBox", "[0.1,0.2,0.3]", "invalid length 3, expected struct BoundingBox with 4 elements at line 1 column 13"},
        {"LogoAnnotation", R"({"tracks":[null]})", "invalid type: null, expected struct Track at line 1 column 15"},
        {"LogoAnnotation", R"({"tracks":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {"LabelAnnotation", R"({"categoryEntities":[null]})", "invalid type: null, expected struct Entity at line 1 column 25"},
        {"ShotAnnotation", R"({"startTimeOffset":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 22"},
        {"TextSegment", R"({"confidence":null,"confidence":1})", "duplicate field `confidence` at line 1 column 31"},
        {"ObjectFrame", R"({"timeOffset":null,"timeOffset":"1s"})", "duplicate field `timeOffset` at line 1 column 31"},
        {"Track", "[{}]", "invalid length 1, expected struct Track with 3 elements at line 1 column 4"},
        {"Landmark", R"({"confidence":"0.5"})", R"(invalid type: string "0.5", expected f32 at line 1 column 19)"},
        {"Entity", "null", "invalid type: null, expected struct Entity at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.reader, c.input), c.failure) << c.reader << " " << c.input;
}

TEST(VideoAnalysisReply, NoneEmptyAndExtraKeys) {
    // Three spellings of a track: an object without keys, an array of nulls, and a filled array.
    // The first two must both equal a default `Track`.
    auto logo = read_both<vi::LogoAnnotation>(R"({"entity":null,"tracks":[{},[null,null,null],[{},0.75,[]]]})");
    ASSERT_TRUE(logo.has_value());
    EXPECT_FALSE(logo->entity.has_value());
    ASSERT_EQ(logo->tracks->size(), 3u);
    EXPECT_EQ((*logo->tracks)[0], vi::Track{});
    EXPECT_EQ((*logo->tracks)[1], vi::Track{});
    EXPECT_EQ((*logo->tracks)[2].confidence, 0.75f);
    // An empty object gives a segment that is present with nothing set, which differs from the
    // absent segment of the two tracks before it. The empty list beside it behaves the same way.
    EXPECT_EQ((*logo->tracks)[2].segment, vi::Segment{});
    EXPECT_EQ((*logo->tracks)[2].timestampedObjects, std::vector<vi::TimestampedObject>{});

    // Keys are case-sensitive, so `Y` is an unknown key and is ignored; it neither sets `y` nor
    // makes the later one a duplicate.
    auto vertex = read_both<vi::Vertex>(R"({"Y":1,"y":1})");
    ASSERT_TRUE(vertex.has_value());
    EXPECT_EQ(vertex->x, std::nullopt);
    EXPECT_EQ(vertex->y, 1.0f);

    // By position `left` comes first and `bottom` last. The integer 4 is accepted for a float
    // field, and nothing limits the box to the range 0 to 1.
    auto box = read_both<vi::BoundingBox>("[0.1,0.2,0.3,4]");
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->left, 0.1f);
    EXPECT_EQ(box->bottom, 4.0f);

    // No range is imposed, and a number beyond the 32-bit range is infinity.
    auto far = read_both<vi::Vertex>("[-3, 1e39]");
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->x, -3.0f);
    EXPECT_EQ(far->y, std::numeric_limits<float>::infinity());

    // `Entity` with a capital is unknown too, and its nested value must be skipped as a whole for
    // the read to reach the closing brace.
    auto label = read_both<vi::LabelAnnotation>(R"({"segments":[],"Entity":{"x":[1,{"y":2}]}})");
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->segments, std::vector<vi::LabelSegment>{});
    EXPECT_FALSE(label->categoryEntities.has_value());
    EXPECT_FALSE(label->entity.has_value());
}

// Calls the readers that work in the middle of a larger document. They must consume exactly one
// value and leave the rest to the caller, unlike a whole-text read, which rejects trailing
// characters.
TEST(VideoAnalysisReply, EmbeddedEntityReaders) {
    ve_core::json::Reader reader(" null , 1");
    auto none = vi::Entity::read_json_optional(reader);
    // Two layers are checked: the outer one says that the read succeeded, the inner one that the
    // value was `null`.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(reader.peek(), ',');  // stopped right after its value
    ve_core::json::Reader list_reader(R"([{"description":"d"}])");
    auto list = vi::Entity::read_json_list(list_reader);
    ASSERT_TRUE(list.has_value() && list->has_value());
    EXPECT_EQ((**list)[0].description, "d");
    ve_core::json::Reader one(R"({"entityId":"e"})");
    auto entity = vi::Entity::read_json(one);
    ASSERT_TRUE(entity.has_value());
    EXPECT_EQ(entity->entityId, "e");
}

TEST(VideoAnalysisReply, WholeBodyReadTurnsReadFailuresIntoTheDecodeError) {
    // Replies queued for the same path are served in the order they were scripted, so the order
    // here must match the `decoding` table below, with the readable body last.
    ve_test_http::FakeServer fake;
    const std::string path = "/v1/operations/1";
    fake.script("GET", path, ve_test_http::ScriptedReply::json(200, R"({"error":{"code":3}})"));
    // The 502 status is not what gets reported: the body is parsed regardless, and the error is
    // the decode failure at its first character.
    fake.script("GET", path, ve_test_http::ScriptedReply::text(502, "<html><body>Bad gateway</body></html>"));
    fake.script("GET", path, ve_test_http::ScriptedReply::json(200, ""));
    fake.script("GET", path, ve_test_http::ScriptedReply::json(200, R"({"name":"op"} x)"));
    // Whitespace and line breaks after the value are allowed, whereas the `x` in the reply before
    // it is an error at column 15.
    fake.script("GET", path, ve_test_http::ScriptedReply::json(200, "{\"name\":\"op\"}\n  \n"));

    ve_core::http::HttpClient client;
    // Each call sends a new request and so uses up the next scripted reply; an extra call would
    // shift the later expectations.
    auto get = [&] {
        return vi::response_json_operation(client.send_blocking(ve_core::http::HttpRequest::get(fake.base_url() + path)));
    };
    struct Expect {
        const char* cause;
    };
    const Expect decoding[] = {
        {"missing field `message` at line 1 column 19"},
        {"expected value at line 1 column 1"},
        {"EOF while parsing a value at line 1 column 0"},
        {"trailing characters at line 1 column 15"},
    };
    for (const auto& e : decoding) {
        auto r = get();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ve_core::http::HttpErrorKind::Decode);
        // The top-level text is the same for each decode failure. The parser's message, with its
        // position, is found only in the cause.
        EXPECT_EQ(r.error().text(), "error decoding response body");
        ASSERT_TRUE(r.error().cause().has_value());
        EXPECT_EQ(r.error().cause()->text(), e.cause);
    }
    auto ok = get();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->name, "op");
}

TEST(VideoAnalysisReply, TransportFailuresPassThroughAndOversizedBodiesAreNeverParsed) {
    ve_test_http::FakeServer fake;
    fake.script("GET", "/big", ve_test_http::ScriptedReply::json(200, "{\"name\":\"" + std::string(4096, 'a') + "\"}"));
    ve_core::http::HttpClientOptions options;
    // The body is over 4096 bytes against a cap of 1024. It is valid JSON, so the failure can come
    // only from its size.
    options.max_reply_bytes = 1024;
    ve_core::http::HttpClient small(options);
    auto request = ve_core::http::HttpRequest::get(fake.base_url() + "/big");
    auto big = vi::response_json_operation(small.send_blocking(request));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().kind(), ve_core::http::HttpErrorKind::BodyTooLarge);
    // A decode failure would carry the parser's message as its cause; the empty cause and the
    // separate kind show that this failure is not one.
    EXPECT_FALSE(big.error().cause().has_value());

    // The same request is reused with a closed port as its address. The connection failure must
    // keep its `Send` kind and not be rewritten as a decode error.
    request.url = "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()) + "/x";
    auto refused = vi::response_json_operation(ve_core::http::HttpClient().send_blocking(request));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ve_core::http::HttpErrorKind::Send);
}

}  // namespace
