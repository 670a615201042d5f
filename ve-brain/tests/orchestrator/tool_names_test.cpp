/*
 * Checks the small lookups and writers around tool calls: which names count as editor tools, the
 * note describing an editor action, language parsing for Sarvam and the JSON of a clip summary.
 * The functions are called directly with fixed input, without a brain or a turn. Written JSON is
 * compared as text, so member order and number format are part of what is kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "ve_brain/orchestrator/clip_record.hpp"
#include "ve_brain/orchestrator/sarvam_language.hpp"
#include "ve_brain/orchestrator/tool_names.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

namespace {

using namespace ve_brain;
namespace json = ve_core::json;

TEST(ClassifyToolName, ClaimsExactlyTheEditorTools) {
    const auto names = editor_tool_names();
    EXPECT_EQ(names.size(), 108u);
    for (auto name : names) EXPECT_TRUE(classify_tool_name(name)) << name;
    // set_plan is offered at launch but is not an editor tool; the other launch names must be
    // claimed.
    for (auto name : launch_tool_names) EXPECT_EQ(classify_tool_name(name), name != "set_plan") << name;
    for (const char* name : {"set_plan", "generate_speech", "cf_generate_video", "Split_clip", "split_clip ", "",
                             "analyze", "zzz"}) {
        // Matching is exact: a capital letter or a trailing space is enough to refuse a name.
        EXPECT_FALSE(classify_tool_name(name)) << name;
    }
    // The explicit length 11 covers the ten letters and the NUL after them. Built from a plain C
    // string, the view would stop at the NUL and match split_clip.
    EXPECT_FALSE(classify_tool_name(std::string_view("split_clip\0", 11)));
    // Not in the catalogue, still editor work.
    for (const char* name : {"analyze_media", "search_video_moments", "understand_video"}) {
        EXPECT_TRUE(classify_tool_name(name)) << name;
    }
}

TEST(EditorActionNote, WritesItsMembersInByteOrder) {
    // The input puts time before clip_id, so the sorted output below shows that the arguments are
    // reordered as well as the outer members.
    auto args = json::parse_value(R"({"time":4,"clip_id":"c1"})");
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(editor_action_note("split_clip", *args).text(),
              R"({"action":"split_clip","arguments":{"clip_id":"c1","time":4},"execute_in":"editor"})");
    // A null argument value is written out as null; the member is not dropped.
    EXPECT_EQ(editor_action_note("play", nullptr).text(),
              R"({"action":"play","arguments":null,"execute_in":"editor"})");
}

TEST(SarvamLanguage, ReadsCodesAndNamesInAnyCase) {
    struct Case {
        std::string text;
        SarvamLanguage language;
        const char* code;
    };
    const Case cases[] = {
        {"Hindi", SarvamLanguage::Hindi, "hi-IN"},   {"HINDI", SarvamLanguage::Hindi, "hi-IN"},
        {"hi", SarvamLanguage::Hindi, "hi-IN"},      {"Tamil", SarvamLanguage::Tamil, "ta-IN"},
        {"te", SarvamLanguage::Telugu, "te-IN"},     {"KANNADA", SarvamLanguage::Kannada, "kn-IN"},
        {"ml", SarvamLanguage::Malayalam, "ml-IN"},  {"Bengali", SarvamLanguage::Bengali, "bn-IN"},
        {"mR", SarvamLanguage::Marathi, "mr-IN"},    {"gujarati", SarvamLanguage::Gujarati, "gu-IN"},
        {"PA", SarvamLanguage::Punjabi, "pa-IN"},    {"Odia", SarvamLanguage::Odia, "or-IN"},
        {"EN", SarvamLanguage::English, "en-IN"},    {"English", SarvamLanguage::English, "en-IN"},
        // Unicode lower-casing: the Kelvin sign lowers to "k".
        {"\u212Aannada", SarvamLanguage::Kannada, "kn-IN"},
    };
    for (const auto& c : cases) {
        auto r = parse_sarvam_language(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.language) << c.text;
        EXPECT_EQ(sarvam_service_code(*r), c.code) << c.text;
        EXPECT_EQ(static_cast<int>(*r), static_cast<int>(c.language));
    }
    // Pins the numeric values, so reordering the enumerators fails even while names and codes
    // still agree.
    EXPECT_EQ(static_cast<int>(SarvamLanguage::Hindi), 0);
    EXPECT_EQ(static_cast<int>(SarvamLanguage::Odia), 9);
    EXPECT_EQ(static_cast<int>(SarvamLanguage::English), 10);

    // Input is neither trimmed nor completed: " hi" and "hin" are refused. The last entry is "hi"
    // followed by a byte that is not valid UTF-8, which must not be skipped to leave a match. The
    // error repeats the text unshortened, even at 1000 characters.
    const std::string refused[] = {"fr", "FR", " hi", "", "hindi ", "hin", std::string(1000, 'h'), std::string("hi\xFF", 3)};
    for (const std::string& text : refused) {
        auto r = parse_sarvam_language(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), "Unknown language: " + text);
    }
}

TEST(ClipSummary, IsWrittenByTheResultEncoder) {
    ve_tools::ClipSummary video;
    video.id = "v1";
    video.media_id = "m1";
    video.track_index = 0;
    video.timeline_start = 0;
    video.timeline_duration = 3;
    video.timeline_end = 3;
    video.source_in = 1.5;
    video.source_out = 7.5;
    video.clip_type = ve_tools::ClipType::Video;
    video.speed = 2;
    // Whole-numbered times keep their fraction (3 is written as 3.0) while track_index stays an
    // integer. Optional members that were never set, such as volume, do not appear.
    EXPECT_EQ(json::write_compact(clip_summary_json(video)),
              R"({"clip_type":"video","id":"v1","media_id":"m1","source_in":1.5,"source_out":7.5,"speed":2.0,)"
              R"("timeline_duration":3.0,"timeline_end":3.0,"timeline_start":0.0,"track_index":0})");

    ve_tools::ClipSummary audio = video;
    audio.clip_type = ve_tools::ClipType::Audio;
    // The copy brings the video's speed along, so it is cleared here to check that an unset speed
    // leaves no member behind.
    audio.speed.reset();
    // 0.5 has an exact float form, so it is written as 0.5 with no stray digits from widening.
    audio.volume = 0.5f;
    audio.pan = -1.0f;
    audio.is_muted = true;
    const std::string written = json::write_compact(clip_summary_json(audio));
    EXPECT_NE(written.find(R"("is_muted":true)"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("volume":0.5)"), std::string::npos) << written;
    EXPECT_EQ(written.find("speed"), std::string::npos) << written;
}

}  // namespace
