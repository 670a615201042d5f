// Keeping listed time spans and closing everything else up.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/edit_run.hpp"
#include "support/sequence_builder.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::run_tool;
using testing::saved_form;
using testing::sequence_of;

// Runs the keep-spans tool on a small sequence and checks which pieces remain, where they start
// and which part of the source they show. An expected row holds start, duration, source in and
// source out, and expect_pieces compares a whole clip list with such rows in order. Kept time is
// packed together from zero, so the new start of a piece is the amount of kept time before it, not
// its old position.
struct Piece {
    double start, duration, source_in, source_out;
};

template <class Clip>
void expect_pieces(const std::vector<Clip>& clips, const std::vector<Piece>& want) {
    // Keeps the loop from reading past the end of a shorter list. A failing ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(clips.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(clips[i].timeline_start, want[i].start);
        EXPECT_DOUBLE_EQ(clips[i].timeline_duration, want[i].duration);
        EXPECT_DOUBLE_EQ(clips[i].source_in, want[i].source_in);
        EXPECT_DOUBLE_EQ(clips[i].source_out, want[i].source_out);
        EXPECT_DOUBLE_EQ(clips[i].source_duration, want[i].source_out - want[i].source_in);
    }
}

TEST(KeepSpans, SpansMergeAndEachKindIsCutTheSameWay) {
    SequenceBuilder b;
    b.video("v1", 0, 10).audio("a1", 0, 10).link("v1", "a1");
    // Lies inside the span from 5 to 6, so it belongs to the second piece after the cut.
    b.sequence().video_clips.back().keyframes.push_back(
        ve_core::KeyframeTrack{ve_core::AnimatableProperty::Rotation, {{5.5, 90.0, {}}}});
    TestContext t(b.build());
    // The spans come unsorted, and the gap of half a microsecond after 1 is small enough to be
    // closed. What is kept is 0 to 2 and 5 to 6.
    const auto r = run_tool(t, ApplyKeepSpansParams{{{5, 6}, {0, 1}, {1.0000005, 2}}});
    ASSERT_TRUE(r.success()) << *r.error();
    // Two pieces of video and two of audio.
    EXPECT_EQ(std::get<output::Count>(*r.output()).count, 4u);

    const auto& seq = sequence_of(t);
    expect_pieces(seq.video_clips, {{0, 2, 0, 2}, {2, 1, 5, 6}});
    expect_pieces(seq.audio_clips, {{0, 2, 0, 2}, {2, 1, 5, 6}});
    // The first piece keeps the clip's id and its link. A later piece gets a new id and no link.
    EXPECT_EQ(seq.video_clips[0].id, "v1");
    EXPECT_EQ(seq.video_clips[0].linked_audio_id, "a1");
    EXPECT_NE(seq.video_clips[1].id, "v1");
    EXPECT_FALSE(seq.video_clips[1].linked_audio_id.has_value());
    EXPECT_EQ(seq.audio_clips[0].linked_video_id, "v1");
    EXPECT_FALSE(seq.audio_clips[1].linked_video_id.has_value());
    // Keyframe times count from the start of their clip: 5.5 in a piece cut at 5 becomes 0.5.
    EXPECT_DOUBLE_EQ(seq.video_clips[1].keyframes.at(0).keyframes.at(0).time, 0.5);
}

TEST(KeepSpans, ClipsOutsideEverySpanGoAndOthersCloseUp) {
    // "gone" covers 2 to 3, between the spans. Of "late", 6 to 8, only 6 to 7 is kept; before it
    // lie 1 s of the first span and 1 s of the second, so it starts at 2. The text clip is neither
    // cut nor counted.
    TestContext t(SequenceBuilder().video("gone", 2, 1).video("late", 6, 2).text("t", 0, 9).build());
    const auto r = run_tool(t, ApplyKeepSpansParams{{{0, 1}, {5, 7}}});
    ASSERT_TRUE(r.success());
    EXPECT_EQ(std::get<output::Count>(*r.output()).count, 1u);
    expect_pieces(sequence_of(t).video_clips, {{2, 1, 0, 1}});
    EXPECT_EQ(sequence_of(t).video_clips[0].id, "late");
    EXPECT_EQ(sequence_of(t).text_clips.at(0).timeline_duration, 9);
}

TEST(KeepSpans, SpanReachingBelowZeroCountsFromZero) {
    TestContext t(SequenceBuilder().video("v1", 0, 10).build());
    ASSERT_TRUE(run_tool(t, ApplyKeepSpansParams{{{-1, 1}}}).success());
    // If the second below zero counted as kept time, the piece would start at 1.
    expect_pieces(sequence_of(t).video_clips, {{0, 1, 0, 1}});
}

TEST(KeepSpans, NoUsableSpanOrABadBoundChangesNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<F64Pair> keep;
        std::string answer;
    };
    // Empty, reversed and wholly negative spans are no error: the answer is a count of 0, and the
    // clips stay instead of all being removed. A bound that is not finite refuses the whole call,
    // even beside a usable span.
    const Case cases[] = {
        {{{2, 2}, {3, 1}}, R"({"data":{"count":0},"type":"Count"})"},
        {{}, R"({"data":{"count":0},"type":"Count"})"},
        {{{-3, -1}}, R"({"data":{"count":0},"type":"Count"})"},
        {{{0, 1}, {2, inf}}, "Invalid keep: not a finite number"},
        {{{std::nan(""), 1}}, "Invalid keep: not a finite number"},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v1", 0, 10).build());
        const auto before = saved_form(t.project);
        const auto r = run_tool(t, ApplyKeepSpansParams{c.keep});
        EXPECT_EQ(r.success() ? write_tool_output_json(*r.output()) : *r.error(), c.answer);
        EXPECT_EQ(saved_form(t.project), before);
    }
}

TEST(KeepSpans, ManySpansOverOneClipGiveOnePieceEach) {
    TestContext t(SequenceBuilder().video("v1", 0, 10).group("g", {"v1"}).build());
    ASSERT_TRUE(run_tool(t, ApplyKeepSpansParams{{{1, 2}, {3, 4}, {5, 6}}}).success());
    expect_pieces(sequence_of(t).video_clips, {{0, 1, 1, 2}, {1, 1, 3, 4}, {2, 1, 5, 6}});
    // The group held only v1; the ids of the two new pieces are added to it.
    EXPECT_EQ(sequence_of(t).groups[0].video_clip_ids.size(), 3u);
}

}  // namespace
}  // namespace ve_tools
