// Speed and direction of video clips, and the clip descriptions the model
// reads.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::refusal_text;
using testing::run_tool_json;

// Runs the speed, reverse and clip-query tools on small in-memory projects and checks their
// replies, refusal texts and the clip fields they leave behind. Each test builds a project with
// SequenceBuilder and holds it in a TestContext, so successive calls on one context see each
// other's edits. The lookup helpers read the first sequence directly, whatever the active index
// is, which also lets a test set up values before a tool runs. List queries go through
// dispatch_tool and are reduced to ids, so filters and order can be compared at once.
ve_core::Sequence& seq(TestContext& t) { return t.project.sequences.front(); }

// Throws on a missing clip instead of returning null, so a failed lookup ends the test with the id
// in its message.
ve_core::VideoClip& video(TestContext& t, std::string_view id) {
    auto* c = find_video_clip(seq(t), id);
    if (c == nullptr) throw std::runtime_error("no video clip " + std::string(id));
    return *c;
}

SequenceBuilder speed_fixture() {
    SequenceBuilder b;
    // Each neighbour of v1 tests one ripple rule: v2 starts exactly at its end (10), v3 starts
    // inside it (9), and v4 starts at 10 but on track 1.
    b.video("v1", 0, 10).video("v2", 10.0, 2).video("v3", 9.0, 2).video("v4", 10.0, 2, 1).audio("a1", 0, 10);
    b.link("v1", "a1");
    return b;
}

TEST(SetSpeed, LengthFollowsTheSourceRangeAndRippleMovesLaterClipsOfTheTrack) {
    TestContext plain(speed_fixture().build());
    EXPECT_EQ(run_tool_json(plain, SetSpeedParams{"v1", 2.0, false}), R"({"type":"Ok"})");
    // Ten source seconds at speed 2 play in 10 / 2 = 5. The source range stays as it was, and
    // without ripple v2 stays at 10.
    EXPECT_EQ(video(plain, "v1").timeline_duration, 5.0);
    EXPECT_EQ(video(plain, "v1").speed, 2.0);
    EXPECT_EQ(video(plain, "v1").source_out, 10.0);
    EXPECT_EQ(video(plain, "v2").timeline_start, 10.0);

    TestContext t(speed_fixture().build());
    const auto audio_before = seq(t).audio_clips;
    EXPECT_EQ(run_tool_json(t, SetSpeedParams{"v1", 2.0, true}), R"({"type":"Ok"})");
    // The clip's end moves from 10 to 5, so v2 shifts by -5. v3 began before the old end and v4 is
    // on another track, so neither moves, and even the linked a1 is untouched.
    EXPECT_EQ(video(t, "v2").timeline_start, 5.0);
    EXPECT_EQ(video(t, "v3").timeline_start, 9.0);
    EXPECT_EQ(video(t, "v4").timeline_start, 10.0);
    EXPECT_EQ(seq(t).audio_clips, audio_before);

    // Slowing down pushes later clips right.
    EXPECT_EQ(run_tool_json(t, SetSpeedParams{"v1", 0.5, true}), R"({"type":"Ok"})");
    // Speed is absolute, not a factor on the current 2.0: 10 / 0.5 = 20. The end moves from 5 to
    // 20, which carries v2 from 5 to 20.
    EXPECT_EQ(video(t, "v1").timeline_duration, 20.0);
    EXPECT_EQ(video(t, "v2").timeline_start, 20.0);
}

TEST(SetSpeed, UnusableSpeedsAreRefused) {
    struct Case {
        double speed;
        const char* text;
    };
    // The last case is positive and finite, so it passes the checks on the argument. Only the
    // resulting length, 10 / 1e-320, overflows to infinity, and the edit is refused for that.
    const Case cases[] = {
        {0.0, "Speed must be a positive number"},
        {-1.0, "Speed must be a positive number"},
        {std::nan(""), "Invalid speed: not a finite number"},
        {std::numeric_limits<double>::infinity(), "Invalid speed: not a finite number"},
        {1e-320, "Edit refused: clip v1 would hold a number that is not finite. Nothing was changed."},
    };
    for (const auto& c : cases) {
        TestContext t(speed_fixture().build());
        EXPECT_EQ(refusal_text(t, SetSpeedParams{"v1", c.speed, true}), c.text) << c.speed;
    }
    TestContext t(speed_fixture().build());
    // The clip lookup comes before the speed check, so an unknown id wins over a NaN speed.
    EXPECT_EQ(refusal_text(t, SetSpeedParams{"zz", std::nan(""), true}), "Video clip not found");
    t.project.active_sequence_index = 1;
    EXPECT_EQ(refusal_text(t, SetSpeedParams{"v1", 2, true}), "No active sequence");
    EXPECT_EQ(refusal_text(t, ReverseClipParams{"v1"}), "No active sequence");
}

TEST(SetSpeed, AReversedClipStaysReversed) {
    TestContext t(speed_fixture().build());
    // Set by hand because the tool refuses negative speeds. The tool takes the magnitude from its
    // argument and the direction from the clip, so 2.0 becomes -2.0 while the length still comes
    // from 10 / 2.
    video(t, "v1").speed = -1.0;
    EXPECT_EQ(run_tool_json(t, SetSpeedParams{"v1", 2.0, false}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t, "v1").speed, -2.0);
    EXPECT_EQ(video(t, "v1").timeline_duration, 5.0);
}

TEST(ReverseClip, FlipsTheSignOnly) {
    TestContext t(speed_fixture().build());
    video(t, "v1").speed = 1.5;
    // A copy of the whole clip, not a reference, so the comparison after two reversals covers
    // every compared field and not just speed.
    const auto before = video(t, "v1");
    EXPECT_EQ(run_tool_json(t, ReverseClipParams{"v1"}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t, "v1").speed, -1.5);
    EXPECT_EQ(run_tool_json(t, ReverseClipParams{"v1"}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t, "v1"), before);
    EXPECT_EQ(refusal_text(t, ReverseClipParams{"zz"}), "Video clip not found");
}

TEST(GetClipInfo, DescribesEachKindWithItsOwnFields) {
    SequenceBuilder b;
    b.audio("a1", 1.0, 4.0).video("v1", 0.5, 2.0, 1, "m2");
    auto& a = b.sequence().audio_clips.front();
    a.source_out = 4.0;
    // Volume and pan are floats widened to double in the reply: 0.5 is exact, while 0.1f prints as
    // 0.10000000149011612.
    a.volume = 0.5f;
    a.pan = 0.1f;
    auto& v = b.sequence().video_clips.front();
    v.source_in = 1.0;
    v.source_out = 3.0;
    // The reply gives the stored length of 2.0, although two source seconds at this speed would
    // play in 1.0. The end is 0.5 + 2.0 = 2.5.
    v.speed = -2.0;
    TestContext t(b.build());
    EXPECT_EQ(run_tool_json(t, GetClipInfoParams{"a1", ClipType::Audio}),
              R"({"data":{"clip_type":"audio","id":"a1","is_muted":false,"media_id":"m1","pan":0.10000000149011612,)"
              R"("source_in":0.0,"source_out":4.0,"timeline_duration":4.0,"timeline_end":5.0,"timeline_start":1.0,)"
              R"("track_index":0,"volume":0.5},"type":"ClipInfo"})");
    EXPECT_EQ(run_tool_json(t, GetClipInfoParams{"v1", ClipType::Video}),
              R"({"data":{"clip_type":"video","id":"v1","media_id":"m2","source_in":1.0,"source_out":3.0,"speed":-2.0,)"
              R"("timeline_duration":2.0,"timeline_end":2.5,"timeline_start":0.5,"track_index":1},"type":"ClipInfo"})");
    // The requested kind decides which clips are searched, so an existing id asked for under the
    // other kind is not found.
    EXPECT_EQ(refusal_text(t, GetClipInfoParams{"a1", ClipType::Video}), "Video clip not found");
    EXPECT_EQ(refusal_text(t, GetClipInfoParams{"v1", ClipType::Audio}), "Audio clip not found");
    t.project.active_sequence_index = 1;
    EXPECT_EQ(refusal_text(t, GetClipInfoParams{"a1", ClipType::Audio}), "No active sequence");
    EXPECT_EQ(refusal_text(t, ListClipsParams{}), "No active sequence");
}

// Throws on a refusal, so that a failed query can't pass for an empty list.
std::vector<std::string> listed(TestContext& t, ListClipsParams p) {
    auto ctx = t.ctx();
    auto r = dispatch_tool(ctx, std::move(p));
    if (!r.success()) throw std::runtime_error(*r.error());
    std::vector<std::string> ids;
    for (const auto& c : std::get<output::ClipList>(*r.output()).clips) ids.push_back(c.id);
    return ids;
}

TEST(ListClips, FiltersAndOrder) {
    using Ids = std::vector<std::string>;
    TestContext range(SequenceBuilder()
                          .video("ends_at_from", 4.0, 1.0)
                          .video("before", 3.0, 1.999)
                          .audio("starts_at_to", 6.0, 1.0)
                          .audio("after", 6.0001, 0.9999)
                          .build());
    // Both ends of the range are inclusive: a clip ending at 5.0 or starting at 6.0 counts, while
    // one ending at 4.999 or starting at 6.0001 does not.
    EXPECT_EQ(listed(range, ListClipsParams{{}, {}, F64Pair{5.0, 6.0}}), (Ids{"ends_at_from", "starts_at_to"}));

    TestContext t(SequenceBuilder()
                      .audio("a_early", 1.0, 1, 1)
                      .video("v", 2.0, 1, 0)
                      .audio("a_late", 2.0, 1, 0)
                      .text("t", 0.0, 1)
                      .video("v_track1", 3.0, 1, 1)
                      .build());
    // Clips are ordered by start across both kinds, with v ahead of a_late at the shared start
    // 2.0. The text clip would come first at 0.0 but is not listed.
    EXPECT_EQ(listed(t, ListClipsParams{}), (Ids{"a_early", "v", "a_late", "v_track1"}));
    EXPECT_EQ(listed(t, ListClipsParams{ClipType::Audio, {}, {}}), (Ids{"a_early", "a_late"}));
    EXPECT_EQ(listed(t, ListClipsParams{ClipType::Video, {}, {}}), (Ids{"v", "v_track1"}));
    EXPECT_EQ(listed(t, ListClipsParams{{}, 1, {}}), (Ids{"a_early", "v_track1"}));
    // Filters combine: a_early is on track 1 too, but it ends at 2.0, before the range opens.
    EXPECT_EQ(listed(t, ListClipsParams{{}, 1, F64Pair{2.5, 9.0}}), (Ids{"v_track1"}));
}

TEST(ListClips, ANonNumberStartSortsLastInsteadOfBreakingTheOrder) {
    SequenceBuilder b;
    // Starts run down from 40 to 1, so sorting has to reverse the list and v39 comes first.
    for (int i = 0; i < 40; ++i) b.video("v" + std::to_string(i), 40 - i, 1);
    // NaN compares false with every number, so a plain less-than would break the strict weak
    // ordering that standard sorts require. The two such clips must follow the 38 others, in their
    // original order.
    b.sequence().video_clips[7].timeline_start = std::nan("");
    b.sequence().video_clips[20].timeline_start = std::nan("");
    TestContext t(b.build());
    const auto ids = listed(t, ListClipsParams{});
    ASSERT_EQ(ids.size(), 40u);
    EXPECT_EQ(ids.front(), "v39");
    EXPECT_EQ(ids[38], "v7");
    EXPECT_EQ(ids[39], "v20");
}

}  // namespace
}  // namespace ve_tools
