// The route table over every tool, and the shared input and clip guards.
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "ve_tools/dispatch.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;

// Makes one value-initialised record for each alternative of Tool, by index. A tool added to the
// variant joins the test by itself, provided its record can be built without arguments and copied,
// since the initializer list copies its elements into the vector.
template <std::size_t... I>
std::vector<Tool> every_tool(std::index_sequence<I...>) {
    return {Tool(std::in_place_index<I>)...};
}

TEST(DispatchRoutes, EveryToolAnswersAndUnbuiltOnesSaySo) {
    // These need nothing from their record, so an empty one must succeed. The next set holds tools
    // that may refuse an empty record, but in their own words. A name in neither set is expected
    // to be unbuilt, so building a tool also means adding its name to one of the sets.
    const std::set<std::string_view> context_tools = {"Play",    "Pause", "TogglePlayback", "GoToStart",
                                                      "SelectClips", "Undo", "Redo", "GetHistory", "GetTimelineInfo"};
    // Built operations: an empty record gets the operation's own answer.
    const std::set<std::string_view> clip_tools = {
        "AddClip",    "InsertClip", "DeleteClip", "DuplicateClip", "MoveClip",     "NudgeClip",
        "CreateGap",  "CopyClips",  "CutClips",   "PasteClips",    "GroupClips",   "UngroupClips",
        "LinkClips",  "SetSpeed",   "ReverseClip", "GetClipInfo",  "ListClips",
        // tracks, markers, transforms and playhead moves
        "AddTrack", "RemoveTrack", "RenameTrack", "SetTrackState", "ReorderTracks", "AddMarker", "DeleteMarker",
        "GoToMarker", "ListMarkers", "RenameMarker", "SetScale", "SetPosition", "SetRotation", "SetOpacity",
        "CropClip", "Seek", "SeekRelative", "StepFrame", "GoToEnd",
        // audio and text
        "SetVolume", "SetPan", "SetClipMute", "AudioFadeIn", "AudioFadeOut", "AudioCrossfade", "NormalizeAudio",
        "DetachAudio", "AddText", "EditText", "DeleteText", "StyleText",
        // keyframes
        "AddKeyframe", "DeleteKeyframe", "SetKeyframeValue", "ListKeyframes",
        // transitions
        "AddTransition", "RemoveTransition", "SetTransitionDuration",
        // effects
        "AddEffect", "RemoveEffect", "SetEffectParam", "ListEffects",
        // trims, cuts and ripples
        "TrimClip", "RippleTrim", "ExtendEdit", "SlipEdit", "SlideEdit", "RollEdit", "SplitClip", "RazorAll",
        "RippleDelete", "ApplyKeepSpans",
        // exports (refused here before anything runs: the record has no output path)
        "ExportVideo", "ExportAudio", "ExportFrame"};
    auto tools = every_tool(std::make_index_sequence<tool_count>{});
    ASSERT_EQ(tools.size(), tool_count);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        // A new project for every tool keeps one tool's edits from changing the answer of the
        // next.
        TestContext t(SequenceBuilder().video("v1", 0, 2).audio("a1", 0, 2).build());
        auto ctx = t.ctx();
        const std::string_view name = tool_variant_name(i);
        // The result has to outlive the block of the macro below, so it starts as a failure that
        // the call then overwrites. If the call left it alone, the text "not run" would show.
        ToolResult r = ToolResult::failed("not run");
        ASSERT_NO_THROW(r = dispatch_tool(ctx, std::move(tools[i]))) << name;
        // Together these two checks say that a result holds exactly one of output and error:
        // success goes with an output, failure with an error.
        EXPECT_EQ(r.success(), r.output().has_value());
        EXPECT_NE(r.success(), r.error().has_value());
        if (context_tools.contains(name)) {
            EXPECT_TRUE(r.success()) << name;
        } else if (clip_tools.contains(name)) {
            // rfind with position 0 tests for a prefix, and 0 would mean the text starts with it.
            // A success has no error, so the empty text is searched, nothing is found and the
            // check passes. The tool may therefore succeed or refuse, as long as it does not claim
            // to be unbuilt.
            EXPECT_NE(r.error().value_or("").rfind("Not implemented yet", 0), 0u) << name;
        } else {
            // Here the whole text must match, name included, so a route that answers for a
            // different tool is caught too.
            EXPECT_EQ(r.error(), "Not implemented yet: " + std::string(name));
        }
    }
}

TEST(InputGuard, NonFiniteNumbersAreRefusedByFieldKey) {
    const double inf = std::numeric_limits<double>::infinity();
    // The text carries the key passed in, so the caller can tell which field was refused. NaN and
    // both infinities share the same wording.
    EXPECT_EQ(require_finite("time", std::nan("")).error().text, "Invalid time: not a finite number");
    EXPECT_EQ(require_finite("keep", inf).error().text, "Invalid keep: not a finite number");
    EXPECT_EQ(require_finite("delta", -inf).error().text, "Invalid delta: not a finite number");
    // The largest finite doubles of either sign and negative zero must pass: the guard tests
    // finiteness and sets no range of its own.
    for (double ok : {-0.0, 0.0, 1.7976931348623157e308, -1.7976931348623157e308}) {
        EXPECT_TRUE(require_finite("time", ok).has_value()) << ok;
    }
}

// The limit is inclusive, so max_track_index itself is accepted. The largest unsigned value checks
// that a huge index is refused and not narrowed into a small valid one.
TEST(TrackGuard, BoundIsTheProjectsTrackLimit) {
    EXPECT_TRUE(check_track_index(0).has_value());
    EXPECT_TRUE(check_track_index(ve_core::max_track_index).has_value());
    EXPECT_EQ(check_track_index(1000).error().text, "Track index out of range");
    EXPECT_EQ(check_track_index(std::numeric_limits<std::uint64_t>::max()).error().text, "Track index out of range");
}

// Timeline and source numbers are set apart from each other, so a case can break one rule and keep
// the others. The id is fixed because the expected texts name clip c1.
ve_core::VideoClip video(double start, double duration, double in, double out) {
    auto c = ve_core::VideoClip::make("m1", 0, start, duration);
    c.id = "c1";
    c.source_in = in;
    c.source_out = out;
    return c;
}

TEST(ClipGuard, EachRuleHasItsText) {
    const double nan = std::nan("");
    struct Case {
        ve_core::VideoClip clip;
        const char* text;  // null: accepted
    };
    // Each row after the first breaks a single rule, so its text can come from that rule alone.
    // The limits are strict where it matters: a duration of exactly 0 is refused, and so is a
    // source range 3..3 that ends where it starts.
    const Case cases[] = {
        {video(0, 2, 0, 2), nullptr},
        {video(0, -1.0, 0, 2),
         "Edit refused: clip c1 would last -1.00s; a clip must last longer than 0s. Nothing was changed."},
        {video(0, 0.0, 0, 2),
         "Edit refused: clip c1 would last 0.00s; a clip must last longer than 0s. Nothing was changed."},
        {video(-1.0, 2, 0, 2),
         "Edit refused: clip c1 would start at -1.00s, before the start of the timeline. Nothing was changed."},
        {video(0, 2, -0.5, 3.5),
         "Edit refused: clip c1 would play source -0.50s..3.50s; a source range must start at 0s or later and end "
         "after it starts. Nothing was changed."},
        {video(0, 2, 3, 3),
         "Edit refused: clip c1 would play source 3.00s..3.00s; a source range must start at 0s or later and end "
         "after it starts. Nothing was changed."},
        {video(nan, 2, 0, 2), "Edit refused: clip c1 would hold a number that is not finite. Nothing was changed."},
        {video(0, 2, 0, std::numeric_limits<double>::infinity()),
         "Edit refused: clip c1 would hold a number that is not finite. Nothing was changed."},
    };
    for (const auto& c : cases) {
        auto r = check_clip(c.clip);
        if (c.text == nullptr) {
            EXPECT_TRUE(r.has_value());
        } else {
            // This must stop the test when the clip was accepted, since reading the error of a
            // result that holds a value is undefined.
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().text, c.text);
        }
    }
}

TEST(ClipGuard, TextClipsHaveNoSourceAndListsGoVideoAudioText) {
    auto text = ve_core::TextClip::make(0, "Hi", 1.0, 2.0);
    text.id = "t1";
    EXPECT_TRUE(check_clip(text).has_value());  // its source range is 0..0 and not checked
    auto bad_text = text;
    bad_text.timeline_duration = -2;
    auto audio = ve_core::AudioClip::make("m1", 0, -3.0, 1.0);
    audio.id = "a1";
    // Gives the audio clip a source range of 0..1, so its start at -3.0 is the one rule it breaks.
    audio.source_out = 1.0;
    auto good_video = video(0, 1, 0, 1);
    // The lists hold pointers, so the clips above must outlive the check. Audio and text are both
    // bad here, and the audio text coming back shows that the check stops at the first refusal and
    // reaches audio before text.
    ClipWrites writes{{&good_video}, {&audio}, {&bad_text}};
    EXPECT_EQ(check_clips(writes).error().text,
              "Edit refused: clip a1 would start at -3.00s, before the start of the timeline. Nothing was changed.");
    // With the audio clip gone, the text clip's duration of -2 is reported, so it was hidden
    // before and not accepted.
    writes.audio.clear();
    EXPECT_EQ(check_clips(writes).error().text,
              "Edit refused: clip t1 would last -2.00s; a clip must last longer than 0s. Nothing was changed.");
}

}  // namespace
}  // namespace ve_tools
