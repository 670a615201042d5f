// The JSON the chat model reads for each kind of tool output, and the result
// wrapper's one-of rule.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ve_core/json/writer.hpp"
#include "ve_tools/tool_output.hpp"

namespace ve_tools {
namespace {

// An audio clip whose numbers show how single-precision fields are written: volume 0.5 is exact,
// while pan 0.1 is not and appears as 0.10000000149011612 once widened to double.
ClipSummary audio_summary() {
    auto clip = ve_core::AudioClip::make("m1", 0, 1.0, 4.0);
    clip.id = "a1";
    clip.source_out = 4.0;
    clip.volume = 0.5f;
    clip.pan = 0.1f;
    return clip_summary(clip);
}

// The clip starts at 0.5 and lasts 2, so its end is 2.5. The speed of 1.5 is reported beside these
// and does not alter the timeline duration.
ClipSummary video_summary() {
    auto clip = ve_core::VideoClip::make("m2", 1, 0.5, 2.0);
    clip.id = "v1";
    clip.source_in = 1.0;
    clip.source_out = 3.0;
    clip.speed = 1.5;
    return clip_summary(clip);
}

// One output with the exact text it has to produce; the comparison covers key order and number
// format as well as values.
struct Case {
    ToolOutput output;
    const char* json;
};

TEST(ToolOutputJson, EveryKindByteForByte) {
    // JSON has no notation for NaN or infinity, so both are expected as null.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Keys are sorted by name at each level, which puts "data" before "type" whatever the order of
    // the struct's fields. Doubles with a whole value keep ".0", so 10 becomes 10.0, while counts
    // and indexes are written without it. Ok has no "data" member, whereas an empty list still
    // writes []. An absent duration_secs is left out and not written as null.
    const Case cases[] = {
        {output::ClipId{"c1"}, R"({"data":{"clip_id":"c1"},"type":"ClipId"})"},
        {output::ClipIds{{"a", "b"}}, R"({"data":["a","b"],"type":"ClipIds"})"},
        {output::ClipIds{}, R"({"data":[],"type":"ClipIds"})"},
        {output::Split{"l", "r"}, R"({"data":{"left_clip_id":"l","right_clip_id":"r"},"type":"Split"})"},
        {output::Count{2}, R"({"data":{"count":2},"type":"Count"})"},
        {output::Value{10}, R"({"data":{"value":10.0},"type":"Value"})"},
        {output::Value{nan}, R"({"data":{"value":null},"type":"Value"})"},
        {output::Value{-std::numeric_limits<double>::infinity()}, R"({"data":{"value":null},"type":"Value"})"},
        {output::Bool{true}, R"({"data":{"value":true},"type":"Bool"})"},
        {output::TrackIndex{2}, R"({"data":{"index":2},"type":"TrackIndex"})"},
        {output::TimelineInfo{5.0, 1, 0, 1, 1, 1.5, true, 24.0, {1920, 1080}},
         R"({"data":{"audio_clip_count":0,"audio_track_count":1,"current_time":1.5,"duration":5.0,"frame_rate":24.0,)"
         R"("is_playing":true,"resolution":[1920,1080],"video_clip_count":1,"video_track_count":1},"type":"TimelineInfo"})"},
        {output::ClipInfo{audio_summary()},
         R"({"data":{"clip_type":"audio","id":"a1","is_muted":false,"media_id":"m1","pan":0.10000000149011612,)"
         R"("source_in":0.0,"source_out":4.0,"timeline_duration":4.0,"timeline_end":5.0,"timeline_start":1.0,)"
         R"("track_index":0,"volume":0.5},"type":"ClipInfo"})"},
        {output::ClipInfo{video_summary()},
         R"({"data":{"clip_type":"video","id":"v1","media_id":"m2","source_in":1.0,"source_out":3.0,"speed":1.5,)"
         R"("timeline_duration":2.0,"timeline_end":2.5,"timeline_start":0.5,"track_index":1},"type":"ClipInfo"})"},
        {output::ClipList{{video_summary()}},
         R"({"data":{"clips":[{"clip_type":"video","id":"v1","media_id":"m2","source_in":1.0,"source_out":3.0,)"
         R"("speed":1.5,"timeline_duration":2.0,"timeline_end":2.5,"timeline_start":0.5,"track_index":1}]},)"
         R"("type":"ClipList"})"},
        {output::History{{HistoryAction{"e1", "", true}}},
         R"({"data":{"actions":[{"action":"e1","can_undo":true,"timestamp":""}]},"type":"History"})"},
        {output::History{}, R"({"data":{"actions":[]},"type":"History"})"},
        {output::Ok{}, R"({"type":"Ok"})"},
        {output::MediaId{"m9"}, R"({"data":{"media_id":"m9"},"type":"MediaId"})"},
        {output::FrameData{"AAAA", 640, 360, 2.5},
         R"({"data":{"frame_base64":"AAAA","height":360,"time":2.5,"width":640},"type":"FrameData"})"},
        {output::VideoData{"QQ==", "/tmp/v.mp4", 1234},
         R"({"data":{"bytes":1234,"path":"/tmp/v.mp4","video_base64":"QQ=="},"type":"VideoData"})"},
        {output::ShotAnalysis{{DetectedShot{1, 0.0, 2.5, 2.5}}, 1, "c"},
         R"({"data":{"clip_id":"c","shots":[{"duration":2.5,"end_time":2.5,"shot_number":1,"start_time":0.0}],)"
         R"("total_shots":1},"type":"ShotAnalysis"})"},
        {output::ObjectAnalysis{{DetectedObject{"dog", 0.5f, 1.0, 2.0}}, 1, "c"},
         R"({"data":{"clip_id":"c","objects":[{"confidence":0.5,"description":"dog","end_time":2.0,"start_time":1.0}],)"
         R"("total_objects":1},"type":"ObjectAnalysis"})"},
        {output::VideoGenerated{"/v.mp4", 8.0, "sea"},
         R"({"data":{"duration_seconds":8.0,"path":"/v.mp4","prompt":"sea"},"type":"VideoGenerated"})"},
        {output::VideoGeneratedGcs{"gs://b/v.mp4", "sea"},
         R"({"data":{"gcs_uri":"gs://b/v.mp4","prompt":"sea"},"type":"VideoGeneratedGcs"})"},
        {output::ImageGenerated{"/i.png", 1024, 768, "sky"},
         R"({"data":{"height":768,"path":"/i.png","prompt":"sky","width":1024},"type":"ImageGenerated"})"},
        {output::MusicGenerated{"/m.mp3", 30.0, "calm"},
         R"({"data":{"duration_seconds":30.0,"path":"/m.mp3","prompt":"calm"},"type":"MusicGenerated"})"},
        {output::VideoUnderstanding{"a", "c", std::nullopt},
         R"({"data":{"analysis":"a","clip_id":"c"},"type":"VideoUnderstanding"})"},
        {output::VideoUnderstanding{"a", "c", 12.5},
         R"({"data":{"analysis":"a","clip_id":"c","duration_secs":12.5},"type":"VideoUnderstanding"})"},
        {output::VideoMoments{{VideoMoment{1.0, 2.0, 0.25f, "goal"}}, 1, "c"},
         R"({"data":{"clip_id":"c","moments":[{"description":"goal","end_time":2.0,"relevance":0.25,)"
         R"("start_time":1.0}],"total_moments":1},"type":"VideoMoments"})"},
    };
    // Counts the distinct alternatives of ToolOutput met in the table. Several cases may share
    // one, as the three for Value do, and it is counted once.
    std::size_t kinds_seen = 0;
    std::vector<bool> seen(std::variant_size_v<ToolOutput>, false);
    for (const auto& c : cases) {
        // The text is produced in two ways, directly and through a JSON value, and both have to
        // match the same expected bytes.
        EXPECT_EQ(write_tool_output_json(c.output), c.json);
        // The free value writes back to the same text.
        EXPECT_EQ(ve_core::json::write_compact(tool_output_to_json(c.output)), c.json);
        if (!seen[c.output.index()]) ++kinds_seen;
        // The flag is set after the test above, so only the first case of each alternative raises
        // the count.
        seen[c.output.index()] = true;
    }
    // A new alternative of ToolOutput without a case in the table makes this fail.
    EXPECT_EQ(kinds_seen, std::variant_size_v<ToolOutput>);
}

TEST(ToolOutputJson, TextsThatAreNotUtf8StayValidJson) {
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes EF BF BD
    // stand in the expected text, and the valid "a" before it is kept.
    const std::string written = write_tool_output_json(output::ClipIds{{std::string("a\xff")}});
    EXPECT_EQ(written, "{\"data\":[\"a\xEF\xBF\xBD\"],\"type\":\"ClipIds\"}");
    // C3 opens a two-byte character that never gets its second byte. The check here is that
    // building the value still gives an object; the replacement text is not compared.
    EXPECT_TRUE(tool_output_to_json(output::ClipId{std::string("\xc3")}).is_object());
}

TEST(ToolResultShape, OutputExactlyOnSuccessErrorExactlyOnFailure) {
    // A success carries an output and no error, so callers can tell the two apart by either member
    // as well as by success().
    const auto ok = ToolResult::succeeded(output::Count{1});
    EXPECT_TRUE(ok.success());
    ASSERT_TRUE(ok.output().has_value());
    EXPECT_FALSE(ok.error().has_value());
    // The failure text is kept word for word, and the output stays empty.
    const auto failed = ToolResult::failed("No active sequence");
    EXPECT_FALSE(failed.success());
    EXPECT_FALSE(failed.output().has_value());
    EXPECT_EQ(failed.error(), "No active sequence");
}

}  // namespace
}  // namespace ve_tools
