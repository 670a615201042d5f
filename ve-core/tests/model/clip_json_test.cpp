/*
 * Checks the JSON form of video, audio and text clips, including masks, polygons and alignment
 * names. Each clip kind has a short valid text that the tests read as it is, lengthen, shorten or
 * edit to reach one particular error. Reading fills in defaults for keys that may be left out, and
 * writing then names every stored field, so a short text comes back longer. Error messages and
 * written text are compared in full, which also fixes the order of keys.
 */
#include "model_test_support.hpp"
#include "ve_core/audio_clip.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/video_clip.hpp"

#include <gtest/gtest.h>

namespace ve_core {
namespace {

using testing::read_message;

constexpr std::string_view video_clip_text =
    R"({"id":"c","media_id":"m","track_index":0,"timeline_start":0,"timeline_duration":5,"source_in":0,"source_out":5,"speed":1,"transform":{"scale_x":1,"scale_y":1,"position_x":0,"position_y":0,"rotation":0,"opacity":1,"crop_left":0,"crop_right":0,"crop_top":0,"crop_bottom":0}})";

// Inserts the member before the closing brace, after the keys already there. A member that repeats
// one of those keys therefore gives a duplicate error, whatever its value is.
std::string video_with(std::string_view member) {
    std::string s(video_clip_text);
    s.insert(s.size() - 1, std::string(",") + std::string(member));
    return s;
}

std::string written(const VideoClip& c) {
    json::Writer w;
    write_video_clip_json(w, c);
    return std::move(w).finish().value();
}

// Whole numbers in floating-point fields are written with a decimal point, so 5 comes back as 5.0,
// while track_index stays an integer. The default filters leave the picture as it is: contrast and
// saturation are 1, the others 0.
TEST(VideoClipJson, RequiredKeysAloneWriteBackWithEveryDefault) {
    auto clip = testing::read_ok<VideoClip>(video_clip_text, read_video_clip_json);
    EXPECT_EQ(written(clip),
              R"({"id":"c","media_id":"m","track_index":0,"timeline_start":0.0,"timeline_duration":5.0,"source_in":0.0,"source_out":5.0,"speed":1.0,"source_duration":0.0,"linked_audio_id":null,"transform":{"scale_x":1.0,"scale_y":1.0,"position_x":0.0,"position_y":0.0,"rotation":0.0,"opacity":1.0,"crop_left":0.0,"crop_right":0.0,"crop_top":0.0,"crop_bottom":0.0},"transition_in":null,"transition_out":null,"keyframes":[],"effects":[],"filters":{"brightness":0.0,"contrast":1.0,"saturation":1.0,"hue":0.0,"grayscale":0.0,"blur":0.0},"group_id":null,"mask":null,"keep_ranges":[],"is_still":false})");
}

TEST(VideoClipJson, Failures) {
    const std::string t = R"([1,1,0,0,0,1,0,0,0,0])";
    // The array form must reach the transform, the eleventh field and the last required one.
    // Fields before it that an object may leave out, such as source_duration, need a value here
    // because position alone tells the fields apart.
    const std::string eleven = R"(["c","m",0,0,5,0,5,1,0,null,)" + t + "]";
    const std::string ten = R"(["c","m",0,0,5,0,5,1,0,null])";
    std::string twenty_one = R"(["c","m",0,0,5,0,5,1,0,null,)" + t + R"(,null,null,[],[],[0,1,1,0,0,0],null,null,[],false,7])";
    // An optional struct is still checked in full once it is given: filters with brightness alone
    // fails for want of contrast. An unknown key such as "zoom" is skipped together with
    // everything nested in it.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"media_id":"m"})", "missing field `id`"},
        {video_with(R"("filters":{"brightness":0.2})"), "missing field `contrast`"},
        {eleven, "ok"},
        {ten, "invalid length 10, expected struct VideoClip with 20 elements"},
        {twenty_one, "trailing characters"},
        {video_with(R"("keep_ranges":[[2.0]])"), "invalid length 1, expected a tuple of size 2"},
        {video_with(R"("keep_ranges":[[2.0,5.5,6.0]])"), "trailing characters"},
        {video_with(R"("track_index":1.5)"), "duplicate field `track_index`"},
        {video_with(R"("effects":null)"), "invalid type: null, expected a sequence"},
        {video_with(R"("mask":{"selection":"all","keyframes":[]})"), "missing field `object_class`"},
        {video_with(R"("mask":["person","largest"])"), "invalid length 2, expected struct VideoMask with 3 elements"},
        {video_with(R"("filters":{"brightness":0,"contrast":1,"saturation":1,"hue":0,"grayscale":true,"blur":0})"),
         "invalid type: boolean `true`, expected f32"},
        {video_with(R"("is_still":null)"), "invalid type: null, expected a boolean"},
        {video_with(R"("transform":{})"), "duplicate field `transform`"},
        {video_with(R"("zoom":{"deep":[[[[]]]]})"), "ok"},
    };
    for (const auto& [in, text] : cases) EXPECT_EQ(read_message(in, read_video_clip_json), text) << in;

    // The value is replaced in place here, since adding a second track_index would stop at the
    // duplicate error before the number is looked at. The count 15 is the length of the searched
    // text, as 9 is for the speed below.
    std::string fractional(video_clip_text);
    fractional.replace(fractional.find(R"("track_index":0)"), 15, R"("track_index":1.5)");
    EXPECT_EQ(read_message(fractional, read_video_clip_json), "invalid type: floating point `1.5`, expected usize");
    std::string null_speed(video_clip_text);
    null_speed.replace(null_speed.find(R"("speed":1)"), 9, R"("speed":null)");
    EXPECT_EQ(read_message(null_speed, read_video_clip_json), "invalid type: null, expected f64");
}

TEST(VideoClipJson, MasksOpacityAndKeyframesRoundTrip) {
    std::string text(video_clip_text);
    text.replace(text.find(R"("opacity":1)"), 11, R"("opacity":0.1)");
    text.insert(text.size() - 1, R"(,"mask":{"object_class":"person","keyframes":[[1.5,[[[0.1,0.2],[0.3,0.2],[0.3,0.4]]]]]})");
    auto clip = testing::read_ok<VideoClip>(text, read_video_clip_json);
    ASSERT_TRUE(clip.mask.has_value());
    // The mask text names no selection, so this is the default that the reader fills in.
    EXPECT_EQ(clip.mask->selection, "largest");
    auto out = written(clip);
    // The number must be written in its shortest form. A 32-bit 0.1 widened to 64 bits would print
    // as 0.10000000149011612, and the comma in the searched text rules that out.
    EXPECT_NE(out.find(R"("opacity":0.1,)"), std::string::npos);
    EXPECT_NE(out.find(R"("mask":{"object_class":"person","selection":"largest","keyframes":[[1.5,[[[0.1,0.2],[0.3,0.2],[0.3,0.4]]]]]})"),
              std::string::npos)
        << out;
    // Reading the written text must give an equal clip, so nothing the comparison looks at is lost
    // on the way.
    EXPECT_EQ(testing::read_ok<VideoClip>(out, read_video_clip_json), clip);
}

// Holds the first 15 of the 19 fields, the shortest array that reads. Keyframes, effects, group_id
// and keep_ranges are left to their defaults.
constexpr std::string_view audio_array = R"(["a","m",0,0,5,0,5,1,0,false,null,[1,0.5],5,0,0])";

TEST(AudioClipJson, ArrayFormsWaveformAndDuplicates) {
    auto clip = testing::read_ok<AudioClip>(audio_array, read_audio_clip_json);
    EXPECT_FALSE(clip.linked_video_id.has_value());
    EXPECT_EQ(clip.waveform, (std::vector<float>{1.0f, 0.5f}));
    std::string fourteen(audio_array);
    // Removes the last element, fade_out, which leaves 14 and falls one short of the required
    // fields.
    fourteen.replace(fourteen.rfind(",0]"), 3, "]");
    EXPECT_EQ(read_message(fourteen, read_audio_clip_json), "invalid length 14, expected struct AudioClip with 19 elements");
    // The repeated key is reported while the object is being read. The missing id would be noticed
    // only at the end, so it does not show here.
    EXPECT_EQ(read_message(R"({"pan":0,"pan":1})", read_audio_clip_json), "duplicate field `pan`");
    EXPECT_EQ(read_message(R"({"id":"a"})", read_audio_clip_json), "missing field `media_id`");
    json::Writer w;
    write_audio_clip_json(w, clip);
    EXPECT_EQ(w.text(),
              R"({"id":"a","media_id":"m","track_index":0,"timeline_start":0.0,"timeline_duration":5.0,"source_in":0.0,"source_out":5.0,"volume":1.0,"pan":0.0,"is_muted":false,"linked_video_id":null,"waveform":[1.0,0.5],"source_duration":5.0,"fade_in":0.0,"fade_out":0.0,"keyframes":[],"effects":[],"group_id":null,"keep_ranges":[]})");
    EXPECT_EQ(read_message(std::string("[") + std::string(audio_array) + "]", read_audio_clip_list_json), "ok");
    EXPECT_EQ(read_message("{}", read_audio_clip_list_json), "invalid type: map, expected a sequence");
}

// Holds 19 of the 20 fields; the mask is the one that may be left out. Dropping the shadow flag as
// well, as done below, is an error.
constexpr std::string_view text_array =
    R"(["t",0,0,5,"Hi","Inter",48,"#FFFFFF",null,"center","middle",0,0,1,false,false,null,0,false])";

std::string text_written(const TextClip& c) {
    json::Writer w;
    write_text_clip_json(w, c);
    return std::move(w).finish().value();
}

TEST(TextClipJson, ArrayFormsAlignmentAndMasks) {
    auto clip = testing::read_ok<TextClip>(text_array, read_text_clip_json);
    EXPECT_FALSE(clip.mask.has_value());
    EXPECT_EQ(text_written(clip),
              R"({"id":"t","track_index":0,"timeline_start":0.0,"timeline_duration":5.0,"text":"Hi","font":"Inter","font_size":48.0,"color":"#FFFFFF","background_color":null,"align":"center","vertical_align":"middle","position_x":0.0,"position_y":0.0,"opacity":1.0,"bold":false,"italic":false,"stroke_color":null,"stroke_width":0.0,"shadow":false,"mask":null})");
    std::string eighteen(text_array);
    eighteen.replace(eighteen.rfind(",false]"), 7, "]");
    EXPECT_EQ(read_message(eighteen, read_text_clip_json), "invalid length 18, expected struct TextClip with 20 elements");

    // An enum value may also be a map with one key and a null value. Names are matched by exact
    // case and spelling.
    EXPECT_EQ(testing::read_ok<TextAlign>(R"({"center":null})", read_json_text_align), TextAlign::Center);
    EXPECT_EQ(read_message(R"("Center")", read_json_text_align),
              "unknown variant `Center`, expected one of `left`, `center`, `right`");
    EXPECT_EQ(read_message(R"("centre")", read_json_vertical_align),
              "unknown variant `centre`, expected one of `top`, `middle`, `bottom`");

    // Only the polygons are required in a mask. In the array form [[]] the outer bracket is the
    // mask and the inner one its empty polygon list. A point is an array of exactly two numbers,
    // so an object with x and y is refused.
    const std::pair<std::string, std::string> masks[] = {
        {R"({"polygons":[]})", "ok"},
        {R"([[]])", "ok"},
        {R"({"inverted":true})", "missing field `polygons`"},
        {R"({"polygons":[[{"x":0.5,"y":0.5}]]})", "invalid type: map, expected a tuple of size 2"},
        {R"({"polygons":[[[0.5]]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"polygons":[[[0.5,0.5,0.5]]]})", "trailing characters"},
        {R"({"polygons":[],"inverted":null})", "invalid type: null, expected a boolean"},
        {R"("none")", "invalid type: string \"none\", expected struct TextMask"},
    };
    for (const auto& [in, text] : masks) EXPECT_EQ(read_message(in, TextMask::read_json), text) << in;

    auto mask = testing::read_ok<std::optional<TextMask>>(R"([[]])", TextMask::read_json);
    ASSERT_TRUE(mask.has_value());
    // The reader gives an optional mask, which was checked above before it is opened here. The
    // default fields are then written out as well.
    clip.mask = *mask;
    EXPECT_NE(text_written(clip).find(R"("mask":{"polygons":[],"inverted":false,"feather":0.0,"object_class":"","auto_track":false})"),
              std::string::npos);

    // The three levels of brackets are the list, one polygon and one point.
    auto polygons = testing::read_ok<PolygonList>(R"([[[0.1,0.2],[0.3,0.4]]])", read_polygon_list_json);
    json::Writer w;
    write_polygon_list_json(w, polygons);
    EXPECT_EQ(w.text(), R"([[[0.1,0.2],[0.3,0.4]]])");
}

// The tracked polygons are data for the running program only. Writing must skip them and reading
// must leave the map empty, while the mask that held them survives the trip.
TEST(TextClipJson, RuntimeMaskMapIsNeverWrittenAndEmptyAfterReading) {
    auto clip = testing::read_ok<TextClip>(text_array, read_text_clip_json);
    clip.mask = TextMask{};
    clip.mask->tracked_polygons[42] = PolygonList{{{0.5f, 0.5f}}};
    auto back = testing::read_ok<TextClip>(text_written(clip), read_text_clip_json);
    ASSERT_TRUE(back.mask.has_value());
    EXPECT_TRUE(back.mask->tracked_polygons.empty());
}

}  // namespace
}  // namespace ve_core
