// Keyframes per property: the same-time rules, sorted tracks, "scale" on the
// scale_x track, and counts.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_core/log.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::refusal_text;
using testing::run_tool_json;

// Runs the keyframe tools on a sequence with a five-second video clip and checks both the answer
// and the tracks stored on the clip. Most keys are set through add, which fills in clip v1 and
// opacity, and are read back through clip and times. Adding the first key of a property creates
// its track; setting a value never does, and deleting the last key leaves the track empty. Two
// times count as the same when they are about a millisecond or less apart, with the exact limit
// depending on the tool.
constexpr ClipType V = ClipType::Video;
constexpr ClipType A = ClipType::Audio;

// A reference into the project itself, so a new call shows what the last tool stored. The first
// sequence must have a video clip, since front() on an empty vector is undefined.
ve_core::VideoClip& clip(TestContext& t) { return t.project.sequences.front().video_clips.front(); }

std::vector<double> times(const ve_core::KeyframeTrack& track) {
    std::vector<double> out;
    for (const auto& k : track.keyframes) out.push_back(k.time);
    return out;
}

// The last field, the interpolation, stays empty, and the tool then stores Linear.
AddKeyframeParams add(double time, double value = 0.5, KeyframeProperty p = KeyframeProperty::Opacity) {
    return AddKeyframeParams{"v1", V, p, time, value, {}};
}

TEST(Keyframes, SameTimeReplacesAndTracksStaySorted) {
    struct Case {
        std::vector<double> added;
        std::vector<double> kept;
    };
    // 1.0005 is half a millisecond from 1.0 and replaces that key, its time included. 1.002 is two
    // milliseconds away and becomes a second key.
    const Case cases[] = {
        {{1.0, 1.0005}, {1.0005}},
        {{1.0, 1.002}, {1.0, 1.002}},
        {{3, 1, 2}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v1", 0, 5).build());
        for (double time : c.added) EXPECT_EQ(run_tool_json(t, add(time)), R"({"type":"Ok"})");
        ASSERT_EQ(clip(t).keyframes.size(), 1u);
        EXPECT_EQ(times(clip(t).keyframes.front()), c.kept);
        EXPECT_EQ(clip(t).keyframes.front().keyframes.front().interpolation, ve_core::Interpolation::Linear);
    }
}

TEST(Keyframes, ScaleKeysTheScaleXTrackAndCountsAddUp) {
    TestContext t(SequenceBuilder().video("v1", 0, 5).build());
    // Has to exist before the tools run, as the log lines are looked up in it afterwards.
    ve_core::log::Capture log;
    EXPECT_EQ(run_tool_json(t, add(1.0, 2.0, KeyframeProperty::Scale)), R"({"type":"Ok"})");
    EXPECT_EQ(clip(t).keyframes.front().property, ve_core::AnimatableProperty::ScaleX);
    EXPECT_TRUE(log.contains("ve_tools::keyframe_ops", spdlog::level::info,
                             "Added keyframe on clip v1 property Scale at 1.00s value 2.00"));
    EXPECT_EQ(run_tool_json(t, ListKeyframesParams{"v1", V, KeyframeProperty::ScaleX}),
              R"({"data":{"count":1},"type":"Count"})");
    // Opacity gets a track of its own, so the key at 1.0 does not replace the scale key at the
    // same time.
    for (double time : {0.0, 1.0, 2.0}) run_tool_json(t, add(time));
    EXPECT_EQ(run_tool_json(t, add(2.0, 1.0, KeyframeProperty::ScaleX)), R"({"type":"Ok"})");
    // Without a property the keys of both tracks are counted: three for opacity and two on ScaleX,
    // at 1.0 from Scale and at 2.0 from ScaleX.
    EXPECT_EQ(run_tool_json(t, ListKeyframesParams{"v1", V, {}}), R"({"data":{"count":5},"type":"Count"})");
    EXPECT_TRUE(log.contains("ve_tools::keyframe_ops", spdlog::level::info, "Listed 5 keyframes for clip v1 property None"));
    // A property without a track counts as 0 and is not refused.
    EXPECT_EQ(run_tool_json(t, ListKeyframesParams{"v1", V, KeyframeProperty::Rotation}),
              R"({"data":{"count":0},"type":"Count"})");
}

TEST(Keyframes, DeleteIsInclusiveSetValueIsStrict) {
    TestContext t(SequenceBuilder().video("v1", 0, 5).build());
    // Against a request for time 0.0 the distance is exactly 0.001, with no rounding from a
    // subtraction. That makes it a test of the limit itself: setting a value misses the key,
    // deleting finds it.
    run_tool_json(t, add(0.001, 0.25));
    // The answer is Ok although no key matched, so only the stored value shows that nothing was
    // set.
    EXPECT_EQ(run_tool_json(t, SetKeyframeValueParams{"v1", V, KeyframeProperty::Opacity, 0.0, 0.9, {}}),
              R"({"type":"Ok"})");
    EXPECT_EQ(clip(t).keyframes.front().keyframes.front().value, 0.25);
    // Half a millisecond away, well inside the limit, so both value and interpolation change.
    EXPECT_EQ(run_tool_json(t, SetKeyframeValueParams{"v1", V, KeyframeProperty::Opacity, 0.0015, 0.9,
                                                      ve_core::Interpolation::Hold}),
              R"({"type":"Ok"})");
    EXPECT_EQ(clip(t).keyframes.front().keyframes.front().value, 0.9);
    EXPECT_EQ(clip(t).keyframes.front().keyframes.front().interpolation, ve_core::Interpolation::Hold);
    EXPECT_EQ(run_tool_json(t, SetKeyframeValueParams{"v1", V, KeyframeProperty::Pan, 0.0, 0.9, {}}),
              R"({"type":"Ok"})");
    EXPECT_EQ(clip(t).keyframes.size(), 1u) << "no track is created by setting a value";
    EXPECT_EQ(run_tool_json(t, DeleteKeyframeParams{"v1", V, KeyframeProperty::Opacity, 0.0}), R"({"type":"Ok"})");
    ASSERT_EQ(clip(t).keyframes.size(), 1u);
    EXPECT_TRUE(clip(t).keyframes.front().keyframes.empty()) << "an emptied track stays";
}

TEST(Keyframes, RefusalsLeaveTheProjectAsItWas) {
    const double nan = std::nan("");
    struct Case {
        Tool tool;
        const char* text;
    };
    // The clip type chooses the list that is searched: a1 exists, but not among the video clips,
    // and v1 not among the audio clips.
    const Case cases[] = {
        {AddKeyframeParams{"a1", V, KeyframeProperty::Opacity, 0, 0, {}}, "Video clip not found"},
        {DeleteKeyframeParams{"v1", A, KeyframeProperty::Opacity, 0}, "Audio clip not found"},
        {SetKeyframeValueParams{"zz", V, KeyframeProperty::Opacity, 0, 0, {}}, "Video clip not found"},
        {ListKeyframesParams{"zz", A, {}}, "Audio clip not found"},
        {add(nan), "Invalid time: not a finite number"},
        {add(1.0, std::numeric_limits<double>::infinity()), "Invalid value: not a finite number"},
        {SetKeyframeValueParams{"v1", V, KeyframeProperty::Opacity, 0, nan, {}}, "Invalid value: not a finite number"},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v1", 0, 5).audio("a1", 0, 5).build());
        // A key already present means that a refused call meets a project with a track in it.
        run_tool_json(t, add(0.0));
        EXPECT_EQ(refusal_text(t, c.tool), c.text);
    }
    TestContext none(SequenceBuilder().video("v1", 0, 5).build());
    // The only sequence has index 0, so 1 points past the end.
    none.project.active_sequence_index = 1;
    EXPECT_EQ(refusal_text(none, add(0)), "No active sequence");
}

}  // namespace
}  // namespace ve_tools
