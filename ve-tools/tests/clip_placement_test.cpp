// Putting clips on the sequence, taking them off and moving them: what each
// placement tool writes, and that every refusal leaves the project untouched.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_core/log.hpp"

namespace ve_tools {
namespace {

using ::testing::MatchesRegex;
using testing::SequenceBuilder;
using testing::TestContext;
using testing::clip_id_of;
using testing::refusal_text;
using testing::run_tool;
using testing::run_tool_json;

// Runs the placement tools against small in-memory projects and checks the resulting clips,
// tracks, log lines and refusal texts. A test builds a project with SequenceBuilder, wraps it in a
// TestContext, and sends tool parameters through run_tool, run_tool_json or refusal_text. It then
// reads the changed sequence back through seq and the lookup helpers video, audio and text. Those
// throw on an unknown id, so a lost clip ends the test with its id instead of a null dereference.
// State carries over between steps inside a test, so later expectations often build on earlier
// moves.
std::vector<std::string> track_names(const std::vector<ve_core::Track>& tracks) {
    std::vector<std::string> names;
    for (const auto& t : tracks) names.push_back(t.name);
    return names;
}

// Takes the first sequence whatever active_sequence_index says, so tests that set a bad index can
// still inspect the tracks.
ve_core::Sequence& seq(TestContext& t) { return t.project.sequences.front(); }

const ve_core::VideoClip& video(TestContext& t, std::string_view id) {
    auto* c = find_video_clip(seq(t), id);
    if (c == nullptr) throw std::runtime_error("no video clip " + std::string(id));
    return *c;
}

const ve_core::AudioClip& audio(TestContext& t, std::string_view id) {
    auto* c = find_audio_clip(seq(t), id);
    if (c == nullptr) throw std::runtime_error("no audio clip " + std::string(id));
    return *c;
}

const ve_core::TextClip& text(TestContext& t, std::string_view id) {
    auto* c = find_text_clip(seq(t), id);
    if (c == nullptr) throw std::runtime_error("no text clip " + std::string(id));
    return *c;
}

AddClipParams add(std::string media, std::uint64_t track, double start, ClipType type,
                  std::optional<double> in = std::nullopt, std::optional<double> out = std::nullopt) {
    // Leaving in or out empty is a case of its own, not the same as passing 0: the tool then works
    // out the range from the media.
    return AddClipParams{std::move(media), track, start, type, in, out};
}

InsertClipParams insert(std::uint64_t track, double start, ClipType type, bool all_tracks,
                        std::optional<double> in = std::nullopt, std::optional<double> out = std::nullopt) {
    return InsertClipParams{"m1", track, start, type, in, out, all_tracks};
}

TEST(AddClip, AddsTracksOfItsKindAndSpansTheMediaToItsEnd) {
    TestContext t(SequenceBuilder("Demo").media("m1", 10).build());
    // Track index 2 does not exist yet, so the tool fills up the audio tracks to A3 and leaves the
    // video tracks alone.
    const std::string id = clip_id_of(run_tool(t, add("m1", 2, 0, ClipType::Audio)));
    EXPECT_EQ(track_names(seq(t).video_tracks), (std::vector<std::string>{"V1"}));
    EXPECT_EQ(track_names(seq(t).audio_tracks), (std::vector<std::string>{"A1", "A2", "A3"}));
    const auto& a = audio(t, id);
    EXPECT_EQ(a.track_index, 2u);
    EXPECT_EQ(a.source_in, 0.0);
    EXPECT_EQ(a.source_out, 10.0);
    EXPECT_EQ(a.timeline_duration, 10.0);

    // With only a source start of 4 given, the range runs to the end of the 10 s media, so the
    // clip lasts 10-4 = 6 s.
    const std::string late = clip_id_of(run_tool(t, add("m1", 0, 3, ClipType::Video, 4.0)));
    const auto& v = video(t, late);
    EXPECT_EQ(v.timeline_start, 3.0);
    EXPECT_EQ(v.timeline_duration, 6.0);
    EXPECT_EQ(v.source_in, 4.0);
    EXPECT_EQ(v.source_out, 10.0);
    EXPECT_EQ(v.speed, 1.0);
}

// Each refusal of AddClip and InsertClip, with its text (a pattern where the
// text names the fresh id of the clip that was never added).
TEST(AddClip, RefusalsInOrderAndNothingChanges) {
    // The refused clip already has a generated id, which differs on each run, so the pattern
    // accepts 36 hex digits and hyphens.
    const std::string fresh = "^Edit refused: clip [0-9a-f-]{36} would ";
    struct Case {
        AddClipParams params;
        std::uint64_t active_index;
        std::string text;
    };
    // The order of the checks matters where two apply. The first case has both an unknown media
    // and a bad sequence index, and the media is reported. A range of 4 to 3 is also a bad source
    // range, but its length, 3-4 = -1, is reported first. The range -1 to 5 has a valid length of
    // 6 s, so it gets as far as the source check.
    const Case cases[] = {
        {add("m9", 0, 0, ClipType::Video), 5, "^Media not found: m9$"},
        {add("m1", 0, 0, ClipType::Video), 5, "^No active sequence$"},
        {add("m1", 1000, 0, ClipType::Audio), 0, "^Track index out of range$"},
        {add("m1", 0, 0, ClipType::Video, 4.0, 3.0), 0,
         fresh + "last -1\\.00s; a clip must last longer than 0s\\. Nothing was changed\\.$"},
        {add("m0", 0, 0, ClipType::Audio), 0, fresh + "last 0\\.00s; .*"},
        {add("m1", 0, 0, ClipType::Video, -1.0, 5.0), 0,
         fresh + "play source -1\\.00s\\.\\.5\\.00s; a source range must start at 0s or later and end after it "
                 "starts\\. Nothing was changed\\.$"},
        {add("m1", 0, -1.0, ClipType::Video), 0,
         fresh + "start at -1\\.00s, before the start of the timeline\\. Nothing was changed\\.$"},
        {add("m1", 0, std::nan(""), ClipType::Audio), 0, fresh + "hold a number that is not finite\\. .*"},
    };
    for (const auto& c : cases) {
        // AddClip and InsertClip must refuse the same input with the same words, so each case runs
        // through both, on a fresh project each time.
        for (bool inserting : {false, true}) {
            TestContext t(SequenceBuilder("Demo").media("m1", 10).media("m0", 0).video("v1", 0, 2).build());
            t.project.active_sequence_index = c.active_index;
            const auto& p = c.params;
            Tool tool = inserting ? Tool(InsertClipParams{p.media_id, p.track_index, p.timeline_start, p.clip_type,
                                                          p.source_in, p.source_out, true})
                                  : Tool(p);
            EXPECT_THAT(refusal_text(t, std::move(tool)), MatchesRegex(c.text)) << (inserting ? "insert" : "add");
            // A count still at 1 shows that a refused call did not leave behind tracks added for
            // the new clip.
            EXPECT_EQ(seq(t).video_tracks.size(), 1u);
            EXPECT_EQ(seq(t).audio_tracks.size(), 1u);
        }
    }
}

TEST(InsertClip, RipplesEveryTrackButNotMarkers) {
    TestContext t(SequenceBuilder("Demo")
                      .media("m1", 10)
                      .video("v0", 4.9, 1)
                      .audio("a0", 6.0, 1)
                      .text("t0", 5.0, 1)
                      .marker("mk", 7.0)
                      .build());
    // The capture has to exist before the tool runs, or the log line checked below would be
    // missed.
    ve_core::log::Capture log;
    // The range 0 to 3 makes a gap of 3 s at 5.0. A clip starting exactly at 5.0 moves to 8.0,
    // while v0, which starts at 4.9 and runs across the insert point, is neither moved nor split.
    // The log therefore counts two pushed clips, and the new clip is not among them.
    const std::string id = clip_id_of(run_tool(t, insert(0, 5.0, ClipType::Video, true, 0.0, 3.0)));
    EXPECT_EQ(text(t, "t0").timeline_start, 8.0);
    EXPECT_EQ(audio(t, "a0").timeline_start, 9.0);
    EXPECT_EQ(video(t, "v0").timeline_start, 4.9);
    EXPECT_EQ(seq(t).markers.front().time, 7.0);
    EXPECT_EQ(video(t, id).timeline_start, 5.0);
    EXPECT_TRUE(log.contains("ve_tools::clip_ops", spdlog::level::info,
                             "Inserted clip at 5.00s (duration 3.00s), pushed 2 clips forward"));
}

TEST(InsertClip, OneTrackRippleMovesOnlyItsKindOnItsTrack) {
    TestContext t(SequenceBuilder("Demo")
                      .media("m1", 10)
                      .video("same", 6.0, 1, 0)
                      .video("other", 6.0, 1, 1)
                      .audio("a0", 6.0, 1, 0)
                      .text("t0", 6.0, 1)
                      .build());
    // With all_tracks false a clip must match both kind and track to move. The audio clip shares
    // index 0 with the insert but is of another kind, so it stays.
    clip_id_of(run_tool(t, insert(0, 5.0, ClipType::Video, false, 0.0, 3.0)));
    EXPECT_EQ(video(t, "same").timeline_start, 9.0);
    EXPECT_EQ(video(t, "other").timeline_start, 6.0);
    EXPECT_EQ(audio(t, "a0").timeline_start, 6.0);
    EXPECT_EQ(text(t, "t0").timeline_start, 6.0);
}

TEST(DeleteClip, UnknownIdIsOkAndLinkedFollowsOnlyWhenAsked) {
    TestContext unknown(SequenceBuilder().video("v1", 0, 2).build());
    const std::string before = testing::project_json(unknown.project);
    // Deleting an id that is not there succeeds as a no-op. Comparing the project as JSON before
    // and after covers more than the clip lists.
    EXPECT_EQ(run_tool_json(unknown, DeleteClipParams{"zz", ClipType::Video, true}), R"({"type":"Ok"})");
    EXPECT_EQ(testing::project_json(unknown.project), before);

    for (bool linked : {true, false}) {
        TestContext t(SequenceBuilder().video("v1", 0, 2).audio("a1", 0, 2).link("v1", "a1").build());
        EXPECT_EQ(run_tool_json(t, DeleteClipParams{"v1", ClipType::Video, linked}), R"({"type":"Ok"})");
        EXPECT_TRUE(seq(t).video_clips.empty());
        EXPECT_EQ(seq(t).audio_clips.size(), linked ? 0u : 1u);
    }
}

SequenceBuilder muted_audio_fixture() {
    SequenceBuilder b;
    b.media("m1", 10).video("v1", 2, 3).audio("a1", 2.0, 3.0).link("v1", "a1").group("g1", {"v1"}, {"a1"});
    // Fade, mute, link and group are set to non-default values so that the duplicate test can tell
    // a dropped field from a copied one.
    auto& a = b.sequence().audio_clips.front();
    a.source_in = 1.0;
    a.source_out = 4.0;
    a.volume = 0.5f;
    a.pan = -0.25f;
    a.fade_in = 1.0;
    a.is_muted = true;
    return b;
}

TEST(DuplicateClip, CopiesOnlyTheSourceRangeLevelAndPan) {
    TestContext t(muted_audio_fixture().build());
    // With no track or start given, the copy goes on the same track right behind the original: 2+3
    // = 5.
    const std::string id = clip_id_of(run_tool(t, DuplicateClipParams{"a1", ClipType::Audio, {}, {}}));
    const auto& c = audio(t, id);
    EXPECT_EQ(c.track_index, 0u);
    EXPECT_EQ(c.timeline_start, 5.0);
    EXPECT_EQ(c.timeline_duration, 3.0);
    EXPECT_EQ(c.source_in, 1.0);
    EXPECT_EQ(c.source_out, 4.0);
    EXPECT_EQ(c.volume, 0.5f);
    EXPECT_EQ(c.pan, -0.25f);
    EXPECT_EQ(c.fade_in, 0.0);
    EXPECT_FALSE(c.is_muted);
    EXPECT_FALSE(c.linked_video_id.has_value());
    EXPECT_FALSE(c.group_id.has_value());

    // An explicit track is stored as given. Unlike AddClip and MoveClip, duplicating adds no
    // tracks, so the clip has index 7 while one audio track exists.
    const std::string far = clip_id_of(run_tool(t, DuplicateClipParams{"a1", ClipType::Audio, 7, 1.5}));
    EXPECT_EQ(audio(t, far).track_index, 7u);
    EXPECT_EQ(audio(t, far).timeline_start, 1.5);
    EXPECT_EQ(seq(t).audio_tracks.size(), 1u);

    // Video copies also keep their speed, sign included. The reference is used only before the
    // next tool run, which adds a clip to the same list.
    auto& v = find_video_clip(seq(t), "v1")->speed;
    v = -2.0;
    const std::string reversed = clip_id_of(run_tool(t, DuplicateClipParams{"v1", ClipType::Video, {}, {}}));
    EXPECT_EQ(video(t, reversed).speed, -2.0);
    EXPECT_EQ(video(t, reversed).timeline_start, 5.0);
}

TEST(MoveClip, LinkedClipFollowsTheStartOnItsOwnTrack) {
    TestContext t(SequenceBuilder().video("v1", 2.0, 1).audio("a1", 1.0, 1).link("v1", "a1").build());
    // The link carries the shift, not the position: v1 goes from 2 to 5, so a1 moves by the same 3
    // s from 1 to 4. The new track applies to the named clip alone, and missing video tracks up to
    // index 2 are added.
    EXPECT_EQ(run_tool_json(t, MoveClipParams{"v1", ClipType::Video, 5.0, 2, true}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t, "v1").timeline_start, 5.0);
    EXPECT_EQ(video(t, "v1").track_index, 2u);
    EXPECT_EQ(audio(t, "a1").timeline_start, 4.0);
    EXPECT_EQ(audio(t, "a1").track_index, 0u);
    EXPECT_EQ(track_names(seq(t).video_tracks), (std::vector<std::string>{"V1", "V2", "V3"}));

    // An empty track keeps the clip where it is, and with the linked flag off the partner does not
    // follow.
    EXPECT_EQ(run_tool_json(t, MoveClipParams{"a1", ClipType::Audio, 6.0, {}, false}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t, "v1").timeline_start, 5.0);
}

TEST(NudgeClip, StepsBySecondsOrFramesAndStopsAtZero) {
    TestContext t(SequenceBuilder().video("v1", 0.2, 1).audio("a1", 2.0, 1).link("v1", "a1").build());
    seq(t).frame_rate = 25;
    // The last parameter selects frames, not linked movement. At 25 fps, -10 frames is -0.4 s, and
    // 0.2-0.4 would be -0.2, so the clip stops at 0 where MoveClip would refuse.
    EXPECT_EQ(run_tool_json(t, NudgeClipParams{"v1", ClipType::Video, -10, true}), R"({"type":"Ok"})");
    EXPECT_EQ(video(t, "v1").timeline_start, 0.0);
    EXPECT_EQ(run_tool_json(t, NudgeClipParams{"a1", ClipType::Audio, 0.5, false}), R"({"type":"Ok"})");
    // Ending at 2.0+0.5 = 2.5 also shows that the first nudge left the linked audio clip at 2.0.
    EXPECT_EQ(audio(t, "a1").timeline_start, 2.5);
    EXPECT_EQ(video(t, "v1").timeline_start, 0.0);
}

// Refusals of the tools that move or copy an existing clip.
TEST(PlacementRefusals, EachLeavesTheProjectAsItWas) {
    const std::string prefix = "Edit refused: clip ";
    struct Case {
        const char* what;
        std::function<void(SequenceBuilder&)> setup;
        Tool tool;
        std::string text;  // a pattern
    };
    const auto linked_at = [](double a_start) {
        // The start is captured by value because the returned lambda runs long after linked_at has
        // returned.
        return [a_start](SequenceBuilder& b) { b.video("v1", 2.0, 1).audio("a1", a_start, 1).link("v1", "a1"); };
    };
    const auto plain = [](SequenceBuilder& b) { b.video("v1", 2.0, 1).audio("a1", 2.0, 3.0); };
    // Either clip of a linked pair can block a move. With a1 at 0.5, moving v1 from 2 to 1 is fine
    // for v1 but takes a1 to -0.5, so the whole move is refused and a1 is named. At frame rate 0
    // the step is infinite; the backward nudge must be refused as well, not turned into a stop at
    // zero.
    const Case cases[] = {
        {"missing clip adds no track", plain, MoveClipParams{"zz", ClipType::Video, {}, 3, true},
         "^Video clip not found$"},
        {"missing audio clip", plain, MoveClipParams{"zz", ClipType::Audio, 1.0, {}, true}, "^Audio clip not found$"},
        {"move past the track bound", plain, MoveClipParams{"v1", ClipType::Video, {}, 1000, true},
         "^Track index out of range$"},
        {"move before the start", linked_at(1.0), MoveClipParams{"v1", ClipType::Video, -2.0, {}, true},
         "^Edit refused: clip v1 would start at -2\\.00s, before the start of the timeline\\. Nothing was "
         "changed\\.$"},
        {"linked clip pushed before the start", linked_at(0.5), MoveClipParams{"v1", ClipType::Video, 1.0, {}, true},
         "^Edit refused: clip a1 would start at -0\\.50s, before the start of the timeline\\. Nothing was "
         "changed\\.$"},
        {"nudge at frame rate 0", [](SequenceBuilder& b) { b.video("c", 1.0, 1).sequence().frame_rate = 0; },
         NudgeClipParams{"c", ClipType::Video, 2, true},
         "^Edit refused: clip c would hold a number that is not finite\\. Nothing was changed\\.$"},
        {"nudge back at frame rate 0", [](SequenceBuilder& b) { b.video("c", 1.0, 1).sequence().frame_rate = 0; },
         NudgeClipParams{"c", ClipType::Video, -2, true}, "^Edit refused: clip c would hold a number .*"},
        {"nudge missing", plain, NudgeClipParams{"zz", ClipType::Audio, 1, false}, "^Audio clip not found$"},
        {"duplicate past the track bound", plain, DuplicateClipParams{"a1", ClipType::Audio, 1000, {}},
         "^Track index out of range$"},
        {"duplicate before the start", plain, DuplicateClipParams{"a1", ClipType::Audio, {}, -1.0},
         "^Edit refused: clip [0-9a-f-]{36} would start at -1\\.00s, before the start of the timeline\\. Nothing "
         "was changed\\.$"},
        {"duplicate missing", plain, DuplicateClipParams{"zz", ClipType::Video, {}, {}}, "^Video clip not found$"},
    };
    for (const auto& c : cases) {
        SequenceBuilder b;
        c.setup(b);
        TestContext t(b.build());
        EXPECT_THAT(refusal_text(t, c.tool), MatchesRegex(c.text)) << c.what;
        // Several cases ask for tracks that do not exist, so this catches tracks being added
        // before the clip lookup or bound check has passed.
        EXPECT_EQ(seq(t).video_tracks.size(), 1u) << c.what;
    }
    TestContext none(SequenceBuilder().video("v1", 0, 1).build());
    // The project has one sequence, so index 1 is just past the end. All five tools must report
    // that before looking at their clip or gap values.
    none.project.active_sequence_index = 1;
    for (Tool tool : {Tool(DeleteClipParams{"v1", ClipType::Video, true}),
                      Tool(DuplicateClipParams{"v1", ClipType::Video, {}, {}}),
                      Tool(MoveClipParams{"v1", ClipType::Video, 1.0, 1, true}),
                      Tool(NudgeClipParams{"v1", ClipType::Video, 1, false}), Tool(CreateGapParams{0, 1, {}, {}})}) {
        EXPECT_EQ(refusal_text(none, std::move(tool)), "No active sequence");
    }
}

SequenceBuilder gap_fixture() {
    SequenceBuilder b;
    // Starts sit around the 5.0 mark used by the tests: v2 just before it, three clips exactly on
    // it and v0 after it. The video clips are spread over tracks 0 and 1 to exercise the filter.
    b.video("v0", 6.0, 1, 0).video("v1", 5.0, 1, 1).video("v2", 4.999, 1, 1).audio("a0", 5.0, 1).text("t0", 5.0, 1);
    b.marker("mk", 6.0);
    return b;
}

TEST(CreateGap, TrackFilterAppliesToItsKindOnly) {
    TestContext t(gap_fixture().build());
    // The filter narrows video to track 1, while audio and text move regardless: v1, a0 and t0
    // make the count 3. v0 is on the wrong track and v2 starts 1 ms too early.
    EXPECT_EQ(run_tool_json(t, CreateGapParams{5.0, 2.0, std::vector<std::uint64_t>{1}, TrackKind::Video}),
              R"({"data":{"count":3},"type":"Count"})");
    EXPECT_EQ(video(t, "v1").timeline_start, 7.0);
    EXPECT_EQ(audio(t, "a0").timeline_start, 7.0);
    EXPECT_EQ(text(t, "t0").timeline_start, 7.0);
    EXPECT_EQ(video(t, "v0").timeline_start, 6.0);
    EXPECT_EQ(video(t, "v2").timeline_start, 4.999);
    EXPECT_EQ(seq(t).markers.front().time, 6.0);

    TestContext empty_filter(gap_fixture().build());
    // An empty list is not the same as no list. It selects no video track, so only a0 and t0 move,
    // whereas an absent filter lets every kind through.
    EXPECT_EQ(run_tool_json(empty_filter, CreateGapParams{5.0, 2.0, std::vector<std::uint64_t>{}, TrackKind::Video}),
              R"({"data":{"count":2},"type":"Count"})");
    EXPECT_EQ(video(empty_filter, "v0").timeline_start, 6.0);
    EXPECT_EQ(video(empty_filter, "v1").timeline_start, 5.0);

    TestContext audio_filter(gap_fixture().build());
    // No audio clip is on track 3, so a0 stays and the count of 3 comes from v0, v1 and t0.
    EXPECT_EQ(run_tool_json(audio_filter, CreateGapParams{5.0, 1.0, std::vector<std::uint64_t>{3}, TrackKind::Audio}),
              R"({"data":{"count":3},"type":"Count"})");
    EXPECT_EQ(audio(audio_filter, "a0").timeline_start, 5.0);
}

TEST(CreateGap, NegativeGapMayNotPushAClipBeforeZero) {
    TestContext t(gap_fixture().build());
    // A gap of -6 takes v1 from 5 to -1, which blocks the whole edit. v0 alone would have passed,
    // since 6-6 = 0 is still a valid start.
    EXPECT_EQ(refusal_text(t, CreateGapParams{5.0, -6.0, {}, {}}),
              "Edit refused: clip v1 would start at -1.00s, before the start of the timeline. Nothing was changed.");
    TestContext fits(gap_fixture().build());
    // At -5 the clips that start at 5.0 land exactly on 0, which is allowed. Four clips move, v2
    // at 4.999 stays, and v1 ends up ahead of it on their shared track.
    EXPECT_EQ(run_tool_json(fits, CreateGapParams{5.0, -5.0, {}, {}}), R"({"data":{"count":4},"type":"Count"})");
    EXPECT_EQ(video(fits, "v0").timeline_start, 1.0);
    EXPECT_EQ(text(fits, "t0").timeline_start, 0.0);
}

}  // namespace
}  // namespace ve_tools
