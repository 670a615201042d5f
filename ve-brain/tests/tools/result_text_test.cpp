// The large results are written straight into text. Each must be byte for byte
// what the engine's writer gives for the same result built as a tree of
// objects (members then come out in byte order), over many entries with
// awkward values: numbers that are not finite, texts that need escaping,
// absent optionals and empty lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/tools/segmentation_tools.hpp"
#include "ve_brain/tools/video_analysis_tools.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

namespace {

namespace json = ve_core::json;
namespace vi = ve_brain::providers::video_intelligence;
namespace roboflow = ve_brain::providers::roboflow;
namespace chirp = ve_brain::providers::chirp;

// Values drawn from a fixed sequence, with the awkward ones mixed in.
struct Draw {
    // The seed is fixed and the standard defines this generator's output exactly. Values are taken
    // with a plain remainder instead of a library distribution, whose results may differ between
    // implementations, so a failure can be repeated.
    std::mt19937 rng{17};
    float f() {
        // Five of the sixteen outcomes are special values. Negative zero has a sign to keep, 3.0
        // has no fraction, and 0.9f is not exactly 0.9: widened to double it is about 0.89999998,
        // so a writer that treats it as a float could print different digits.
        switch (rng() % 16) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -0.0f;
        case 3: return 0.9f;
        case 4: return 3.0f;
        default: return static_cast<float>(rng() % 100000) / 997.0f;
        }
    }
    double d() {
        switch (rng() % 12) {
        case 0: return std::numeric_limits<double>::infinity();
        case 1: return 12.0;
        default: return static_cast<double>(rng() % 1000000) / 1009.0;
        }
    }
    std::string text() {
        // The remainder below must match the number of texts here: a larger one would read past
        // the array, a smaller one would leave the last texts unused.
        static const char* const texts[] = {"nose", "", "say \"hi\"", "tab\there", "back\\slash", "caf\xc3\xa9",
                                            "\x01", "line\nbreak", "left_shoulder"};
        return texts[rng() % 9];
    }
    std::optional<std::string> maybe_text() {
        if (rng() % 3 == 0) return std::nullopt;
        return text();
    }
    // The upper bound is included and zero is possible, which is how the empty inner lists arise.
    std::size_t count(std::size_t most) { return rng() % (most + 1); }
};

// JSON has no notation for NaN or infinity, so the expected tree holds null in their place.
json::Value num(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }
// Widens first, so the expected digits are those of the double, not the shortest ones for a float.
json::Value num(float v) { return num(static_cast<double>(v)); }
json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
// Takes left, top, right, bottom, while the members are listed by name. Four floats in a row are
// easy to swap, so keep calls in the parameter order.
json::Value box(float left, float top, float right, float bottom) {
    return json::Object{{"bottom", num(bottom)}, {"left", num(left)}, {"right", num(right)}, {"top", num(top)}};
}

// Builds the outer object shared by the list results. Which member comes first depends on the
// names: "people" sorts before "person_count", but "shot_count" sorts before "shots" because the
// underscore is a lower byte than "s". A direct writer has to place the count accordingly.
template <class Entry, class Tree>
json::Value counted(std::string list_key, const std::vector<Entry>& entries, std::string count_key, Tree tree) {
    json::Array list;
    for (const auto& e : entries) list.push_back(tree(e));
    return json::Object{{count_key, json::Value(static_cast<std::uint64_t>(entries.size()))},
                        {list_key, json::Value(std::move(list))}};
}

void expect_same(const ve_brain::ToolResult& result, const json::Value& tree) {
    const std::string expected = json::write_compact(tree);
    // An empty text would mean the result was not written straight into text, and the comparison
    // would then say nothing about that path. The assertion leaves this helper only; the calling
    // test goes on.
    ASSERT_FALSE(result.written_text().empty());
    EXPECT_EQ(result.written_text().size(), expected.size());
    // Compared inside a boolean so that a failure prints the first 300 bytes instead of two very
    // large texts.
    EXPECT_TRUE(result.written_text() == expected) << result.written_text().substr(0, 300);
}

TEST(ResultText, PeopleAsTheirTree) {
    Draw draw;
    std::vector<vi::TrackedPerson> people(60);
    for (auto& person : people) {
        person.start = draw.d();
        person.end = draw.d();
        person.poses.resize(draw.count(30));
        for (auto& pose : person.poses) {
            pose.time = draw.d();
            pose.left = draw.f();
            pose.top = draw.f();
            pose.right = draw.f();
            pose.bottom = draw.f();
            pose.landmarks.resize(draw.count(17));
            // Values in braces are evaluated from left to right, so the draws keep a fixed order.
            // As function arguments their order would be unspecified.
            for (auto& l : pose.landmarks) l = vi::PoseLandmark{draw.text(), draw.f(), draw.f(), draw.f()};
        }
    }
    // The tree is built from the same filled entries that people_result gets, reading fields by
    // name, so it is independent of how the direct writer walks them.
    const json::Value tree = counted("people", people, "person_count", [](const vi::TrackedPerson& p) {
        json::Array poses;
        for (const auto& pose : p.poses) {
            json::Array landmarks;
            for (const auto& l : pose.landmarks) {
                landmarks.push_back(json::Object{
                    {"confidence", num(l.confidence)}, {"name", l.name}, {"x", num(l.x)}, {"y", num(l.y)}});
            }
            poses.push_back(json::Object{{"bounding_box", box(pose.left, pose.top, pose.right, pose.bottom)},
                                         {"landmarks", std::move(landmarks)},
                                         {"time", num(pose.time)}});
        }
        return json::Object{{"end_time", num(p.end)}, {"poses", std::move(poses)}, {"start_time", num(p.start)}};
    });
    expect_same(ve_brain::people_result(people), tree);
    // With no entries both members must still appear, as an empty list and a zero count.
    expect_same(ve_brain::people_result({}), json::Object{{"people", json::Array{}}, {"person_count", 0}});
}

TEST(ResultText, ShotsObjectsLogosAndTextsAsTheirTrees) {
    Draw draw;
    std::vector<vi::ShotSpan> shots(500);
    // The three values are drawn separately, so the duration is generally not end minus start. The
    // result must write the stored field and not work it out again.
    for (auto& s : shots) s = vi::ShotSpan{draw.d(), draw.d(), draw.d()};
    expect_same(ve_brain::shots_result(shots), counted("shots", shots, "shot_count", [](const vi::ShotSpan& s) {
                    return json::Object{
                        {"duration", num(s.duration)}, {"end_time", num(s.end)}, {"start_time", num(s.start)}};
                }));

    std::vector<vi::TrackedObject> objects(200);
    for (auto& o : objects) {
        o.name = draw.text();
        // Absent in about a third of the entries; the member is then expected as null, not left
        // out.
        o.entity_id = draw.maybe_text();
        o.start = draw.d();
        o.end = draw.d();
        o.confidence = draw.f();
        o.frames.resize(draw.count(12));
        for (auto& f : o.frames) f = vi::BoxFrame{draw.d(), draw.f(), draw.f(), draw.f(), draw.f()};
    }
    expect_same(ve_brain::objects_result(objects),
                counted("objects", objects, "object_count", [](const vi::TrackedObject& o) {
                    json::Array positions;
                    for (const auto& f : o.frames) {
                        positions.push_back(
                            json::Object{{"bbox", box(f.left, f.top, f.right, f.bottom)}, {"time", num(f.time)}});
                    }
                    // Some member names differ from the fields: the name is written as
                    // "description" and the frames as "positions".
                    return json::Object{{"confidence", num(o.confidence)}, {"description", o.name},
                                        {"end_time", num(o.end)},          {"entity_id", text_or_null(o.entity_id)},
                                        {"positions", std::move(positions)}, {"start_time", num(o.start)}};
                }));

    std::vector<vi::DetectedLogo> logos(200);
    for (auto& l : logos) {
        l.name = draw.text();
        l.entity_id = draw.maybe_text();
        l.confidence = draw.f();
        l.segments.resize(draw.count(5));
        for (auto& s : l.segments) s = vi::TimeSpan{draw.d(), draw.d()};
    }
    // The segments of a logo come out as "appearances", and here the name keeps its own member
    // name.
    expect_same(ve_brain::logos_result(logos), counted("logos", logos, "logo_count", [](const vi::DetectedLogo& l) {
                    json::Array appearances;
                    for (const auto& s : l.segments) {
                        appearances.push_back(json::Object{{"end_time", num(s.end)}, {"start_time", num(s.start)}});
                    }
                    return json::Object{{"appearances", std::move(appearances)},
                                        {"confidence", num(l.confidence)},
                                        {"entity_id", text_or_null(l.entity_id)},
                                        {"name", l.name}};
                }));

    std::vector<vi::TextOccurrence> texts(300);
    for (auto& t : texts) t = vi::TextOccurrence{draw.text(), draw.d(), draw.d(), draw.f()};
    expect_same(ve_brain::texts_result(texts), counted("texts", texts, "text_count", [](const vi::TextOccurrence& t) {
                    return json::Object{{"confidence", num(t.confidence)},
                                        {"end_time", num(t.end)},
                                        {"start_time", num(t.start)},
                                        {"text", t.text}};
                }));
}

TEST(ResultText, DetectionsAsTheirTree) {
    Draw draw;
    // Many entries with up to six points each, so that the odd values meet in many combinations,
    // including detections with an empty mask_points list.
    std::vector<roboflow::Prediction> detections(2000);
    for (auto& d : detections) {
        d.class_name = draw.text();
        d.detection_id = draw.text();
        d.confidence = draw.f();
        d.x = draw.f();
        d.y = draw.f();
        d.width = draw.f();
        d.height = draw.f();
        d.points.resize(draw.count(6));
        for (auto& p : d.points) {
            p.x = draw.f();
            p.y = draw.f();
        }
    }
    // Kept as a named function because it serves twice: for each entry of the list and for the
    // single detection compared at the end.
    const auto detection_tree = [](const roboflow::Prediction& d) {
        json::Array points;
        for (const auto& p : d.points) points.push_back(json::Object{{"x", num(p.x)}, {"y", num(p.y)}});
        return json::Value(json::Object{
            {"bbox",
             json::Object{{"height", num(d.height)}, {"width", num(d.width)}, {"x", num(d.x)}, {"y", num(d.y)}}},
            {"class", d.class_name},
            {"confidence", num(d.confidence)},
            {"detection_id", d.detection_id},
            {"mask_points", std::move(points)}});
    };
    json::Value tree = counted("objects", detections, "object_count", detection_tree);
    // The searched text is added beside the list and the count, and sorts after both. Its quotes
    // check that the caller's text is escaped too, not just the texts inside the entries.
    tree.as_object().emplace("searched_class", "say \"hi\"");
    expect_same(ve_brain::find_object_result(detections, "say \"hi\""), tree);
    // The same entry written on its own must match its form inside the list.
    expect_same(ve_brain::detection_object(detections[7]), detection_tree(detections[7]));
}

TEST(ResultText, TranscriptAsItsTree) {
    Draw draw;
    // The first round sets language and speaker count and gives some segments a speaker; the
    // second leaves all of these absent, so each must come out as null. Both rounds draw from one
    // sequence, so the second also gets different values.
    for (const bool labelled : {true, false}) {
        chirp::Transcript t;
        t.language = labelled ? std::optional<std::string>("en-us") : std::nullopt;
        t.speaker_count = labelled ? std::optional<std::size_t>(3) : std::nullopt;
        t.segments.resize(5000);
        for (auto& s : t.segments) {
            s.text = draw.text();
            s.speaker = labelled ? draw.maybe_text() : std::nullopt;
            s.start_time = draw.d();
            s.end_time = draw.d();
            // The field is a double but is filled from the float draw, which adds NaN, negative
            // zero and widened floats that the double draw does not give.
            s.confidence = static_cast<double>(draw.f());
            // Joins the segment texts into one long text full of quotes, tabs, control characters
            // and backslashes, so escaping is also tested over a long run.
            t.text += s.text + ' ';
        }
        json::Array segments;
        for (const auto& s : t.segments) {
            segments.push_back(json::Object{{"confidence", num(s.confidence)},
                                            {"end_time", num(s.end_time)},
                                            {"speaker", text_or_null(s.speaker)},
                                            {"start_time", num(s.start_time)},
                                            {"text", s.text}});
        }
        const json::Value tree = json::Object{
            {"language", text_or_null(t.language)},
            {"segments", std::move(segments)},
            {"speaker_count", t.speaker_count ? json::Value(static_cast<std::uint64_t>(*t.speaker_count))
                                              : json::Value(nullptr)},
            {"text", t.text}};
        expect_same(chirp::transcript_result(t), tree);
    }
}

}  // namespace
