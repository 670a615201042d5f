/*
 * Feeds short JSON texts to the readers for projects, sequences, tracks, markers and clip groups,
 * and compares the values or the exact error text that come back. Accepted parts are placed in an
 * otherwise empty Project and written by write_project_json, whose output is searched for the
 * expected keys. Some error tables include the line and column; those that use read_message
 * compare only the wording.
 */
#include "model_test_support.hpp"
#include "ve_core/project.hpp"

#include <gtest/gtest.h>

namespace ve_core {
namespace {

using testing::read_message;
using testing::read_result;

// The text is 78 characters long, and an expected column relies on that: with a space and an x
// appended, the stray x stands at column 80. path is left out because it may be absent.
constexpr std::string_view minimal_project =
    R"({"id":"p","name":"n","media_pool":{},"sequences":[],"active_sequence_index":0})";

TEST(ProjectJson, MinimalProjectReadsThroughBothEntryPointsAndWritesEveryKey) {
    auto a = read_project_json(minimal_project);
    ASSERT_TRUE(a.has_value()) << a.error().text();
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(minimal_project.data()), minimal_project.size());
    auto b = Project::from_json_bytes(bytes);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(a->path.has_value());
    // An absent path reads as no value but is written as an explicit null, so the output has one
    // key more than the input.
    EXPECT_EQ(write_project_json(*a).value(),
              R"({"id":"p","name":"n","path":null,"media_pool":{},"sequences":[],"active_sequence_index":0})");
}

TEST(ProjectJson, ProjectFormRules) {
    // Columns count from 1. A wrong number is reported at its last character, so -1 ends at column
    // 78, while a wrong-typed array is reported at its opening bracket, column 35. Missing fields
    // and short arrays are noticed only at the closing brace or bracket. Empty input gives column
    // 0.
    const std::pair<std::string, std::string> cases[] = {
        {R"(["p","n"])", "invalid length 2, expected struct Project with 6 elements at line 1 column 9"},
        {R"({"id":"p"})", "missing field `name` at line 1 column 10"},
        {std::string(minimal_project) + " x", "trailing characters at line 1 column 80"},
        {R"({"id":"p","name":"n","media_pool":{},"sequences":[],"active_sequence_index":-1})",
         "invalid value: integer `-1`, expected usize at line 1 column 78"},
        {R"({"id":"p","name":"n","media_pool":{},"sequences":[],"active_sequence_index":1.0})",
         "invalid type: floating point `1.0`, expected usize at line 1 column 79"},
        {R"({"id":"p","name":"n","path":7,"media_pool":{},"sequences":[],"active_sequence_index":0})",
         "invalid type: integer `7`, expected path string at line 1 column 29"},
        {"5", "invalid type: integer `5`, expected struct Project at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"id":"p","name":"n","media_pool":[],"sequences":[],"active_sequence_index":0})",
         "invalid type: sequence, expected a map at line 1 column 35"},
    };
    for (const auto& [in, text] : cases) {
        auto p = read_project_json(in);
        ASSERT_FALSE(p.has_value()) << in;
        EXPECT_EQ(p.error().text(), text) << in;
    }
}

// The version key is lost on rewriting, and white space after the closing brace is accepted. Index
// 5 is kept although there are no sequences, so a successful read does not prove that the index is
// usable.
TEST(ProjectJson, UnknownKeysAreIgnoredAndIndexIsNotChecked) {
    auto p = read_project_json(
        R"({"version":2,"id":"p","name":"n","media_pool":{},"sequences":[],"active_sequence_index":5} 
)");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->active_sequence_index, 5u);
    EXPECT_EQ(write_project_json(*p).value(),
              R"({"id":"p","name":"n","path":null,"media_pool":{},"sequences":[],"active_sequence_index":5})");
}

// Holds the eight required keys; text_clips, markers, groups and captions are left out. The
// failure test edits this text, so the closing brace must stay last and [1920,1080] must stay in
// it.
constexpr std::string_view sequence_object =
    R"({"id":"s","name":"S","frame_rate":24,"resolution":[1920,1080],"video_tracks":[],"audio_tracks":[],"video_clips":[],"audio_clips":[]})";

TEST(SequenceJson, RequiredKeysAloneReadWithDefaultsAndWriteAllTwelve) {
    auto object = testing::read_ok<Sequence>(sequence_object, read_sequence_json);
    // The array form lists values in field order and may stop after the eight required ones; seven
    // are too few.
    auto array = testing::read_ok<Sequence>(R"(["s","S",24,[1920,1080],[],[],[],[]])", read_sequence_json);
    EXPECT_EQ(object, array);
    Project p;
    p.id = "p";
    p.name = "n";
    p.sequences.push_back(object);
    auto text = write_project_json(p).value();
    EXPECT_NE(text.find(R"("frame_rate":24.0,"resolution":[1920,1080],)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("text_clips":[],"markers":[],"groups":[],"captions":{"enabled":false,"style":"karaoke_highlight","language":null}}])"),
              std::string::npos)
        << text;
}

TEST(SequenceJson, Failures) {
    auto with = [](std::string_view key_value) {
        std::string s(sequence_object);
        s.insert(s.size() - 1, std::string(",") + std::string(key_value));
        return s;
    };
    // 11 is the length of [1920,1080], so exactly the old pair is replaced.
    auto with_resolution = [](std::string_view r) {
        std::string s(sequence_object);
        s.replace(s.find("[1920,1080]"), 11, r);
        return s;
    };
    // Leaving out markers or captions gives the default, but an explicit null is refused.
    // 4294967296 is 2 to the power 32, one above the largest u32. A third resolution element and a
    // trailing comma give different messages.
    const std::pair<std::string, std::string> cases[] = {
        {R"(["s","S",24,[1920,1080],[],[],[]])", "invalid length 7, expected struct Sequence with 12 elements"},
        {with(R"("markers":null)"), "invalid type: null, expected a sequence"},
        {with(R"("captions":null)"), "invalid type: null, expected struct CaptionConfig"},
        {with_resolution("[1920]"), "invalid length 1, expected a tuple of size 2"},
        {with_resolution("[1920,1080,1]"), "trailing characters"},
        {with_resolution("[1920,1080,]"), "trailing comma"},
        {with_resolution("[1920.5,1080]"), "invalid type: floating point `1920.5`, expected u32"},
        {with_resolution("[4294967296,1]"), "invalid value: integer `4294967296`, expected u32"},
        {with_resolution("[-1,1]"), "invalid value: integer `-1`, expected u32"},
        {with_resolution(R"("1920x1080")"), "invalid type: string \"1920x1080\", expected a tuple of size 2"},
    };
    for (const auto& [in, text] : cases) EXPECT_EQ(read_message(in, read_sequence_json), text) << in;
}

TEST(TrackJson, KindsHeightsAndDuplicates) {
    // A kind may also be an object with the variant as its key and null as its value; it is
    // written back as the plain string.
    auto t = testing::read_ok<Track>(R"({"id":"t","kind":{"Audio":null},"name":"A1","is_muted":false,"is_locked":true,"height":80})",
                                     read_track_json);
    EXPECT_EQ(t.kind, TrackKind::Audio);
    Project p;
    p.sequences.emplace_back();
    p.sequences[0].audio_tracks.push_back(t);
    EXPECT_NE(write_project_json(p).value().find(R"({"id":"t","kind":"Audio","name":"A1","is_muted":false,"is_locked":true,"height":80.0})"),
              std::string::npos);
    // The second id key is reported at its closing quote, column 14, before its value is read and
    // before the missing fields are noticed. Variant names are case-sensitive.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"t","kind":"video","name":"","is_muted":false,"is_locked":false,"height":1})",
         "unknown variant `video`, expected `Video` or `Audio` at line 1 column 24"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"(["t","Video","",false,false])", "invalid length 5, expected struct Track with 6 elements at line 1 column 28"},
        {R"({"id":"t","kind":"Video","name":"","is_muted":false,"is_locked":false,"height":"80"})",
         "invalid type: string \"80\", expected f32 at line 1 column 83"},
    };
    for (const auto& [in, text] : cases) EXPECT_EQ(read_result(in, read_track_json), text) << in;
}

TEST(MarkerJson, ColoursCommentsAndArrayForm) {
    // A colour is a lower-case string or an object with exactly one colour key and the value null.
    // An empty object, a second key and a bare number all end in the same message.
    const std::pair<std::string, std::string> colours[] = {
        {R"("white")", "ok"},
        {R"({"red":null})", "ok"},
        {R"("grey")",
         "unknown variant `grey`, expected one of `blue`, `red`, `orange`, `yellow`, `green`, `cyan`, `purple`, `pink`, `white`"},
        {R"("Blue")",
         "unknown variant `Blue`, expected one of `blue`, `red`, `orange`, `yellow`, `green`, `cyan`, `purple`, `pink`, `white`"},
        {R"({"red":0})", "invalid type: integer `0`, expected unit"},
        {R"({"red":null,"x":1})", "expected value"},
        {"{}", "expected value"},
        {"5", "expected value"},
        {"null", "expected value"},
        {R"({5:null})", "invalid type: integer `5`, expected variant identifier"},
    };
    for (const auto& [in, text] : colours) EXPECT_EQ(read_message(in, read_json_marker_color), text) << in;
    EXPECT_EQ(testing::read_ok<SequenceMarkerColor>(R"({"red":null})", read_json_marker_color), SequenceMarkerColor::Red);

    auto m = testing::read_ok<Marker>(R"({"id":"m","time":1,"name":"Intro","color":"blue"})", read_marker_json);
    EXPECT_FALSE(m.comment.has_value());
    Project p;
    p.sequences.emplace_back();
    p.sequences[0].markers.push_back(m);
    EXPECT_NE(write_project_json(p).value().find(R"("markers":[{"id":"m","time":1.0,"name":"Intro","color":"blue","comment":null}])"),
              std::string::npos);
    // The object form may omit comment, but the array form needs all five elements, unlike a
    // sequence, whose optional tail may be cut off.
    EXPECT_EQ(read_message(R"(["m",1,"Intro","blue"])", read_marker_json),
              "invalid length 4, expected struct Marker with 5 elements");
    // The first null still counts as an occurrence, so duplicates cannot be detected by asking
    // whether comment already has a value.
    EXPECT_EQ(read_message(R"({"comment":null,"comment":"x"})", read_marker_json), "duplicate field `comment`");
    EXPECT_EQ(read_message(R"({"id":"g","name":"G","video_clip_ids":[],"audio_clip_ids":[]})", read_clip_group_json),
              "missing field `text_clip_ids`");
}

}  // namespace
}  // namespace ve_core
