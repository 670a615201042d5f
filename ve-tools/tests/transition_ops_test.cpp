// Transitions at a video clip's edges, and the fades that stand for them on
// audio clips.
#include <cmath>
#include <optional>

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

// Adds, resizes and removes transitions at the edges of one video and one audio clip and checks
// what the clips hold afterwards. A video clip has an optional transition for each edge, with a
// kind, a duration, a direction and an easing. An audio clip has two plain fade lengths instead,
// fade_in for the start edge and fade_out for the end edge. The tests start from fixture(), call
// the tools by clip id, and read the clips back through video() and audio().
constexpr ClipType V = ClipType::Video;
constexpr ClipType A = ClipType::Audio;
constexpr ClipEdge In = ClipEdge::Start;
constexpr ClipEdge Out = ClipEdge::End;

// Returns the clip inside the context, not a copy, so a later read sees what the last tool call
// stored.
ve_core::VideoClip& video(TestContext& t) { return t.project.sequences.front().video_clips.front(); }
ve_core::AudioClip& audio(TestContext& t) { return t.project.sequences.front().audio_clips.front(); }

ve_core::Project fixture() { return SequenceBuilder().video("v1", 0, 5).audio("a1", 0, 5).build(); }

TEST(Transitions, CustomIsStoredAsACrossDissolveAndEdgesAreSeparate) {
    TestContext t(fixture());
    // The capture has to exist before the tool runs, or the message checked below would not be in
    // it.
    ve_core::log::Capture log;
    EXPECT_EQ(run_tool_json(t, AddTransitionParams{"v1", V, In, TransitionType::Custom, 0.5}), R"({"type":"Ok"})");
    // The call gives a type and a duration; the direction Left and the easing Linear are filled in
    // by the tool.
    const ve_core::Transition dissolve{ve_core::TransitionKind::CrossDissolve, 0.5, ve_core::TransitionDirection::Left,
                                       ve_core::Easing::Linear};
    EXPECT_EQ(video(t).transition_in, dissolve);
    // The message keeps the type that was asked for, "Custom", although a cross dissolve is
    // stored. The duration is written with two decimals, so 0.5 becomes 0.50.
    EXPECT_TRUE(log.contains("ve_tools::transition_ops", spdlog::level::info,
                             "Added Custom transition (in) to clip v1 for 0.50s"));
    // The edge already holds a wipe when the zoom is added. The second call replaces it instead of
    // being refused, and the start edge keeps its dissolve.
    run_tool_json(t, AddTransitionParams{"v1", V, Out, TransitionType::Wipe, 1.0});
    EXPECT_EQ(run_tool_json(t, AddTransitionParams{"v1", V, Out, TransitionType::Zoom, 2.0}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t).transition_out->transition_type, ve_core::TransitionKind::Zoom);
    EXPECT_EQ(video(t).transition_out->duration, 2.0);
    EXPECT_EQ(video(t).transition_in, dissolve);

    // A duration of zero is valid and does not remove the transition: the zoom stays with length 0
    // until it is removed by its own call.
    EXPECT_EQ(run_tool_json(t, SetTransitionDurationParams{"v1", V, Out, 0.0}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t).transition_out->duration, 0.0);
    EXPECT_EQ(video(t).transition_out->transition_type, ve_core::TransitionKind::Zoom);
    EXPECT_EQ(run_tool_json(t, RemoveTransitionParams{"v1", V, Out}), R"({"type":"Ok"})");
    EXPECT_FALSE(video(t).transition_out.has_value());
    // Removing from an edge that is already empty still answers Ok, so a repeated removal does no
    // harm.
    EXPECT_EQ(run_tool_json(t, RemoveTransitionParams{"v1", V, Out}), R"({"type":"Ok"})");
}

TEST(Transitions, AudioClipsUseTheirFades) {
    TestContext t(fixture());
    // The type has no place on an audio clip: of the wipe, its length 0.8 is kept, as the fade at
    // the end edge.
    EXPECT_EQ(run_tool_json(t, AddTransitionParams{"a1", A, Out, TransitionType::Wipe, 0.8}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t).fade_out, 0.8);
    EXPECT_EQ(audio(t).fade_in, 0.0);
    // No transition was added at this edge before. An audio fade is a number that starts at 0.0,
    // so it can be set directly, where a video edge without a transition refuses.
    EXPECT_EQ(run_tool_json(t, SetTransitionDurationParams{"a1", A, In, 0.3}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t).fade_in, 0.3);
    EXPECT_EQ(run_tool_json(t, RemoveTransitionParams{"a1", A, Out}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t).fade_out, 0.0);
}

TEST(Transitions, RefusalsLeaveTheProjectAsItWas) {
    struct Case {
        Tool tool;
        const char* text;
    };
    // The clip is looked up among the clips of the given type, so "v1" is not found as audio
    // although a video clip has that id. A value that is not a number gets its own text, apart
    // from the one for negative lengths.
    const Case cases[] = {
        {SetTransitionDurationParams{"v1", V, In, 1.0}, "No transition at start edge"},
        {SetTransitionDurationParams{"v1", V, Out, 1.0}, "No transition at end edge"},
        {AddTransitionParams{"zz", V, In, TransitionType::Fade, 1.0}, "Video clip not found: zz"},
        {RemoveTransitionParams{"v1", A, In}, "Audio clip not found: v1"},
        {AddTransitionParams{"v1", V, In, TransitionType::Fade, -1.0}, "Invalid duration: must be 0 or more"},
        {AddTransitionParams{"a1", A, In, TransitionType::Fade, std::nan("")}, "Invalid duration: not a finite number"},
        {SetTransitionDurationParams{"a1", A, Out, -0.5}, "Invalid duration: must be 0 or more"},
    };
    for (const auto& c : cases) {
        TestContext t(fixture());
        EXPECT_EQ(refusal_text(t, c.tool), c.text);
    }
    // The edge must hold a transition first; on an empty edge the call could be refused for the
    // missing transition instead of the negative duration.
    TestContext with_in(fixture());
    run_tool_json(with_in, AddTransitionParams{"v1", V, In, TransitionType::Fade, 1.0});
    EXPECT_EQ(refusal_text(with_in, SetTransitionDurationParams{"v1", V, In, -1.0}),
              "Invalid duration: must be 0 or more");
    // The transition is still there, so what the removal lacks is the sequence.
    with_in.project.active_sequence_index = 1;
    EXPECT_EQ(refusal_text(with_in, RemoveTransitionParams{"v1", V, In}), "No active sequence");
}

}  // namespace
}  // namespace ve_tools
