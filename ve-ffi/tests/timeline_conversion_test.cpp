// The timeline record's readings and writings, through load, current and save.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "timeline_test_support.hpp"
#include "ve_core/new_id.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace ve_ffi {
namespace {

using test::TimelineFolder;

// Returns a reference into the project, so the project must outlive it. An index out of range
// throws instead of reading past the end.
ve_core::Sequence& seq(ve_core::Project& p) { return p.sequences.at(p.active_sequence_index); }

// A new clip record as the application makes one: its kind's neutral reading.
FfiSaveClip new_record(std::string kind, std::string id, U32 track = 0, double start = 0, double duration = 2) {
    // Converting an empty model clip fills the fields a test does not care about with their
    // neutral values. Kinds other than "audio" and "text", such as "image" or an unknown one,
    // start from a video clip.
    FfiSaveClip r = kind == "audio"  ? audio_clip_record(ve_core::AudioClip::make("", 0, 0, 0))
                    : kind == "text" ? text_clip_record(ve_core::TextClip::make(0, "", 0, 0))
                                     : video_clip_record(ve_core::VideoClip::make("", 0, 0, 0));
    r.id = std::move(id);
    // Moved from after the comparisons above, which still need the text.
    r.kind = std::move(kind);
    r.track = track;
    r.start = start;
    r.duration = duration;
    return r;
}

// Returns a reference into the sequence, so the project behind it has to be kept in a variable. A
// missing id throws, which fails the test with the id in the message.
const ve_core::AudioClip& audio_named(const ve_core::Sequence& s, std::string_view id) {
    for (const auto& c : s.audio_clips) {
        if (c.id == id) return c;
    }
    throw std::runtime_error("no audio clip " + std::string(id));
}
const ve_core::VideoClip& video_named(const ve_core::Sequence& s, std::string_view id) {
    for (const auto& c : s.video_clips) {
        if (c.id == id) return c;
    }
    throw std::runtime_error("no video clip " + std::string(id));
}
// The result points into the timeline passed in; a temporary timeline is fine just within the same
// full expression.
const FfiSaveClip& record_named(const FfiTimeline& tl, std::string_view id) {
    for (const auto& c : tl.clips) {
        if (c.id == id) return c;
    }
    throw std::runtime_error("no clip record " + std::string(id));
}

TEST(TimelineConversion, VolumesReadAsDecibelsAndNewClipsWriteGain) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("v");
    // A gain of 0 has no finite decibel value and reads as the floor of -60. A gain of 1 reads 0,
    // and a gain of 4, about 12 dB, is held at 6.
    for (float volume : {0.0f, 1.0f, 4.0f}) {
        auto c = ve_core::AudioClip::make("m", 0, 0, 1);
        c.volume = volume;
        seq(p).push_audio_clip(c);
    }
    folder.store(p);
    FfiTimeline tl = folder.timeline();
    ASSERT_EQ(tl.clips.size(), 3u);
    EXPECT_EQ(tl.clips[0].volume_db, -60.0);
    EXPECT_EQ(tl.clips[1].volume_db, 0.0);
    EXPECT_EQ(tl.clips[2].volume_db, 6.0);

    struct Case {
        const char* id;
        double db;
        float volume;
    };
    // Writing goes the other way: -60 and below become silence, and 20·log10(0.5), about -6 dB,
    // returns 0.5. The 10 dB clip would be a gain of about 3.16 and is held at 2.0. That limit is
    // on the gain itself, since 6 dB would give about 1.995.
    const std::vector<Case> cases{{"at-floor", -60, 0.0f}, {"below", -70, 0.0f}, {"loud", 10, 2.0f},
                                  {"half", 20 * std::log10(0.5), 0.5f}};
    for (const auto& c : cases) {
        FfiSaveClip r = new_record("audio", c.id);
        r.volume_db = c.db;
        tl.clips.push_back(r);
    }
    // The clips are new to the project, so their volume is computed from the decibels given here.
    folder.save_ok(tl);
    auto live = folder.live();
    for (const auto& c : cases) EXPECT_FLOAT_EQ(audio_named(seq(live), c.id).volume, c.volume) << c.id;
}

TEST(TimelineConversion, MarkerColoursFollowTheTable) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("m");
    // Covers reading: a stored colour comes out as uppercase hex with one leading "#".
    const std::vector<std::pair<ve_core::SequenceMarkerColor, std::string>> table{
        {ve_core::SequenceMarkerColor::Blue, "#3B82F6"},   {ve_core::SequenceMarkerColor::Red, "#EF4444"},
        {ve_core::SequenceMarkerColor::Orange, "#F97316"}, {ve_core::SequenceMarkerColor::Yellow, "#EAB308"},
        {ve_core::SequenceMarkerColor::Green, "#22C55E"},  {ve_core::SequenceMarkerColor::Cyan, "#06B6D4"},
        {ve_core::SequenceMarkerColor::Purple, "#A855F7"}, {ve_core::SequenceMarkerColor::Pink, "#EC4899"},
        {ve_core::SequenceMarkerColor::White, "#FFFFFF"}};
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto m = ve_core::Marker::make("m", double(i));
        m.color = table[i].first;
        seq(p).markers.push_back(m);
    }
    folder.store(p);
    FfiTimeline tl = folder.timeline();
    ASSERT_EQ(tl.markers.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(tl.markers[i].color, table[i].second);

    struct Case {
        const char* text;
        ve_core::SequenceMarkerColor color;
    };
    // Covers writing, which is more lenient: leading "#" signs are dropped, however many, and case
    // is ignored. A colour outside the table, the short form, an empty text or a trailing space
    // becomes Orange.
    const std::vector<Case> written{{"ef4444", ve_core::SequenceMarkerColor::Red},
                                    {"##EF4444", ve_core::SequenceMarkerColor::Red},
                                    {"#ef4444", ve_core::SequenceMarkerColor::Red},
                                    {"#a855f7", ve_core::SequenceMarkerColor::Purple},
                                    {"#123456", ve_core::SequenceMarkerColor::Orange},
                                    {"#FFF", ve_core::SequenceMarkerColor::Orange},
                                    {"", ve_core::SequenceMarkerColor::Orange},
                                    {"#EF4444 ", ve_core::SequenceMarkerColor::Orange}};
    // The saved list replaces the stored one, so the nine markers above have to be gone
    // afterwards.
    tl.markers.clear();
    for (std::size_t i = 0; i < written.size(); ++i) {
        tl.markers.push_back(FfiMarker{"new-" + std::to_string(i), double(i), "n", written[i].text});
    }
    folder.save_ok(tl);
    auto live = folder.live();
    ASSERT_EQ(seq(live).markers.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(seq(live).markers[i].color, written[i].color) << written[i].text;
        // Ids are checked by position, which also proves that the order of the markers is kept.
        EXPECT_EQ(seq(live).markers[i].id, "new-" + std::to_string(i));
        EXPECT_FALSE(seq(live).markers[i].comment.has_value());
    }
}

TEST(TimelineConversion, TransitionsOfNewClips) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("t");
    auto stored = ve_core::VideoClip::make("m", 0, 0, 5);
    stored.id = "stored";
    // Direction and easing have no counterpart among the record's transition fields checked below,
    // and a wipe reads as "fade". The duration comes through unchanged.
    stored.transition_in = ve_core::Transition{ve_core::TransitionKind::Wipe, 0.5, ve_core::TransitionDirection::Up,
                                               ve_core::Easing::EaseOut};
    stored.transition_out =
        ve_core::Transition{ve_core::TransitionKind::CrossDissolve, 0.25, ve_core::TransitionDirection::Left,
                            ve_core::Easing::Linear};
    seq(p).push_video_clip(stored);
    folder.store(p);
    FfiTimeline tl = folder.timeline();
    ASSERT_EQ(tl.clips.size(), 1u);
    EXPECT_EQ(tl.clips[0].trans_in_kind, "fade");
    EXPECT_EQ(tl.clips[0].trans_in_dur, 0.5);
    EXPECT_EQ(tl.clips[0].trans_out_kind, "dissolve");
    EXPECT_EQ(tl.clips[0].trans_out_dur, 0.25);

    struct Case {
        const char* id;
        const char* kind;
        double duration;
        std::optional<ve_core::TransitionKind> made;
    };
    // A duration of 0.001 makes no transition, while 0.002 does. A duration that is not a number
    // makes none either, nor does the kind "none". Kinds are compared exactly, so "Dissolve" with
    // a capital, like "wipe", turns into a fade.
    const std::vector<Case> cases{{"short", "fade", 0.001, std::nullopt},
                                  {"wipe", "wipe", 0.002, ve_core::TransitionKind::Fade},
                                  {"dissolve", "dissolve", 1.0, ve_core::TransitionKind::CrossDissolve},
                                  {"none", "none", 1.0, std::nullopt},
                                  {"nan", "fade", std::nan(""), std::nullopt},
                                  {"odd", "Dissolve", 1.0, ve_core::TransitionKind::Fade}};
    for (const auto& c : cases) {
        FfiSaveClip r = new_record("video", c.id);
        r.trans_in_kind = c.kind;
        r.trans_in_dur = c.duration;
        tl.clips.push_back(r);
    }
    folder.save_ok(tl);
    auto live = folder.live();
    for (const auto& c : cases) {
        const auto& t = video_named(seq(live), c.id).transition_in;
        ASSERT_EQ(t.has_value(), c.made.has_value()) << c.id;
        // Both sides agree that there is no transition, so there is nothing further to compare.
        if (!t) continue;
        EXPECT_EQ(t->transition_type, *c.made) << c.id;
        EXPECT_EQ(t->duration, c.duration) << c.id;
        // A new clip's transition gets fixed values for what the record cannot say: direction Left
        // and linear easing.
        EXPECT_EQ(t->direction, ve_core::TransitionDirection::Left) << c.id;
        EXPECT_EQ(t->easing, ve_core::Easing::Linear) << c.id;
    }
}

TEST(TimelineConversion, ActiveSequenceOutOfRangeCarriesOnlyTheMedia) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("o");
    // Filled while the active index is still valid; seq() would throw once it is set to 4 below.
    seq(p).push_video_clip(ve_core::VideoClip::make("m", 0, 0, 5));
    seq(p).markers.push_back(ve_core::Marker::make("kept", 1));
    auto item = ve_core::MediaItem::make("/nowhere/clip.mov");
    item.id = "m";
    p.media_pool.emplace(item.id, item);
    p.active_sequence_index = 4;
    folder.store(p);

    FfiTimeline tl = folder.timeline();
    // With no active sequence to read, the timeline carries these stand-by values, and the clip
    // and marker stored above do not show. The media pool belongs to the project, so it still
    // does.
    EXPECT_EQ(tl.name, "Sequence");
    EXPECT_EQ(tl.frame_rate, 30.0);
    EXPECT_EQ(tl.width, 1920u);
    EXPECT_EQ(tl.height, 1080u);
    ASSERT_EQ(tl.media.size(), 1u);
    EXPECT_EQ(tl.media[0].id, "m");
    EXPECT_TRUE(tl.clips.empty());
    EXPECT_TRUE(tl.markers.empty());

    // Taken before the save so that the sequences can be compared as a whole afterwards.
    const auto before = folder.live();
    // Two changes to the media that must be kept: a rename of a known item and a new item. The
    // clip, the marker and the frame rate set after them must be ignored.
    tl.media[0].name = "renamed";
    tl.media.push_back(FfiSaveMedia{"n", "/nowhere/b.png", "b", "image", 2});
    tl.clips.push_back(new_record("video", "ignored"));
    tl.markers.push_back(FfiMarker{"x", 0, "ignored", "#EF4444"});
    tl.frame_rate = 60;
    folder.save_ok(tl);
    auto after = folder.live();
    EXPECT_EQ(after.sequences, before.sequences);
    ASSERT_EQ(after.media_pool.size(), 2u);
    EXPECT_EQ(after.media_pool.at("m").name, "renamed");
    // The still flag is set from the record's kind, "image".
    EXPECT_TRUE(after.media_pool.at("n").is_still);
}

TEST(TimelineConversion, TextPositionsAndClipKinds) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("k");
    auto origin = ve_core::TextClip::make(0, "a", 0, 1);
    // Differs from `origin` in its vertical position alone, which is enough to change how its
    // horizontal 0 is read.
    auto edge = ve_core::TextClip::make(0, "b", 0, 1);
    edge.position_y = 0.3f;
    seq(p).push_text_clip(origin);
    seq(p).push_text_clip(edge);
    folder.store(p);
    FfiTimeline tl = folder.timeline();
    ASSERT_EQ(tl.clips.size(), 2u);
    // A text at exactly 0, 0 reads as the centre, 0.5, 0.5. If one coordinate is not zero, both
    // are taken as they are, so the second clip keeps x = 0.
    EXPECT_EQ(tl.clips[0].pos_x, 0.5);
    EXPECT_EQ(tl.clips[0].pos_y, 0.5);
    EXPECT_EQ(tl.clips[1].pos_x, 0.0);
    EXPECT_FLOAT_EQ(float(tl.clips[1].pos_y), 0.3f);

    // Kinds: an image is a video clip, a text without text reads "Text", and a text
    // clip alone on track 3 asks for four video tracks.
    FfiTimeline next = tl;
    next.clips.clear();
    FfiSaveClip image = new_record("image", "img");
    // An unknown kind is not dropped; it is stored as a video clip.
    FfiSaveClip other = new_record("sticker", "odd");
    FfiSaveClip text = new_record("text", "txt", 3);
    text.text.reset();
    next.clips = {image, other, text};
    folder.save_ok(next);
    auto live = folder.live();
    const auto& s = seq(live);
    ASSERT_EQ(s.video_clips.size(), 2u);
    EXPECT_EQ(s.video_clips[0].id, "img");
    EXPECT_EQ(s.video_clips[1].id, "odd");
    ASSERT_EQ(s.text_clips.size(), 1u);
    EXPECT_EQ(s.text_clips[0].text, "Text");
    EXPECT_EQ(s.text_clips[0].track_index, 3u);
    // Track indexes start at 0, so index 3 needs tracks 0 to 3. The new one is named by its number
    // counted from 1, hence "V4", and the audio tracks are not extended.
    EXPECT_EQ(s.video_tracks.size(), 4u);
    EXPECT_EQ(s.video_tracks[3].name, "V4");
    EXPECT_EQ(s.video_tracks[3].height, 80.0f);
    EXPECT_EQ(s.audio_tracks.size(), 1u);
    EXPECT_EQ(s.video_tracks[0], seq(p).video_tracks[0]);  // a kept track keeps its id
}

TEST(TimelineConversion, MediaKindsComeFromStillFlagsAndExtensions) {
    struct Case {
        const char* path;
        bool still;
        const char* kind;
    };
    // The still flag wins over the extension, so a still "d.mp3" is an image. Otherwise the last
    // extension decides, ignoring case: "e.tar.Flac" is audio. The name ".wav" has no extension
    // and reads as video. A final "/." is skipped, so "f.png/." is an image, but a final "/.." is
    // not.
    const std::vector<Case> cases{{"/m/a.MP3", false, "audio"},   {"/m/b.heic", false, "image"},
                                  {"/m/c.mov", false, "video"},   {"/m/noext", false, "video"},
                                  {"/m/d.mp3", true, "image"},    {"/m/.wav", false, "video"},
                                  {"/m/e.tar.Flac", false, "audio"}, {"/m/f.png/.", false, "image"},
                                  {"/m/g.jpg/..", false, "video"}, {"/m/h.\xff", false, "video"}};
    TimelineFolder folder;
    auto p = ve_core::Project::make("k");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto item = ve_core::MediaItem::make(cases[i].path);
        // Ten cases keep the ids at one digit, so sorting them as text or by number gives the same
        // order.
        item.id = "m" + std::to_string(i);
        item.is_still = cases[i].still;
        p.media_pool.emplace(item.id, item);
    }
    folder.store(p);
    FfiTimeline tl = folder.timeline();
    ASSERT_EQ(tl.media.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(tl.media[i].id, "m" + std::to_string(i));  // the pool's order
        EXPECT_EQ(tl.media[i].kind, cases[i].kind) << cases[i].path;
    }
    // The byte 0xFF cannot occur in UTF-8, so it reads as the replacement character U+FFFD, whose
    // three bytes are expected here.
    EXPECT_EQ(tl.media.back().path, "/m/h.\xEF\xBF\xBD");
}

TEST(TimelineConversion, LinkedClipsShareOneFreshLinkText) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("l");
    auto v = ve_core::VideoClip::make("m", 0, 0, 5);
    auto a = ve_core::AudioClip::make("m", 0, 0, 5);
    auto lone = ve_core::AudioClip::make("m", 1, 0, 5);
    // The model stores a link as two ids pointing at each other; the record instead gives both
    // clips the same link text.
    v.linked_audio_id = a.id;
    a.linked_video_id = v.id;
    seq(p).push_video_clip(v);
    seq(p).push_audio_clip(a);
    seq(p).push_audio_clip(lone);
    folder.store(p);

    FfiTimeline first = folder.timeline();
    // Read twice without a change in between: the link text is made anew on each reading, so it
    // pairs clips within one timeline and is not a lasting id.
    FfiTimeline second = folder.timeline();
    const auto& link = record_named(first, v.id).link_id;
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(record_named(first, a.id).link_id, link);
    EXPECT_FALSE(record_named(first, lone.id).link_id.has_value());
    EXPECT_NE(record_named(second, v.id).link_id, link);

    // Saved back, both links return; a link text on one clip links nothing.
    folder.save_ok(first);
    auto live = folder.live();
    EXPECT_EQ(video_named(seq(live), v.id).linked_audio_id, a.id);
    EXPECT_EQ(audio_named(seq(live), a.id).linked_video_id, v.id);

    // Three clips now test a link text found on one clip alone: the old video clip keeps its text
    // while its audio partner loses it, and a new clip carries a text that no other clip has.
    FfiTimeline half = first;
    for (auto& c : half.clips) {
        if (c.id == a.id) c.link_id.reset();
    }
    FfiSaveClip partnerless = new_record("video", "partnerless");
    partnerless.link_id = ve_core::new_id();
    half.clips.push_back(partnerless);
    folder.save_ok(half);
    live = folder.live();
    // The stored link must be undone on both sides, not just on the clip whose text was removed.
    EXPECT_FALSE(video_named(seq(live), v.id).linked_audio_id.has_value());
    EXPECT_FALSE(audio_named(seq(live), a.id).linked_video_id.has_value());
    EXPECT_FALSE(video_named(seq(live), "partnerless").linked_audio_id.has_value());
}

TEST(TimelineConversion, LookFieldsReachTheirOwnModelFields) {
    TimelineFolder folder;
    // Nothing was stored first, so the clip goes into the folder's initial project.
    FfiTimeline tl = folder.timeline();
    FfiSaveClip r = new_record("video", "look");
    // The values differ from one another so that two swapped fields would show. They are also
    // exact in binary, so narrowing from double to float loses nothing and plain equality can be
    // used.
    r.scale = 1.25;
    r.t_pos_x = 0.5;
    r.t_pos_y = -0.75;
    r.rotation = 90;
    r.opacity = 0.625;
    r.crop_left = 0.0625;
    r.crop_right = 0.125;
    r.crop_top = 0.1875;
    r.crop_bottom = 0.25;
    r.brightness = -0.5;
    r.contrast = 1.5;
    r.saturation = 0.25;
    r.hue = 45;
    r.grayscale = 0.75;
    r.blur = 3;
    r.source_in = 4;
    tl.clips = {r};
    folder.save_ok(tl);
    auto live = folder.live();
    const auto& c = video_named(seq(live), "look");
    // The record has one scale, which fills both of the transform's scale fields.
    EXPECT_EQ(c.transform, (ve_core::Transform{1.25f, 1.25f, 0.5f, -0.75f, 90, 0.625f, 0.0625f, 0.125f, 0.1875f, 0.25f}));
    EXPECT_EQ(c.filters, (ve_core::ClipFilters{-0.5f, 1.5f, 0.25f, 45, 0.75f, 3}));
    EXPECT_EQ(c.source_in, 4.0);
    // The end in the source is its start plus the clip's length: 4 + 2 = 6.
    EXPECT_EQ(c.source_out, 6.0);
    EXPECT_EQ(c.source_duration, 2.0);
    // Reading the saved clip back must give the identical record, which covers the fields not set
    // above too.
    EXPECT_EQ(record_named(folder.timeline(), "look"), r);
}

TEST(TimelineConversion, SpeedPassesThroughWithItsSign) {
    TimelineFolder folder;
    auto p = ve_core::Project::make("s");
    auto matched = ve_core::VideoClip::make("m", 0, 0, 5);
    matched.id = "matched";
    matched.speed = 1.5;
    seq(p).push_video_clip(matched);
    folder.store(p);
    FfiTimeline tl = folder.timeline();
    ASSERT_EQ(tl.clips.size(), 1u);
    EXPECT_EQ(tl.clips[0].speed, 1.5);

    struct Case {
        const char* id;
        double speed;
    };
    // "matched" is already stored with speed 1.5 and just has its sign turned; the other three are
    // new clips. A speed of 0 must come back as 0 and not be replaced by a default.
    const std::vector<Case> cases{{"matched", -1.5}, {"reversed", -2}, {"zero", 0}, {"fast", 4}};
    tl.clips[0].speed = -1.5;
    for (const auto& c : cases) {
        // Its record is already in the timeline, changed in place above; adding it again would
        // duplicate the id.
        if (std::string_view(c.id) == "matched") continue;
        FfiSaveClip r = new_record("video", c.id);
        r.speed = c.speed;
        tl.clips.push_back(r);
    }
    folder.save_ok(tl);
    FfiTimeline back = folder.timeline();
    auto live = folder.live();
    // The speed is compared in three places: the record read back, the live project and the file
    // on disk.
    auto disk = folder.on_disk();
    for (const auto& c : cases) {
        EXPECT_EQ(record_named(back, c.id).speed, c.speed) << c.id;
        EXPECT_EQ(video_named(seq(live), c.id).speed, c.speed) << c.id;
        EXPECT_EQ(video_named(seq(disk), c.id).speed, c.speed) << c.id;
    }
}

}  // namespace
}  // namespace ve_ffi
