/*
 * Checks how two projects are compared and how the differences are put into words. diff_projects
 * matches clips, effects and similar items by id and sequences by position, and returns a list of
 * Change values. Each Change holds a payload for its kind, from which its number, its class and
 * its one-line text follow. The order of the list is fixed, so many tests compare whole lists,
 * using a base project whose ids are set by hand. The remaining tests cover the small helpers for
 * truncation, debug names, tracks and transitions.
 */
#include <limits>

#include <gtest/gtest.h>

#include "ve_core/diff.hpp"
#include "ve_core/model_debug_names.hpp"

namespace ve_core {
namespace {

using C = Change;

// Reduces a list to its kinds, for tests that care about order but cannot know the generated ids
// in the payloads.
std::vector<ChangeKind> kinds(const std::vector<Change>& changes) {
    std::vector<ChangeKind> out;
    for (const Change& c : changes) out.push_back(c.kind());
    return out;
}

std::vector<std::string> texts(const std::vector<Change>& changes) {
    std::vector<std::string> out;
    for (const Change& c : changes) out.push_back(c.text());
    return out;
}

TEST(ChangeText, EachKindWritesItsOneLineText) {
    // Track numbers are stored from 0 and shown from 1, so index 1 reads as V2 or A2; text clips
    // share the V letter with video. Times have one decimal, so 12.34 becomes 12.3, and speeds
    // have two. Volume is a factor shown as a percentage: 0.5 gives 50%. The largest 64-bit index
    // must not wrap to 0 when 1 is added, hence V18446744073709551616.
    const struct {
        Change change;
        std::string text;
    } cases[] = {
        {{C::VideoClipAdded{0, 3.0, 5.0, "c"}}, "+ Added video clip on V1 at 3.0s (5.0s)"},
        {{C::VideoClipRemoved{0, 3.0, "c"}}, "- Removed video clip from V1 at 3.0s"},
        {{C::AudioClipAdded{0, 0.0, 10.0, "c"}}, "+ Added audio clip on A1 at 0.0s (10.0s)"},
        {{C::AudioClipRemoved{1, 7.5, "c"}}, "- Removed audio clip from A2 at 7.5s"},
        {{C::TextClipAdded{1, 0.0, "c"}}, "+ Added text clip on V2 at 0.0s"},
        {{C::TextClipRemoved{0, 12.34, "c"}}, "- Removed text clip from V1 at 12.3s"},
        {{C::ClipMoved{0, 4.0, 1, 4.0, "c"}}, "~ Moved clip: track 1 @ 4.0s \u2192 track 2 @ 4.0s"},
        {{C::ClipTrimmed{5.0, 3.5, "c"}}, "~ Trimmed clip: 5.0s \u2192 3.5s"},
        {{C::SpeedChanged{1.0, 2.0, "c"}}, "~ Speed changed: 1.00x \u2192 2.00x"},
        {{C::TransformChanged{"c", "scale_x", "1.00", "0.50"}}, "~ Transform scale_x: 1.00 \u2192 0.50"},
        {{C::VolumeChanged{1.0f, 0.5f, "c"}}, "~ Volume: 100% \u2192 50%"},
        {{C::PanChanged{0.0f, -0.5f, "c"}}, "~ Pan: 0.0 \u2192 -0.5"},
        {{C::MuteChanged{true, "c"}}, "~ Muted"},
        {{C::MuteChanged{false, "c"}}, "~ Unmuted"},
        {{C::TransitionChanged{std::nullopt, "Fade", "c", "in"}}, "~ Transition in: none \u2192 Fade"},
        {{C::TransitionChanged{"CrossDissolve", std::nullopt, "c", "out"}},
         "~ Transition out: CrossDissolve \u2192 none"},
        {{C::EffectAdded{"c", effect_type_debug_name(EffectType::unit(EffectType::Kind::Blur))}},
         "+ Added effect: Blur"},
        {{C::EffectRemoved{"c", effect_type_debug_name(EffectType::unit(EffectType::Kind::ChromaticAberration))}},
         "- Removed effect: ChromaticAberration"},
        {{C::EffectAdded{"c", effect_type_debug_name(EffectType::make_custom("a\"b\\c\n"))}},
         "+ Added effect: Custom(\"a\\\"b\\\\c\\n\")"},
        {{C::TrackAdded{TrackKind::Video, "V2"}}, "+ Added Video track: V2"},
        {{C::TrackRemoved{TrackKind::Audio, "A3"}}, "- Removed Audio track: A3"},
        {{C::MarkerAdded{12.5, "Intro"}}, "+ Added marker \"Intro\" at 12.5s"},
        {{C::MarkerRemoved{12.5, "Intro"}}, "- Removed marker \"Intro\" at 12.5s"},
        {{C::MediaAdded{"clip.mov"}}, "+ Added media: clip.mov"},
        {{C::MediaRemoved{"clip.mov"}}, "- Removed media: clip.mov"},
        {{C::TextChanged{"c", "abcdefghijklmnopqrstuvwxyz", "hi"}}, "~ Text: \"abcdefghijklmnopqrst...\" \u2192 \"hi\""},
        {{C::VideoClipAdded{std::numeric_limits<std::uint64_t>::max(), 0.0, 1.0, "c"}},
         "+ Added video clip on V18446744073709551616 at 0.0s (1.0s)"},
        {{C::OtherProjectChanges{}}, "~ Other project changes"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.change.text(), c.text);
}

TEST(ChangeKinds, NumbersClassesAndHistoryCounts) {
    // The samples stand in the order of their kind numbers, since the loop below takes the
    // position in this array as the expected number. A new kind needs an entry here and in the
    // class list.
    const Change samples[] = {
        {C::VideoClipAdded{}},   {C::VideoClipRemoved{}}, {C::AudioClipAdded{}},   {C::AudioClipRemoved{}},
        {C::TextClipAdded{}},    {C::TextClipRemoved{}},  {C::ClipMoved{}},        {C::ClipTrimmed{}},
        {C::SpeedChanged{}},     {C::TransformChanged{}}, {C::VolumeChanged{}},    {C::PanChanged{}},
        {C::MuteChanged{}},      {C::TransitionChanged{}}, {C::EffectAdded{}},     {C::EffectRemoved{}},
        {C::TrackAdded{}},       {C::TrackRemoved{}},     {C::MarkerAdded{}},      {C::MarkerRemoved{}},
        {C::MediaAdded{}},       {C::MediaRemoved{}},     {C::TextChanged{}},      {C::OtherProjectChanges{}},
    };
    const char* classes[] = {"added",    "removed",  "added",    "removed",  "added",    "removed",
                             "modified", "modified", "modified", "modified", "modified", "modified",
                             "modified", "modified", "added",    "removed",  "added",    "removed",
                             "added",    "removed",  "added",    "removed",  "modified", "modified"};
    // This stops the test before the loop could read past the end of an array that has become
    // shorter.
    ASSERT_EQ(std::size(samples), 24u);
    for (unsigned n = 0; n < 24; ++n) {
        const Change& c = samples[n];
        EXPECT_EQ(static_cast<unsigned>(c.kind()), n);
        EXPECT_EQ(change_class_text(c.change_class()), classes[n]) << n;
        // The prefix matches the class.
        const std::string prefix = c.text().substr(0, 2);
        EXPECT_EQ(prefix, c.change_class() == ChangeClass::Added     ? "+ "
                          : c.change_class() == ChangeClass::Removed ? "- "
                                                                     : "~ ")
            << n;
        // The history counts follow their own rule and not change_class. Added and removed clips,
        // numbers 0 to 5, keep their class. Numbers 6 to 15 all count as modified, even an added
        // or removed effect (14 and 15). From 16 on nothing is counted, which takes in tracks,
        // markers, media and text changes.
        const auto counted = history_count_class(c.kind());
        if (n == 0 || n == 2 || n == 4) {
            EXPECT_EQ(counted, ChangeClass::Added) << n;
        } else if (n == 1 || n == 3 || n == 5) {
            EXPECT_EQ(counted, ChangeClass::Removed) << n;
        } else if (n <= 15) {
            EXPECT_EQ(counted, ChangeClass::Modified) << n;
        } else {
            EXPECT_FALSE(counted.has_value()) << n;
        }
    }
}

// The limit is 20 bytes, not 20 characters, and a text of exactly 20 bytes is kept without dots. A
// longer text is cut at byte 20 or at the nearest character start before it.
TEST(ChangeText, TruncationNeverSplitsACharacter) {
    EXPECT_EQ(truncate_for_diff("abcdefghijklmnopqrst"), "abcdefghijklmnopqrst");
    EXPECT_EQ(truncate_for_diff(""), "");
    // These are 20 characters but 21 bytes. Byte 20 is the first half of the last character, so
    // the cut moves back to 19.
    EXPECT_EQ(truncate_for_diff(std::string(19, 'x') + "\xc3\xa9"), std::string(19, 'x') + "...");
    std::string eleven;
    // Eleven two-byte characters make 22 bytes. Byte 20 ends the tenth character, so here the cut
    // needs no step back.
    for (int i = 0; i < 11; ++i) eleven += "\xc3\xa9";
    EXPECT_EQ(truncate_for_diff(eleven), eleven.substr(0, 20) + "...");
    // A four-byte character straddling byte 20.
    EXPECT_EQ(truncate_for_diff(std::string(18, 'x') + "\xf0\x9f\x98\x80"), std::string(18, 'x') + "...");
    const Change exact{C::TextChanged{"c", "abcdefghijklmnopqrst", "x"}};
    EXPECT_EQ(exact.text(), "~ Text: \"abcdefghijklmnopqrst\" \u2192 \"x\"");
}

TEST(DebugNames, EffectTransitionAndTrackKinds) {
    const char* effects[] = {"Blur",      "Sharpen", "ColorCorrect", "Brightness", "Contrast",
                             "Saturation", "HueShift", "Vignette",   "ChromaticAberration", "Noise",
                             "Grain",     "Glow",    "Lut",          "Equalizer",  "Compressor",
                             "NoiseReduction", "Reverb", "Delay"};
    // The position in the list is the enum's number, so reordering the enum changes the names that
    // are expected here.
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(effect_type_debug_name(EffectType::unit(static_cast<EffectType::Kind>(i))), effects[i]);
    }
    EXPECT_EQ(effect_type_debug_name(EffectType::make_custom(std::string("t\tz\0", 4))), "Custom(\"t\\tz\\0\")");
    EXPECT_EQ(effect_type_debug_name(EffectType::make_custom("\x01")), "Custom(\"\\u{1}\")");
    const char* transitions[] = {"CrossDissolve", "Fade", "Wipe", "Slide", "Push", "Zoom", "Iris"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(transition_kind_debug_name(static_cast<TransitionKind>(i)), transitions[i]);
    EXPECT_EQ(track_kind_debug_name(TrackKind::Video), "Video");
    EXPECT_EQ(track_kind_debug_name(TrackKind::Audio), "Audio");
}

// A project with fixed ids so that whole change lists can be compared.
Project base_project() {
    // The new project already has one sequence with a video and an audio track, which the lines
    // below rename by index.
    Project p = Project::make("p");
    p.id = "p";
    Sequence& s = p.sequences[0];
    s.id = "s";
    s.video_tracks[0].id = "vt1";
    s.audio_tracks[0].id = "at1";
    // The arguments are media id, track index, start and duration, so this clip runs from 4.0 to
    // 9.0 seconds.
    VideoClip v = VideoClip::make("m", 0, 4.0, 5.0);
    v.id = "v";
    s.push_video_clip(v);
    AudioClip a = AudioClip::make("m", 0, 0.0, 10.0);
    a.id = "a";
    s.push_audio_clip(a);
    // A text clip takes its track index first. Index 1 is beyond the project's single video track;
    // the clip does not bring a second track with it, as the ordering test later adds V2 itself.
    TextClip t = TextClip::make(1, "hello", 1.0, 2.0);
    t.id = "t";
    s.push_text_clip(t);
    Marker m = Marker::make("Intro", 12.5);
    m.id = "mk";
    s.add_marker(m);
    MediaItem item = MediaItem::make("/media/clip.mov");
    item.id = "m";
    // The pool key equals the item's id and is the media id that both clips refer to.
    p.media_pool.emplace("m", item);
    return p;
}

TEST(DiffProjects, IdenticalProjectsGiveNothing) {
    const Project p = base_project();
    EXPECT_TRUE(diff_projects(p, p).empty());
    const Project fresh = Project::make("x");
    EXPECT_TRUE(diff_projects(fresh, fresh).empty());
}

// Small differences in numbers are treated as equal. A shift of 0.0005 gives nothing and one of
// 0.0015 is reported, so the tolerance lies between them.
TEST(DiffProjects, ToleranceAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Project old_p = base_project();
    Project p = old_p;
    p.sequences[0].video_clips[0].timeline_start += 0.0005;
    EXPECT_TRUE(diff_projects(old_p, p).empty());
    p.sequences[0].video_clips[0].timeline_start = 4.0 + 0.0015;
    // Only the number of changes is checked here. The value 4.002 below is used to compare the
    // whole change with both start times.
    ASSERT_EQ(diff_projects(old_p, p).size(), 1u);
    p.sequences[0].video_clips[0].timeline_start = 4.002;
    const auto moved = diff_projects(old_p, p);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], (C{C::ClipMoved{0, 4.0, 0, 4.002, "v"}}));

    p = old_p;
    p.sequences[0].video_clips[0].timeline_start = nan;
    // Comparisons with NaN are false, so asking whether a difference is larger than the tolerance
    // finds no change. The test runs both ways because the NaN may be on the old or on the new
    // side.
    p.sequences[0].video_clips[0].speed = nan;
    p.sequences[0].audio_clips[0].volume = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(diff_projects(old_p, p).empty());
    EXPECT_TRUE(diff_projects(p, old_p).empty());

    // 32-bit fields are tested in 32-bit arithmetic.
    p = old_p;
    p.sequences[0].audio_clips[0].pan = 0.0015f;
    // The opacity differs from 1 by 0.0005 and stays within the tolerance, while the pan differs
    // from 0 by 0.0015. Only the pan change may come out.
    p.sequences[0].video_clips[0].transform.opacity = 0.9995f;
    EXPECT_EQ(kinds(diff_projects(old_p, p)), std::vector<ChangeKind>{ChangeKind::PanChanged});
}

// Sets many fields that the comparison does not look at and expects an empty list. It records what
// a user will not see in a change list, such as a moved text clip, a renamed marker or a new crop.
// A field that starts to be compared has to leave this test.
TEST(DiffProjects, FieldsOutsideTheComparisonGiveNothing) {
    const Project old_p = base_project();
    Project p = old_p;
    Sequence& s = p.sequences[0];
    VideoClip& v = s.video_clips[0];
    v.transform.crop_left = 0.3f;
    v.filters.blur = 2.0f;
    v.media_id = "other";
    v.source_in = 1.0;
    v.keep_ranges = {{0.0, 1.0}};
    Transition wipe;
    wipe.transition_type = TransitionKind::Wipe;
    wipe.direction = TransitionDirection::Left;
    p.sequences[0].video_clips[0].transition_in = wipe;
    s.text_clips[0].timeline_start = 9.0;
    s.text_clips[0].font = "Mono";
    s.markers[0].time = 3.0;
    s.markers[0].name = "Renamed";
    s.video_tracks[0].name = "Main";
    s.video_tracks[0].is_muted = true;
    s.audio_clips[0].fade_in = 1.0;
    s.name = "Other";
    s.frame_rate = 30.0;
    s.captions.enabled = true;
    p.media_pool.at("m").path = "/elsewhere/clip.mov";
    p.name = "renamed";

    Project old_with_wipe = old_p;
    // Both sides now hold a wipe, and only its direction and duration differ. Transitions are
    // compared by type, so this gives no change.
    old_with_wipe.sequences[0].video_clips[0].transition_in = wipe;
    wipe.direction = TransitionDirection::Right;
    wipe.duration = 2.0;
    p.sequences[0].video_clips[0].transition_in = wipe;
    EXPECT_TRUE(diff_projects(old_with_wipe, p).empty());

    // Effect parameters are not compared; a new id is a new effect.
    Project e_old = old_p;
    Effect blur = Effect::make(EffectType::unit(EffectType::Kind::Blur));
    e_old.sequences[0].video_clips[0].effects.push_back(blur);
    // The copy keeps the generated effect id, so the two effects still match after the edits
    // below.
    Project e_new = e_old;
    e_new.sequences[0].video_clips[0].effects[0].params.emplace("radius", 4.0);
    e_new.sequences[0].video_clips[0].effects[0].enabled = false;
    EXPECT_TRUE(diff_projects(e_old, e_new).empty());
    e_new.sequences[0].video_clips[0].effects[0].id = "replacement";
    // The added effect is listed before the removed one, although both belong to the same clip.
    EXPECT_EQ(diff_projects(e_old, e_new),
              (std::vector<Change>{C{C::EffectAdded{"v", "Blur"}}, C{C::EffectRemoved{"v", "Blur"}}}));
}

TEST(DiffProjects, AnIdHeldTwiceTakesPartOnceAsItsLaterItem) {
    const Project old_p = base_project();
    Project p = old_p;
    // A copy keeps the id "v", so the new list holds that id twice, at 4.0 and then at 8.0. The
    // later one counts, which reads as a single move.
    VideoClip later = p.sequences[0].video_clips[0];
    later.timeline_start = 8.0;
    p.sequences[0].video_clips.push_back(later);
    EXPECT_EQ(diff_projects(old_p, p), (std::vector<Change>{C{C::ClipMoved{0, 4.0, 0, 8.0, "v"}}}));
    // The earlier duplicate in the old list is passed over too.
    Project old_dup = old_p;
    VideoClip stale = old_dup.sequences[0].video_clips[0];
    stale.timeline_start = 1.0;
    // The outdated copy goes in front, so the original clip at 4.0 is the later one and matches
    // the other project exactly.
    old_dup.sequences[0].video_clips.insert(old_dup.sequences[0].video_clips.begin(), stale);
    EXPECT_TRUE(diff_projects(old_dup, old_p).empty());
    Project gone = old_dup;
    gone.sequences[0].video_clips.clear();
    // The id is removed once, and with the start of the later item, 4.0 and not 1.0.
    EXPECT_EQ(diff_projects(old_dup, gone), (std::vector<Change>{C{C::VideoClipRemoved{0, 4.0, "v"}}}));
}

// The edits below are made in the reverse of the expected order: media first and the video clip
// last. The result therefore shows the fixed group order and not the order of editing.
TEST(DiffProjects, AddedGroupsComeInTheirFixedOrder) {
    const Project old_p = base_project();
    Project p = old_p;
    Sequence& s = p.sequences[0];
    MediaItem item = MediaItem::make("/b.mov");
    p.media_pool.emplace(item.id, item);
    Marker m = Marker::make("Outro", 20.0);
    s.add_marker(m);
    // Asks for at least two video tracks and one audio track. The project has one of each, so only
    // V2 is new.
    s.ensure_tracks(2, 1);
    TextClip t = TextClip::make(0, "x", 0.0, 1.0);
    s.push_text_clip(t);
    AudioClip a = AudioClip::make("m", 0, 0.0, 1.0);
    s.push_audio_clip(a);
    VideoClip v = VideoClip::make("m", 0, 0.0, 1.0);
    s.push_video_clip(v);

    const auto changes = diff_projects(old_p, p);
    EXPECT_EQ(kinds(changes), (std::vector<ChangeKind>{ChangeKind::VideoClipAdded, ChangeKind::AudioClipAdded,
                                                       ChangeKind::TextClipAdded, ChangeKind::TrackAdded,
                                                       ChangeKind::MarkerAdded, ChangeKind::MediaAdded}));
    EXPECT_EQ(texts(changes),
              (std::vector<std::string>{"+ Added video clip on V1 at 0.0s (1.0s)", "+ Added audio clip on A1 at 0.0s (1.0s)",
                                        "+ Added text clip on V1 at 0.0s", "+ Added Video track: V2",
                                        "+ Added marker \"Outro\" at 20.0s", "+ Added media: b.mov"}));
    // The reverse gives the removals in the same group order.
    EXPECT_EQ(kinds(diff_projects(p, old_p)),
              (std::vector<ChangeKind>{ChangeKind::VideoClipRemoved, ChangeKind::AudioClipRemoved,
                                       ChangeKind::TextClipRemoved, ChangeKind::TrackRemoved,
                                       ChangeKind::MarkerRemoved, ChangeKind::MediaRemoved}));
    // Comparing the same projects a second time must give the same list in the same order.
    EXPECT_EQ(diff_projects(old_p, p), changes);
}

// One clip with many edits gives its changes in a set order: move, trim, speed, transform,
// transition, effects. The audio clip follows with move, volume, pan and mute, and the text clip
// comes last.
TEST(DiffProjects, ChecksOfOneMatchedClipComeInTheirFixedOrder) {
    const Project old_p = base_project();
    Project p = old_p;
    VideoClip& v = p.sequences[0].video_clips[0];
    // A new track alone counts as a move, so the expected change has the same start time, 4.0, on
    // both sides.
    v.track_index = 1;
    v.timeline_duration = 3.5;
    v.speed = 2.0;
    v.transform.scale_x = 0.5f;
    v.transform.opacity = 0.25f;
    Transition fade;
    fade.transition_type = TransitionKind::Fade;
    v.transition_in = fade;
    v.effects.push_back(Effect::make(EffectType::unit(EffectType::Kind::Glow)));
    AudioClip& a = p.sequences[0].audio_clips[0];
    a.timeline_start = 1.0;
    a.volume = 0.5f;
    a.pan = -0.5f;
    a.is_muted = true;
    p.sequences[0].text_clips[0].text = "abcdefghijklmnopqrstuvwxyz";

    const auto changes = diff_projects(old_p, p);
    // Transform values are stored in the change as text with two decimals, while speed, volume and
    // pan are stored as numbers. The text change keeps the full strings; shortening happens only
    // when its line is written.
    EXPECT_EQ(changes, (std::vector<Change>{
                           C{C::ClipMoved{0, 4.0, 1, 4.0, "v"}},
                           C{C::ClipTrimmed{5.0, 3.5, "v"}},
                           C{C::SpeedChanged{1.0, 2.0, "v"}},
                           C{C::TransformChanged{"v", "scale_x", "1.00", "0.50"}},
                           C{C::TransformChanged{"v", "opacity", "1.00", "0.25"}},
                           C{C::TransitionChanged{std::nullopt, "Fade", "v", "in"}},
                           C{C::EffectAdded{"v", "Glow"}},
                           C{C::ClipMoved{0, 0.0, 0, 1.0, "a"}},
                           C{C::VolumeChanged{1.0f, 0.5f, "a"}},
                           C{C::PanChanged{0.0f, -0.5f, "a"}},
                           C{C::MuteChanged{true, "a"}},
                           C{C::TextChanged{"t", "hello", "abcdefghijklmnopqrstuvwxyz"}},
                       }));
    EXPECT_EQ(changes[0].text(), "~ Moved clip: track 1 @ 4.0s \u2192 track 2 @ 4.0s");
    // The reverse comparison also has twelve changes, with the effect removed instead of added, so
    // the mute change is at 10 and the text change at 11.
    EXPECT_EQ(diff_projects(p, old_p)[11], (C{C::TextChanged{"t", "abcdefghijklmnopqrstuvwxyz", "hello"}}));
    EXPECT_EQ(diff_projects(p, old_p)[10], (C{C::MuteChanged{false, "a"}}));
}

TEST(DiffProjects, OrderInsideAGroupFollowsTheLists) {
    Project old_p = base_project();
    Project p = old_p;
    Sequence& s = p.sequences[0];
    // These ids are not in alphabetical order, so a result sorted by id would fail the test.
    for (const char* id : {"z", "b", "m"}) {
        VideoClip v = VideoClip::make("m", 0, 0.0, 1.0);
        v.id = id;
        s.push_video_clip(v);
    }
    std::vector<std::string> added;
    // std::get also fails the test, by throwing, if a change of another kind turns up.
    for (const Change& c : diff_projects(old_p, p)) added.push_back(std::get<C::VideoClipAdded>(c.payload).clip_id);
    EXPECT_EQ(added, (std::vector<std::string>{"z", "b", "m"}));
    std::vector<std::string> removed;
    // Here p is the old project, so the removals follow the order of its list, just as the
    // additions above follow that of the new list.
    for (const Change& c : diff_projects(p, old_p)) removed.push_back(std::get<C::VideoClipRemoved>(c.payload).clip_id);
    EXPECT_EQ(removed, (std::vector<std::string>{"z", "b", "m"}));
}

// Builds a sequence with items of several kinds for the position test. The video clips start at 0,
// 2 and 4 seconds and the audio clips at 0 and 3, and their ids are fixed so that they can be
// compared.
Sequence second_sequence() {
    Sequence s = Sequence::make("Sequence 2");
    for (int i = 0; i < 3; ++i) {
        VideoClip v = VideoClip::make("m", 0, i * 2.0, 1.0);
        v.id = "v" + std::to_string(i);
        s.push_video_clip(v);
    }
    for (int i = 0; i < 2; ++i) {
        AudioClip a = AudioClip::make("m", 0, i * 3.0, 1.0);
        a.id = "a" + std::to_string(i);
        s.push_audio_clip(a);
    }
    s.push_text_clip(TextClip::make(0, "t", 0, 1));
    s.add_marker(Marker::make("x", 1));
    return s;
}

// The first sequences are paired and equal, so every change comes from the second one, which has
// no partner. A new sequence reports its video and audio clips, video first. Its text clip, marker
// and tracks give nothing.
TEST(DiffProjects, SequencesAreMatchedByPosition) {
    const Project old_p = base_project();
    Project p = old_p;
    p.sequences.push_back(second_sequence());
    const auto added = diff_projects(old_p, p);
    EXPECT_EQ(added, (std::vector<Change>{C{C::VideoClipAdded{0, 0.0, 1.0, "v0"}}, C{C::VideoClipAdded{0, 2.0, 1.0, "v1"}},
                                          C{C::VideoClipAdded{0, 4.0, 1.0, "v2"}}, C{C::AudioClipAdded{0, 0.0, 1.0, "a0"}},
                                          C{C::AudioClipAdded{0, 3.0, 1.0, "a1"}}}));
    // A sequence that is gone reports only its video clips. The two directions do not mirror each
    // other, so code that counts changes cannot rely on that.
    const auto removed = diff_projects(p, old_p);
    EXPECT_EQ(removed, (std::vector<Change>{C{C::VideoClipRemoved{0, 0.0, "v0"}}, C{C::VideoClipRemoved{0, 2.0, "v1"}},
                                            C{C::VideoClipRemoved{0, 4.0, "v2"}}}));
}

TEST(DiffProjects, TrackListsUseTheKindOfTheList) {
    std::vector<Track> olds = {Track::new_video(0)};
    std::vector<Track> news = olds;
    news.push_back(Track::new_video(1));
    std::vector<Change> out;
    // The kind comes from the argument and not from the track. Passing Audio for video tracks
    // makes this visible: the line says Audio while the track's own name is still V2.
    diff_tracks(olds, news, TrackKind::Audio, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text(), "+ Added Audio track: V2");
}

TEST(DiffProjects, TransitionChangesByTypeOnly) {
    Transition fade;
    fade.transition_type = TransitionKind::Fade;
    Transition dissolve;
    dissolve.transition_type = TransitionKind::CrossDissolve;
    std::vector<Change> out;
    // Nothing is added when both sides are empty or have the same type. The function appends to
    // the list it is given, so one list can gather the results of all four calls.
    diff_transition("c", "in", std::nullopt, std::nullopt, out);
    diff_transition("c", "in", fade, fade, out);
    EXPECT_TRUE(out.empty());
    diff_transition("c", "out", fade, dissolve, out);
    // A transition that disappears is shown as a change to "none", not as a removal.
    diff_transition("c", "out", dissolve, std::nullopt, out);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"~ Transition out: Fade \u2192 CrossDissolve",
                                                    "~ Transition out: CrossDissolve \u2192 none"}));
}

// OtherProjectChanges can be built by hand, as the text tests do, but diff_projects must not
// return it. A difference it does not describe, here a locked track, gives an empty list instead.
TEST(DiffProjects, NeverProducesTheReservedKind) {
    Project a = base_project();
    // The two projects are built separately and still match, because base_project overwrites the
    // ids of what it creates.
    Project b = base_project();
    b.sequences[0].video_tracks[0].is_locked = true;
    for (const Change& c : diff_projects(a, b)) EXPECT_NE(c.kind(), ChangeKind::OtherProjectChanges);
    EXPECT_TRUE(diff_projects(a, b).empty());
}

}  // namespace
}  // namespace ve_core
