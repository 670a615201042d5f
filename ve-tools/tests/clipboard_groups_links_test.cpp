// Copy, cut and paste through the workspace clipboard; groups that keep their
// membership consistent; links that let a former partner go.
#include <algorithm>
#include <set>
#include <stdexcept>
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

// Exercises copy, cut, paste, grouping and linking, and checks that the clipboard, the groups and
// the clips agree afterwards. Copy and cut fill the clipboard in the context's workspace and paste
// reads it later, so those calls depend on order, while groups and links live in the sequence.
// Membership is recorded twice, in the group's id lists and in each clip's group_id, and a link is
// likewise stored on both clips. Many tests therefore check both sides after one call. Log
// captures are opened just before the calls whose messages matter.
ve_core::Sequence& seq(TestContext& t) { return t.project.sequences.front(); }

// Throws for an unknown id, which also lets a test use the lookup itself as proof that a clip
// still exists.
ve_core::VideoClip& video(TestContext& t, std::string_view id) {
    auto* c = find_video_clip(seq(t), id);
    if (c == nullptr) throw std::runtime_error("no video clip " + std::string(id));
    return *c;
}

ve_core::AudioClip& audio(TestContext& t, std::string_view id) {
    auto* c = find_audio_clip(seq(t), id);
    if (c == nullptr) throw std::runtime_error("no audio clip " + std::string(id));
    return *c;
}

// A refused paste throws with the tool's message, before the missing output would be read.
std::vector<std::string> pasted_ids(const ToolResult& r) {
    if (!r.success()) throw std::runtime_error("paste failed: " + *r.error());
    return std::get<output::ClipIds>(*r.output()).clip_ids;
}

constexpr ClipType V = ClipType::Video;
constexpr ClipType A = ClipType::Audio;

// v1 and a1 with everything a paste keeps or drops.
SequenceBuilder dressed_fixture() {
    SequenceBuilder b;
    // The starts 3.0 and 5.0 give the pair an offset of 2 seconds that a paste has to keep. a1 is
    // added before a2 so that front() below reaches the linked clip.
    b.media("m1", 10).video("v1", 3.0, 2.0).audio("a1", 5.0, 2.0).audio("a2", 0, 1).link("v1", "a1");
    b.group("g1", {"v1"}, {"a1"});
    auto& v = b.sequence().video_clips.front();
    v.transform.scale_x = 0.5f;
    v.effects.push_back(ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Blur)));
    v.keyframes.push_back(ve_core::KeyframeTrack{ve_core::AnimatableProperty::Opacity, {{0.0, 1.0}, {1.0, 0.0}}});
    v.transition_in = ve_core::Transition{ve_core::TransitionKind::Fade, 0.5};
    auto& a = b.sequence().audio_clips.front();
    a.fade_in = 0.5;
    a.volume = 0.8f;
    a.pan = 0.2f;
    a.is_muted = true;
    a.waveform = {0.1f};
    return b;
}

TEST(CopyClips, PairsIdsWithKindsAndSkipsUnknownIds) {
    TestContext t(dressed_fixture().build());
    // Ids and kinds pair up by position. The kind list is one shorter here, so a1 has no kind and
    // is left out, giving a count of 1.
    EXPECT_EQ(run_tool_json(t, CopyClipsParams{{"v1", "a1"}, {V}}), R"({"data":{"count":1},"type":"Count"})");
    EXPECT_EQ(t.workspace.clipboard.video_clips.size(), 1u);
    EXPECT_TRUE(t.workspace.clipboard.audio_clips.empty());
    // The origin is the start of the copied clip. Paste later measures offsets from it.
    EXPECT_EQ(t.workspace.clipboard.origin, 3.0);

    ve_core::log::Capture log;
    // Copying nothing still succeeds, and it replaces the earlier contents with an empty clipboard
    // instead of keeping v1.
    EXPECT_EQ(run_tool_json(t, CopyClipsParams{{"zz"}, {V}}), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_EQ(t.workspace.clipboard, ve_core::Clipboard{});
    EXPECT_TRUE(log.contains("ve_tools::clip_ops", spdlog::level::info, "Copied 0 clips to clipboard"));
}

TEST(PasteClips, KeepsLookAndLevelsButNotLinksGroupsMuteOrWaveform) {
    TestContext t(dressed_fixture().build());
    // The audio id is given first on purpose: the paste below still answers with the video clip's
    // id first, so ids[0] is the video and ids[1] the audio.
    run_tool(t, CopyClipsParams{{"a1", "v1"}, {A, V}});
    ve_core::log::Capture log;
    // The earliest copied start, 3.0, lands on 10.0, a shift of 7: v1 goes to 10 and a1 from 5 to
    // 12. Both kinds are pasted on track 1 although the track kind says audio.
    const auto ids = pasted_ids(run_tool(t, PasteClipsParams{1, 10.0, TrackKind::Audio}));
    ASSERT_EQ(ids.size(), 2u);
    const auto& v = video(t, ids[0]);
    const auto& source_v = video(t, "v1");
    EXPECT_EQ(v.timeline_start, 10.0);
    EXPECT_EQ(v.track_index, 1u);
    EXPECT_EQ(v.timeline_duration, 2.0);
    EXPECT_EQ(v.transform, source_v.transform);
    EXPECT_EQ(v.effects, source_v.effects);
    EXPECT_EQ(v.keyframes, source_v.keyframes);
    EXPECT_EQ(v.transition_in, source_v.transition_in);
    // The copies carry neither link nor group, since those ids would name the original's partner
    // and group.
    EXPECT_FALSE(v.linked_audio_id || v.group_id);
    const auto& a = audio(t, ids[1]);
    EXPECT_EQ(a.timeline_start, 12.0);
    EXPECT_EQ(a.track_index, 1u);
    EXPECT_EQ(a.fade_in, 0.5);
    EXPECT_EQ(a.volume, 0.8f);
    EXPECT_EQ(a.pan, 0.2f);
    EXPECT_FALSE(a.is_muted);
    EXPECT_TRUE(a.waveform.empty());
    EXPECT_FALSE(a.linked_video_id || a.group_id);
    EXPECT_TRUE(log.contains("ve_tools::clip_ops", spdlog::level::info, "Pasted 2 clips from clipboard at 10.00s"));

    // A paste leaves the clipboard filled, so it can be repeated, and each paste makes fresh ids:
    // two pastes of two clips give four different ones. The references taken above are not read
    // after this call, which adds clips to the same lists.
    const auto again = pasted_ids(run_tool(t, PasteClipsParams{1, 10.0, TrackKind::Video}));
    ASSERT_EQ(again.size(), 2u);
    const std::set<std::string> all = {ids[0], ids[1], again[0], again[1]};
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(t.workspace.clipboard.video_clips.size() + t.workspace.clipboard.audio_clips.size(), 2u);
    EXPECT_EQ(seq(t).video_tracks.size(), 1u) << "pasting adds no track";
}

TEST(PasteClips, RefusalsComeInOrder) {
    TestContext t(dressed_fixture().build());
    t.project.active_sequence_index = 1;
    // Both conditions fail here, and the empty clipboard is reported first. Filling it below needs
    // the active index put back, because copying also requires an active sequence.
    EXPECT_EQ(refusal_text(t, PasteClipsParams{0, 0, TrackKind::Video}), "Clipboard is empty");
    t.project.active_sequence_index = 0;
    run_tool(t, CopyClipsParams{{"v1"}, {V}});
    t.project.active_sequence_index = 1;
    EXPECT_EQ(refusal_text(t, PasteClipsParams{0, 0, TrackKind::Video}), "No active sequence");
    t.project.active_sequence_index = 0;
    EXPECT_EQ(refusal_text(t, PasteClipsParams{1000, 0, TrackKind::Video}), "Track index out of range");
    // The comparison stops after 19 characters, the fixed start of the message, because the clip's
    // id comes next and is generated by the paste.
    EXPECT_EQ(refusal_text(t, PasteClipsParams{0, -1.0, TrackKind::Video}).substr(0, 19), "Edit refused: clip ");
}

TEST(CutClips, RemovesTheClipsButNotTheirPartnersAndAnswersTheIdsGiven) {
    TestContext t(dressed_fixture().build());
    // The count is the number of ids given, not of clips removed: zz matches nothing, yet the
    // answer is 2. Both audio clips stay, including v1's linked partner a1.
    EXPECT_EQ(run_tool_json(t, CutClipsParams{{"v1", "zz"}, {V, V}}), R"({"data":{"count":2},"type":"Count"})");
    EXPECT_TRUE(seq(t).video_clips.empty());
    EXPECT_EQ(seq(t).audio_clips.size(), 2u);
    ASSERT_EQ(t.workspace.clipboard.video_clips.size(), 1u);
    EXPECT_EQ(t.workspace.clipboard.video_clips.front().id, "v1");
    // The flag marks the contents as cut, though the clip is held in the clipboard just as after a
    // copy.
    EXPECT_TRUE(t.workspace.clipboard.is_cut);

    TestContext none(dressed_fixture().build());
    none.project.active_sequence_index = 1;
    EXPECT_EQ(refusal_text(none, CutClipsParams{{"v1"}, {V}}), "No active sequence");
    EXPECT_EQ(refusal_text(none, CopyClipsParams{{"v1"}, {V}}), "No active sequence");
}

// Many ids go through one pass over each list; the result must equal the
// id-by-id rule: first match copied, every match removed.
TEST(CutClips, ManyIdsGiveTheSameResultAsOneAtATime) {
    SequenceBuilder b;
    std::vector<std::string> ids;
    std::vector<ClipType> types;
    // The six even numbers add a video and an audio id each, which makes 12. The unmatched id
    // below brings the reported count to 13.
    for (int i = 0; i < 12; ++i) {
        b.video("v" + std::to_string(i), i, 1).audio("a" + std::to_string(i), i, 1);
        if (i % 2 == 0) {
            ids.push_back("v" + std::to_string(i));
            types.push_back(V);
            ids.push_back("a" + std::to_string(i));
            types.push_back(A);
        }
    }
    b.video("v4", 20, 1);  // a second clip with a cut id: removed too, not copied
    ids.push_back("nothing");
    types.push_back(A);
    TestContext t(b.build());
    EXPECT_EQ(run_tool_json(t, CutClipsParams{ids, types}), R"({"data":{"count":13},"type":"Count"})");
    // Thirteen video clips exist with the second v4. Removing six cut ids and that duplicate
    // leaves the six odd ones.
    EXPECT_EQ(seq(t).video_clips.size(), 6u);
    EXPECT_EQ(seq(t).audio_clips.size(), 6u);
    const auto& copied = t.workspace.clipboard.video_clips;
    ASSERT_EQ(copied.size(), 6u);
    // The copies are v0, v2, v4 and so on, so index 2 is v4. Its start of 4.0 shows that the first
    // match was taken, not the one at 20.
    EXPECT_EQ(copied[2].id, "v4");
    EXPECT_EQ(copied[2].timeline_start, 4.0);
    EXPECT_EQ(t.workspace.clipboard.audio_clips.size(), 6u);
    // The last character is tested as a character code. Digit codes have the same parity as the
    // digits ('0' is 48), so v11 counts as odd through its final 1.
    for (const auto& c : seq(t).video_clips) EXPECT_EQ(c.id.back() % 2, 1) << c.id;
}

TEST(GroupClips, NamesDefaultAndEveryMemberCarriesTheGroup) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).audio("a1", 0, 1).build());
    ve_core::log::Capture log;
    // The name is left empty and becomes "Group". The reply carries the new group's id, read with
    // the same helper as a clip id.
    const std::string g = clip_id_of(run_tool(t, GroupClipsParams{{"v1", "a1"}, {V, A}, {}}));
    const auto* group = seq(t).group(g);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name, "Group");
    EXPECT_EQ(group->video_clip_ids, (std::vector<std::string>{"v1"}));
    EXPECT_EQ(group->audio_clip_ids, (std::vector<std::string>{"a1"}));
    EXPECT_EQ(video(t, "v1").group_id, g);
    EXPECT_EQ(audio(t, "a1").group_id, g);
    EXPECT_TRUE(log.contains("ve_tools::clip_ops", spdlog::level::info, "Created group 'Group' with 2 clips"));

    // Unknown ids are skipped without a refusal, so a group can be created with no members at all.
    const std::string empty = clip_id_of(run_tool(t, GroupClipsParams{{"zz"}, {V}, "Nothing"}));
    EXPECT_EQ(seq(t).groups.size(), 2u);
    EXPECT_EQ(seq(t).groups.back().id, empty);
    EXPECT_TRUE(seq(t).groups.back().video_clip_ids.empty());
}

TEST(GroupClips, JoiningANewGroupLeavesTheOldOne) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).video("v2", 1, 1).build());
    const std::string g1 = clip_id_of(run_tool(t, GroupClipsParams{{"v1", "v2"}, {V, V}, "g1"}));
    // Moving v1 must change three places: its own group_id, the new group's list and the old
    // group's list. A stale entry in g1 would make the ungroup below count 2 and could clear v1's
    // membership of g2.
    const std::string g2 = clip_id_of(run_tool(t, GroupClipsParams{{"v1"}, {V}, "g2"}));
    EXPECT_EQ(seq(t).group(g1)->video_clip_ids, (std::vector<std::string>{"v2"}));
    EXPECT_EQ(run_tool_json(t, UngroupClipsParams{g1}), R"({"data":{"count":1},"type":"Count"})");
    EXPECT_EQ(video(t, "v1").group_id, g2);
    EXPECT_FALSE(video(t, "v2").group_id.has_value());
    EXPECT_EQ(seq(t).group(g2)->video_clip_ids, (std::vector<std::string>{"v1"}));

    // The old group stays, even when the move empties it.
    const std::string g3 = clip_id_of(run_tool(t, GroupClipsParams{{"v1"}, {V}, "g3"}));
    ASSERT_NE(seq(t).group(g2), nullptr);
    EXPECT_TRUE(seq(t).group(g2)->video_clip_ids.empty());
    // g2 is empty by now, so ungrouping it counts 0 and must leave v1 in g3.
    EXPECT_EQ(run_tool_json(t, UngroupClipsParams{g2}), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_EQ(video(t, "v1").group_id, g3);
}

TEST(GroupClips, ManyIdsMatchTheOneByOneRule) {
    SequenceBuilder b;
    std::vector<std::string> ids;
    std::vector<ClipType> types;
    std::vector<std::string> old_members;
    for (int i = 0; i < 10; ++i) {
        b.video("v" + std::to_string(i), i, 1);
        old_members.push_back("v" + std::to_string(i));
    }
    b.group("old", old_members);
    // Picks v0, v3, v6 and v9. With v3 repeated below, the new group lists five entries in the
    // order given, while the old group loses four members and keeps six.
    for (int i = 0; i < 10; i += 3) {
        ids.push_back("v" + std::to_string(i));
        types.push_back(V);
    }
    ids.push_back("v3");  // twice: listed twice, as the one-by-one rule does
    types.push_back(V);
    // An id that matches no clip, placed among valid ones, must not disturb the others or appear
    // in the new group.
    ids.push_back("zz");
    types.push_back(A);
    TestContext t(b.build());
    const std::string g = clip_id_of(run_tool(t, GroupClipsParams{ids, types, {}}));
    EXPECT_EQ(seq(t).group(g)->video_clip_ids, (std::vector<std::string>{"v0", "v3", "v6", "v9", "v3"}));
    EXPECT_EQ(seq(t).group("old")->video_clip_ids,
              (std::vector<std::string>{"v1", "v2", "v4", "v5", "v7", "v8"}));
}

TEST(UngroupClips, CountsEveryListedIdAndLeavesTextClipsAlone) {
    SequenceBuilder b;
    b.video("v1", 0, 1).video("v2", 1, 1).audio("a1", 0, 1).text("t1", 0, 1);
    b.group("g", {"v1", "v2"}, {"a1"}, {"t1"});
    TestContext t(b.build());
    // A copy taken beforehand, because the check is that ungrouping changes nothing on the text
    // clip even though the group lists it.
    const ve_core::TextClip text_before = seq(t).text_clips.front();
    ve_core::log::Capture log;
    // An unknown group is not refused; it counts 0.
    EXPECT_EQ(run_tool_json(t, UngroupClipsParams{"zz"}), R"({"data":{"count":0},"type":"Count"})");
    // Two video ids, one audio id and one text id make 4. The text id is counted although its clip
    // is left alone, and the group itself is removed.
    EXPECT_EQ(run_tool_json(t, UngroupClipsParams{"g"}), R"({"data":{"count":4},"type":"Count"})");
    EXPECT_TRUE(seq(t).groups.empty());
    EXPECT_FALSE(video(t, "v2").group_id || audio(t, "a1").group_id);
    EXPECT_EQ(seq(t).text_clips.front(), text_before);
    EXPECT_TRUE(log.contains("ve_tools::clip_ops", spdlog::level::info, "Ungrouped 4 clips from group g"));
}

TEST(LinkClips, EitherOrderLinksBothWaysAndSameKindsFail) {
    // Each order gets a fresh project, so the second round can't pass on links left by the first.
    for (bool video_first : {true, false}) {
        TestContext t(SequenceBuilder().video("v1", 0, 1).audio("a1", 0, 1).audio("a2", 0, 1).build());
        const LinkClipsParams p = video_first ? LinkClipsParams{"v1", V, "a1", A} : LinkClipsParams{"a1", A, "v1", V};
        EXPECT_EQ(run_tool_json(t, p), R"({"type":"Ok"})");
        EXPECT_EQ(video(t, "v1").linked_audio_id, "a1");
        EXPECT_EQ(audio(t, "a1").linked_video_id, "v1");
        EXPECT_EQ(refusal_text(t, LinkClipsParams{"a1", A, "a2", A}), "Can only link video to audio or audio to video");
        // The missing video is no reason to refuse. The side that exists still stores the id it
        // was given, so a2 ends up naming a clip that isn't there.
        EXPECT_EQ(run_tool_json(t, LinkClipsParams{"zz", V, "a2", A}), R"({"type":"Ok"})");
        EXPECT_EQ(audio(t, "a2").linked_video_id, "zz") << "a missing side is skipped";
    }
}

TEST(LinkClips, FormerPartnersNoLongerPointBack) {
    TestContext t(SequenceBuilder()
                      .video("v1", 0, 1)
                      .video("v2", 0, 1)
                      .audio("a1", 0, 1)
                      .audio("a2", 0, 1)
                      .link("v1", "a1")
                      .link("v2", "a2")
                      .build());
    // One call breaks two old pairs: a1 loses v1 and v2 loses a2. Without that, each would still
    // name a clip that has since been linked to another.
    EXPECT_EQ(run_tool_json(t, LinkClipsParams{"v1", V, "a2", A}), R"({"type":"Ok"})");
    EXPECT_FALSE(audio(t, "a1").linked_video_id.has_value());
    EXPECT_FALSE(video(t, "v2").linked_audio_id.has_value());
    // With a1's link cleared, deleting it with the flag set to true leaves v1 in place; the lookup
    // below would throw if v1 had gone too.
    EXPECT_EQ(run_tool_json(t, DeleteClipParams{"a1", A, true}), R"({"type":"Ok"})");
    EXPECT_NO_THROW(video(t, "v1"));
}

TEST(LinkClips, AFormerPartnerPointingElsewhereIsLeftAlone) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).video("v2", 0, 1).audio("a1", 0, 1).audio("a2", 0, 1).build());
    // These mismatched links are written by hand: v1 names a1, but a1 names v2. Relinking v1 may
    // clear a1 only if a1 points back to v1, so its link to v2 has to survive.
    video(t, "v1").linked_audio_id = "a1";
    audio(t, "a1").linked_video_id = "v2";
    EXPECT_EQ(run_tool_json(t, LinkClipsParams{"a2", A, "v1", V}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t, "a1").linked_video_id, "v2");
    EXPECT_EQ(video(t, "v1").linked_audio_id, "a2");
    // Linking the same pair again, now in the other order, must keep the link. The current partner
    // is not a former one to be cleared.
    EXPECT_EQ(run_tool_json(t, LinkClipsParams{"v1", V, "a2", A}), R"({"type":"Ok"})");
    EXPECT_EQ(audio(t, "a2").linked_video_id, "v1");
}

TEST(GroupsAndLinks, NoActiveSequence) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).build());
    t.project.active_sequence_index = 2;
    EXPECT_EQ(refusal_text(t, GroupClipsParams{{"v1"}, {V}, {}}), "No active sequence");
    EXPECT_EQ(refusal_text(t, UngroupClipsParams{"g"}), "No active sequence");
    // Two clips of the same kind would be refused as well, so this shows that the check for an
    // active sequence comes first.
    EXPECT_EQ(refusal_text(t, LinkClipsParams{"v1", V, "v1", V}), "No active sequence");
}

}  // namespace
}  // namespace ve_tools
