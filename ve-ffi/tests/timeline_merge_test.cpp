// Saves that merge: what the application changed since it last read or saved
// reaches the live document field by field, and what others (a collaborator's
// import, the assistant) changed meanwhile stays. The application is the C entry
// points; the others write into the live document directly, as they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/blocked_working_file.hpp"
#include "timeline_test_support.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_core/project.hpp"
#include "ve_ffi/testing/collab_hook_override.hpp"
#include "ve_ffi/timeline_bodies.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace ve_ffi {
namespace {

namespace fs = std::filesystem;
using test::TimelineFolder;

// Drives the load, read and save entry points on a project folder while a second writer edits the
// same live document, then checks what the merge left there and in the file. The usual path is to
// store a project, read a timeline record, let the others edit, change the record, save it and
// compare. The read comes before the others' edit, because it fixes the base against which the
// save tells the application's own changes from stale values. The elements carry fixed ids, so a
// test can name the same clip in the record and in the project.
ve_core::Sequence& seq(ve_core::Project& p) { return p.sequences.at(p.active_sequence_index); }
const ve_core::Sequence& seq(const ve_core::Project& p) { return p.sequences.at(p.active_sequence_index); }

// Media "m"; a video clip "v" linked to an audio clip "a"; a text clip "t"; markers
// "m0" and "m1".
ve_core::Project small_project() {
    auto p = ve_core::Project::make("merge");
    auto media = ve_core::MediaItem::make("/media/shot.mov");
    // The generated id is replaced before the item goes into the pool, since the pool is keyed by
    // id and the clips below refer to "m".
    media.id = "m";
    media.duration = 20;
    p.media_pool.emplace(media.id, media);
    // The arguments are media, track, start and duration, so the clip runs from 1 to 5 on track 0.
    // Its audio partner covers the same span.
    auto v = ve_core::VideoClip::make("m", 0, 1.0, 4.0);
    v.id = "v";
    auto a = ve_core::AudioClip::make("m", 0, 1.0, 4.0);
    a.id = "a";
    // A link is stored on both clips. The unlink cases therefore check both ends, as clearing only
    // one would leave the other pointing at a partner that no longer answers.
    v.linked_audio_id = "a";
    a.linked_video_id = "v";
    auto t = ve_core::TextClip::make(0, "Title", 0.5, 2.0);
    t.id = "t";
    auto& s = seq(p);
    s.push_video_clip(v);
    s.push_audio_clip(a);
    s.push_text_clip(t);
    for (int i = 0; i < 2; ++i) {
        auto mk = ve_core::Marker::make("marker " + std::to_string(i), 1.0 + i);
        mk.id = "m" + std::to_string(i);
        s.markers.push_back(mk);
    }
    return p;
}

// A collaborator's media item and a clip of it.
template <class Clip>
void add_their_media_and_clip(ve_core::Project& p, const std::string& media_id, const std::string& clip_id) {
    auto item = ve_core::MediaItem::make("/media/" + media_id + ".mov");
    item.id = media_id;
    p.media_pool.emplace(item.id, item);
    // Placed from 10 to 12, past the small project's own content, which ends at 5.
    auto c = Clip::make(media_id, 0, 10, 2);
    c.id = clip_id;
    // The branch has to be chosen at compile time, because the push that does not fit the clip
    // type would not compile for it.
    if constexpr (std::is_same_v<Clip, ve_core::AudioClip>) {
        seq(p).push_audio_clip(c);
    } else {
        seq(p).push_video_clip(c);
    }
}

// Someone other than the application changes the live document.
void others_edit(TimelineFolder& folder, const std::function<void(ve_core::Project&)>& edit) {
    auto session = folder.session();
    auto project = session->project();
    ASSERT_TRUE(project.has_value());
    // The edit works on the project obtained from the session, and save_project then brings it
    // into the document. A failed ASSERT here leaves only this helper, so the calling test would
    // go on without the others' change.
    edit(*project);
    ASSERT_TRUE(session->save_project(*project).has_value());
}

// The element of this id; a failure of the test (an exception) when there is none.
template <class List>
auto& by_id(List& list, std::string_view id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.id == id; });
    // ASSERT macros cannot be used in a function that returns a value. The exception ends the test
    // at once, before a reference to nothing could be used.
    if (it == list.end()) throw std::runtime_error("nothing with id " + std::string(id));
    return *it;
}
template <class List>
bool has(const List& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.id == id; });
}

// The reference points into tl.clips, so it holds only until clips are added to or erased from
// that vector.
FfiSaveClip& clip_record(FfiTimeline& tl, std::string_view id) { return by_id(tl.clips, id); }

// Keeps the order of the stored list, so comparisons made with it check where a marker ended up as
// well as which ones exist.
std::vector<std::string> marker_ids(const ve_core::Project& p) {
    std::vector<std::string> ids;
    for (const auto& m : seq(p).markers) ids.push_back(m.id);
    return ids;
}

// One scenario of the table below. The loop runs others on the live project after the record was
// read, then mine on that older record, and hands check the live project once the save is done.
struct MergeCase {
    const char* what;
    std::function<void(ve_core::Project&)> others;
    std::function<void(FfiTimeline&)> mine;
    std::function<void(const ve_core::Project&)> check;
};

// In each case the record still holds the values from before the others' edit. A save that wrote
// the record as it stands would undo their work, so only differences from the base may reach the
// document.
TEST(TimelineMerge, ASaveAppliesItsOwnChangesAndKeepsWhatOthersChangedMeanwhile) {
    const std::vector<MergeCase> cases{
        {"a marker each",
         [](ve_core::Project& p) {
             auto mk = ve_core::Marker::make("theirs", 8);
             mk.id = "theirs";
             seq(p).markers.push_back(mk);
         },
         [](FfiTimeline& tl) { tl.markers.push_back(FfiMarker{"MINE", 9, "mine", "#EF4444"}); },
         [](const ve_core::Project& p) {
             // The order matters too: the application's new marker goes after those the live list
             // already holds, including the one it has not seen.
             EXPECT_EQ(marker_ids(p), (std::vector<std::string>{"m0", "m1", "theirs", "MINE"}));
         }},
        {"their clip and media, my marker",
         [](ve_core::Project& p) { add_their_media_and_clip<ve_core::AudioClip>(p, "m2", "their clip"); },
         [](FfiTimeline& tl) { tl.markers.push_back(FfiMarker{"MINE", 9, "mine", "#EF4444"}); },
         [](const ve_core::Project& p) {
             EXPECT_TRUE(p.media_pool.contains("m2"));
             EXPECT_TRUE(has(seq(p).audio_clips, "their clip"));
             EXPECT_EQ(seq(p).markers.size(), 3u);
         }},
        {"their move, my opacity on the same clip",
         [](ve_core::Project& p) { by_id(seq(p).video_clips, "v").timeline_start = 5; },
         [](FfiTimeline& tl) { clip_record(tl, "v").opacity = 0.5; },
         [](const ve_core::Project& p) {
             // The record still says the clip starts at 1. That equals the base, so it is no
             // change and the others' 5 stays, while the opacity differs and is written.
             EXPECT_EQ(by_id(seq(p).video_clips, "v").timeline_start, 5.0);
             EXPECT_EQ(by_id(seq(p).video_clips, "v").transform.opacity, 0.5f);
         }},
        {"both move one clip: the save is later and wins",
         [](ve_core::Project& p) { by_id(seq(p).video_clips, "v").timeline_start = 5; },
         [](FfiTimeline& tl) { clip_record(tl, "v").start = 7; },
         [](const ve_core::Project& p) { EXPECT_EQ(by_id(seq(p).video_clips, "v").timeline_start, 7.0); }},
        {"their text, my style on one text clip",
         [](ve_core::Project& p) { by_id(seq(p).text_clips, "t").text = "Their title"; },
         [](FfiTimeline& tl) { clip_record(tl, "t").italic = true; },
         [](const ve_core::Project& p) {
             EXPECT_EQ(by_id(seq(p).text_clips, "t").text, "Their title");
             EXPECT_TRUE(by_id(seq(p).text_clips, "t").italic);
         }},
        {"I remove what I saw, they add",
         [](ve_core::Project& p) {
             auto mk = ve_core::Marker::make("theirs", 8);
             mk.id = "theirs";
             seq(p).markers.push_back(mk);
         },
         [](FfiTimeline& tl) {
             tl.markers.erase(tl.markers.begin());
             std::erase_if(tl.clips, [](const FfiSaveClip& c) { return c.id == "t"; });
         },
         [](const ve_core::Project& p) {
             // m0 was in the base and is missing from the record, which makes it a removal.
             // "theirs" is missing too but was not in the base, so it stays.
             EXPECT_EQ(marker_ids(p), (std::vector<std::string>{"m1", "theirs"}));
             EXPECT_TRUE(seq(p).text_clips.empty());
         }},
        {"they removed a clip I left alone",
         [](ve_core::Project& p) { std::erase_if(seq(p).text_clips, [](const auto& c) { return c.id == "t"; }); },
         [](FfiTimeline& tl) { tl.markers[0].name = "renamed"; },
         [](const ve_core::Project& p) {
             EXPECT_TRUE(seq(p).text_clips.empty());
             EXPECT_EQ(seq(p).markers[0].name, "renamed");
         }},
        {"they removed a clip I moved: the move brings it back",
         [](ve_core::Project& p) { std::erase_if(seq(p).text_clips, [](const auto& c) { return c.id == "t"; }); },
         [](FfiTimeline& tl) { clip_record(tl, "t").start = 12; },
         [](const ve_core::Project& p) {
             ASSERT_EQ(seq(p).text_clips.size(), 1u);
             EXPECT_EQ(seq(p).text_clips[0].timeline_start, 12.0);
             // Only the start was changed, yet the clip returns with its text as well, so it is
             // rebuilt from the whole record and not from the changed field alone.
             EXPECT_EQ(seq(p).text_clips[0].text, "Title");
         }},
        {"their frame rate, size and media name",
         [](ve_core::Project& p) {
             seq(p).frame_rate = 25;
             seq(p).resolution = {1280, 720};
             p.media_pool.at("m").name = "their name";
         },
         [](FfiTimeline& tl) { tl.markers[1].time = 4; },
         [](const ve_core::Project& p) {
             // The record still carries the old rate, size and media name. They match the base, so
             // saving a marker time does not send them back.
             EXPECT_EQ(seq(p).frame_rate, 25.0);
             EXPECT_EQ(seq(p).resolution, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
             EXPECT_EQ(p.media_pool.at("m").name, "their name");
             EXPECT_EQ(seq(p).markers[1].time, 4.0);
         }},
        {"their clip on a higher track keeps its track",
         [](ve_core::Project& p) {
             // Adds tracks 1 to 3 to the one already there, making four. The saved record has no
             // clip above track 0, so a save that fitted the tracks to its own clips alone would
             // take away the one that "high" needs.
             for (std::size_t i = 1; i < 4; ++i) seq(p).video_tracks.push_back(ve_core::Track::new_video(i));
             auto c = ve_core::VideoClip::make("m", 3, 10, 2);
             c.id = "high";
             seq(p).push_video_clip(c);
         },
         [](FfiTimeline& tl) { clip_record(tl, "v").start = 2; },
         [](const ve_core::Project& p) {
             EXPECT_EQ(seq(p).video_tracks.size(), 4u);
             EXPECT_EQ(by_id(seq(p).video_clips, "high").track_index, 3u);
         }},
        {"they unlink the pair I left alone",
         [](ve_core::Project& p) {
             by_id(seq(p).video_clips, "v").linked_audio_id.reset();
             by_id(seq(p).audio_clips, "a").linked_video_id.reset();
         },
         [](FfiTimeline& tl) { clip_record(tl, "a").volume_db = -6; },
         [](const ve_core::Project& p) {
             // The record still shows the pair sharing a link text. Changing the volume of one
             // partner must not count as linking the two again.
             EXPECT_FALSE(by_id(seq(p).video_clips, "v").linked_audio_id.has_value());
             EXPECT_FALSE(by_id(seq(p).audio_clips, "a").linked_video_id.has_value());
         }},
        {"I unlink the pair while they move it",
         [](ve_core::Project& p) { by_id(seq(p).audio_clips, "a").timeline_start = 6; },
         [](FfiTimeline& tl) {
             // The record expresses a link as a text shared by both clips, so the application
             // unlinks by clearing it on both.
             clip_record(tl, "v").link_id.reset();
             clip_record(tl, "a").link_id.reset();
         },
         [](const ve_core::Project& p) {
             EXPECT_FALSE(by_id(seq(p).video_clips, "v").linked_audio_id.has_value());
             EXPECT_FALSE(by_id(seq(p).audio_clips, "a").linked_video_id.has_value());
             EXPECT_EQ(by_id(seq(p).audio_clips, "a").timeline_start, 6.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder in each round, so neither the document nor the base of one case leaks
        // into the next.
        TimelineFolder folder;
        folder.store(small_project());
        // This read sets the base and has to come before others_edit. Read afterwards, the record
        // would already contain their change and nothing would be left to merge.
        FfiTimeline mine = folder.timeline();
        others_edit(folder, c.others);
        c.mine(mine);
        folder.save_ok(mine);
        c.check(folder.live());
        // The file must hold the merged project, with the others' changes in it, and not just what
        // the application sent.
        EXPECT_EQ(folder.on_disk(), folder.live());
    }
}

// The same model is saved three times without being read again, so the base has to move forward
// with each save. Otherwise old values would look like new changes.
TEST(TimelineMerge, EachSaveCarriesOnlyWhatChangedSinceTheLastOne) {
    TimelineFolder folder;
    folder.store(small_project());
    FfiTimeline model = folder.timeline();
    model.markers.push_back(FfiMarker{"A", 5, "a", "#EF4444"});
    folder.save_ok(model);

    // Between two saves of the same model, someone moves a clip and removes a marker.
    others_edit(folder, [](ve_core::Project& p) {
        by_id(seq(p).video_clips, "v").timeline_start = 9;
        std::erase_if(seq(p).markers, [](const auto& m) { return m.id == "m1"; });
    });
    // The version vector grows with any recorded operation, so it also reveals a write that puts
    // back an equal value, which comparing projects would miss.
    const vesk::VersionVector version = folder.session()->doc().oplog_vv();
    folder.save_ok(model);
    EXPECT_EQ(folder.session()->doc().oplog_vv(), version) << "a save with nothing new changed the document";

    model.markers.push_back(FfiMarker{"B", 6, "b", "#EF4444"});
    folder.save_ok(model);
    const auto live = folder.live();
    // The model still has the clip at 1 and still lists m1. Neither differs from what it last
    // saved, so the move to 9 and the removal of m1 both survive the third save.
    EXPECT_EQ(by_id(seq(live).video_clips, "v").timeline_start, 9.0);
    EXPECT_EQ(marker_ids(live), (std::vector<std::string>{"m0", "A", "B"}));
}

// With nothing read there is no base, and an element missing from the record cannot be told from
// one the caller does not know about. It is therefore kept.
TEST(TimelineMerge, WithoutABaseASaveRemovesNothing) {
    TimelineFolder folder;
    folder.store(small_project());
    // The session opened for the save itself: this caller has read nothing of it.
    FfiTimeline tl;
    tl.name = "merge";
    tl.frame_rate = 30;
    tl.width = 1920;
    tl.height = 1080;
    tl.markers = {FfiMarker{"new", 3, "new", "#EF4444"}};
    tl.clips = {video_clip_record(ve_core::VideoClip::make("m", 0, 2, 1))};
    // The record was built from a new clip with its own id. Taking the id "v" makes it match the
    // stored clip instead of adding a second one.
    tl.clips[0].id = "v";
    tl.clips[0].start = 2;
    folder.save_ok(tl);
    const auto live = folder.live();
    EXPECT_EQ(marker_ids(live), (std::vector<std::string>{"m0", "m1", "new"}));
    // Values the record does hold are still written without a base: the start goes from 1 to 2.
    EXPECT_EQ(by_id(seq(live).video_clips, "v").timeline_start, 2.0);
    EXPECT_TRUE(has(seq(live).audio_clips, "a"));
    EXPECT_TRUE(has(seq(live).text_clips, "t"));
    EXPECT_TRUE(live.media_pool.contains("m"));
}

TEST(TimelineMerge, WhatTheApplicationHoldsMovesWithReadsAndSavesOnly) {
    // A refused save leaves the base where it was: the read one, so a marker removed
    // meanwhile stays removed when the read timeline is saved after all.
    {
        TimelineFolder folder;
        folder.store(small_project());
        const FfiTimeline read = folder.timeline();
        FfiTimeline empty = read;
        empty.media.clear();
        empty.clips.clear();
        // The record has neither media nor clips while the project has both, so the save is
        // refused. Its markers are untouched, which does not help it.
        EXPECT_EQ(folder.save(empty).code, 1);
        others_edit(folder, [](ve_core::Project& p) { seq(p).markers.erase(seq(p).markers.begin()); });
        // The record still lists m0. It is in the base as well, so it does not count as an
        // addition; had the refusal lost the base, m0 would come back here.
        folder.save_ok(read);
        EXPECT_EQ(marker_ids(folder.live()), (std::vector<std::string>{"m1"}));
    }
    // A save whose file write fails has still changed the document: its timeline is
    // what the application holds, and saving it again takes back nothing of a move
    // made since.
    {
        TimelineFolder folder;
        folder.store(small_project());
        FfiTimeline model = folder.timeline();
        clip_record(model, "v").start = 7;
        ve_project::testing::BlockedWorkingFile blocked{fs::path(folder.path())};
        test::Outcome failed = folder.save(model);
        EXPECT_EQ(failed.code, 1);
        EXPECT_EQ(test::error_of(failed).kind, FfiError::Kind::Io);
        // The failure lies in writing the file, after the merge. The live document already has the
        // clip at 7 although the caller got an error.
        EXPECT_EQ(by_id(seq(folder.live()).video_clips, "v").timeline_start, 7.0);
        blocked.release();
        others_edit(folder, [](ve_core::Project& p) { by_id(seq(p).video_clips, "v").timeline_start = 5; });
        // The model still says 7, which is also what the failed save left as the base, so the
        // later 5 stands. Against the older base of 1, the 7 would count as a change and overwrite
        // it.
        folder.save_ok(model);
        EXPECT_EQ(by_id(seq(folder.live()).video_clips, "v").timeline_start, 5.0);
        // The retry also brings the file up to date, with the merged start and not the model's 7.
        EXPECT_EQ(by_id(seq(folder.on_disk()).video_clips, "v").timeline_start, 5.0);
    }
    // A load starts the application over from what it returns.
    {
        TimelineFolder folder;
        folder.store(small_project());
        FfiTimeline old = folder.timeline();
        old.markers.clear();
        test::Outcome loaded = folder.load();
        ASSERT_EQ(loaded.code, 0);
        FfiTimeline fresh = test::result_of<FfiTimeline>(loaded);
        // The load returned m0 and m1 again, because clearing them in the old record was never
        // saved. Only x is new against the loaded base.
        fresh.markers.push_back(FfiMarker{"x", 1, "x", "#EF4444"});
        folder.save_ok(fresh);
        EXPECT_EQ(marker_ids(folder.live()), (std::vector<std::string>{"m0", "m1", "x"}));
    }
}

TEST(TimelineMerge, AnEmptyTimelineFromACopyThatSawNothingKeepsWhatOthersAdded) {
    TimelineFolder folder;
    folder.store(ve_core::Project::make("empty"));
    FfiTimeline model = folder.timeline();
    ASSERT_TRUE(model.clips.empty() && model.media.empty());
    others_edit(folder, [](ve_core::Project& p) { add_their_media_and_clip<ve_core::VideoClip>(p, "m", "theirs"); });
    // The record holds no clips or media while the live project now does. The base was empty as
    // well, so this is neither a removal nor a case for the refusal.
    model.markers.push_back(FfiMarker{"mine", 1, "mine", "#EF4444"});
    folder.save_ok(model);
    const auto live = folder.live();
    EXPECT_EQ(marker_ids(live), (std::vector<std::string>{"mine"}));
    EXPECT_TRUE(has(seq(live).video_clips, "theirs"));
    EXPECT_TRUE(live.media_pool.contains("m"));

    // Once it has seen them, removing them all is refused as before.
    FfiTimeline seen = folder.timeline();
    // The second read put the clip and its media into the base, so clearing them now means
    // removing everything the project has.
    seen.media.clear();
    seen.clips.clear();
    EXPECT_EQ(test::error_of(folder.save(seen)), FfiError::io(timeline_bodies::empty_timeline_refusal));
}

// A collaboration session that received the file of item "missing".
std::optional<std::string> received_for_missing(std::string_view id, std::string_view) {
    // Decides by the item's id and ignores the file name, so the answer does not depend on the
    // stored path.
    if (id == "missing") return std::string("/received/blob-of-missing");
    return std::nullopt;
}

TEST(TimelineMerge, ReceivedCopiesAreNeverStoredAsAnItemsPath) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("r");
    auto missing = ve_core::MediaItem::make("/host/media/clipA.mp4");
    missing.id = "missing";
    missing.name = "clipA";
    p.media_pool.emplace(missing.id, missing);
    folder.store(p);
    const fs::path blobs = *ve_collab::blob_folder();
    {
        testing::ReceivedMediaOverride hook(&received_for_missing);
        FfiTimeline tl = folder.timeline();
        ASSERT_EQ(tl.media.size(), 1u);
        EXPECT_EQ(tl.media[0].path, "/received/blob-of-missing");
        // Changes another field of the same item, so the save really writes to it and could take
        // the substituted path along.
        tl.media[0].name = "renamed";
        folder.save_ok(tl);
        // The received path equals the one in the base, so it is no change, while the new name is.
        EXPECT_EQ(folder.live().media_pool.at("missing").path, "/host/media/clipA.mp4");
        EXPECT_EQ(folder.live().media_pool.at("missing").name, "renamed");

        // With no base either: a fresh session, the received path saved into it.
        drop_sessions(folder.path());
        // With the session dropped there is no base to compare with. The path must be recognised
        // as a received copy by other means, or it would replace the host's path.
        folder.save_ok(tl);
        EXPECT_EQ(folder.on_disk().media_pool.at("missing").path, "/host/media/clipA.mp4");
    }
    // After the session: a path in the folder of received files is still not stored,
    // while a file the user points the item at is.
    drop_sessions(folder.path());
    FfiTimeline tl = folder.timeline();
    // The path now differs from the one read and so counts as a change. It is held back because of
    // the folder it lies in.
    tl.media[0].path = (blobs / "0123abcd").string();
    folder.save_ok(tl);
    EXPECT_EQ(folder.live().media_pool.at("missing").path, "/host/media/clipA.mp4");
    // An ordinary path outside that folder is a real choice by the user and replaces the stored
    // one.
    tl.media[0].path = "/home/me/clipA.mp4";
    folder.save_ok(tl);
    EXPECT_EQ(folder.live().media_pool.at("missing").path, "/home/me/clipA.mp4");
}

}  // namespace
}  // namespace ve_ffi
