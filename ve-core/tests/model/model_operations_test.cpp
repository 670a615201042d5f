/*
 * Checks the model's building and editing operations in memory: the make functions and their
 * defaults, Sequence edits and queries, keep ranges, keyframe insertion, transition names, text
 * masks and the clipboard. Tests build small values, apply an operation and compare fields or
 * whole objects, often against a copy taken beforehand to prove that nothing else moved. Since
 * make generates random ids, tests that need to recognise a clip set its id themselves, mostly
 * through the video helper. Small helpers reduce results to ids or times so that order can be
 * compared in one step.
 */
#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "ve_core/clipboard.hpp"
#include "ve_core/keep_ranges.hpp"
#include "ve_core/new_id.hpp"
#include "ve_core/project.hpp"

namespace ve_core {
namespace {

// The fixed 4 is the UUID version digit and [89ab] holds the variant bits. Upper-case hex doesn't
// match, so the pattern also pins the letter case.
const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(NewId, IsALowerCaseVersionFourUuidAndDoesNotRepeat) {
    // The set drops duplicates, so a final size of 200 means that no id came up twice.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_id();
        EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Constructors, NewProjectHoldsOneDefaultSequenceWithFreshIds) {
    // Both projects get the same name, so the distinct ids checked below can't be derived from it.
    const Project a = Project::make("Demo");
    const Project b = Project::make("Demo");
    EXPECT_EQ(a.name, "Demo");
    EXPECT_FALSE(a.path.has_value());
    EXPECT_TRUE(a.media_pool.empty());
    EXPECT_EQ(a.active_sequence_index, 0u);
    ASSERT_EQ(a.sequences.size(), 1u);
    const Sequence& s = a.sequences[0];
    EXPECT_EQ(s.name, "Sequence 1");
    EXPECT_EQ(s.frame_rate, 24.0);
    // The extra parentheses keep the commas inside the pair from being taken as macro argument
    // separators.
    EXPECT_EQ(s.resolution, (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
    ASSERT_EQ(s.video_tracks.size(), 1u);
    ASSERT_EQ(s.audio_tracks.size(), 1u);
    EXPECT_EQ(s.video_tracks[0].name, "V1");
    EXPECT_EQ(s.video_tracks[0].kind, TrackKind::Video);
    EXPECT_EQ(s.video_tracks[0].height, 80.0f);
    EXPECT_EQ(s.audio_tracks[0].name, "A1");
    EXPECT_EQ(s.audio_tracks[0].kind, TrackKind::Audio);
    EXPECT_EQ(s.audio_tracks[0].height, 50.0f);
    EXPECT_FALSE(s.video_tracks[0].is_muted || s.video_tracks[0].is_locked);
    EXPECT_TRUE(s.video_clips.empty() && s.audio_clips.empty() && s.text_clips.empty());
    EXPECT_TRUE(s.markers.empty() && s.groups.empty());
    EXPECT_EQ(s.captions, CaptionConfig{});
    EXPECT_FALSE(s.captions.enabled);
    EXPECT_EQ(s.captions.style, CaptionStyle::KaraokeHighlight);

    // Eight ids are gathered across both projects, covering project, sequence and tracks. If two
    // matched, the set would be smaller than the array.
    const std::string ids[] = {a.id, a.sequences[0].id, a.sequences[0].video_tracks[0].id,
                               a.sequences[0].audio_tracks[0].id, b.id, b.sequences[0].id,
                               b.sequences[0].video_tracks[0].id, b.sequences[0].audio_tracks[0].id};
    EXPECT_EQ(std::set<std::string>(std::begin(ids), std::end(ids)).size(), std::size(ids));
    for (const std::string& id : ids) EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
}

TEST(Constructors, ClipsMarkersEffectsAndGroupsStartFromTheirDefaults) {
    const VideoClip v = VideoClip::make("m", 1, 2.0, 5.0);
    // Starting from a default VideoClip and comparing whole objects also catches a field that make
    // sets unexpectedly. The id is copied because it is random. The source window starts at zero
    // whatever the timeline position: start 2 and duration 5 give source 0 to 5, not 2 to 7.
    VideoClip expected_video;
    expected_video.id = v.id;
    expected_video.media_id = "m";
    expected_video.track_index = 1;
    expected_video.timeline_start = 2.0;
    expected_video.timeline_duration = 5.0;
    expected_video.source_in = 0.0;
    expected_video.source_out = 5.0;
    expected_video.speed = 1.0;
    expected_video.source_duration = 5.0;
    EXPECT_EQ(v, expected_video);
    EXPECT_EQ(v.transform, Transform{});
    EXPECT_EQ(v.transform.scale_x, 1.0f);
    EXPECT_EQ(v.transform.opacity, 1.0f);
    EXPECT_EQ(v.filters.contrast, 1.0f);
    EXPECT_EQ(v.filters.saturation, 1.0f);

    const AudioClip a = AudioClip::make("m", 0, 1.0, 4.0);
    EXPECT_EQ(a.volume, 1.0f);
    EXPECT_EQ(a.pan, 0.0f);
    EXPECT_EQ(a.fade_in, 0.0);
    EXPECT_EQ(a.fade_out, 0.0);
    EXPECT_TRUE(a.waveform.empty());
    EXPECT_EQ(a.source_out, 4.0);
    EXPECT_EQ(a.source_duration, 4.0);
    EXPECT_EQ(a.timeline_duration, 4.0);
    // The group and link fields are optionals, so this checks that they are unset, not that they
    // hold empty strings.
    EXPECT_FALSE(a.is_muted || a.group_id || a.linked_video_id);

    const TextClip t = TextClip::make(0, "Hi", 1.0, 2.0);
    EXPECT_EQ(t.text, "Hi");
    EXPECT_EQ(t.timeline_start, 1.0);
    EXPECT_EQ(t.timeline_duration, 2.0);
    EXPECT_EQ(t.font, "Arial");
    EXPECT_EQ(t.font_size, 48.0f);
    EXPECT_EQ(t.color, "#FFFFFF");
    EXPECT_EQ(t.align, TextAlign::Center);
    EXPECT_EQ(t.vertical_align, VerticalAlign::Middle);
    EXPECT_EQ(t.position_x, 0.0f);
    EXPECT_EQ(t.position_y, 0.0f);
    EXPECT_EQ(t.opacity, 1.0f);
    EXPECT_EQ(t.stroke_width, 0.0f);
    EXPECT_FALSE(t.mask || t.background_color || t.stroke_color || t.bold || t.italic || t.shadow);

    const Marker m = Marker::make("Intro", 12.5);
    EXPECT_EQ(m.color, SequenceMarkerColor::Blue);
    EXPECT_FALSE(m.comment.has_value());
    EXPECT_EQ(m.time, 12.5);

    const Effect e = Effect::make(EffectType::unit(EffectType::Kind::Glow));
    EXPECT_TRUE(e.enabled);
    EXPECT_TRUE(e.params.empty());
    EXPECT_EQ(e.effect_type.kind, EffectType::Kind::Glow);

    const ClipGroup g = ClipGroup::make("g");
    EXPECT_EQ(g.name, "g");
    EXPECT_TRUE(g.video_clip_ids.empty() && g.audio_clip_ids.empty() && g.text_clip_ids.empty());
    EXPECT_EQ(default_mask_selection(), "largest");

    for (const std::string* id : {&v.id, &a.id, &t.id, &m.id, &e.id, &g.id}) {
        EXPECT_TRUE(std::regex_match(*id, uuid_v4)) << *id;
    }
}

TEST(Constructors, MediaItemIsNamedAfterTheLastNormalComponentOfItsPath) {
    // Trailing slashes and "." components are skipped, but a final ".." gives an empty name
    // instead of falling back to the component before it. In the last case the byte 0xff isn't
    // valid UTF-8, so the name gets U+FFFD (ef bf bd) in its place while the path keeps the raw
    // byte. That literal is split because the b would otherwise be read as another hex digit of
    // the escape.
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"/media/clip.mov", "clip.mov"},
        {"/media/dir/", "dir"},
        {"/media/./dir/.", "dir"},
        {"/", ""},
        {"", ""},
        {"a/..", ""},
        {"clip.mov", "clip.mov"},
        {"/m/a\xff" "b.mov", "a\xef\xbf\xbd" "b.mov"},
    };
    for (const auto& c : cases) {
        const MediaItem m = MediaItem::make(c.path);
        EXPECT_EQ(m.name, c.name) << c.path;
        EXPECT_EQ(m.path, c.path);
        EXPECT_EQ(m.duration, 0.0);
        EXPECT_TRUE(m.video_streams.empty() && m.audio_streams.empty());
        EXPECT_FALSE(m.is_still || m.content_description || m.cached_content_hash || m.cached_file_size ||
                     m.cached_file_mtime_ns);
    }
}

TEST(Constructors, ProjectMediaFindsAPoolEntryById) {
    Project p = Project::make("p");
    MediaItem m = MediaItem::make("/a.mov");
    // The id is copied before m is moved into the pool, as it serves both as the map key and for
    // the lookups below.
    const std::string id = m.id;
    p.media_pool.emplace(id, std::move(m));
    ASSERT_NE(p.media(id), nullptr);
    EXPECT_EQ(p.media(id)->name, "a.mov");
    EXPECT_EQ(p.media("missing"), nullptr);
}

// An empty id keeps the generated one; tests pass their own when they compare ids or need
// duplicates.
VideoClip video(std::uint64_t track, double start, double duration, std::string id = "") {
    VideoClip c = VideoClip::make("m", track, start, duration);
    if (!id.empty()) c.id = std::move(id);
    return c;
}

TEST(SequenceOperations, EnsureTracksOnlyAdds) {
    Sequence s = Sequence::make("s");
    // The arguments are minimum counts, video first and then audio. The sequence starts with V1
    // and A1, so asking for three video tracks adds V2 and V3. Smaller counts, even zero, remove
    // nothing.
    s.ensure_tracks(3, 1);
    ASSERT_EQ(s.video_tracks.size(), 3u);
    EXPECT_EQ(s.video_tracks[1].name, "V2");
    EXPECT_EQ(s.video_tracks[2].name, "V3");
    EXPECT_EQ(s.audio_tracks.size(), 1u);
    const Sequence before = s;
    s.ensure_tracks(1, 1);
    EXPECT_EQ(s, before);
    s.ensure_tracks(0, 0);
    EXPECT_EQ(s, before);
    s.ensure_tracks(0, 2);
    ASSERT_EQ(s.audio_tracks.size(), 2u);
    EXPECT_EQ(s.audio_tracks[1].name, "A2");
    EXPECT_EQ(s.audio_tracks[1].height, 50.0f);
}

TEST(SequenceOperations, DurationIsTheLatestEndIgnoringNaN) {
    Sequence s = Sequence::make("s");
    EXPECT_EQ(s.duration(), 0.0);
    s.push_video_clip(video(0, 0, 5));
    s.push_audio_clip(AudioClip::make("m", 0, 3, 7));
    EXPECT_EQ(s.duration(), 10.0);
    // A NaN start makes the clip's end NaN as well, and that must not displace the 10 reached by
    // the audio clip (3 + 7).
    s.push_text_clip(TextClip::make(0, "t", std::numeric_limits<double>::quiet_NaN(), 1));
    EXPECT_EQ(s.duration(), 10.0);
    s.push_text_clip(TextClip::make(0, "t", 11, 1));
    EXPECT_EQ(s.duration(), 12.0);
    Sequence negative = Sequence::make("n");
    // This clip ends at -5 + 1 = -4, yet the duration doesn't drop below zero.
    negative.push_video_clip(video(0, -5, 1));
    EXPECT_EQ(negative.duration(), 0.0);
}

// Keeps the order that video_clips_at returns, so callers check ordering as well as membership.
std::vector<std::string> ids_at(const Sequence& s, double t) {
    std::vector<std::string> out;
    for (const VideoClip* c : s.video_clips_at(t)) out.push_back(c->id);
    return out;
}

TEST(SequenceOperations, VisibleClipsIncludeTheStartExcludeTheEndAndMutedTracks) {
    Sequence s = Sequence::make("s");
    s.ensure_tracks(3, 1);
    // Clips are pushed out of track order to show that results are sorted by track index, with
    // push order kept within a track: on0a comes before on0b. Track 7 doesn't exist, as there are
    // three tracks, but its clip is still listed; a missing track counts as not muted.
    s.push_video_clip(video(2, 0, 10, "on2"));
    s.push_video_clip(video(0, 1, 4, "on0a"));
    s.push_video_clip(video(7, 0, 10, "beyond"));
    s.push_video_clip(video(0, 0, 10, "on0b"));
    s.push_video_clip(video(1, 0, 10, "muted"));
    s.video_tracks[1].is_muted = true;

    EXPECT_EQ(ids_at(s, 1.0), (std::vector<std::string>{"on0a", "on0b", "on2", "beyond"}));
    EXPECT_EQ(ids_at(s, 5.0), (std::vector<std::string>{"on0b", "on2", "beyond"}));  // end of on0a excluded
    EXPECT_EQ(ids_at(s, 10.0), std::vector<std::string>{});
    EXPECT_EQ(ids_at(s, -0.5), std::vector<std::string>{});
    ASSERT_NE(s.top_video_clip_at(1.0), nullptr);
    EXPECT_EQ(s.top_video_clip_at(1.0)->id, "on0a");
    EXPECT_EQ(s.top_video_clip_at(10.0), nullptr);

    // The higher track index is pushed first, so "low" can win only by its index: the top clip is
    // the one on the lowest-numbered track, not the first or last pushed.
    Sequence two = Sequence::make("two");
    two.push_video_clip(video(2, 0, 5, "high"));
    two.push_video_clip(video(0, 0, 5, "low"));
    EXPECT_EQ(two.top_video_clip_at(2.0)->id, "low");
}

TEST(SequenceOperations, MarkersStaySortedAndEqualTimesKeepTheirArrivalOrder) {
    Sequence s = Sequence::make("s");
    // Times 5, 1, 5 must end up as b, a, c: a marker goes after those already present at the same
    // time.
    Marker a = Marker::make("a", 5.0);
    Marker b = Marker::make("b", 1.0);
    Marker c = Marker::make("c", 5.0);
    s.add_marker(a);
    s.add_marker(b);
    s.add_marker(c);
    ASSERT_EQ(s.markers.size(), 3u);
    EXPECT_EQ(s.markers[0].name, "b");
    EXPECT_EQ(s.markers[1].name, "a");
    EXPECT_EQ(s.markers[2].name, "c");
    ASSERT_NE(s.marker(c.id), nullptr);
    EXPECT_EQ(s.marker(c.id)->name, "c");
    // marker_mut points into the sequence itself, so the rename shows up in the stored list.
    s.marker_mut(c.id)->name = "renamed";
    EXPECT_EQ(s.markers[2].name, "renamed");
    s.remove_marker(a.id);
    EXPECT_EQ(s.markers.size(), 2u);
    EXPECT_EQ(s.marker(a.id), nullptr);
}

TEST(SequenceOperations, LookupsFindTheFirstAndRemovalsTakeEveryItemWithTheId) {
    Sequence s = Sequence::make("s");
    // The two "dup" clips differ in start time, which shows which one a lookup returns: the first,
    // at 0.0. Removal by the same id takes both and leaves "keep".
    s.push_video_clip(video(0, 0, 1, "dup"));
    s.push_video_clip(video(0, 1, 1, "keep"));
    s.push_video_clip(video(0, 2, 1, "dup"));
    ASSERT_NE(s.video_clip_mut("dup"), nullptr);
    EXPECT_EQ(s.video_clip_mut("dup")->timeline_start, 0.0);
    EXPECT_EQ(s.video_clip_mut("none"), nullptr);

    // Removing an unknown id must be a no-op, so the whole sequence is compared with a copy.
    const Sequence before = s;
    s.remove_video_clip("none");
    EXPECT_EQ(s, before);
    s.remove_video_clip("dup");
    ASSERT_EQ(s.video_clips.size(), 1u);
    EXPECT_EQ(s.video_clips[0].id, "keep");

    TextClip t1 = TextClip::make(0, "x", 0, 1);
    TextClip t2 = TextClip::make(0, "y", 0, 1);
    t2.id = t1.id;
    s.push_text_clip(t1);
    s.push_text_clip(t2);
    EXPECT_EQ(s.text_clip_mut(t1.id)->text, "x");
    s.remove_text_clip(t1.id);
    EXPECT_TRUE(s.text_clips.empty());

    AudioClip a = AudioClip::make("m", 0, 0, 1);
    s.push_audio_clip(a);
    s.push_audio_clip(a);
    s.remove_audio_clip(a.id);
    EXPECT_TRUE(s.audio_clips.empty());
}

TEST(SequenceOperations, UngroupClearsTheFirstNamedClipsAndRemovesEveryGroupWithTheId) {
    Sequence s = Sequence::make("s");
    VideoClip v1 = video(0, 0, 1, "v");
    VideoClip v2 = video(0, 1, 1, "v");  // same id: only the first is named
    AudioClip a = AudioClip::make("m", 0, 0, 1);
    // This clip is listed in the group, but its own group_id is never set, so ungrouping must
    // leave it exactly as it was.
    TextClip t = TextClip::make(0, "t", 0, 1);
    ClipGroup g = ClipGroup::make("g");
    g.video_clip_ids = {"v"};
    g.audio_clip_ids = {a.id};
    g.text_clip_ids = {t.id};
    v1.group_id = v2.group_id = a.group_id = g.id;
    s.push_video_clip(v1);
    s.push_video_clip(v2);
    s.push_audio_clip(a);
    s.push_text_clip(t);
    s.push_group(g);
    ClipGroup twin = ClipGroup::make("twin");
    // Two groups now share one id. Lookup returns the first, "g", while ungroup must drop both and
    // keep "other".
    twin.id = g.id;
    s.push_group(twin);
    ClipGroup other = ClipGroup::make("other");
    s.push_group(other);

    ASSERT_NE(s.group(g.id), nullptr);
    EXPECT_EQ(s.group(g.id)->name, "g");
    const TextClip text_before = s.text_clips[0];
    s.ungroup(g.id);
    EXPECT_FALSE(s.video_clips[0].group_id.has_value());
    // ungroup resolves a listed id to the first matching clip, so the second "v" still carries the
    // id of a group that is gone.
    EXPECT_EQ(s.video_clips[1].group_id, g.id);
    EXPECT_FALSE(s.audio_clips[0].group_id.has_value());
    EXPECT_EQ(s.text_clips[0], text_before);
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.groups[0].id, other.id);

    const Sequence before = s;
    s.ungroup("unknown");
    EXPECT_EQ(s, before);
}

TEST(KeepRanges, ClipToTheWindowSortAndMerge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ranges are cut to the window, sorted, and joined when they overlap or nearly touch: a gap of
    // 0.0000005 is closed, giving 1 to 3, while a gap of 0.1 stays. If no range is given, or none
    // reaches the window, the result is the whole window, so 5 to 6 against 0 to 4 yields 0 to 4.
    // An empty or reversed window yields nothing. A NaN start falls back to the window start,
    // which turns NaN to 2 into 0 to 2.
    const struct {
        std::vector<KeepRange> ranges;
        double start, end;
        std::vector<KeepRange> expected;
    } cases[] = {
        {{{1, 2}, {2.0000005, 3}, {5, 6}}, 0, 4, {{1, 3}}},
        {{{5, 6}}, 0, 4, {{0, 4}}},
        {{}, 0, 4, {{0, 4}}},
        {{{1, 2}}, 4, 4, {}},
        {{{1, 2}}, 5, 4, {}},
        {{{3, 3.5}, {0.5, 1}}, 0, 4, {{0.5, 1}, {3, 3.5}}},
        {{{nan, 2}}, 0, 4, {{0, 2}}},
        {{{1, 2}, {2.1, 3}}, 0, 4, {{1, 2}, {2.1, 3}}},
        {{{1, 3}, {1.5, 2}}, 0, 4, {{1, 3}}},
        {{{-1, 10}}, 0, 4, {{0, 4}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intersect_keep_ranges(c.ranges, c.start, c.end), c.expected)
            << c.ranges.size() << " ranges, window " << c.start << "-" << c.end;
    }
}

std::vector<double> times(const std::vector<Keyframe>& kfs) {
    std::vector<double> out;
    for (const Keyframe& k : kfs) out.push_back(k.time);
    return out;
}

TEST(Keyframes, SetKeyframeReplacesNearOnesAndKeepsTheListSorted) {
    const std::vector<Keyframe> base = {{1.0, 10.0, Interpolation::Linear}, {2.0, 20.0, Interpolation::Linear}};
    std::vector<Keyframe> k = base;
    // 2.0005 lies 0.0005 from the existing 2.0, close enough to replace it, time included, instead
    // of adding a third entry. The later cases insert at 1.5, 3.0 and 0.0, far enough away to be
    // added in sorted position; k is reset from base before each.
    KeyframeTrack::set_keyframe(k, {2.0005, 99.0, Interpolation::Hold});
    EXPECT_EQ(times(k), (std::vector<double>{1.0, 2.0005}));
    EXPECT_EQ(k[1].value, 99.0);

    k = base;
    KeyframeTrack::set_keyframe(k, {1.5, 15.0, Interpolation::Linear});
    EXPECT_EQ(times(k), (std::vector<double>{1.0, 1.5, 2.0}));

    k = base;
    KeyframeTrack::set_keyframe(k, {3.0, 30.0, Interpolation::Linear});
    EXPECT_EQ(times(k), (std::vector<double>{1.0, 2.0, 3.0}));

    k = base;
    KeyframeTrack::set_keyframe(k, {0.0, 0.0, Interpolation::Linear});
    EXPECT_EQ(times(k), (std::vector<double>{0.0, 1.0, 2.0}));

    k = {};
    KeyframeTrack::set_keyframe(k, {1.0, 1.0, Interpolation::Linear});
    EXPECT_EQ(times(k), (std::vector<double>{1.0}));
}

TEST(Transitions, XfadeNameFollowsKindAndDirection) {
    using K = TransitionKind;
    using D = TransitionDirection;
    // Direction is part of the name for wipe, slide and push. Cross dissolve and fade both give
    // "fade", zoom gives "zoomin" and iris "circleopen", whichever direction is set here.
    const struct {
        K kind;
        D direction;
        std::string_view name;
    } cases[] = {
        {K::Wipe, D::Up, "wipeup"},          {K::Wipe, D::Left, "wipeleft"},
        {K::Wipe, D::Right, "wiperight"},    {K::Wipe, D::Down, "wipedown"},
        {K::Slide, D::Down, "slidedown"},    {K::Slide, D::Left, "slideleft"},
        {K::Push, D::Left, "pushleft"},      {K::Push, D::Up, "pushup"},
        {K::CrossDissolve, D::Up, "fade"},   {K::CrossDissolve, D::Right, "fade"},
        {K::Fade, D::Down, "fade"},          {K::Zoom, D::Left, "zoomin"},
        {K::Zoom, D::Down, "zoomin"},        {K::Iris, D::Right, "circleopen"},
    };
    for (const auto& c : cases) {
        Transition t;
        t.transition_type = c.kind;
        t.direction = c.direction;
        // Duration and easing are the same for every row, so the names differ by kind and
        // direction alone.
        t.duration = 3.0;
        t.easing = Easing::EaseIn;
        EXPECT_EQ(xfade_transition_name(t), c.name);
    }
}

TEST(TextMasks, HasPolygonNeedsThreePoints) {
    TextMask m;
    EXPECT_FALSE(m.has_polygon());
    // Four points in total, but two per polygon: the minimum of three applies to a single polygon,
    // not to the sum. Adding one triangle is then enough, even with the short polygons still in
    // the list.
    m.polygons = {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}};
    EXPECT_FALSE(m.has_polygon());
    m.polygons.push_back({{0, 0}, {1, 0}, {1, 1}});
    EXPECT_TRUE(m.has_polygon());
}

TEST(ClipboardTest, ClearEmptiesEverything) {
    Clipboard c;
    c.video_clips.push_back(VideoClip::make("m", 0, 0, 1));
    c.audio_clips.push_back(AudioClip::make("m", 0, 0, 1));
    c.text_clips.push_back(TextClip::make(0, "t", 0, 1));
    // Origin and the cut flag are set too, so comparing with a default Clipboard shows that clear
    // resets them along with the clip lists.
    c.origin = 4.0;
    c.is_cut = true;
    c.clear();
    EXPECT_EQ(c, Clipboard{});
}

}  // namespace
}  // namespace ve_core
