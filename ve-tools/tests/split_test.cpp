// Cutting at one time: one clip (with the audio linked to it) or every clip
// running across the time.
#include <cmath>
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
using testing::sequence_of;
using testing::video_clip;

// Checks two cutting tools: one splits a named clip at a time, the other cuts the video and audio
// clips that run across a time. A sequence is built, run through the tool inside a TestContext and
// read back, with the new clip's id taken from the split result or its place at the end of the
// clip list. The left piece keeps the old id, and the right piece is a new clip appended to the
// list. Refusals are checked by comparing the saved project before and after, since a refused call
// must leave no partial edit.
ve_core::Transition transition(ve_core::TransitionKind kind) {
    ve_core::Transition t;
    t.transition_type = kind;
    t.duration = 0.5;
    return t;
}

// A video clip 1.0–4.0 playing source 0–6 at speed 2, with a look, an effect,
// animation and transitions at both ends.
SequenceBuilder dressed_clip() {
    SequenceBuilder b;
    b.video("v1", 1.0, 3.0);
    // This reference points into the clip vector, so no further clip may be added while it is in
    // use.
    auto& c = b.sequence().video_clips.back();
    c.source_in = 0;
    c.source_out = 6;
    // The speed ties the two lengths together: 6 source seconds at speed 2 fill the 3 timeline
    // seconds.
    c.speed = 2;
    c.transform.opacity = 0.5f;
    c.effects.push_back(ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Blur)));
    // Keyframe times count timeline seconds from the clip's start, so these two sit at 1.5 and 3.5
    // on the timeline, one on each side of a cut at 2.5.
    c.keyframes.push_back(
        ve_core::KeyframeTrack{ve_core::AnimatableProperty::Opacity, {{0.5, 1.0, {}}, {2.5, 0.0, {}}}});
    c.transition_in = transition(ve_core::TransitionKind::Fade);
    c.transition_out = transition(ve_core::TransitionKind::CrossDissolve);
    c.keep_ranges = {{0.5, 5.5}};
    return b;
}

// Reads the first track only, in stored order. If a split dropped the track, at() would throw and
// fail the test.
std::vector<double> keyframe_times(const ve_core::VideoClip& c) {
    std::vector<double> times;
    for (const auto& k : c.keyframes.at(0).keyframes) times.push_back(k.time);
    return times;
}

TEST(SplitClip, RightPartIsAWholeCopyAndAnimationStaysOnItsFrames) {
    TestContext t(dressed_clip().build());
    // Taken by value, because the split rewrites this clip and may move the vector's storage.
    const auto original = sequence_of(t).video_clips.front();
    const auto r = run_tool(t, SplitClipParams{"v1", ClipType::Video, 2.5});
    ASSERT_TRUE(r.success()) << *r.error();
    const auto split = std::get<output::Split>(*r.output());
    EXPECT_EQ(split.left_clip_id, "v1");
    EXPECT_NE(split.right_clip_id, "v1");
    ASSERT_EQ(sequence_of(t).video_clips.size(), 2u);

    const auto& left = video_clip(t, "v1");
    EXPECT_DOUBLE_EQ(left.timeline_start, 1.0);
    EXPECT_DOUBLE_EQ(left.timeline_duration, 1.5);
    EXPECT_DOUBLE_EQ(left.source_in, 0.0);
    // The cut comes 1.5 timeline seconds into the clip, which at speed 2 is 3 source seconds. The
    // left piece therefore ends at source 3 and the right piece starts there.
    EXPECT_DOUBLE_EQ(left.source_out, 3.0);
    EXPECT_EQ(left.transition_in, original.transition_in);
    EXPECT_FALSE(left.transition_out.has_value());
    // The keyframe at 2.5 is kept although this piece is now only 1.5 long, so the animation still
    // heads for the same end value.
    EXPECT_EQ(keyframe_times(left), (std::vector<double>{0.5, 2.5}));

    const auto& right = video_clip(t, split.right_clip_id);
    EXPECT_DOUBLE_EQ(right.timeline_start, 2.5);
    EXPECT_DOUBLE_EQ(right.timeline_duration, 1.5);
    EXPECT_DOUBLE_EQ(right.source_in, 3.0);
    EXPECT_DOUBLE_EQ(right.source_out, 6.0);
    EXPECT_EQ(right.speed, 2.0);
    EXPECT_EQ(right.transform, original.transform);
    EXPECT_EQ(right.effects, original.effects);
    EXPECT_EQ(right.keep_ranges, original.keep_ranges);
    // Both times move back by the left piece's 1.5 seconds. The one now at -1.0 lies before the
    // piece starts but is kept, as it is the starting point of the change that runs through the
    // cut.
    EXPECT_EQ(keyframe_times(right), (std::vector<double>{-1.0, 1.0}));
    EXPECT_FALSE(right.transition_in.has_value());
    EXPECT_EQ(right.transition_out, original.transition_out);
}

TEST(SplitClip, RefusedCallsChangeNothing) {
    const std::string outside =
        " is outside clip bounds (clip spans 1.00s..4.00s on track 0). Either pick a different time within that "
        "range, or pick a clip that contains the requested time. Do not retry this exact call \u2014 it will fail "
        "again.";
    struct Case {
        SplitClipParams params;
        std::string text;
    };
    // A split time must lie strictly inside the clip: 1.0 and 4.0 are its exact edges and would
    // leave an empty piece. The clip type decides which list is searched, so "v1" is not found as
    // audio.
    const Case cases[] = {
        {{"v1", ClipType::Video, 1.0}, "Split time 1.00s" + outside},
        {{"v1", ClipType::Video, 4.0}, "Split time 4.00s" + outside},
        {{"v1", ClipType::Video, 9.0}, "Split time 9.00s" + outside},
        {{"v1", ClipType::Video, std::nan("")}, "Invalid split_time: not a finite number"},
        {{"v1", ClipType::Audio, 2.0}, "Audio clip not found"},
        {{"v9", ClipType::Video, 2.0}, "Video clip not found"},
    };
    for (const auto& c : cases) {
        TestContext t(dressed_clip().build());
        const auto before = saved_form(t.project);
        const auto r = run_tool(t, c.params);
        EXPECT_EQ(r.error(), c.text) << c.params.split_time;
        EXPECT_EQ(saved_form(t.project), before) << c.params.split_time;
    }
    TestContext none(dressed_clip().build());
    // Index 1 selects no sequence here. The fault lies in the project rather than the parameters,
    // so this case stands outside the table.
    none.project.active_sequence_index = 1;
    EXPECT_EQ(run_tool(none, SplitClipParams{"v1", ClipType::Video, 2.0}).error(), "No active sequence");
}

TEST(SplitClip, LinkedAudioSplitsAtItsOwnGeometryWhenItRunsAcrossTheTime) {
    struct Case {
        double audio_start;
        double audio_duration;
        bool audio_splits;
    };
    // With the cut at 2, the audio runs 0–5, 1–6 and 3–6. The last one starts after the cut and
    // must stay whole.
    for (const Case c : {Case{0, 5, true}, Case{1, 5, true}, Case{3, 3, false}}) {
        SequenceBuilder b;
        b.video("v1", 0, 5).audio("a1", c.audio_start, c.audio_duration).link("v1", "a1");
        // The offset keeps source times different from timeline times, so a mix-up of the two
        // would show.
        b.sequence().audio_clips.back().source_in = 0.25;
        b.sequence().audio_clips.back().source_out = 0.25 + c.audio_duration;
        TestContext t(b.build());
        const auto r = run_tool(t, SplitClipParams{"v1", ClipType::Video, 2.0});
        ASSERT_TRUE(r.success()) << *r.error();
        const auto right_id = std::get<output::Split>(*r.output()).right_clip_id;
        const auto& right = video_clip(t, right_id);
        const auto& audio = sequence_of(t).audio_clips;
        SCOPED_TRACE(c.audio_start);
        if (!c.audio_splits) {
            ASSERT_EQ(audio.size(), 1u);
            EXPECT_EQ(audio[0].linked_video_id, "v1");
            // The audio stays with v1, so the new video piece gets no link rather than a second
            // claim on a1.
            EXPECT_FALSE(right.linked_audio_id.has_value());
            continue;
        }
        ASSERT_EQ(audio.size(), 2u);
        const auto& audio_left = audio_clip(t, "a1");
        const auto& audio_right = audio[1];
        EXPECT_EQ(audio_left.linked_video_id, "v1");
        EXPECT_EQ(audio_right.linked_video_id, right_id);
        EXPECT_EQ(right.linked_audio_id, audio_right.id);
        EXPECT_DOUBLE_EQ(audio_left.timeline_duration, 2.0 - c.audio_start);
        EXPECT_DOUBLE_EQ(audio_right.timeline_start, 2.0);
        EXPECT_DOUBLE_EQ(audio_right.timeline_duration, c.audio_start + c.audio_duration - 2.0);
        // Measured from the audio's own start, not the video's. For audio at 1 the left piece
        // lasts 1 second, so the right one starts at source 1.25 and lasts 1 + 5 - 2 = 4 seconds.
        EXPECT_DOUBLE_EQ(audio_right.source_in, 0.25 + (2.0 - c.audio_start));
        EXPECT_DOUBLE_EQ(audio_right.source_out, 0.25 + c.audio_duration);
    }
}

TEST(SplitClip, AudioSplitLeavesVideoAloneAndItsRightPartUnlinked) {
    SequenceBuilder b;
    b.video("v1", 0, 5).audio("a1", 0, 5).link("v1", "a1");
    b.sequence().audio_clips.back().fade_in = 1.0;
    b.sequence().audio_clips.back().fade_out = 1.5;
    TestContext t(b.build());
    const auto video_before = sequence_of(t).video_clips;
    const auto r = run_tool(t, SplitClipParams{"a1", ClipType::Audio, 2.0});
    ASSERT_TRUE(r.success()) << *r.error();
    // Linking works one way here: splitting video also cuts its audio, but splitting audio leaves
    // the video list exactly as it was.
    EXPECT_EQ(sequence_of(t).video_clips, video_before);
    const auto& left = audio_clip(t, "a1");
    const auto& right = audio_clip(t, std::get<output::Split>(*r.output()).right_clip_id);
    EXPECT_EQ(left.linked_video_id, "v1");
    // The video was not cut and still pairs with a1, so there is no new video piece for this one
    // to link to.
    EXPECT_FALSE(right.linked_video_id.has_value());
    // A fade belongs to the edge it was on.
    EXPECT_EQ(left.fade_in, 1.0);
    EXPECT_EQ(left.fade_out, 0.0);
    EXPECT_EQ(right.fade_in, 0.0);
    EXPECT_EQ(right.fade_out, 1.5);
}

TEST(SplitClip, NewPartJoinsEveryGroupOfTheOriginal) {
    SequenceBuilder b;
    b.video("v1", 0, 5).video("v2", 5, 1).audio("a1", 0, 5).link("v1", "a1");
    b.group("g1", {"v1", "v2"}, {"a1"}).group("g2", {"v2"});
    TestContext t(b.build());
    const auto r = run_tool(t, SplitClipParams{"v1", ClipType::Video, 2.0});
    ASSERT_TRUE(r.success());
    const auto right = std::get<output::Split>(*r.output()).right_clip_id;
    const auto& groups = sequence_of(t).groups;
    // The new id goes at the end of the member list. The group g2 does not hold v1, so its list
    // must stay unchanged.
    EXPECT_EQ(groups[0].video_clip_ids, (std::vector<std::string>{"v1", "v2", right}));
    ASSERT_EQ(groups[0].audio_clip_ids.size(), 2u);
    EXPECT_EQ(groups[0].audio_clip_ids[1], *video_clip(t, right).linked_audio_id);
    EXPECT_EQ(groups[1].video_clip_ids, (std::vector<std::string>{"v2"}));
    // Membership is recorded twice, in the group's lists and on the clip itself, and the two must
    // agree.
    EXPECT_EQ(video_clip(t, right).group_id, "g1");
}

TEST(RazorAll, CutsOnlyClipsRunningAcrossTheTimeAndLinksTheRightParts) {
    SequenceBuilder b;
    b.video("v1", 0, 5).audio("a1", 0, 5).link("v1", "a1");
    // Clips that only touch the cut, 3–5 and 1–3, are left whole. The text clip does run across
    // 3.0, yet it is neither cut nor counted, so the count is 2 for v1 and a1.
    b.video("starts_at_cut", 3.0, 2.0).video("ends_at_cut", 1.0, 2.0).text("t1", 0, 5);
    TestContext t(b.build());
    const auto r = run_tool(t, RazorAllParams{3.0});
    ASSERT_TRUE(r.success()) << *r.error();
    EXPECT_EQ(std::get<output::Count>(*r.output()).count, 2u);

    const auto& seq = sequence_of(t);
    ASSERT_EQ(seq.video_clips.size(), 4u);
    ASSERT_EQ(seq.audio_clips.size(), 2u);
    EXPECT_EQ(seq.text_clips.size(), 1u);
    // Three video clips were built, so the single new piece sits at index 3.
    const auto& video_right = seq.video_clips[3];
    const auto& audio_right = seq.audio_clips[1];
    EXPECT_EQ(video_right.timeline_start, 3.0);
    EXPECT_EQ(video_right.linked_audio_id, audio_right.id);
    EXPECT_EQ(audio_right.linked_video_id, video_right.id);
    EXPECT_EQ(video_clip(t, "v1").linked_audio_id, "a1");
    EXPECT_EQ(audio_clip(t, "a1").linked_video_id, "v1");
    // A clip cut at its own edge would leave a piece of zero length, which this catches.
    for (const auto& c : seq.video_clips) EXPECT_GT(c.timeline_duration, 0.0) << c.id;
    for (const auto& c : seq.audio_clips) EXPECT_GT(c.timeline_duration, 0.0) << c.id;
}

TEST(RazorAll, RightPartsAreAppendedFromTheLastCutClipToTheFirst) {
    SequenceBuilder b;
    b.video("first", 0, 4).video("second", 1, 4, 1);
    TestContext t(b.build());
    ASSERT_TRUE(run_tool(t, RazorAllParams{2.0}).success());
    const auto& clips = sequence_of(t).video_clips;
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips[2].track_index, 1u);  // from "second"
    EXPECT_EQ(clips[3].track_index, 0u);  // from "first"
    // The source start shows which clip a piece came from: "second" began at 1 and had played 1
    // second by the cut, "first" began at 0 and had played 2.
    EXPECT_DOUBLE_EQ(clips[2].source_in, 1.0);
    EXPECT_DOUBLE_EQ(clips[3].source_in, 2.0);
}

TEST(RazorAll, RefusedCutChangesNothing) {
    SequenceBuilder b;
    b.video("v1", 0, 5).audio("a1", 0, 5);
    b.sequence().audio_clips.back().source_in = -1.0;  // loaded broken: its left piece is refused
    // At the cut the audio has played 2 seconds, so its left piece would cover source -1 to 1. The
    // video clip could be cut by itself, but one refused piece must stop the whole edit.
    b.sequence().audio_clips.back().source_out = 4.0;
    TestContext t(b.build());
    const auto before = saved_form(t.project);
    EXPECT_EQ(run_tool(t, RazorAllParams{2.0}).error(),
              "Edit refused: clip a1 would play source -1.00s..1.00s; a source range must start at 0s or later and "
              "end after it starts. Nothing was changed.");
    EXPECT_EQ(run_tool(t, RazorAllParams{std::nan("")}).error(), "Invalid time: not a finite number");
    // Compared after both refused calls, so it covers the bad source range and the non-finite time
    // together.
    EXPECT_EQ(saved_form(t.project), before);
}

}  // namespace
}  // namespace ve_tools
