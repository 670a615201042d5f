// Removing a time range and closing the gap.
#include <cmath>
#include <optional>
#include <vector>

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

// Runs the ripple delete tool on small built sequences and compares the returned count and the
// surviving clips with worked positions. Each sequence goes into a TestContext, the tool changes
// it there, and the checks read it back from the same context. The count covers clips that were
// cut or removed; clips that only slide back to close the gap are left out.
std::uint64_t count_of(const ToolResult& r) {
    EXPECT_TRUE(r.success()) << r.error().value_or("");
    // A failed run is already reported above, and returning 0 avoids reading its output. Where 0
    // is also the expected count, only that success check tells a refusal from a run that found
    // nothing.
    return r.success() ? std::get<output::Count>(*r.output()).count : 0;
}

TEST(RippleDelete, CutsAcrossTheRangeAndMovesLaterClipsBack) {
    SequenceBuilder b;
    b.video("v1", 1, 5).video("v2", 7, 1).audio("a1", 1, 5).link("v1", "a1");
    TestContext t(b.build());
    EXPECT_EQ(count_of(run_tool(t, RippleDeleteParams{2, 4, std::nullopt, TrackKind::Video})), 1u);

    const auto& clips = sequence_of(t).video_clips;
    ASSERT_EQ(clips.size(), 3u);
    const auto& left = clips[0];
    const auto& right = clips[1];
    EXPECT_EQ(left.id, "v1");
    EXPECT_DOUBLE_EQ(left.timeline_start, 1);
    EXPECT_DOUBLE_EQ(left.timeline_duration, 1);
    EXPECT_DOUBLE_EQ(left.source_in, 0);
    EXPECT_DOUBLE_EQ(left.source_out, 1);
    EXPECT_DOUBLE_EQ(left.source_duration, 1);
    EXPECT_EQ(left.linked_audio_id, "a1");
    EXPECT_NE(right.id, "v1");
    // The clip ran 1–6 and lost 2–4, so its 2-second tail starts where the range began. One second
    // played before the cut and two were removed, so the source resumes at 3.
    EXPECT_DOUBLE_EQ(right.timeline_start, 2);
    EXPECT_DOUBLE_EQ(right.timeline_duration, 2);
    EXPECT_DOUBLE_EQ(right.source_in, 3);
    EXPECT_DOUBLE_EQ(right.source_out, 5);
    // The uncut a1 stays paired with the left piece, which kept the old id.
    EXPECT_FALSE(right.linked_audio_id.has_value());
    EXPECT_EQ(clips[2].id, "v2");
    EXPECT_DOUBLE_EQ(clips[2].timeline_start, 5);
    // Audio was not chosen.
    EXPECT_DOUBLE_EQ(audio_clip(t, "a1").timeline_duration, 5);
}

TEST(RippleDelete, AudioRightPieceKeepsItsLinkToTheVideo) {
    SequenceBuilder b;
    b.video("v1", 1, 5).audio("a1", 1, 5).link("v1", "a1");
    TestContext t(b.build());
    EXPECT_EQ(count_of(run_tool(t, RippleDeleteParams{2, 4, std::nullopt, std::nullopt})), 2u);
    const auto& audio = sequence_of(t).audio_clips;
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_NE(audio[1].id, "a1");
    // The new audio piece names the left video piece, not the new right one.
    EXPECT_EQ(audio[1].linked_video_id, "v1");
}

TEST(RippleDelete, ChosenTracksAndKindsOnly) {
    struct Case {
        std::optional<std::vector<std::uint64_t>> tracks;
        std::optional<TrackKind> kind;
        double v0, v1, a0;  // new starts of clips at 5 on video tracks 0, 1 and audio track 0
    };
    // The range 1–3 lies before the clips, so a chosen clip slides from 5 to 3 and the rest stay.
    // In the third row the track list holds back a0 as well, and the last row shows that the list
    // need not be sorted.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 3, 3, 3},
        {std::nullopt, TrackKind::Audio, 5, 5, 3},
        {std::vector<std::uint64_t>{1}, std::nullopt, 5, 3, 5},
        {std::vector<std::uint64_t>{1, 0}, TrackKind::Video, 3, 3, 5},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v0", 5, 1, 0).video("v1", 5, 1, 1).audio("a0", 5, 1, 0).build());
        run_tool(t, RippleDeleteParams{1, 3, c.tracks, c.kind});
        EXPECT_EQ(video_clip(t, "v0").timeline_start, c.v0);
        EXPECT_EQ(video_clip(t, "v1").timeline_start, c.v1);
        EXPECT_EQ(audio_clip(t, "a0").timeline_start, c.a0);
    }
}

TEST(RippleDelete, RangeBeforeZeroRemovesOnlyFromZero) {
    TestContext t(SequenceBuilder().video("v1", 0, 5).video("v2", 6, 1).build());
    EXPECT_EQ(count_of(run_tool(t, RippleDeleteParams{-1, 2, std::nullopt, std::nullopt})), 1u);
    const auto& clips = sequence_of(t).video_clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].id, "v1");
    EXPECT_DOUBLE_EQ(clips[0].timeline_start, 0);
    EXPECT_DOUBLE_EQ(clips[0].timeline_duration, 3);
    EXPECT_DOUBLE_EQ(clips[0].source_in, 2);
    // The range counts as 0–2, so v2 moves back by 2; the full length of 3 would put it at 3.
    EXPECT_DOUBLE_EQ(clips[1].timeline_start, 4);
}

TEST(RippleDelete, EmptyRangesChangeNothing) {
    // Reversed, zero-length and wholly negative ranges. The time 3.0 falls inside v1, so a
    // zero-length range must not split it either.
    for (const auto& [from, to] : {std::pair{4.0, 2.0}, {3.0, 3.0}, {-5.0, -1.0}}) {
        TestContext t(SequenceBuilder().video("v1", 1, 5).video("v2", 7, 1).build());
        const auto before = saved_form(t.project);
        EXPECT_EQ(count_of(run_tool(t, RippleDeleteParams{from, to, std::nullopt, std::nullopt})), 0u);
        EXPECT_EQ(saved_form(t.project), before);
    }
}

TEST(RippleDelete, ClipsInsideGoAndTheirNeighboursClose) {
    TestContext t(SequenceBuilder().video("before", 0, 1).video("inside", 2, 1).video("after", 5, 1).build());
    EXPECT_EQ(count_of(run_tool(t, RippleDeleteParams{1.5, 4, std::nullopt, std::nullopt})), 1u);
    const auto& clips = sequence_of(t).video_clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].timeline_start, 0);
    EXPECT_EQ(clips[1].id, "after");
    // The shift is the range's length, 4 - 1.5 = 2.5. Empty time outside the range stays, so
    // "after" does not close right up to "before", which ends at 1.
    EXPECT_EQ(clips[1].timeline_start, 2.5);
}

}  // namespace
}  // namespace ve_tools
