// Track lists: adding, removing, renaming, flags and reordering, with the
// clips of the kind renumbered and the tracks renamed in the same step.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "ve_core/track_index.hpp"
#include "support/tool_run.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::refusal_text;
using testing::run_tool_json;

// Runs the track tools on a small project held in memory and checks the reply, the track names and
// the track index stored in the clips. Video and audio tracks are separate lists, and a clip
// points into the list of its kind by position, so a change to one list has to be matched by new
// indices in the clips of that kind. The tests build a TestContext, change or read its first
// sequence through this helper, and call a tool between the checks. Accepted calls go through
// run_tool_json, refused ones through refusal_text.
ve_core::Sequence& seq(TestContext& t) { return t.project.sequences.front(); }

std::vector<std::string> names(const std::vector<ve_core::Track>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.name);
    return out;
}

// The result follows the order of the clip list, not of the tracks. With three_tracks(), {0, 0, 1}
// therefore reads as "on0" on track 0, "on1" on track 0 and "on2" on track 1.
std::vector<std::uint64_t> video_tracks_of_clips(TestContext& t) {
    std::vector<std::uint64_t> out;
    for (const auto& c : seq(t).video_clips) out.push_back(c.track_index);
    return out;
}

std::vector<std::uint64_t> audio_tracks_of_clips(TestContext& t) {
    std::vector<std::uint64_t> out;
    for (const auto& c : seq(t).audio_clips) out.push_back(c.track_index);
    return out;
}

using Names = std::vector<std::string>;
using Tracks = std::vector<std::uint64_t>;

// Three video tracks with one clip on each, and two audio tracks.
ve_core::Project three_tracks() {
    SequenceBuilder b;
    b.video("on0", 0, 1, 0).video("on1", 0, 1, 1).video("on2", 0, 1, 2).audio("a0", 0, 1, 0).audio("a1", 0, 1, 1);
    // The highest clip indices are 2 for video and 1 for audio, so three and two tracks are the
    // least that give every clip a track.
    b.sequence().ensure_tracks(3, 2);
    return b.build();
}

TEST(AddTrack, AppendsPastTheEndAndInsertsInside) {
    TestContext t(three_tracks());
    // Two tracks are left while "on2" still points at index 2. The new track must get index 2 from
    // the length of the list; counting from the highest clip index would give 3.
    seq(t).video_tracks.pop_back();
    EXPECT_EQ(run_tool_json(t, AddTrackParams{TrackKind::Video, {}, {}}), R"({"data":{"index":2},"type":"TrackIndex"})");
    EXPECT_EQ(names(seq(t).video_tracks), (Names{"V1", "V2", "V3"}));
    // An index past the end is not refused: 7 with three tracks is brought down to 3, which
    // appends.
    EXPECT_EQ(run_tool_json(t, AddTrackParams{TrackKind::Video, 7, {}}), R"({"data":{"index":3},"type":"TrackIndex"})");
    EXPECT_EQ(names(seq(t).video_tracks), (Names{"V1", "V2", "V3", "V4"}));
    EXPECT_EQ(seq(t).video_tracks.back().height, 80.0f);

    // Inserting at 0 pushes "A1" and "A2" up by one, and they are renamed "A2" and "A3". The new
    // track takes the given name, or "A1" from its position when none is given.
    for (bool named : {true, false}) {
        TestContext a(three_tracks());
        const auto p = named ? AddTrackParams{TrackKind::Audio, 0, "Dialog"} : AddTrackParams{TrackKind::Audio, 0, {}};
        EXPECT_EQ(run_tool_json(a, p), R"({"data":{"index":0},"type":"TrackIndex"})");
        EXPECT_EQ(names(seq(a).audio_tracks), named ? (Names{"Dialog", "A2", "A3"}) : (Names{"A1", "A2", "A3"}));
        // New audio tracks are 50 high, where the new video track above is 80.
        EXPECT_EQ(seq(a).audio_tracks.front().height, 50.0f);
        // Both audio clips move up with their tracks, 0 to 1 and 1 to 2. The video clips keep
        // their indices, as they point into the other list.
        EXPECT_EQ(audio_tracks_of_clips(a), (Tracks{1, 2}));
        EXPECT_EQ(video_tracks_of_clips(a), (Tracks{0, 1, 2}));
    }
}

TEST(RemoveTrack, ClipsMoveDownOrGoWithTheirTrack) {
    TestContext keep(three_tracks());
    EXPECT_EQ(run_tool_json(keep, RemoveTrackParams{TrackKind::Video, 1, false}), R"({"type":"Ok"})");
    // Without deletion the clip of the removed track drops to the track below: "on1" goes from 1
    // to 0, and "on2" from 2 to 1 because its own track moved down.
    EXPECT_EQ(video_tracks_of_clips(keep), (Tracks{0, 0, 1}));
    EXPECT_EQ(names(seq(keep).video_tracks), (Names{"V1", "V2"}));

    // Track 0 has no track below it, so its clip stays at index 0 and lands on the former second
    // track. The result is {0, 0, 1} again, reached another way.
    TestContext first(three_tracks());
    seq(first).video_tracks[1].name = "B-roll";
    EXPECT_EQ(run_tool_json(first, RemoveTrackParams{TrackKind::Video, 0, false}), R"({"type":"Ok"})");
    EXPECT_EQ(video_tracks_of_clips(first), (Tracks{0, 0, 1}));
    // The name "B-roll" is lost, since the remaining tracks are named anew from their positions.
    EXPECT_EQ(names(seq(first).video_tracks), (Names{"V1", "V2"}));

    TestContext gone(three_tracks());
    // With deletion "on1" goes with its track, and the two clips left are "on0" at 0 and "on2" at
    // 1.
    EXPECT_EQ(run_tool_json(gone, RemoveTrackParams{TrackKind::Video, 1, true}), R"({"type":"Ok"})");
    EXPECT_EQ(video_tracks_of_clips(gone), (Tracks{0, 1}));
    EXPECT_EQ(seq(gone).video_clips.back().id, "on2");

    // The last track may go when the call deletes its clips too, which leaves both lists empty.
    // The refusal test below has the same call without deletion.
    TestContext only(SequenceBuilder().video("v", 0, 1).build());
    EXPECT_EQ(run_tool_json(only, RemoveTrackParams{TrackKind::Video, 0, true}), R"({"type":"Ok"})");
    EXPECT_TRUE(seq(only).video_tracks.empty());
    EXPECT_TRUE(seq(only).video_clips.empty());
}

TEST(ReorderTracks, ClipsFollowTheirTrackAndNamesAreRenewed) {
    TestContext t(three_tracks());
    EXPECT_EQ(run_tool_json(t, ReorderTracksParams{TrackKind::Video, 0, 2}), R"({"type":"Ok"})");
    // Moving track 0 to position 2 takes "on0" from 0 to 2, while the two tracks it passes move
    // down by one: "on1" from 1 to 0 and "on2" from 2 to 1.
    EXPECT_EQ(video_tracks_of_clips(t), (Tracks{2, 0, 1}));
    // Names follow the position and can't show which track moved, so the id is used to follow the
    // track back to the front.
    const std::string moved_id = seq(t).video_tracks[2].id;
    EXPECT_EQ(run_tool_json(t, ReorderTracksParams{TrackKind::Video, 2, 0}), R"({"type":"Ok"})");
    EXPECT_EQ(video_tracks_of_clips(t), (Tracks{0, 1, 2}));
    EXPECT_EQ(seq(t).video_tracks[0].id, moved_id);

    // A move from 1 to 1 changes no order, yet it still renews the names and turns "B-roll" back
    // into "V2".
    seq(t).video_tracks[1].name = "B-roll";
    EXPECT_EQ(run_tool_json(t, ReorderTracksParams{TrackKind::Video, 1, 1}), R"({"type":"Ok"})");
    EXPECT_EQ(names(seq(t).video_tracks), (Names{"V1", "V2", "V3"}));
    EXPECT_EQ(audio_tracks_of_clips(t), (Tracks{0, 1}));
}

TEST(RenameAndState, ChangeOnlyWhatIsGiven) {
    TestContext t(three_tracks());
    // An empty name is accepted and stored as it is; it is not replaced by "A2".
    EXPECT_EQ(run_tool_json(t, RenameTrackParams{TrackKind::Audio, 1, ""}), R"({"type":"Ok"})");
    EXPECT_EQ(names(seq(t).audio_tracks), (Names{"A1", ""}));
    // Muting beforehand tells a flag that was left out from one given as false: had the missing
    // value been read as false, the track would be unmuted after the call.
    seq(t).video_tracks[2].is_muted = true;
    EXPECT_EQ(run_tool_json(t, SetTrackStateParams{TrackKind::Video, 2, {}, true}), R"({"type":"Ok"})");
    EXPECT_TRUE(seq(t).video_tracks[2].is_muted);
    EXPECT_TRUE(seq(t).video_tracks[2].is_locked);
    // Here false is a given value and is applied, while the missing lock flag leaves the lock from
    // the call before in place.
    EXPECT_EQ(run_tool_json(t, SetTrackStateParams{TrackKind::Video, 2, false, {}}), R"({"type":"Ok"})");
    EXPECT_FALSE(seq(t).video_tracks[2].is_muted);
    EXPECT_TRUE(seq(t).video_tracks[2].is_locked);
}

TEST(TrackRefusals, LeaveTheProjectAsItWas) {
    struct Case {
        Tool tool;
        const char* text;
    };
    // The valid indices are 0 to 2 for video and 0 to 1 for audio, so 3 and 2 are the first ones
    // out of range. For a reorder the source and the target are tried separately.
    const Case cases[] = {
        {RemoveTrackParams{TrackKind::Video, 3, true}, "Track index out of range"},
        {RenameTrackParams{TrackKind::Audio, 2, "x"}, "Track index out of range"},
        {SetTrackStateParams{TrackKind::Audio, 2, true, true}, "Track index out of range"},
        {ReorderTracksParams{TrackKind::Video, 0, 3}, "Track index out of range"},
        {ReorderTracksParams{TrackKind::Video, 3, 0}, "Track index out of range"},
    };
    for (const auto& c : cases) {
        // A new project for each case keeps one case from changing the outcome of the next.
        TestContext t(three_tracks());
        EXPECT_EQ(refusal_text(t, c.tool), c.text);
    }
    // No insertion may push a clip, nor append a track, past the last track index.
    TestContext top(SequenceBuilder().video("high", 0, 1, ve_core::max_track_index).build());
    // Inserting at 0 would push the clip from max_track_index to one past it, although the list
    // itself has room for a fourth track.
    seq(top).ensure_tracks(3, 0);
    EXPECT_EQ(refusal_text(top, AddTrackParams{TrackKind::Video, 0, {}}), "Track index out of range");
    EXPECT_EQ(seq(top).video_clips.front().track_index, ve_core::max_track_index);
    EXPECT_EQ(seq(top).video_tracks.size(), 3u);
    TestContext full(three_tracks());
    // Indices start at 0, so max_track_index + 1 tracks already use the last valid index and an
    // appended track would need the next one.
    seq(full).ensure_tracks(ve_core::max_track_index + 1, 2);
    EXPECT_EQ(refusal_text(full, AddTrackParams{TrackKind::Video, {}, {}}), "Track index out of range");
    EXPECT_EQ(seq(full).video_tracks.size(), ve_core::max_track_index + 1);
    TestContext empty_last(ve_core::Project::make("Demo"));
    // The builder gave this project no clips, yet the call is refused under this text when
    // deletion is not asked for.
    EXPECT_EQ(refusal_text(empty_last, RemoveTrackParams{TrackKind::Video, 0, false}),
              "Cannot remove last track with clips");
    TestContext none(three_tracks());
    // The project has no sequence at index 1. seq() would still find the first one, since it
    // doesn't look at the active index.
    none.project.active_sequence_index = 1;
    for (Tool tool : {Tool(AddTrackParams{}), Tool(RemoveTrackParams{}), Tool(RenameTrackParams{}),
                      Tool(SetTrackStateParams{}), Tool(ReorderTracksParams{})}) {
        // The loop variable is a copy of the list element, so it may be moved from.
        EXPECT_EQ(refusal_text(none, std::move(tool)), "No active sequence");
    }
}

}  // namespace
}  // namespace ve_tools
