// Moving clip edges: trims, ripple trims, extends, slips, slides and rolls.
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "support/edit_run.hpp"
#include "support/sequence_builder.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::audio_clip;
using testing::run_tool;
using testing::saved_form;
using testing::video_clip;

// Sets the source range and speed of the last video clip added.
SequenceBuilder& playing(SequenceBuilder& b, double in, double out, double speed) {
    // Works on the last video clip in the list, so call it after adding that clip and before
    // adding another video clip. Audio clips added in between don't matter, and with no video clip
    // at all back() would be undefined.
    auto& c = b.sequence().video_clips.back();
    c.source_in = in;
    c.source_out = out;
    c.speed = speed;
    return b;
}

TEST(RippleTrim, EndEdgeMovesLaterClipsOfItsTrackOnly) {
    SequenceBuilder b;
    // "next" starts where "v1" ends and should be pushed. "other_track" starts at the same time
    // but on track 1, and "earlier" starts before the edge, so both should stay.
    b.video("v1", 0, 4).video("next", 4, 2).video("other_track", 4, 2, 1).video("earlier", 0, 0.5);
    TestContext t(b.build());
    // A positive amount at the end edge lengthens the clip: "v1" goes from 0–4 to 0–5, and "next"
    // moves by the same second from 4 to 5.
    ASSERT_TRUE(run_tool(t, RippleTrimParams{"v1", ClipType::Video, ClipEdge::End, 1.0}).success());
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").timeline_duration, 5);
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").source_out, 5);
    EXPECT_DOUBLE_EQ(video_clip(t, "next").timeline_start, 5);
    EXPECT_DOUBLE_EQ(video_clip(t, "other_track").timeline_start, 4);
    EXPECT_DOUBLE_EQ(video_clip(t, "earlier").timeline_start, 0);
}

TEST(RippleTrim, StartEdgeGrowsTheClipBackwards) {
    SequenceBuilder b;
    b.video("v1", 2, 4);
    // At speed 2 the 8 seconds of source from 3 to 11 fill the 4 seconds on the timeline.
    playing(b, 3, 11, 2);
    TestContext t(b.build());
    // A positive amount at the start edge also lengthens the clip. The start moves from 2 to 1 and
    // the end stays at 6, so the duration is 5. One timeline second is two source seconds at this
    // speed, which takes `source_in` from 3 to 1.
    ASSERT_TRUE(run_tool(t, RippleTrimParams{"v1", ClipType::Video, ClipEdge::Start, 1.0}).success());
    const auto& c = video_clip(t, "v1");
    EXPECT_DOUBLE_EQ(c.timeline_start, 1);
    EXPECT_DOUBLE_EQ(c.timeline_duration, 5);
    EXPECT_DOUBLE_EQ(c.source_in, 1);
    EXPECT_DOUBLE_EQ(c.source_out, 11);
}

TEST(TrimClip, LinkedAudioFollowsTheVideo) {
    SequenceBuilder b;
    b.video("v1", 0, 5).audio("a1", 0, 5).link("v1", "a1");
    playing(b, 0, 10, 2);
    TestContext t(b.build());
    // The trim values are positions in the source, not on the timeline. Moving `source_in` from 0
    // to 1 at speed 2 cuts half a second, so the start goes to 0.5 and the duration to 4.5.
    ASSERT_TRUE(run_tool(t, TrimClipParams{"v1", ClipType::Video, 1.0, std::nullopt}).success());
    const auto& v = video_clip(t, "v1");
    const auto& a = audio_clip(t, "a1");
    EXPECT_DOUBLE_EQ(v.timeline_start, 0.5);
    EXPECT_DOUBLE_EQ(v.timeline_duration, 4.5);
    EXPECT_DOUBLE_EQ(v.source_in, 1);
    EXPECT_DOUBLE_EQ(a.timeline_start, 0.5);
    EXPECT_DOUBLE_EQ(a.timeline_duration, 4.5);
    // The audio is expected to take the same `source_in` as the video as well as the same place on
    // the timeline.
    EXPECT_DOUBLE_EQ(a.source_in, 1);
}

TEST(TrimClip, LinkedVideoFollowsTheAudioAtItsOwnSpeed) {
    SequenceBuilder b;
    b.video("v1", 0, 5).audio("a1", 0, 5).link("v1", "a1");
    playing(b, 0, 10, 2);
    TestContext t(b.build());
    // Trimming the audio to source 4 leaves it 4 seconds long. The video gets the same duration,
    // but at speed 2 that takes 8 seconds of source, so its `source_out` is 8 and not 4.
    ASSERT_TRUE(run_tool(t, TrimClipParams{"a1", ClipType::Audio, std::nullopt, 4.0}).success());
    EXPECT_DOUBLE_EQ(audio_clip(t, "a1").timeline_duration, 4);
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").timeline_duration, 4);
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").source_out, 8);
}

TEST(TrimClip, EdgesFollowTheSourceBoundTheyShow) {
    struct Case {
        double speed;
        // A bound without a value stays where it is.
        std::optional<double> in, out;
        // Expected place on the timeline after the trim. A negative start marks the case that must
        // be refused.
        double start, duration;
    };
    // Clip 0–4 playing source 2–10.
    const Case cases[] = {
        {2, 4.0, std::nullopt, 1, 3},
        {2, std::nullopt, 8.0, 0, 3},
        {-2, 4.0, std::nullopt, 0, 3},   // reversed: `source_in` is shown at the end
        {-2, std::nullopt, 8.0, 1, 3},   // and `source_out` at the start
        {-2, std::nullopt, 12.0, -1, 5},  // refused below
    };
    for (const auto& c : cases) {
        SequenceBuilder b;
        b.video("v1", 0, 4);
        playing(b, 2, 10, c.speed);
        TestContext t(b.build());
        // Two source seconds at speed 2 are one timeline second. Raising `source_in` from 2 to 4
        // cuts the start when playing forwards, giving start 1 and duration 3; in reverse the same
        // change cuts the end, giving start 0 and duration 3.
        const auto r = run_tool(t, TrimClipParams{"v1", ClipType::Video, c.in, c.out});
        SCOPED_TRACE(c.speed);
        // In reverse `source_out` is shown at the start, so raising it from 10 to 12 would move
        // the start back by one second, from 0 to -1.
        if (c.start < 0) {
            EXPECT_EQ(r.error(), "Edit refused: clip v1 would start at -1.00s, before the start of the timeline. "
                                 "Nothing was changed.");
            continue;
        }
        // The error is dereferenced when the assertion fails and not before, so a successful
        // result without an error is no problem here.
        ASSERT_TRUE(r.success()) << *r.error();
        EXPECT_DOUBLE_EQ(video_clip(t, "v1").timeline_start, c.start);
        EXPECT_DOUBLE_EQ(video_clip(t, "v1").timeline_duration, c.duration);
    }
}

TEST(ExtendEdit, EdgeMovesToTheTimeAndSourceFollowsAtSpeed) {
    SequenceBuilder b;
    b.video("v1", 2, 4);
    playing(b, 1, 9, 2);
    TestContext t(b.build());
    // The last value is a time on the timeline, not an amount. Moving the end from 6 to 8 makes
    // the clip 6 seconds long, and the two added seconds take four of source: 9 + 2 * 2 = 13.
    ASSERT_TRUE(run_tool(t, ExtendEditParams{"v1", ClipType::Video, ClipEdge::End, 8.0}).success());
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").timeline_duration, 6);
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").source_out, 13);
    // Works on the clip as the first extend left it, 2–8. The start moves back by half a second,
    // so the duration is 6.5 and `source_in` goes from 1 to 0, the very beginning of the source.
    ASSERT_TRUE(run_tool(t, ExtendEditParams{"v1", ClipType::Video, ClipEdge::Start, 1.5}).success());
    EXPECT_EQ(video_clip(t, "v1").timeline_start, 1.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").timeline_duration, 6.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").source_in, 0);
}

TEST(SlipEdit, MovesTheSourceWindowOnly) {
    SequenceBuilder b;
    b.video("v1", 2, 4);
    // A reversed clip at double speed shows that the slip is counted in source seconds: neither
    // the factor 2 nor the sign may change the amount or its direction.
    playing(b, 1, 9, -2);
    TestContext t(b.build());
    ASSERT_TRUE(run_tool(t, SlipEditParams{"v1", ClipType::Video, 0.5}).success());
    const auto& c = video_clip(t, "v1");
    EXPECT_EQ(c.timeline_start, 2);
    EXPECT_EQ(c.timeline_duration, 4);
    // Both bounds move by the same 0.5, so the length of the window, 8 seconds, is kept and the
    // duration need not change.
    EXPECT_EQ(c.source_in, 1.5);
    EXPECT_EQ(c.source_out, 9.5);
}

TEST(SlideEdit, NeighboursTouchingExactlyGiveAndTakeTheTime) {
    SequenceBuilder b;
    // "before" ends exactly at 2, where "v1" starts, and "after" starts exactly at 4, where it
    // ends. "near" stops 0.0001 seconds short of the clip and must not count as touching; "other"
    // ends at 2 as well, but on another track.
    b.video("before", 0, 2).video("v1", 2, 2).video("after", 4, 2).video("near", 0, 1.9999).video("other", 0, 2, 1);
    TestContext t(b.build());
    // The clip moves from 2 to 2.5. "before" fills the time it leaves and grows to 2.5, while
    // "after" gives way: it starts at 4.5, loses half a second, and skips the same half second of
    // its source.
    ASSERT_TRUE(run_tool(t, SlideEditParams{"v1", ClipType::Video, 0.5}).success());
    EXPECT_DOUBLE_EQ(video_clip(t, "before").timeline_duration, 2.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "before").source_out, 2.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "v1").timeline_start, 2.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "after").timeline_start, 4.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "after").timeline_duration, 1.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "after").source_in, 0.5);
    EXPECT_DOUBLE_EQ(video_clip(t, "near").timeline_duration, 1.9999);
    EXPECT_DOUBLE_EQ(video_clip(t, "other").timeline_duration, 2);
}

TEST(RollEdit, MovesTheCutBetweenTwoClips) {
    SequenceBuilder b;
    b.audio("l", 0, 2).audio("r", 2, 2);
    // The last audio clip is "r". Its source has to start after 0, as the roll to the left needs
    // half a second of earlier material.
    b.sequence().audio_clips.back().source_in = 1;
    b.sequence().audio_clips.back().source_out = 3;
    TestContext t(b.build());
    // A negative amount moves the cut to the left, from 2 to 1.5. "l" loses half a second at its
    // end and "r" gains it at its start, so "r" still ends at 1.5 + 2.5 = 4 and the pair covers
    // the same time as before.
    ASSERT_TRUE(run_tool(t, RollEditParams{"l", "r", ClipType::Audio, -0.5}).success());
    EXPECT_DOUBLE_EQ(audio_clip(t, "l").timeline_duration, 1.5);
    EXPECT_DOUBLE_EQ(audio_clip(t, "l").source_out, 1.5);
    EXPECT_DOUBLE_EQ(audio_clip(t, "r").timeline_start, 1.5);
    EXPECT_DOUBLE_EQ(audio_clip(t, "r").timeline_duration, 2.5);
    EXPECT_DOUBLE_EQ(audio_clip(t, "r").source_in, 0.5);
}

TEST(RollEdit, MissingClipsAreNamedAndNothingChanges) {
    struct Case {
        RollEditParams params;
        const char* text;
    };
    // The text names the side and the kind that was searched. In the last case both ids exist, but
    // as video clips, so neither is found as audio and the left one is reported.
    const Case cases[] = {
        {{"v1", "zz", ClipType::Video, 0.5}, "Right video clip not found"},
        {{"zz", "v2", ClipType::Video, 0.5}, "Left video clip not found"},
        {{"zz", "a2", ClipType::Audio, 0.5}, "Left audio clip not found"},
        {{"a1", "zz", ClipType::Audio, 0.5}, "Right audio clip not found"},
        {{"v1", "v2", ClipType::Audio, 0.5}, "Left audio clip not found"},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v1", 0, 2).video("v2", 2, 2).audio("a1", 0, 2).audio("a2", 2, 2).build());
        // The saved form is taken before the call and compared after it, so any change that would
        // reach a saved project shows up, not just one in the two clips.
        const auto before = saved_form(t.project);
        EXPECT_EQ(run_tool(t, c.params).error(), c.text);
        EXPECT_EQ(saved_form(t.project), before) << c.text;
    }
}

TEST(EdgeEdits, UnknownClipsAndMissingSequence) {
    struct Case {
        Tool tool;
        const char* text;
    };
    // "v1" is the one clip in the project. The extend case asks for it as audio, which is searched
    // apart from video, so it counts as unknown too.
    const Case cases[] = {
        {TrimClipParams{"zz", ClipType::Video, 1.0, std::nullopt}, "Video clip not found"},
        {RippleTrimParams{"zz", ClipType::Audio, ClipEdge::End, 1.0}, "Audio clip not found"},
        {ExtendEditParams{"v1", ClipType::Audio, ClipEdge::End, 1.0}, "Audio clip not found"},
        {SlipEditParams{"zz", ClipType::Video, 1.0}, "Video clip not found"},
        {SlideEditParams{"zz", ClipType::Audio, 1.0}, "Audio clip not found"},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v1", 0, 2).build());
        EXPECT_EQ(run_tool(t, c.tool).error(), c.text);
        // The clip is still unknown, but now the missing sequence is reported: the sequence is
        // looked for before the clip.
        t.project.active_sequence_index = 5;
        EXPECT_EQ(run_tool(t, c.tool).error(), "No active sequence");
    }
}

}  // namespace
}  // namespace ve_tools
