/*
 * Checks how model replies are read from JSON: the Workers AI envelope with its payloads, and the
 * Roboflow detection results. Typed tests read a reply and compare its fields, while a table test
 * reduces each read to "ok" or its error text through read_as, so that readers of different types
 * can share one list. The exact messages, with line and column, are part of what is checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>

#include "reply_test_support.hpp"
#include "ve_brain/providers/cloudflare_ai/workers_ai_response.hpp"
#include "ve_brain/providers/roboflow/segment_response.hpp"
#include "ve_core/json/value.hpp"

namespace {

using namespace ve_brain::providers;
using namespace ve_brain::providers::cloudflare_ai;
using reply_test::outcome;
using reply_test::read_both;
namespace json = ve_core::json;

TEST(WorkersAiReply, BarePayloadReadsAsAnEmptyEnvelopeAndThePayloadFallsBack) {
    // The envelope reader skips the unknown "image" key and succeeds with nothing set. The payload
    // reader therefore cannot take a successful envelope read as proof of a wrapped reply; with no
    // result in it, it reads the same text again as a bare payload.
    auto envelope = read_both<ImageEnvelope>(R"({"image":"abc"})");
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(*envelope, ImageEnvelope{});
    auto image = read_workers_ai_payload<ImageResponse>(R"({"image":"abc"})");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->image, "abc");

    // A null result counts as no result, so the bare reading takes over. It knows neither "result"
    // nor "success" and yields an empty response instead of an error.
    auto fallback = read_workers_ai_payload<ImageResponse>(R"({"result":null,"success":true})");
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(*fallback, ImageResponse{});

    auto wrapped = read_workers_ai_payload<ImageResponse>(reply_test::fixture("workers_ai_image.json"));
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(wrapped->image, "iVBORw0KGgo=");

    auto video = read_workers_ai_payload<VideoResponse>(R"({"result":{"video":"https://v","task_id":"t","status":"done"}})");
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->task_id, "t");

    // The bare reader's failure is the one returned.
    auto broken = read_workers_ai_payload<AudioResponse>(R"({"audio":5})");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().text(), "invalid type: integer `5`, expected a string at line 1 column 10");
}

TEST(WorkersAiReply, ErrorsAreKeptAsGenericValuesInOrder) {
    // A number, a string and an object in one list show that error entries need no common shape.
    auto r = read_both<AudioEnvelope>(R"({"errors":[1,"x",{"a":[]}],"success":false})");
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->errors->size(), 3u);
    EXPECT_EQ(r->errors->at(0), json::Value(1));
    EXPECT_EQ(r->errors->at(1), json::Value("x"));
    EXPECT_EQ(json::write_compact(r->errors->at(2)), R"({"a":[]})");
    EXPECT_EQ(r->success, false);
}

// Looks up a reader by its type name and returns its outcome as text. The map is built once, on
// first use, and at throws for a name that is not listed, so a mistyped row fails instead of
// passing quietly.
std::string read_as(std::string_view reader, std::string_view input) {
    static const std::map<std::string_view, std::function<std::string(std::string_view)>> readers = {
        {"ImageEnvelope", outcome<ImageEnvelope>},
        {"VideoEnvelope", outcome<VideoEnvelope>},
        {"ImageResponse", outcome<ImageResponse>},
        {"SegmentResponse", outcome<roboflow::SegmentResponse>},
        {"Prediction", outcome<roboflow::Prediction>},
        {"Point", outcome<roboflow::Point>},
    };
    return readers.at(reader)(input);
}

TEST(WorkersAiAndDetectionReply, ReadOutcomes) {
    struct Case {
        const char* reader;
        const char* input;
        const char* outcome;
    };
    // Arrays are read by position. The envelope and ImageResponse demand their full length, while
    // Prediction accepts a short array but stops after its eighth element, so the ninth value, at
    // column 23, is reported as trailing characters. Prediction fields may be left out but not
    // given as null, and Point needs both coordinates. Columns point at the last character
    // consumed: the duplicate "class" is reported at column 20, where the second key's closing
    // quote stands.
    const Case cases[] = {
        {"ImageEnvelope", R"([{"image":"i"},true,[]])", "ok"},
        {"ImageEnvelope", R"([{},true])", "invalid length 2, expected struct WorkersAiResponse with 3 elements at line 1 column 9"},
        {"ImageEnvelope", R"({"success":"yes"})", R"(invalid type: string "yes", expected a boolean at line 1 column 16)"},
        {"ImageEnvelope", R"({"result":5})", "invalid type: integer `5`, expected struct ImageResponse at line 1 column 11"},
        {"VideoEnvelope", R"({"result":5})", "invalid type: integer `5`, expected struct VideoResponse at line 1 column 11"},
        {"ImageEnvelope", R"({"errors":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {"ImageEnvelope", "", "EOF while parsing a value at line 1 column 0"},
        {"ImageEnvelope", "\"x\"", R"(invalid type: string "x", expected struct WorkersAiResponse at line 1 column 3)"},
        {"ImageEnvelope", "{}\n\n", "ok"},
        {"ImageEnvelope", "{} {}", "trailing characters at line 1 column 4"},
        {"ImageResponse", "\"x\"", R"(invalid type: string "x", expected struct ImageResponse at line 1 column 3)"},
        {"ImageResponse", R"(["i"])", "invalid length 1, expected struct ImageResponse with 2 elements at line 1 column 5"},
        {"SegmentResponse", "{}", "ok"},
        {"SegmentResponse", R"({"outputs":[null]})", "invalid type: null, expected struct SegmentOutput at line 1 column 16"},
        {"SegmentResponse", R"({"predictions":null})", "invalid type: null, expected a sequence at line 1 column 19"},
        {"Prediction", R"(["car",0.9])", "ok"},
        {"Prediction", R"(["c",1,2,3,4,5,[],"d",9])", "trailing characters at line 1 column 23"},
        {"Prediction", R"({"x":null})", "invalid type: null, expected f32 at line 1 column 9"},
        {"Prediction", R"({"class":null})", "invalid type: null, expected a string at line 1 column 13"},
        {"Prediction", R"({"points":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {"Prediction", R"({"class":"a","class":"b"})", "duplicate field `class` at line 1 column 20"},
        {"Point", "[1]", "invalid length 1, expected struct Point with 2 elements at line 1 column 3"},
        {"Point", R"({"x":1})", "missing field `y` at line 1 column 7"},
        {"Point", R"({"x":1,"y":2,"z":3})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.reader, c.input), c.outcome) << c.reader << " " << c.input;
}

TEST(DetectionReply, DefaultsAndValues) {
    auto empty = read_both<roboflow::Prediction>("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, roboflow::Prediction{});

    // Elements beyond the end of a short array keep their defaults, just as missing keys do in the
    // empty object above.
    auto short_array = read_both<roboflow::Prediction>(R"(["car",0.9])");
    ASSERT_TRUE(short_array.has_value());
    EXPECT_EQ(short_array->class_name, "car");
    EXPECT_EQ(short_array->confidence, 0.9f);
    EXPECT_EQ(short_array->x, 0.0f);
    EXPECT_TRUE(short_array->points.empty());

    // An integer is accepted for a float field. 1e39 is above the largest float, about 3.4e38, and
    // becomes infinity rather than a read error.
    auto numbers = read_both<roboflow::Prediction>(R"({"x":12,"y":1e39})");
    ASSERT_TRUE(numbers.has_value());
    EXPECT_EQ(numbers->x, 12.0f);
    EXPECT_EQ(numbers->y, std::numeric_limits<float>::infinity());

    auto r = read_both<roboflow::SegmentResponse>(reply_test::fixture("roboflow_segments.json"));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->outputs.size(), 1u);
    const roboflow::Prediction& car = r->outputs[0].predictions.at(0);
    EXPECT_EQ(car.class_name, "car");
    EXPECT_EQ(car.y, 240.5f);
    ASSERT_EQ(car.points.size(), 2u);
    // The leading empty braces fill the part of the aggregate that precedes the two coordinates.
    EXPECT_EQ(car.points[1], (roboflow::Point{{}, 370.0f, 215.5f}));
    EXPECT_EQ(car.detection_id, "d-1");
    EXPECT_TRUE(r->predictions.empty());

    // Despite its singular name, this reader takes a whole JSON list and returns all its points.
    json::Reader list(R"([{"x":1,"y":2}])");
    auto points = roboflow::read_roboflow_point(list);
    ASSERT_TRUE(points.has_value());
    EXPECT_EQ(points->size(), 1u);
}

}  // namespace
