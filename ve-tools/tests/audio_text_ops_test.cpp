// Audio levels, fades and detaching; text clips with their defaults, styles
// and the values no clip can use.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_core/log.hpp"
#include "ve_tools/text_ops.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::clip_id_of;
using testing::refusal_text;
using testing::run_tool;
using testing::run_tool_json;

// The helpers read the first sequence, whichever index is active, so they still work after a test
// makes the active index invalid.
ve_core::Sequence& seq(TestContext& t) { return t.project.sequences.front(); }
ve_core::AudioClip& audio(TestContext& t) { return seq(t).audio_clips.front(); }

// Volume and pan are passed as floats, durations and text measures as doubles, so the tests need
// NaN and infinity in both widths.
const double nan = std::nan("");
const double inf = std::numeric_limits<double>::infinity();
const float fnan = std::numeric_limits<float>::quiet_NaN();
const float finf = std::numeric_limits<float>::infinity();

ve_core::Project audio_fixture() {
    // Two audio clips that meet at 2 s, for the crossfade, with a1 linked to v1 for the detach
    // tests. a1 comes first, so audio(t) is always a1.
    return SequenceBuilder().video("v1", 0, 2).audio("a1", 0, 2).audio("a2", 2, 2).link("v1", "a1").build();
}

// Volume is held to 0 to 2 and pan to -1 to 1, and the answer carries the stored value, not the
// requested one: 3.5 comes back as 2.0. Infinity clamps like any large number; NaN is refused, as
// AudioRefusals shows.
TEST(AudioLevels, ClampedAndAnsweredAsStored) {
    struct Case {
        Tool tool;
        const char* answer;
        float volume;
        float pan;
    };
    const Case cases[] = {
        {SetVolumeParams{"a1", 3.5f}, R"({"data":{"value":2.0},"type":"Value"})", 2.0f, 0.0f},
        {SetVolumeParams{"a1", -1.0f}, R"({"data":{"value":0.0},"type":"Value"})", 0.0f, 0.0f},
        {SetVolumeParams{"a1", finf}, R"({"data":{"value":2.0},"type":"Value"})", 2.0f, 0.0f},
        {SetPanParams{"a1", -4.0f}, R"({"data":{"value":-1.0},"type":"Value"})", 1.0f, -1.0f},
        {SetPanParams{"a1", 0.25f}, R"({"data":{"value":0.25},"type":"Value"})", 1.0f, 0.25f},
    };
    for (const auto& c : cases) {
        // A fresh project for each case, so the level that was not set must still show its
        // default: volume 1, pan 0.
        TestContext t(audio_fixture());
        EXPECT_EQ(run_tool_json(t, c.tool), c.answer);
        EXPECT_EQ(audio(t).volume, c.volume);
        EXPECT_EQ(audio(t).pan, c.pan);
    }
    TestContext t(audio_fixture());
    EXPECT_EQ(run_tool_json(t, SetClipMuteParams{"a1", true}), R"({"data":{"value":true},"type":"Bool"})");
    EXPECT_TRUE(audio(t).is_muted);
}

TEST(AudioFades, StoredAsGivenAndLogged) {
    TestContext t(audio_fixture());
    ve_core::log::Capture log;
    // The fade of 5 s is longer than the 2 s clip and is still stored uncut.
    EXPECT_EQ(run_tool_json(t, AudioFadeInParams{"a1", 5.0, {}}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t).fade_in, 5.0);
    // The quote inside the curve name checks the log's escaping: an optional text is written as
    // Some("...") with inner quotes escaped, an absent one as None.
    EXPECT_EQ(run_tool_json(t, AudioFadeOutParams{"a1", 0.5, "exp\"o"}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t).fade_out, 0.5);
    EXPECT_TRUE(log.contains("ve_tools::audio_ops", spdlog::level::info, "Set fade in on clip a1 for 5.00s with curve None"));
    EXPECT_TRUE(log.contains("ve_tools::audio_ops", spdlog::level::info,
                             "Set fade out on clip a1 for 0.50s with curve Some(\"exp\\\"o\")"));
    // A crossfade is two ordinary fades: the first clip's fade-out, which replaces the 0.5 set
    // above, and the second clip's fade-in.
    EXPECT_EQ(run_tool_json(t, AudioCrossfadeParams{"a1", "a2", 0.75}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t).fade_out, 0.75);
    EXPECT_EQ(seq(t).audio_clips[1].fade_in, 0.75);
}

TEST(DetachAudio, ClearsBothSidesAndMovesTheAudio) {
    TestContext t(audio_fixture());
    // Track index 3 needs four audio tracks, so the list of names must reach A4. The answer is the
    // id of the audio clip, not of the video clip that was passed.
    EXPECT_EQ(run_tool_json(t, DetachAudioParams{"v1", 3}), R"({"data":{"clip_id":"a1"},"type":"ClipId"})");
    std::vector<std::string> names;
    for (const auto& track : seq(t).audio_tracks) names.push_back(track.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
    EXPECT_EQ(audio(t).track_index, 3u);
    EXPECT_FALSE(audio(t).linked_video_id.has_value());
    EXPECT_FALSE(seq(t).video_clips.front().linked_audio_id.has_value());
    // The first detach cleared the link on both clips, so a second one finds nothing to do and
    // says so.
    EXPECT_EQ(refusal_text(t, DetachAudioParams{"v1", {}}), "No linked audio to detach");

    TestContext dangling(audio_fixture());
    // The link names a clip that does not exist. Detaching still succeeds and answers with the
    // stored id.
    seq(dangling).video_clips.front().linked_audio_id = "gone";
    EXPECT_EQ(run_tool_json(dangling, DetachAudioParams{"v1", {}}), R"({"data":{"clip_id":"gone"},"type":"ClipId"})");
}

TEST(AudioRefusals, LeaveTheProjectAsItWas) {
    struct Case {
        Tool tool;
        const char* text;
    };
    // Ids are looked up by kind: v1 exists but is no audio clip, and a1 is no video clip. A
    // crossfade says which of its two clips is missing. Fade lengths may be 0 but not negative or
    // infinite.
    const Case cases[] = {
        {SetVolumeParams{"v1", 1.0f}, "Audio clip not found"},
        {SetVolumeParams{"a1", fnan}, "Invalid volume: not a finite number"},
        {SetPanParams{"a1", fnan}, "Invalid pan: not a finite number"},
        {SetClipMuteParams{"zz", true}, "Audio clip not found"},
        {AudioFadeInParams{"a1", -1.0, {}}, "Invalid duration: must be 0 or more"},
        {AudioFadeOutParams{"a1", inf, {}}, "Invalid duration: not a finite number"},
        {AudioCrossfadeParams{"a1", "zz", 1.0}, "Second audio clip not found"},
        {AudioCrossfadeParams{"zz", "a1", 1.0}, "First audio clip not found"},
        {AudioCrossfadeParams{"a1", "a2", nan}, "Invalid duration: not a finite number"},
        {DetachAudioParams{"v1", 1000}, "Track index out of range"},
        {DetachAudioParams{"a1", {}}, "Video clip not found"},
    };
    for (const auto& c : cases) {
        TestContext t(audio_fixture());
        EXPECT_EQ(refusal_text(t, c.tool), c.text);
    }
    TestContext none(audio_fixture());
    // The project has one sequence, so index 1 points past the end and there is no active
    // sequence.
    none.project.active_sequence_index = 1;
    ve_core::log::Capture log;
    // Normalizing is refused before any sequence is looked for, so its own text comes back here.
    // The omitted level is logged as -3.0 dB.
    EXPECT_EQ(refusal_text(none, NormalizeAudioParams{"a1", {}}),
              "Audio normalization isn't available in the native app yet. Tell the user it's unavailable; do NOT "
              "claim it succeeded.");
    EXPECT_TRUE(log.contains("ve_tools::audio_ops", spdlog::level::info,
                             "Normalize audio requested for clip a1 (-3.0 dB); not available"));
    EXPECT_EQ(refusal_text(none, SetVolumeParams{"a1", 1.0f}), "No active sequence");
    EXPECT_EQ(refusal_text(none, DetachAudioParams{"v1", {}}), "No active sequence");
}

AddTextParams text_params(double start, double duration) {
    // Sets only the required fields and leaves the optional ones empty, so a test can show the
    // defaults or change a single field.
    AddTextParams p;
    p.track_index = 5;
    p.timeline_start = start;
    p.duration = duration;
    p.text = "Hello";
    return p;
}

TEST(AddText, DefaultsAndExactAlignmentWords) {
    TestContext t;
    ve_core::log::Capture log;
    // The clip goes on track 5 of a project where no track was set up for it.
    const std::string id = clip_id_of(run_tool(t, text_params(1.0, 2.0)));
    const auto& c = seq(t).text_clips.front();
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.font, "Arial");
    EXPECT_EQ(c.font_size, 48.0f);
    EXPECT_EQ(c.color, "#FFFFFF");
    EXPECT_EQ(c.align, ve_core::TextAlign::Center);
    EXPECT_EQ(c.vertical_align, ve_core::VerticalAlign::Middle);
    EXPECT_EQ(c.opacity, 1.0f);
    EXPECT_EQ(c.track_index, 5u);
    EXPECT_TRUE(log.contains("ve_tools::text_ops", spdlog::level::info,
                             "Added text 'Hello' at track 5 position 1.00s for 2.00s"));

    auto p = text_params(0, 1);
    // Alignment words match exactly: "Right" with a capital is not known and falls back to Center,
    // while "top" is taken. An unknown word is no error.
    p.align = "Right";
    p.vertical_align = "top";
    p.font_size = 12;
    // Negative positions are allowed, and -0.5 is exact in a float, so plain equality holds.
    p.position_x = -0.5;
    clip_id_of(run_tool(t, p));
    EXPECT_EQ(seq(t).text_clips.back().align, ve_core::TextAlign::Center);
    EXPECT_EQ(seq(t).text_clips.back().vertical_align, ve_core::VerticalAlign::Top);
    EXPECT_EQ(seq(t).text_clips.back().font_size, 12.0f);
    EXPECT_EQ(seq(t).text_clips.back().position_x, -0.5f);
    EXPECT_EQ(text_ops::horizontal_align("right"), ve_core::TextAlign::Right);
    EXPECT_EQ(text_ops::vertical_align("bottom"), ve_core::VerticalAlign::Bottom);
}

TEST(StyleText, SetsOnlyWhatIsGivenAndLogsOptionals) {
    TestContext t(SequenceBuilder().text("t1", 0, 1).build());
    // A full copy, so the comparison after an empty style call covers every field and not just the
    // ones a style can set.
    const auto before = seq(t).text_clips.front();
    ve_core::log::Capture log;
    StyleTextParams nothing;
    nothing.clip_id = "t1";
    EXPECT_EQ(run_tool_json(t, nothing), R"({"type":"Ok"})");
    EXPECT_EQ(seq(t).text_clips.front(), before);

    StyleTextParams size;
    size.clip_id = "t1";
    size.font_size = 24;
    EXPECT_EQ(run_tool_json(t, size), R"({"type":"Ok"})");
    // The log line covers font, size and colour only; a stroke or alignment change does not appear
    // in it.
    EXPECT_TRUE(log.contains("ve_tools::text_ops", spdlog::level::info,
                             "Styled text clip t1 - font: None, size: Some(24.0), color: None"));

    // Opacity is clamped to 0 to 1, so 3.0 is stored as 1 and -1.0 as 0. The unknown word
    // "justify" goes through without an error and the clip ends up centred.
    for (auto [given, stored] : {std::pair{3.0, 1.0f}, {-1.0, 0.0f}}) {
        StyleTextParams p;
        p.clip_id = "t1";
        p.opacity = given;
        p.alignment = "justify";
        EXPECT_EQ(run_tool_json(t, p), R"({"type":"Ok"})");
        EXPECT_EQ(seq(t).text_clips.front().opacity, stored);
        EXPECT_EQ(seq(t).text_clips.front().align, ve_core::TextAlign::Center);
    }
    StyleTextParams look;
    look.clip_id = "t1";
    look.font = "Mono";
    look.stroke_color = "#000";
    look.stroke_width = 2;
    look.alignment = "left";
    EXPECT_EQ(run_tool_json(t, look), R"({"type":"Ok"})");
    EXPECT_EQ(seq(t).text_clips.front().stroke_width, 2.0f);
    EXPECT_EQ(seq(t).text_clips.front().align, ve_core::TextAlign::Left);
    EXPECT_TRUE(log.contains("ve_tools::text_ops", spdlog::level::info,
                             "Styled text clip t1 - font: Some(\"Mono\"), size: None, color: None"));
}

TEST(TextRefusals, LeaveTheProjectAsItWas) {
    // Builds a style call for t1 and lets the callback spoil one field, so each refusal has a
    // single cause.
    const auto with = [](auto&& set) {
        StyleTextParams p;
        p.clip_id = "t1";
        set(p);
        return p;
    };
    const auto add_with = [](auto&& set) {
        auto p = text_params(0, 1);
        set(p);
        return p;
    };
    struct Case {
        Tool tool;
        const char* text;
    };
    // 1e39 is finite as a double but above the largest float, about 3.4e38, so it is refused with
    // the same text as NaN. Font size and text duration must be above 0, whereas a start time or
    // stroke width of 0 is fine.
    const Case cases[] = {
        {with([](auto& p) { p.font_size = 1e39; }), "Invalid font_size: not a finite number"},
        {with([](auto& p) { p.font_size = 0; }), "Invalid font_size: must be above 0"},
        {with([](auto& p) { p.stroke_width = -1; }), "Invalid stroke_width: must be 0 or more"},
        {with([](auto& p) { p.stroke_width = nan; }), "Invalid stroke_width: not a finite number"},
        {with([](auto& p) { p.opacity = nan; }), "Invalid opacity: not a finite number"},
        {with([](auto& p) { p.clip_id = "zz"; }), "Text clip not found"},
        {text_params(0, 0), "Invalid duration: must be above 0"},
        {text_params(-1, 1), "Invalid timeline_start: must be 0 or more"},
        {text_params(nan, 1), "Invalid timeline_start: not a finite number"},
        {text_params(0, inf), "Invalid duration: not a finite number"},
        {add_with([](auto& p) { p.font_size = -2; }), "Invalid font_size: must be above 0"},
        {add_with([](auto& p) { p.position_y = 1e39; }), "Invalid position_y: not a finite number"},
        {EditTextParams{"zz", "x"}, "Text clip not found"},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().text("t1", 0, 1).build());
        EXPECT_EQ(refusal_text(t, c.tool), c.text);
    }
    TestContext t(SequenceBuilder().text("t1", 0, 1).build());
    // Deleting an unknown id answers Ok, unlike editing one, so a repeated delete does no harm.
    EXPECT_EQ(run_tool_json(t, DeleteTextParams{"zz"}), R"({"type":"Ok"})");
    EXPECT_EQ(run_tool_json(t, EditTextParams{"t1", "New"}), R"({"type":"Ok"})");
    EXPECT_EQ(seq(t).text_clips.front().text, "New");
    EXPECT_EQ(run_tool_json(t, DeleteTextParams{"t1"}), R"({"type":"Ok"})");
    EXPECT_TRUE(seq(t).text_clips.empty());
    t.project.active_sequence_index = 1;
    // Three of these calls name no clip at all, and still the missing sequence is what gets
    // reported: it is checked before the clip id.
    for (Tool tool : {Tool(text_params(0, 1)), Tool(EditTextParams{}), Tool(DeleteTextParams{}),
                      Tool(StyleTextParams{})}) {
        EXPECT_EQ(refusal_text(t, std::move(tool)), "No active sequence");
    }
}

}  // namespace
}  // namespace ve_tools
