// The tools answered from the editing context alone: playback, selection,
// the undo history and the timeline summary.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "ve_tools/dispatch.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;

// Each call asks the test context for a new tool context, so what one tool changes in t is there
// for the next call. A refusal comes back as "error: " plus its text, which lets a test compare
// success and failure through the same string check.
std::string run_json(TestContext& t, Tool tool) {
    auto ctx = t.ctx();
    auto r = dispatch_tool(ctx, std::move(tool));
    if (!r.success()) return "error: " + *r.error();
    return write_tool_output_json(*r.output());
}

// The first toggle answering true shows that a new context starts paused. The second toggle stops
// playback again, so Play and Pause below each have a real change to make.
TEST(PlaybackSwitches, ToggleFlipsPlayAndPauseSet) {
    TestContext t;
    EXPECT_EQ(run_json(t, TogglePlayback{}), R"({"data":{"value":true},"type":"Bool"})");
    EXPECT_EQ(run_json(t, TogglePlayback{}), R"({"data":{"value":false},"type":"Bool"})");
    EXPECT_EQ(run_json(t, Play{}), R"({"data":{"value":true},"type":"Bool"})");
    EXPECT_TRUE(t.playback.playing);
    EXPECT_EQ(run_json(t, Pause{}), R"({"data":{"value":false},"type":"Bool"})");
    EXPECT_FALSE(t.playback.playing);
}

TEST(PlaybackSwitches, GoToStartNeedsNoSequenceWhileTimelineInfoDoes) {
    TestContext t;
    // A default context holds one sequence, so index 3 selects none. GoToStart still has to move
    // the playhead, while the summary, which reads the sequence, has to refuse.
    t.project.active_sequence_index = 3;
    t.playback.playhead = 7.5;
    EXPECT_EQ(run_json(t, GoToStart{}), R"({"data":{"value":0.0},"type":"Value"})");
    EXPECT_EQ(t.playback.playhead, 0.0);
    EXPECT_EQ(run_json(t, GetTimelineInfo{}), "error: No active sequence");
}

TEST(Selection, FirstIdSelectedEmptyListClears) {
    TestContext t;
    // The ids are given out of alphabetical order on purpose: "b" must win because it comes first
    // in the list, not because of any sorting. The count is the length of the list, although one
    // id is stored.
    EXPECT_EQ(run_json(t, SelectClipsParams{{"b", "a"}}), R"({"data":{"count":2},"type":"Count"})");
    EXPECT_EQ(t.workspace.selected_clip_id, "b");
    EXPECT_EQ(run_json(t, SelectClipsParams{{}}), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_FALSE(t.workspace.selected_clip_id.has_value());
}

TEST(TimelineInfo, CountsClipsAndTracksButNotTextOrMarkers) {
    // The duration of 5.0 is the end of v1, 2.0 + 3.0. The marker at 9.0 lies beyond that and must
    // not stretch it. The audio track is counted although it holds no clip.
    TestContext t(SequenceBuilder("Demo").video("v1", 2.0, 3.0).text("t1", 0.0, 1.0).marker("mk", 9.0).build());
    t.playback.playhead = 1.5;
    t.playback.playing = true;
    EXPECT_EQ(run_json(t, GetTimelineInfo{}),
              R"({"data":{"audio_clip_count":0,"audio_track_count":1,"current_time":1.5,"duration":5.0,)"
              R"("frame_rate":24.0,"is_playing":true,"resolution":[1920,1080],"video_clip_count":1,)"
              R"("video_track_count":1},"type":"TimelineInfo"})");
}

// A history of `n` entries "e0" … whose snapshots differ by their name.
EditHistory history_of(std::size_t n, std::uint64_t cursor) {
    // The cursor is stored as given and not checked against n, so callers keep it within 0..n.
    // Entries below the cursor can be undone and those from the cursor on can be redone.
    EditHistory h;
    for (std::size_t i = 0; i < n; ++i) {
        auto s = ve_core::Sequence::make("snapshot " + std::to_string(i));
        h.entries.push_back(HistoryEntry{"e" + std::to_string(i), std::move(s)});
    }
    h.cursor = cursor;
    return h;
}

TEST(History, UndoAndRedoRestoreSnapshotsAndCountSteps) {
    TestContext t;
    // With an empty history an undo of 3 succeeds with a count of 0 and leaves the cursor at 0; it
    // is not an error.
    EXPECT_EQ(run_json(t, UndoParams{3}), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_EQ(t.workspace.history.cursor, 0u);

    t.workspace.history = history_of(3, 3);
    // Two steps back take the cursor from 3 to 1, and the sequence restored is the entry at the
    // new cursor, entries[1].
    EXPECT_EQ(run_json(t, UndoParams{2}), R"({"data":{"count":2},"type":"Count"})");
    EXPECT_EQ(t.workspace.history.cursor, 1u);
    EXPECT_EQ(t.project.sequences[0], t.workspace.history.entries[1].sequence);

    // Five steps are asked for but two are left between cursor 1 and the end at 3, so the count is
    // 2. After a redo the restored snapshot is the one just below the cursor, entries[2].
    EXPECT_EQ(run_json(t, RedoParams{5}), R"({"data":{"count":2},"type":"Count"})");
    EXPECT_EQ(t.workspace.history.cursor, 3u);
    EXPECT_EQ(t.project.sequences[0], t.workspace.history.entries[2].sequence);
    EXPECT_EQ(run_json(t, RedoParams{1}), R"({"data":{"count":0},"type":"Count"})");

    // The largest possible count must be cut down to the three steps available. Plain unsigned
    // arithmetic on it would wrap round and leave a wrong cursor.
    EXPECT_EQ(run_json(t, UndoParams{std::numeric_limits<std::uint64_t>::max()}),
              R"({"data":{"count":3},"type":"Count"})");
    EXPECT_EQ(t.workspace.history.cursor, 0u);
}

TEST(History, WithoutActiveSequenceTheCursorStillMoves) {
    TestContext t;
    t.project.active_sequence_index = 1;
    t.workspace.history = history_of(2, 2);
    // This is a copy of the whole project, so a snapshot restored into any sequence would show up
    // in the comparison below.
    const auto before = t.project;
    // The count reports restored snapshots, not cursor moves: with no active sequence to write to
    // it is 0, yet the cursor goes from 2 to 1, and the redo takes it back to 2.
    EXPECT_EQ(run_json(t, UndoParams{1}), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_EQ(t.workspace.history.cursor, 1u);
    EXPECT_EQ(t.project, before);
    EXPECT_EQ(run_json(t, RedoParams{1}), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_EQ(t.workspace.history.cursor, 2u);
}

TEST(History, ListsNewestFirstUpToTheLimit) {
    TestContext t;
    // Sixty entries exceed the default limit of 50, so e9 down to e0 must be left out. Cursor 40
    // falls inside the listed part, which puts both values of can_undo in the result.
    t.workspace.history = history_of(60, 40);
    auto ctx = t.ctx();
    auto r = dispatch_tool(ctx, GetHistoryParams{});
    ASSERT_TRUE(r.success());
    const auto& actions = std::get<output::History>(*r.output()).actions;
    ASSERT_EQ(actions.size(), 50u);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // Index 0 is the newest entry, 59, and index 49 is entry 10. The flag changes between
        // index 19 (entry 40, already undone) and index 20 (entry 39, still undoable).
        const std::size_t position = 59 - i;
        EXPECT_EQ(actions[i].action, "e" + std::to_string(position));
        EXPECT_EQ(actions[i].can_undo, position < 40) << position;
        EXPECT_EQ(actions[i].timestamp, "");
    }
    // A limit of zero means an empty list; it does not fall back to the default of 50.
    EXPECT_EQ(run_json(t, GetHistoryParams{0}), R"({"data":{"actions":[]},"type":"History"})");
    EXPECT_EQ(run_json(t, GetHistoryParams{2}),
              R"({"data":{"actions":[{"action":"e59","can_undo":false,"timestamp":""},)"
              R"({"action":"e58","can_undo":false,"timestamp":""}]},"type":"History"})");
}

}  // namespace
}  // namespace ve_tools
