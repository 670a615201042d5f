// Markers in time order, the transform of a video clip, and playhead moves
// that never leave the sequence or take a value that is not a number.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_core/log.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::clip_id_of;
using testing::refusal_text;
using testing::run_tool;
using testing::run_tool_json;

// Runs the marker, transform and playhead tools and checks their answers together with the stored
// state. Markers and transforms are read through references into the project's first sequence,
// which must exist; a default TestContext already has one. Seeking, stepping and going to a marker
// change the playhead, which is kept beside the project in the playback state. The tools treat odd
// numbers differently: marker times and most transform values must be finite, while opacity and
// crop clamp infinity and the seeks accept even NaN.
ve_core::Sequence& seq(TestContext& t) { return t.project.sequences.front(); }

const double nan = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

TEST(Markers, StayInTimeOrderWithColourCommentAndLog) {
    TestContext t;
    ve_core::log::Capture log;
    // The id is kept because the marker's place in the list changes as soon as one with an earlier
    // time is added.
    const std::string a = clip_id_of(run_tool(t, AddMarkerParams{5.0, "a", {}, {}}));
    clip_id_of(run_tool(t, AddMarkerParams{2.0, "b", MarkerColor::White, "note"}));
    clip_id_of(run_tool(t, AddMarkerParams{5.0, "c", {}, {}}));
    std::vector<std::string> order;
    for (const auto& m : seq(t).markers) order.push_back(m.name);
    // "c" has the same time as "a" and stays behind it: equal times keep the order in which they
    // were added.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
    const auto* first = seq(t).marker(a);
    ASSERT_NE(first, nullptr);
    // Blue is stored because no colour was given, while the log below still says None.
    EXPECT_EQ(first->color, ve_core::SequenceMarkerColor::Blue);
    EXPECT_FALSE(first->comment.has_value());
    EXPECT_EQ(seq(t).markers.front().color, ve_core::SequenceMarkerColor::White);
    EXPECT_EQ(seq(t).markers.front().comment, "note");
    EXPECT_TRUE(log.contains("ve_tools::marker_ops", spdlog::level::info, "Added marker 'a' at 5.00s with color None"));
    EXPECT_TRUE(
        log.contains("ve_tools::marker_ops", spdlog::level::info, "Added marker 'b' at 2.00s with color Some(White)"));
    EXPECT_EQ(run_tool_json(t, ListMarkers{}), R"({"data":{"count":3},"type":"Count"})");

    EXPECT_EQ(run_tool_json(t, RenameMarkerParams{a, "renamed"}), R"({"type":"Ok"})");
    EXPECT_EQ(seq(t).markers[1].name, "renamed");
    EXPECT_EQ(run_tool_json(t, DeleteMarkerParams{a}), R"({"type":"Ok"})");
    EXPECT_EQ(seq(t).markers.size(), 2u);
}

TEST(Markers, GoToClampsAtZeroOnlyAndUnknownIdsDiffer) {
    // The markers are put in place by the builder, which allows one at -2. The sequence ends at
    // 10, yet going to the marker at 50 is not limited to that end as a seek would be.
    TestContext t(SequenceBuilder().marker("early", -2.0).marker("late", 50.0).video("v", 0, 10).build());
    t.playback.playhead = 3;
    EXPECT_EQ(run_tool_json(t, GoToMarkerParams{"early"}), R"({"type":"Ok"})");
    EXPECT_EQ(t.playback.playhead, 0.0);
    EXPECT_EQ(run_tool_json(t, GoToMarkerParams{"late"}), R"({"type":"Ok"})");
    EXPECT_EQ(t.playback.playhead, 50.0);
    // Deleting an unknown id is answered with Ok, whereas renaming or going to one is refused.
    EXPECT_EQ(run_tool_json(t, DeleteMarkerParams{"zz"}), R"({"type":"Ok"})");
    EXPECT_EQ(refusal_text(t, RenameMarkerParams{"zz", "x"}), "Marker not found");
    EXPECT_EQ(refusal_text(t, GoToMarkerParams{"zz"}), "Marker not found");
    EXPECT_EQ(refusal_text(t, AddMarkerParams{nan, "x", {}, {}}), "Invalid time: not a finite number");
    EXPECT_EQ(refusal_text(t, AddMarkerParams{-inf, "x", {}, {}}), "Invalid time: not a finite number");
    t.project.active_sequence_index = 1;
    // Default parameters are enough here: the missing sequence is reported before the empty id is
    // looked up.
    for (Tool tool : {Tool(AddMarkerParams{}), Tool(DeleteMarkerParams{}), Tool(RenameMarkerParams{}),
                      Tool(ListMarkers{}), Tool(GoToMarkerParams{})}) {
        EXPECT_EQ(refusal_text(t, std::move(tool)), "No active sequence");
    }
}

const ve_core::Transform& transform(TestContext& t) { return seq(t).video_clips.front().transform; }

TEST(Transform, StoresScalePositionRotationAndClampsOpacity) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).audio("a1", 0, 1).build());
    // The fields are the common scale, then x and y. An empty x takes the common 2.0, while y has
    // its own 0.5.
    EXPECT_EQ(run_tool_json(t, SetScaleParams{"v1", 2.0, {}, 0.5}), R"({"type":"Ok"})");
    EXPECT_EQ(transform(t).scale_x, 2.0f);
    EXPECT_EQ(transform(t).scale_y, 0.5f);
    // With both axes empty the common scale replaces the earlier 0.5 on y as well. A negative
    // scale is kept, not clamped.
    EXPECT_EQ(run_tool_json(t, SetScaleParams{"v1", -1.0, {}, {}}), R"({"type":"Ok"})");
    EXPECT_EQ(transform(t).scale_y, -1.0f);
    EXPECT_EQ(run_tool_json(t, SetPositionParams{"v1", 0.25, -3.0}), R"({"type":"Ok"})");
    EXPECT_EQ(transform(t).position_y, -3.0f);
    EXPECT_EQ(run_tool_json(t, SetRotationParams{"v1", 720.0}), R"({"type":"Ok"})");
    // Two full turns are stored as given and not reduced to 0.
    EXPECT_EQ(transform(t).rotation, 720.0f);
    // 1e39 does not fit a 32-bit float, but clamping comes before the range matters, so it is
    // stored as 1, as is infinity.
    for (auto [given, stored] : {std::pair{1.7, 1.0f}, {-0.2, 0.0f}, {1e39, 1.0f}, {inf, 1.0f}, {0.3, 0.3f}}) {
        EXPECT_EQ(run_tool_json(t, SetOpacityParams{"v1", given}), R"({"type":"Ok"})");
        EXPECT_EQ(transform(t).opacity, stored) << given;
    }
}

TEST(Transform, CropKeepsSomePictureBetweenOppositeEdges) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).build());
    // The order is left, right, top, bottom. A single edge is limited to between 0 and 0.95.
    EXPECT_EQ(run_tool_json(t, CropClipParams{"v1", 1.5, 0, 0.2, -1}), R"({"type":"Ok"})");
    EXPECT_EQ(transform(t).crop_left, 0.95f);
    EXPECT_EQ(transform(t).crop_right, 0.0f);
    EXPECT_EQ(transform(t).crop_top, 0.2f);
    EXPECT_EQ(transform(t).crop_bottom, 0.0f);
    // Left and right add up to 1.2, more than 0.95, so both shrink in proportion: 0.6 * 0.95 / 1.2
    // = 0.475. Top and bottom add up to 0.2 and stay.
    EXPECT_EQ(run_tool_json(t, CropClipParams{"v1", 0.6, 0.6, 0.1, 0.1}), R"({"type":"Ok"})");
    EXPECT_EQ(transform(t).crop_left, 0.475f);
    EXPECT_EQ(transform(t).crop_right, 0.475f);
    EXPECT_EQ(transform(t).crop_top, 0.1f);
    EXPECT_EQ(run_tool_json(t, CropClipParams{"v1", inf, -inf, 0, 0}), R"({"type":"Ok"})");
    EXPECT_EQ(transform(t).crop_left, 0.95f);
    EXPECT_EQ(transform(t).crop_right, 0.0f);
}

TEST(Transform, RefusalsNameTheField) {
    // Finite as a double but above the largest 32-bit float, about 3.4e38, which is how the values
    // are stored.
    const double beyond_f32 = 1e39;
    struct Case {
        Tool tool;
        const char* text;
    };
    // The message names the field at fault, so a bad common scale and a bad scale_x read
    // differently. The last case has both an unknown clip and a NaN: the clip is looked up first.
    const Case cases[] = {
        {SetScaleParams{"a1", 1, {}, {}}, "Video clip not found"},
        {SetScaleParams{"v1", nan, {}, {}}, "Invalid scale: not a finite number"},
        {SetScaleParams{"v1", 1, beyond_f32, {}}, "Invalid scale_x: not a finite number"},
        {SetScaleParams{"v1", 1, {}, inf}, "Invalid scale_y: not a finite number"},
        {SetPositionParams{"v1", 0, beyond_f32}, "Invalid y: not a finite number"},
        {SetPositionParams{"v1", nan, 0}, "Invalid x: not a finite number"},
        {SetRotationParams{"v1", -inf}, "Invalid rotation: not a finite number"},
        {SetOpacityParams{"v1", nan}, "Invalid opacity: not a finite number"},
        {CropClipParams{"v1", 0, 0, nan, 0}, "Invalid top: not a finite number"},
        {CropClipParams{"zz", nan, 0, 0, 0}, "Video clip not found"},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v1", 0, 1).audio("a1", 0, 1).build());
        EXPECT_EQ(refusal_text(t, c.tool), c.text);
    }
    // Values just above the largest 32-bit float that round down to it are
    // stored; from half a unit above, rounding would give infinity.
    TestContext t(SequenceBuilder().video("v1", 0, 1).build());
    // The floats next to this value are 2^104 apart, about 2.03e31, so half a unit is about
    // 1.01e31. Adding 1e31 stays just below that and rounds back down.
    const double largest = std::numeric_limits<float>::max();
    EXPECT_EQ(run_tool_json(t, SetRotationParams{"v1", largest + 1e31}), R"({"type":"Ok"})");
    EXPECT_EQ(transform(t).rotation, std::numeric_limits<float>::max());
    // This is -(2^128 - 2^103), exactly half a unit beyond the largest float. The tie rounds to
    // infinity, so the value is refused.
    EXPECT_EQ(refusal_text(t, SetRotationParams{"v1", -0x1.ffffffp127}), "Invalid rotation: not a finite number");
}

TEST(Playhead, MovesStayWithinTheSequence) {
    struct Case {
        double frame_rate;
        double from;
        Tool tool;
        double answer;
        double playhead;
    };
    // A step is the number of frames divided by the frame rate: one frame at 25 is 0.04 s, and 30
    // frames back at 30 from 0.5 would be -0.5 and stops at 0. With a frame rate of 0 a forward
    // step goes to the end, and a step of 0 frames goes to the start. NaN ends at 0, infinity at
    // the end of the sequence.
    const Case cases[] = {
        {25, 1.0, StepFrameParams{StepDirection::Forward, 1}, 1.04, 1.04},
        {10, 2.0, StepFrameParams{StepDirection::Backward, 1}, 1.9, 1.9},
        {30, 0.5, StepFrameParams{StepDirection::Backward, 30}, 0.0, 0.0},
        {25, 9.99, StepFrameParams{StepDirection::Forward, 5}, 10.0, 10.0},
        {0, 3.0, StepFrameParams{StepDirection::Forward, 1}, 10.0, 10.0},
        {0, 3.0, StepFrameParams{StepDirection::Backward, 0}, 0.0, 0.0},
        {24, 3.0, SeekParams{12.5}, 10.0, 10.0},
        {24, 3.0, SeekParams{-3}, 0.0, 0.0},
        {24, 3.0, SeekParams{nan}, 0.0, 0.0},
        {24, 3.0, SeekParams{inf}, 10.0, 10.0},
        {24, 5.0, SeekRelativeParams{-100}, 0.0, 0.0},
        {24, 5.0, SeekRelativeParams{100}, 10.0, 10.0},
        {24, 5.0, SeekRelativeParams{nan}, 0.0, 0.0},
        {24, 1.0, GoToEnd{}, 10.0, 10.0},
    };
    for (const auto& c : cases) {
        // The end at 10 comes from the audio clip, 6 to 10; the video stops at 4.
        TestContext t(SequenceBuilder().video("v1", 0, 4).audio("a1", 6, 4).build());
        seq(t).frame_rate = c.frame_rate;
        t.playback.playhead = c.from;
        auto r = run_tool(t, c.tool);
        ASSERT_TRUE(r.success()) << *r.error();
        // The answer is the position reached after clamping, not the one asked for.
        EXPECT_EQ(std::get<output::Value>(*r.output()).value, c.answer);
        EXPECT_EQ(t.playback.playhead, c.playhead);
    }
    // Without clips the sequence has length 0, so its end is also its start and the playhead moves
    // back from 2.
    TestContext empty;
    empty.playback.playhead = 2.0;
    EXPECT_EQ(run_tool_json(empty, GoToEnd{}), R"({"data":{"value":0.0},"type":"Value"})");
    EXPECT_EQ(empty.playback.playhead, 0.0);
    empty.project.active_sequence_index = 4;
    // The transform tools are in this list too: with default parameters they report the missing
    // sequence before they look for a clip.
    for (Tool tool : {Tool(SeekParams{}), Tool(SeekRelativeParams{}), Tool(StepFrameParams{}), Tool(GoToEnd{}),
                      Tool(SetScaleParams{}), Tool(SetPositionParams{}), Tool(SetRotationParams{}),
                      Tool(SetOpacityParams{}), Tool(CropClipParams{})}) {
        EXPECT_EQ(refusal_text(empty, std::move(tool)), "No active sequence");
    }
}

}  // namespace
}  // namespace ve_tools
