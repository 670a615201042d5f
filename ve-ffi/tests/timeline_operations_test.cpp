// load_timeline, current_timeline and save_timeline as the application calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "timeline_test_support.hpp"
#include "ve_core/log.hpp"
#include "ve_core/project.hpp"
#include "ve_ffi/testing/body_override.hpp"
#include "ve_ffi/testing/collab_hook_override.hpp"
#include "ve_ffi/timeline_bodies.hpp"
#include "ve_ffi/timeline_conversion.hpp"
#include "ve_project/vesk_codec/layout.hpp"
#include "ve_project/vesk_codec/primitives.hpp"
#include "vesk/document/doc_api.hpp"
#include "vesk/primitives/fatal.hpp"

namespace ve_ffi {
namespace {

namespace fs = std::filesystem;
using test::TimelineFolder;

// Calls the load, read and save entry points against a temporary project folder and checks what
// the record, the live document and the file hold afterwards. Most tests store a project, read it
// as a timeline record, change the record, save it and compare the live project with a copy taken
// before. Where a save must change nothing, they also compare the document's version or the file's
// bytes, since equal projects alone would hide needless writes. The refusal and failure tests
// check the error code and message, and that what was stored stays as it was.
ve_core::Sequence& seq(ve_core::Project& p) { return p.sequences.at(p.active_sequence_index); }

// Changes ASCII letters only, so digits and hyphens in an id stay as they are, whatever the
// locale.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Starts from the converted form of an empty clip, so the fields not set here have the values the
// conversion gives them. The clip starts at 0, lasts 3 and names no media until a test sets it.
FfiSaveClip new_video_record(std::string id, U32 track = 0) {
    FfiSaveClip r = video_clip_record(ve_core::VideoClip::make("", 0, 0, 0));
    r.id = std::move(id);
    r.track = track;
    r.duration = 3;
    return r;
}

// Returns a reference into tl.clips, so changes go straight into the record. It is void once clips
// are added or erased. An unknown id throws, which fails the test.
FfiSaveClip& record_named(FfiTimeline& tl, std::string_view id) {
    for (auto& c : tl.clips) {
        if (c.id == id) return c;
    }
    throw std::runtime_error("no clip record " + std::string(id));
}

// Everything the boundary cannot carry, on every kind of element.
ve_core::Project rich_project() {
    auto p = ve_core::Project::make("rich");
    auto& s = seq(p);
    s.video_tracks.push_back(ve_core::Track::new_video(1));  // the text clip's

    ve_core::MediaItem media = ve_core::MediaItem::make("/nowhere/shot.mov");
    media.duration = 12.5;
    // The streams, description and cached file data have no place in the media record, so they
    // survive a save only if the stored item is updated and not rebuilt.
    media.video_streams = {ve_core::VideoStreamInfo{0, 3840, 2160, 29.97, "hevc"}};
    media.audio_streams = {ve_core::AudioStreamInfo{1, 2, 48000, "aac"}};
    media.content_description = "a harbour at dusk";
    media.cached_content_hash = "0f1e2d";
    media.cached_file_size = 123456789;
    media.cached_file_mtime_ns = 1'700'000'000'000'000'000;
    p.media_pool.emplace(media.id, media);

    auto v = ve_core::VideoClip::make(media.id, 0, 1.0, 4.0);
    // The source range is 7.5 long while the clip lasts 4 on the timeline. A save that worked out
    // the end again from the duration would give 6 instead of 9.5, so an unchanged save must leave
    // the range alone.
    v.source_in = 2.0;
    v.source_out = 9.5;
    v.source_duration = 12.5;
    v.speed = -1;
    // The two axes differ on purpose. The record has a single scale, so writing it back unasked
    // would make them equal.
    v.transform.scale_x = 1.2f;
    v.transform.scale_y = 0.8f;
    v.keyframes = {ve_core::KeyframeTrack{ve_core::AnimatableProperty::Opacity,
                                          {{0, 0, ve_core::Interpolation::Linear}, {1, 1, ve_core::Interpolation::EaseIn}}},
                   ve_core::KeyframeTrack{ve_core::AnimatableProperty::Rotation, {{0.5, 45, ve_core::Interpolation::Hold}}}};
    auto blur = ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Blur));
    blur.params = {{"radius", 3.5}};
    v.effects = {blur};
    v.transition_in = ve_core::Transition{ve_core::TransitionKind::Wipe, 0.75, ve_core::TransitionDirection::Right,
                                          ve_core::Easing::EaseIn};
    // Like the keyframes and effects above, these ranges exist only in the project, and the
    // comparison after an unchanged save shows whether they were lost.
    v.keep_ranges = {{2.0, 3.0}, {4.0, 6.0}};

    auto a = ve_core::AudioClip::make(media.id, 0, 1.0, 4.0);
    // Loudness and mute are stored apart, while the record has one volume_db for the clip.
    a.volume = 3.0f;
    a.is_muted = true;
    a.source_duration = 12.5;
    a.waveform = {0.1f, 0.5f, 0.25f};
    a.effects = {ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Reverb))};
    v.linked_audio_id = a.id;
    a.linked_video_id = v.id;

    // Lies on track 1, which is why a second video track was added above: text clips share the
    // video tracks.
    auto t = ve_core::TextClip::make(1, "Title", 0.5, 2.0);
    t.vertical_align = ve_core::VerticalAlign::Top;
    t.opacity = 0.5f;
    t.align = ve_core::TextAlign::Right;
    ve_core::TextMask mask;
    mask.polygons = {ve_core::MaskPolygon{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}}};
    mask.inverted = true;
    mask.feather = 2.0f;
    mask.object_class = "person";
    t.mask = mask;

    auto group = ve_core::ClipGroup::make("pair");
    // Membership is recorded twice, in the group's lists and in each clip's group_id, and both
    // have to agree.
    group.video_clip_ids = {v.id};
    group.audio_clip_ids = {a.id};
    v.group_id = group.id;
    a.group_id = group.id;

    auto marker = ve_core::Marker::make("cue", 2.0);
    marker.color = ve_core::SequenceMarkerColor::Green;
    marker.comment = "check the cut";

    // The clips are pushed only now, because the links and group ids had to be set on the local
    // objects first. Later changes to those would not reach the sequence.
    s.push_video_clip(v);
    s.push_audio_clip(a);
    s.push_text_clip(t);
    s.push_group(group);
    s.markers.push_back(marker);
    return p;
}

// Every id of the record in upper case, as the application writes UUIDs.
FfiTimeline upper_cased(FfiTimeline tl) {
    for (auto& m : tl.media) m.id = upper(m.id);
    for (auto& c : tl.clips) {
        // References change together with the ids they name, so the record stays consistent within
        // itself and only the letter case differs from what is stored.
        c.id = upper(c.id);
        c.media_id = upper(c.media_id);
        if (c.link_id) c.link_id = upper(*c.link_id);
    }
    for (auto& m : tl.markers) m.id = upper(m.id);
    return tl;
}

// Saves the record with its ids in upper case, so matching must ignore case. Otherwise the
// elements would look removed and added anew, and everything outside the record would be lost.
TEST(TimelineOperations, SavingWhatWasReadKeepsEverythingTheRecordCannotCarry) {
    TimelineFolder folder;
    folder.store(rich_project());
    const ve_core::Project before = folder.live();
    // Taken after storing and before the save, so that any operation the save records shows up as
    // a difference.
    const vesk::VersionVector version = folder.session()->doc().oplog_vv();

    const FfiTimeline read = folder.timeline();
    folder.save_ok(upper_cased(read));
    EXPECT_EQ(folder.live(), before);
    EXPECT_EQ(folder.on_disk(), before);
    EXPECT_EQ(folder.session()->doc().oplog_vv(), version) << "an unchanged save recorded operations";

    // A moved clip changes its start and nothing else.
    const std::string video_id = before.sequences[0].video_clips[0].id;
    FfiTimeline moved = upper_cased(read);
    record_named(moved, upper(video_id)).start = 7.25;
    folder.save_ok(moved);
    // The expectation is the old project with one field changed, so comparing whole projects also
    // proves that nothing else moved.
    ve_core::Project expected = before;
    seq(expected).video_clips[0].timeline_start = 7.25;
    EXPECT_EQ(folder.live(), expected);

    // A changed scale sets both axes; a changed transition kind is made afresh.
    record_named(moved, upper(video_id)).scale = 1.5;
    // The stored transition is a wipe to the right with an ease-in. The new kind keeps the
    // record's duration of 0.75, while direction and easing go back to Left and Linear.
    record_named(moved, upper(video_id)).trans_in_kind = "dissolve";
    folder.save_ok(moved);
    const ve_core::Project after = folder.live();
    const auto& v = after.sequences[0].video_clips[0];
    EXPECT_EQ(v.transform.scale_x, 1.5f);
    EXPECT_EQ(v.transform.scale_y, 1.5f);
    ASSERT_TRUE(v.transition_in.has_value());
    EXPECT_EQ(*v.transition_in, (ve_core::Transition{ve_core::TransitionKind::CrossDissolve, 0.75,
                                                     ve_core::TransitionDirection::Left, ve_core::Easing::Linear}));
    EXPECT_EQ(v.keyframes, seq(expected).video_clips[0].keyframes);
    EXPECT_EQ(v.group_id, seq(expected).video_clips[0].group_id);
    // The stored spelling of the id wins over the upper-case one in the record.
    EXPECT_EQ(v.id, video_id);
}

// The editor's timeline with one clip of every kind, every field it saves away
// from its default (numbers the engine's 32-bit fields hold exactly), read back
// after the project is reopened as it was saved.
TEST(TimelineOperations, EveryFieldTheEditorSavesReadsBackAsSaved) {
    FfiTimeline tl;
    tl.name = "Trip";
    tl.frame_rate = 25;
    tl.width = 1280;
    tl.height = 720;
    // One item of each kind. The picture has duration 0, which must come back as 0 and not as some
    // default length.
    tl.media = {FfiSaveMedia{"M-VIDEO", "/media/shot.mp4", "shot", "video", 12.5},
                FfiSaveMedia{"M-STILL", "/media/poster.png", "poster", "image", 0},
                FfiSaveMedia{"M-SOUND", "/media/music.wav", "music", "audio", 90}};

    FfiSaveClip video = test::editor_clip_record("C-VIDEO", "video", "M-VIDEO");
    video.track = 1;
    video.start = 2.5;
    video.duration = 4;
    video.source_in = 1.25;
    // The same text on the video clip and on the sound clip below makes them a linked pair.
    video.link_id = "L1";
    video.opacity = 0.75;
    video.scale = 1.5;
    video.t_pos_x = -0.25;
    video.t_pos_y = 0.125;
    video.rotation = 90;
    video.crop_left = 0.0625;
    video.crop_right = 0.125;
    video.crop_top = 0.25;
    video.crop_bottom = 0.03125;
    video.brightness = 0.25;
    video.contrast = 1.25;
    video.saturation = 0.5;
    video.blur = 2;
    video.hue = 45;
    video.grayscale = 0.5;
    video.speed = -2;  // reversed, twice as fast
    video.trans_in_kind = "dissolve";
    video.trans_in_dur = 0.5;
    video.trans_out_kind = "fade";
    video.trans_out_dur = 0.75;

    FfiSaveClip still = test::editor_clip_record("C-STILL", "image", "M-STILL");
    still.start = 7;
    still.duration = 3;
    still.scale = 0.5;
    still.t_pos_x = 0.25;
    still.opacity = 0.5;
    still.trans_in_kind = "fade";
    still.trans_in_dur = 1;

    // An audio clip cut from the video item, so the kind of the clip has to come back as saved and
    // cannot be taken from the kind of its media.
    FfiSaveClip sound = test::editor_clip_record("C-SOUND", "audio", "M-VIDEO");
    sound.track = 2;
    sound.start = 2.5;
    sound.duration = 4;
    sound.source_in = 1.25;
    sound.link_id = "L1";
    // Derived from the stored factor 0.5, about -6.02 dB, so that converting to a factor and back
    // gives the very same number. A round figure such as -6 might not compare equal.
    sound.volume_db = volume_to_db(0.5f);
    sound.fade_in = 0.5;
    sound.fade_out = 1.5;
    sound.pan = -0.25;

    FfiSaveClip music = test::editor_clip_record("C-MUSIC", "audio", "M-SOUND");
    music.start = 0;
    music.duration = 30;
    music.source_in = 12;
    music.volume_db = -60;  // muted
    music.pan = 1;

    // Text clips have their own converter. Every field that the following lines set differs from
    // what it would produce, so a field that was dropped would show.
    FfiSaveClip title = text_clip_record(ve_core::TextClip::make(3, "Hello", 1, 2.5));
    title.id = "C-TEXT";
    title.media_id = "";
    title.font_size = 36;
    title.pos_x = 0.25;
    title.pos_y = 0.125;
    title.color = "#FFD60A";
    title.bg_color = "#000000B3";
    title.bold = false;
    title.italic = true;
    title.shadow = false;
    title.font = "DejaVu Serif";
    title.align = "right";
    title.stroke_color = "#112233";
    title.stroke_width = 2.5;
    title.opacity = 0.75;

    // The kinds are mixed and not in the order they were declared, so the checks below look clips
    // up by id and do not rely on position.
    tl.clips = {title, music, still, sound, video};
    tl.markers = {FfiMarker{"K1", 4.5, "cut here", marker_color_text(ve_core::SequenceMarkerColor::Green)}};

    TimelineFolder folder;
    // Nothing was stored in this folder before, so this save creates the project from the record
    // alone.
    folder.save_ok(tl);
    // Reads through a reopened project, so the values come from what was saved and not from the
    // session that took the save.
    FfiTimeline back = folder.reopened();

    EXPECT_EQ(back.frame_rate, tl.frame_rate);
    EXPECT_EQ(back.width, tl.width);
    EXPECT_EQ(back.height, tl.height);
    auto by_id = [](std::vector<FfiSaveMedia> media) {
        // The order of the media read back need not be the order saved, so both lists are sorted
        // by id before they are compared. They are passed by value, which leaves the originals
        // alone.
        std::sort(media.begin(), media.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        return media;
    };
    EXPECT_EQ(by_id(back.media), by_id(tl.media));
    EXPECT_EQ(back.markers, tl.markers);
    ASSERT_EQ(back.clips.size(), tl.clips.size());
    // Link texts are new on every read; the pair still shares one.
    const FfiSaveClip& video_back = record_named(back, "C-VIDEO");
    const FfiSaveClip& sound_back = record_named(back, "C-SOUND");
    ASSERT_TRUE(video_back.link_id.has_value());
    // Checks the pairing itself. This has to happen before the loop below, which puts the saved
    // link text in place of the new one.
    EXPECT_EQ(video_back.link_id, sound_back.link_id);
    for (const FfiSaveClip& saved : tl.clips) {
        SCOPED_TRACE(saved.id);
        FfiSaveClip read = record_named(back, saved.id);
        // Only clips saved with a link are adjusted. One saved without a link must also read back
        // without, or the comparison fails.
        if (saved.link_id) read.link_id = saved.link_id;
        EXPECT_EQ(read, saved);
    }

    // Saving what was read changes nothing stored.
    const std::string bytes = folder.file_bytes();
    folder.save_ok(back);
    // Compares bytes, so even a rewrite with the same meaning would be noticed.
    EXPECT_EQ(folder.file_bytes(), bytes);
}

// A clip the engine's own tools placed from a picture reads as a still, and saving
// that back changes nothing; a new clip saved as a picture is marked still.
TEST(TimelineOperations, ClipsOfPicturesReadAsStillsAndSaveBackUnchanged) {
    auto p = ve_core::Project::make("pictures");
    ve_core::MediaItem poster = ve_core::MediaItem::make("/media/poster.png");
    p.media_pool.emplace(poster.id, poster);
    // The clip's own still flag stays false here, as the check at the end confirms. Its kind in
    // the record has to come from the picture it shows.
    auto placed = ve_core::VideoClip::make(poster.id, 0, 0, 3);
    seq(p).push_video_clip(placed);
    TimelineFolder folder;
    folder.store(p);
    const ve_core::Project before = folder.live();
    const vesk::VersionVector version = folder.session()->doc().oplog_vv();

    FfiTimeline read = folder.timeline();
    EXPECT_EQ(record_named(read, placed.id).kind, "image");
    folder.save_ok(read);
    EXPECT_EQ(folder.live(), before);
    EXPECT_EQ(folder.session()->doc().oplog_vv(), version) << "an unchanged save recorded operations";

    // Starts at 3, where the first clip ends, and lasts 2.
    read.clips.push_back(test::editor_clip_record("NEW", "image", poster.id, 3, 2));
    folder.save_ok(read);
    const ve_core::Project after = folder.live();
    ASSERT_EQ(after.sequences[0].video_clips.size(), 2u);
    // The older clip also went through the save with kind "image" but did not change, so its flag
    // is not touched. Only the newly built clip gets it.
    EXPECT_FALSE(after.sequences[0].video_clips[0].is_still);
    EXPECT_TRUE(after.sequences[0].video_clips[1].is_still);
}

TEST(TimelineOperations, ChangedFieldsFollowTheWritingRules) {
    TimelineFolder folder;
    folder.store(rich_project());
    const ve_core::Project before = folder.live();
    FfiTimeline tl = folder.timeline();
    const auto& b = before.sequences[0];
    // These references stay good for the rest of the changes because no clip is added or removed
    // before the save.
    FfiSaveClip& v = record_named(tl, b.video_clips[0].id);
    FfiSaveClip& a = record_named(tl, b.audio_clips[0].id);
    FfiSaveClip& t = record_named(tl, b.text_clips[0].id);
    v.duration = 2.0;  // the source range follows
    a.volume_db = -6.0;
    // A sample that is not a number is stored as 0 and the others are kept, so the waveform keeps
    // its length.
    a.waveform = {0.5f, std::nanf(""), 1.0f};
    t.pos_x = 0.25;  // the centre it read as is written with it
    // A size below zero is not usable and is replaced by 48.
    t.font_size = -3;
    // An alignment that is not known becomes Center and does not keep the stored Right.
    t.align = "justify";
    tl.media[0].path = "/elsewhere/shot.mov";
    tl.media[0].kind = "image";
    tl.markers[0].color = "#FFFFFF";
    folder.save_ok(tl);

    const ve_core::Project after = folder.live();
    const auto& s = after.sequences[0];
    EXPECT_EQ(s.video_clips[0].timeline_duration, 2.0);
    // The source starts at 2.0 and the speed is -1, so a duration of 2.0 uses 2.0 of the source
    // and the range ends at 4.0. The 9.5 stored before is given up because the duration changed.
    EXPECT_EQ(s.video_clips[0].source_out, 4.0);
    EXPECT_EQ(s.video_clips[0].source_duration, 12.5);
    // -6 dB is a factor of about 0.501.
    EXPECT_FLOAT_EQ(s.audio_clips[0].volume, float(std::pow(10.0, -6.0 / 20)));
    // Setting a volume does not unmute the clip.
    EXPECT_TRUE(s.audio_clips[0].is_muted);
    EXPECT_EQ(s.audio_clips[0].waveform, (std::vector<float>{0.5f, 0.0f, 1.0f}));
    EXPECT_EQ(s.text_clips[0].position_x, 0.25f);
    EXPECT_EQ(s.text_clips[0].position_y, 0.5f);
    EXPECT_EQ(s.text_clips[0].font_size, 48.0f);
    EXPECT_EQ(s.text_clips[0].align, ve_core::TextAlign::Center);
    EXPECT_EQ(s.text_clips[0].opacity, 0.5f);
    EXPECT_EQ(s.markers[0].color, ve_core::SequenceMarkerColor::White);
    // The record has no field for the comment, so a new colour must not cost the marker its
    // comment.
    EXPECT_EQ(s.markers[0].comment, "check the cut");
    const auto& item = after.media_pool.begin()->second;
    EXPECT_EQ(item.path, "/elsewhere/shot.mov");
    EXPECT_TRUE(item.is_still);
    // The duration comes from the record, which still says 12.5, so it stays although the path is
    // new.
    EXPECT_EQ(item.duration, 12.5);
    // The streams and the content hash described the old file, so a new path clears them.
    EXPECT_TRUE(item.video_streams.empty()) << "probe data of another file";
    EXPECT_FALSE(item.cached_content_hash.has_value());
}

TEST(TimelineOperations, ClipsMissingFromTheRecordAreRemovedAndNewOnesBuilt) {
    TimelineFolder folder;
    folder.store(rich_project());
    const ve_core::Project before = folder.live();
    FfiTimeline tl = folder.timeline();
    // The first clip deleted, the rest in another order, one new clip on track 2.
    tl.clips.erase(tl.clips.begin());
    // Turning the order round shows that clips are matched by id and not by position.
    std::reverse(tl.clips.begin(), tl.clips.end());
    tl.clips.push_back(new_video_record("fresh", 2));
    folder.save_ok(tl);
    const ve_core::Project after = folder.live();
    const auto& s = after.sequences[0];
    ASSERT_EQ(s.video_clips.size(), 1u);
    EXPECT_EQ(s.video_clips[0].id, "fresh");
    // A clip on track 2 needs tracks 0 to 2. The project had two, so one is added.
    EXPECT_EQ(s.video_tracks.size(), 3u);
    auto unlinked = before.sequences[0].audio_clips;
    // The audio clip's link named the removed video clip. It is cleared with the removal, so no id
    // is left pointing nowhere, and the rest of the clip is unchanged.
    unlinked[0].linked_video_id.reset();  // its partner is gone
    EXPECT_EQ(s.audio_clips, unlinked);
    EXPECT_EQ(s.text_clips, before.sequences[0].text_clips);
}

TEST(TimelineOperations, RecordOrderLeavesTheModelsListsAlone) {
    TimelineFolder folder;
    auto p = rich_project();
    for (int i = 0; i < 3; ++i) {
        auto v = ve_core::VideoClip::make("m", 0, 10.0 + i, 1);
        v.id = "v" + std::to_string(i);
        seq(p).push_video_clip(v);
        // The times run down, 5, 4 and 3, so the stored order is not the order in time. A save
        // that sorted markers would be caught.
        seq(p).markers.push_back(ve_core::Marker::make("m" + std::to_string(i), 5.0 - i));
    }
    folder.store(p);
    const ve_core::Project before = folder.live();
    const vesk::VersionVector version = folder.session()->doc().oplog_vv();
    FfiTimeline tl = folder.timeline();
    std::reverse(tl.clips.begin(), tl.clips.end());
    std::reverse(tl.markers.begin(), tl.markers.end());
    folder.save_ok(tl);
    // Reversing the record is not an edit: the lists keep their order and no operation is
    // recorded.
    EXPECT_EQ(folder.live(), before);
    EXPECT_EQ(folder.session()->doc().oplog_vv(), version);

    tl.clips.insert(tl.clips.begin(), new_video_record("added"));
    tl.markers.insert(tl.markers.begin(), FfiMarker{"added", 0, "first in the record", "#FFFFFF"});
    folder.save_ok(tl);
    const auto after = folder.live();
    const auto& s = after.sequences[0];
    ASSERT_EQ(s.video_clips.size(), 5u);
    // The new clip came first in the record but is appended, so the four clips there before keep
    // their positions.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.video_clips[i].id, before.sequences[0].video_clips[i].id);
    EXPECT_EQ(s.video_clips[4].id, "added");
    ASSERT_EQ(s.markers.size(), 5u);
    EXPECT_EQ(s.markers[4].id, "added");
}

TEST(TimelineOperations, EmptyTimelineOverAPopulatedProjectIsRefused) {
    // One way to fill a project so that an empty record must not wipe it. With with_markers set,
    // the record holds a marker but still no media and no clips.
    struct Case {
        const char* what;
        void (*populate)(ve_core::Project&);
        bool with_markers;
    };
    const std::vector<Case> cases{
        {"media item", [](ve_core::Project& p) { p.media_pool.emplace("m", ve_core::MediaItem::make("/x/a.mov")); }, false},
        {"audio clip", [](ve_core::Project& p) { seq(p).push_audio_clip(ve_core::AudioClip::make("m", 0, 0, 1)); }, false},
        {"video clip in another sequence",
         [](ve_core::Project& p) {
             // The record shows only the active sequence, but the refusal looks at the whole
             // project, so a clip in another sequence is enough.
             p.sequences.push_back(ve_core::Sequence::make("other"));
             p.sequences.back().push_video_clip(ve_core::VideoClip::make("m", 0, 0, 1));
         },
         false},
        {"markers only in the record",
         [](ve_core::Project& p) { seq(p).push_video_clip(ve_core::VideoClip::make("m", 0, 0, 1)); }, true},
    };
    for (const auto& c : cases) {
        TimelineFolder folder;
        auto p = ve_core::Project::make("g");
        c.populate(p);
        folder.store(p);
        const std::string bytes = folder.file_bytes();
        const ve_core::Project before = folder.live();
        // Reading first makes the application aware of the content. The record is then emptied,
        // which is a removal of everything and not the ignorance of a caller that has seen
        // nothing.
        FfiTimeline empty = folder.timeline();
        empty.media.clear();
        empty.clips.clear();
        if (c.with_markers) empty.markers = {FfiMarker{"mk", 1, "m", "#EF4444"}};

        // Set up before the save, so that the warning written during it is captured.
        ve_core::log::Capture log;
        test::Outcome out = folder.save(empty);
        EXPECT_EQ(out.code, 1) << c.what;
        EXPECT_EQ(test::error_of(out), FfiError::io(timeline_bodies::empty_timeline_refusal)) << c.what;
        EXPECT_TRUE(log.contains("ve_ffi", spdlog::level::warn, timeline_bodies::empty_timeline_refusal)) << c.what;
        // The file and the live document are both compared, as a refusal that had already changed
        // the document would only show there.
        EXPECT_EQ(folder.file_bytes(), bytes) << c.what;
        EXPECT_EQ(folder.live(), before) << c.what;
    }
}

TEST(TimelineOperations, EmptyTimelinesThatMayApply) {
    // Text clips and markers alone do not make a project populated.
    {
        TimelineFolder folder;
        auto p = ve_core::Project::make("e");
        seq(p).push_text_clip(ve_core::TextClip::make(0, "t", 0, 1));
        seq(p).markers.push_back(ve_core::Marker::make("m", 1));
        folder.store(p);
        FfiTimeline empty = folder.timeline();
        // The record is as empty as in the refused cases, but the project has no media and no
        // clips besides text, so the save goes through.
        empty.clips.clear();
        empty.markers.clear();
        folder.save_ok(empty);
        EXPECT_TRUE(folder.on_disk().sequences[0].text_clips.empty());
        EXPECT_TRUE(folder.live().sequences[0].markers.empty());
    }
    // One media item and no clips empties the active sequence down to one track each.
    {
        TimelineFolder folder;
        auto p = ve_core::Project::make("e");
        // Gives three video and three audio tracks, with a clip on the last of each, so the tracks
        // below are in use until the clips go.
        for (std::size_t i = 1; i < 3; ++i) {
            seq(p).video_tracks.push_back(ve_core::Track::new_video(i));
            seq(p).audio_tracks.push_back(ve_core::Track::new_audio(i));
        }
        seq(p).push_video_clip(ve_core::VideoClip::make("m", 2, 0, 1));
        seq(p).push_audio_clip(ve_core::AudioClip::make("m", 2, 0, 1));
        p.media_pool.emplace("m", ve_core::MediaItem::make("/x/a.mov"));
        p.media_pool.emplace("n", ve_core::MediaItem::make("/x/b.mov"));
        folder.store(p);
        FfiTimeline tl = folder.timeline();
        tl.clips.clear();
        // A single media item is enough for the record not to count as empty. The two items read
        // before are missing from it and are therefore removed.
        tl.media = {FfiSaveMedia{"only", "/x/c.wav", "c", "audio", 3}};
        folder.save_ok(tl);
        const auto live = folder.live();
        const auto& s = live.sequences[0];
        EXPECT_TRUE(s.video_clips.empty());
        EXPECT_TRUE(s.audio_clips.empty());
        ASSERT_EQ(s.video_tracks.size(), 1u);
        ASSERT_EQ(s.audio_tracks.size(), 1u);
        // Of the three tracks the first one stays, with its own id, and is not replaced by a new
        // one.
        EXPECT_EQ(s.video_tracks[0].id, seq(p).video_tracks[0].id);
        ASSERT_EQ(live.media_pool.size(), 1u);
        EXPECT_EQ(live.media_pool.at("only").duration, 3.0);
        EXPECT_FALSE(live.media_pool.at("only").is_still);
    }
}

TEST(TimelineOperations, TracksBeyondTheBoundAreRefusedBeforeAnythingChanges) {
    TimelineFolder folder;
    folder.store(rich_project());
    const std::string bytes = folder.file_bytes();
    const ve_core::Project before = folder.live();
    FfiTimeline tl = folder.timeline();
    tl.media.clear();  // would change the pool, were anything applied
    // 1000 is the first index out of range. The error must come before the cleared media above is
    // applied, which the unchanged file and project below show.
    tl.clips.push_back(new_video_record("far", 1000));
    test::Outcome out = folder.save(tl);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(test::error_of(out), FfiError::parse("track 1000 of clip 'far' is out of range (0 to 999)"));
    EXPECT_EQ(folder.file_bytes(), bytes);
    EXPECT_EQ(folder.live(), before);

    // The largest 32-bit value. If the check added one to it in 32 bits, it would become 0 and
    // pass.
    tl.clips.back().track = 4'294'967'295u;
    EXPECT_EQ(test::error_of(folder.save(tl)).kind, FfiError::Kind::Parse);

    tl.clips.back().track = 999;
    folder.save_ok(tl);
    // Index 999 is the last one allowed, and the tracks below it are filled in, which makes 1000.
    EXPECT_EQ(folder.live().sequences[0].video_tracks.size(), 1000u);
}

// A save refuses such a track, but a stored document may have come from elsewhere. Reading brings
// the index down to 999 instead of failing.
TEST(TimelineOperations, StoredTracksBeyondTheBoundReadAsTheLastTrack) {
    namespace vc = ve_project::vesk_codec;
    TimelineFolder folder;
    auto p = ve_core::Project::make("far");
    seq(p).push_video_clip(ve_core::VideoClip::make("m", 0, 0, 1));
    folder.store(p);
    {
        // A peer's document: the clip's track index written directly.
        auto opened = ve_project::load_project_vesk(folder.path());
        ASSERT_TRUE(opened.has_value());
        // The document belongs to the opened session, so the handlers taken from it below are used
        // only while that session is in scope.
        auto& doc = opened->session->doc();
        auto root = vc::project_root(doc);
        ASSERT_TRUE(root.has_value());
        // Goes down step by step from the root to the sequences, the first sequence, its video
        // clips and the first clip. Each step is asserted because the next one dereferences its
        // result.
        auto sequences = vc::get_sub_list(*root, vc::key::sequences);
        ASSERT_TRUE(sequences.has_value());
        auto first = vc::list_get(*sequences, "sequences", 0);
        ASSERT_TRUE(first.has_value() && first->container);
        auto clips = vc::map_get(*first->container->as<vc::MapHandler>(), vc::key::video_clips);
        ASSERT_TRUE(clips.has_value() && clips->container);
        auto clip = vc::movable_list_get(*clips->container->as<vc::MovableListHandler>(), "video_clips", 0);
        ASSERT_TRUE(clip.has_value() && clip->container);
        auto clip_map = *clip->container->as<vc::MapHandler>();
        // Written as a plain integer into the clip's map, past the conversion that a normal save
        // goes through.
        ASSERT_TRUE(vc::insert_i64(clip_map, vc::key::track_index, 5'000'000).has_value());
        // Committed before the export, so that the snapshot contains the new index.
        doc.commit();
        auto snapshot = doc.export_(vesk::ExportMode::snapshot());
        ASSERT_TRUE(snapshot.has_value());
        ASSERT_TRUE(ve_project::write_project_vesk_atomic(folder.file(), *snapshot).has_value());
    }
    // A load and not a read of the current timeline, since the changed document has only been
    // written to the file.
    test::Outcome loaded = folder.load();
    ASSERT_EQ(loaded.code, 0) << loaded.error_text();
    FfiTimeline tl = test::result_of<FfiTimeline>(loaded);
    ASSERT_EQ(tl.clips.size(), 1u);
    EXPECT_EQ(tl.clips[0].track, 999u);
    folder.save_ok(tl);
    // The record was saved as it was read, and the project still gives a track within range.
    EXPECT_EQ(folder.live().sequences[0].video_clips[0].track_index, 999u);
}

TEST(TimelineOperations, NonFiniteAndOversizedNumbersStayOutOfTheModel) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("n");
    auto old = ve_core::VideoClip::make("m", 0, 1, 2);
    old.id = "old";
    // Speed and opacity differ from the values of a new clip, so the checks can tell a kept value
    // from a default.
    old.speed = -0.5;
    old.transform.opacity = 0.25f;
    seq(p).push_video_clip(old);
    folder.store(p);
    FfiTimeline tl = folder.timeline();
    const double nan = std::nan("");
    tl.clips[0].speed = nan;
    tl.clips[0].opacity = nan;
    tl.clips[0].start = INFINITY;
    // Finite as a double but above the largest 32-bit float, about 3.4e38. Such a value is cut to
    // that limit, unlike NaN and infinity, which are not taken over at all.
    tl.clips[0].scale = 1e39;
    FfiSaveClip fresh = new_video_record("fresh");
    fresh.start = nan;
    fresh.speed = nan;
    fresh.duration = -INFINITY;
    fresh.rotation = -1e300;
    tl.clips.push_back(fresh);
    tl.frame_rate = nan;
    tl.markers = {FfiMarker{"mk", nan, "m", "#EF4444"}};
    tl.media = {FfiSaveMedia{"m", "/x/a.mov", "a", "video", INFINITY}};
    folder.save_ok(tl);

    const ve_core::Project live = folder.live();
    const auto& s = live.sequences[0];
    const auto& kept = s.video_clips[0];
    // For a clip that exists already, a value that is not finite leaves the stored one in place.
    EXPECT_EQ(kept.speed, -0.5);
    EXPECT_EQ(kept.transform.opacity, 0.25f);
    EXPECT_EQ(kept.timeline_start, 1.0);
    EXPECT_EQ(kept.transform.scale_x, FLT_MAX);
    EXPECT_EQ(kept.transform.scale_y, FLT_MAX);
    const auto& made = s.video_clips[1];
    // A new clip has no stored value to fall back on, so the start becomes 0, the speed 1 and the
    // duration 0.
    EXPECT_EQ(made.timeline_start, 0.0);
    EXPECT_EQ(made.speed, 1.0);
    EXPECT_EQ(made.timeline_duration, 0.0);
    EXPECT_EQ(made.transform.rotation, -FLT_MAX);
    // The frame rate follows the same rule as an existing clip and keeps its old value.
    EXPECT_EQ(s.frame_rate, p.sequences[0].frame_rate);
    EXPECT_EQ(s.markers[0].time, 0.0);
    EXPECT_EQ(live.media_pool.at("m").duration, 0.0);
    // JSON has no way to write NaN or infinity, so a successful write shows that none got into the
    // project.
    EXPECT_TRUE(ve_core::write_project_json(live).has_value());
}

TEST(TimelineOperations, MalformedTimelineBufferChangesNothing) {
    TimelineFolder folder;
    folder.store(rich_project());
    const std::string bytes = folder.file_bytes();
    test::Bytes timeline = test::lowered(folder.timeline());
    // Half of a valid buffer begins correctly and then ends too soon, so the conversion fails
    // partway through.
    timeline.resize(timeline.size() / 2);
    test::Outcome out = test::call_void(&ve_ffi_fn_save_timeline, test::arg(folder.path()), test::arg(timeline));
    // Code 2 marks a call that failed outside its declared errors, such as an argument that cannot
    // be converted. The declared errors in the other tests give code 1.
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.error_text().rfind("Failed to convert arg 'timeline': ", 0), 0u) << out.error_text();
    EXPECT_EQ(folder.file_bytes(), bytes);
}

TEST(TimelineOperations, ANewUsersFirstProject) {
    TimelineFolder folder;
    test::Outcome loaded = folder.load();
    ASSERT_EQ(loaded.code, 0) << loaded.error_text();
    const FfiTimeline first = test::result_of<FfiTimeline>(loaded);
    EXPECT_EQ(first.name, "Sequence 1");
    EXPECT_TRUE(first.clips.empty());
    // Loading a project that does not exist gives an empty one in memory and leaves the disk
    // alone. The file appears with the first save.
    EXPECT_FALSE(fs::exists(folder.file()));
    {
        EXPECT_NE(find_session(folder.path()), nullptr);
    }
    // The registered session answers; the disk is not read again.
    std::ofstream(folder.file()) << "not a project";
    EXPECT_EQ(folder.timeline(), first);
    // Removes the unreadable text again, so that the save below starts without a file.
    fs::remove(folder.file());

    FfiTimeline two = first;
    two.media = {FfiSaveMedia{"M1", "/x/a.mov", "a.mov", "video", 10}};
    two.clips = {new_video_record("C1"), new_video_record("C2", 1)};
    two.clips[0].media_id = two.clips[1].media_id = "M1";
    // C1 lasts from 0 to 3, so C2 begins where it ends, one track higher.
    two.clips[1].start = 3;
    folder.save_ok(two);
    EXPECT_TRUE(fs::exists(folder.file()));

    test::Outcome reloaded = folder.load();
    ASSERT_EQ(reloaded.code, 0) << reloaded.error_text();
    // Taken from a second load after the save, so it shows that the project outlives the first
    // reading.
    const FfiTimeline back = test::result_of<FfiTimeline>(reloaded);
    ASSERT_EQ(back.clips.size(), 2u);
    EXPECT_EQ(back.clips[0].id, "C1");
    EXPECT_EQ(back.clips[1].id, "C2");
    EXPECT_EQ(back.clips[1].start, 3.0);
    EXPECT_EQ(back.clips[1].track, 1u);
    EXPECT_EQ(back.media, two.media);
}

TEST(TimelineOperations, UnreadableProjectsAndPathsAreErrors) {
    TimelineFolder folder;
    folder.tmp().write("project/project.vesk", "damaged");
    test::Outcome loaded = folder.load();
    EXPECT_EQ(loaded.code, 1);
    EXPECT_EQ(test::error_of(loaded).kind, FfiError::Kind::Io);
    EXPECT_EQ(folder.current().code, 1);
    {
        // A failed load must not leave a session behind, or later calls would work on a document
        // that was not read.
        EXPECT_EQ(find_session(folder.path()), nullptr);
    }
    // A live document that holds no readable project.
    {
        // A new document without any project data in it. It is put into the registry directly, so
        // the calls below find a session and do not go to the damaged file.
        auto empty = vesk::doc_api::new_doc();
        empty.start_auto_commit();
        replace_session(folder.path(),
                        std::make_shared<ve_project::ProjectSession>(folder.file(), std::move(empty)));
    }
    for (const test::Outcome& out : {folder.current(), folder.save(FfiTimeline{})}) {
        EXPECT_EQ(out.code, 1);
        // The file was unreadable before and gave an Io error. Here a document exists but its
        // content is not a project, which gives a Parse error.
        EXPECT_EQ(test::error_of(out).kind, FfiError::Kind::Parse) << test::error_of(out).message;
        EXPECT_FALSE(test::error_of(out).message.empty());
    }
    EXPECT_EQ(folder.tmp().path() / "project" / "project.vesk", folder.file());
    // None of the failed calls wrote over the damaged file, so its content is still there to be
    // recovered.
    EXPECT_EQ(folder.file_bytes(), "damaged");
    // An empty path and a relative one are refused by all three entry points with the same
    // message, which quotes the path as given.
    for (const char* path : {"", "relative/project"}) {
        const auto refused = FfiError::io(fmt::format("Project path is not absolute: '{}'", path));
        EXPECT_EQ(test::error_of(test::call_returning(&ve_ffi_fn_load_timeline, test::arg(path))), refused);
        EXPECT_EQ(test::error_of(test::call_returning(&ve_ffi_fn_current_timeline, test::arg(path))), refused);
        EXPECT_EQ(test::error_of(test::call_void(&ve_ffi_fn_save_timeline, test::arg(path),
                                                 test::arg_value(FfiTimeline{}))),
                  refused);
    }
}

// Stands in for the body of load_timeline. The fatal error is thrown while the registry lock is
// held, and unwinding past the held lock is what poisons it. No return is needed, as fatal does
// not come back.
ve_core::expected<FfiTimeline, FfiError> throws_under_lock(Str) {
    auto sessions = session_registry().lock();
    vesk::fatal("broken invariant");
}

TEST(TimelineOperationsDeathTest, APoisonedRegistryStopsEveryTimelineOperation) {
    // The poisoning lasts for the process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TimelineFolder folder;
    // The child counts what went wrong and exits with 0, or with 10 plus the count. The first load
    // fails with code 2 from the fatal error itself. The inner braces end the override, so the
    // three calls after it run the real bodies and must each stop at the poisoned lock.
    EXPECT_EXIT(
        {
            int failures = 0;
            {
                testing::BodyOverride<op::load_timeline> body(&throws_under_lock);
                failures += folder.load().code != 2;
            }
            for (const test::Outcome& out : {folder.current(), folder.save(FfiTimeline{}), folder.load()}) {
                failures += out.code != 2;
                failures += out.error_text() != "poisoned mutex";
            }
            std::_Exit(failures == 0 ? 0 : 10 + failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// A collaboration session that received the file of item "by-id" and a file under
// the name "shot.mov".
std::optional<std::string> received_lookup(std::string_view media_id, std::string_view file_name) {
    // The id is tried first and the file name second, so an item can be found although its file
    // had another name on the host.
    if (media_id == "by-id") return std::string("/received/blob-of-by-id");
    if (file_name == "shot.mov") return std::string("/received/shot.mov");
    return std::nullopt;
}

TEST(TimelineOperations, MissingMediaReadsAsTheCopyReceivedFromPeersAndKeepsItsPath) {
    TimelineFolder folder;
    // A real file on disk. Its item must read with its own path although its display name would
    // match a received file.
    const fs::path present = folder.tmp().write("present.mov", "x");
    auto p = ve_core::Project::make("r");
    auto missing = ve_core::MediaItem::make("/gone/shot.mov");
    missing.id = "missing";
    missing.name = "shot";  // the display name never decides
    auto here = ve_core::MediaItem::make(present.string());
    here.id = "here";
    here.name = "shot.mov";  // present: never looked up
    auto unknown = ve_core::MediaItem::make("/gone/other.mov");
    unknown.id = "unknown";
    unknown.name = "shot.mov";
    auto by_id = ve_core::MediaItem::make("/gone/renamed-on-the-host.wav");
    by_id.id = "by-id";
    for (const auto& m : {missing, here, unknown, by_id}) p.media_pool.emplace(m.id, m);
    folder.store(p);

    const FfiTimeline without = folder.timeline();
    // The media come in the order of their ids, "by-id", "here", "missing", "unknown", so index 2
    // is "missing". Without a session that received files, its stored path is shown.
    EXPECT_EQ(without.media[2].path, "/gone/shot.mov");

    // In force from here to the end of the test, so the save below runs under it as well.
    testing::ReceivedMediaOverride hook(&received_lookup);
    FfiTimeline tl = folder.timeline();
    ASSERT_EQ(tl.media.size(), 4u);
    EXPECT_EQ(tl.media[0].path, "/received/blob-of-by-id");  // "by-id"
    EXPECT_EQ(tl.media[1].path, present.string());  // "here"
    EXPECT_EQ(tl.media[2].path, "/received/shot.mov");  // "missing"
    EXPECT_EQ(tl.media[3].path, "/gone/other.mov");  // "unknown"
    // The copies stand in on this machine only: saving keeps every stored path.
    folder.save_ok(tl);
    // Both substituted paths were in the saved record. The project must still have the paths under
    // which the host knows the files.
    const auto live = folder.live();
    EXPECT_EQ(live.media_pool.at("missing").path, "/gone/shot.mov");
    EXPECT_EQ(live.media_pool.at("by-id").path, "/gone/renamed-on-the-host.wav");
    EXPECT_EQ(live.media_pool.at("here").path, present.string());
    EXPECT_EQ(live.media_pool.at("unknown").path, "/gone/other.mov");
}

}  // namespace
}  // namespace ve_ffi
