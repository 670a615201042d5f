/*
 * Builds a densely filled project in memory and gives tests the means to look inside the document
 * it is written to. The path helpers start at the root map and go down through the first sequence
 * to one record, while the walk recurses over the containers and collects text lines in a sorted
 * map. A failed lookup passes through one unwrapping helper that turns its error into an
 * exception. Tests edit records by position, so the order in which clips, markers, polygons and
 * keyframes are added here is part of what they depend on.
 */
#include "project_fixture.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "ve_core/utf8.hpp"

namespace ve_project::vesk_codec::testing {

using namespace ve_core;

Project rich_project() {
    Project p = Project::make("Rich");
    MediaItem video = MediaItem::make("/media/beach.mp4");
    video.duration = 12.5;
    video.content_description = "a beach";
    video.cached_content_hash = "b3:abc";
    video.cached_file_size = 1234567;
    // A negative time checks that the sign survives storage.
    video.cached_file_mtime_ns = -5;
    video.video_streams = {{0, 1920, 1080, 29.97, "h264"}, {2, 640, 360, 15.0, "vp9"}};
    video.audio_streams = {{1, 2, 48000, "aac"}};
    // The byte 0xff can't occur in valid UTF-8, so this path changes when stored; as_stored
    // applies the same conversion to the expected project.
    MediaItem still = MediaItem::make("/media/still\xff.png");
    still.is_still = true;
    // 2^70 is 1180591620717411303424, too large for 64 bits, so a codec that narrowed the time
    // would fail the round trip.
    still.cached_file_mtime_ns = static_cast<__int128>(1) << 70;
    p.media_pool[video.id] = video;
    p.media_pool[still.id] = still;

    // s refers into p.sequences. Adding a sequence may move the elements, so the second one is
    // pushed only after the last use of s.
    Sequence& s = p.sequences[0];
    s.captions.enabled = true;
    s.captions.style = CaptionStyle::Boxed;
    s.captions.language = "en";
    s.captions.overrides.font = "Arial";
    s.captions.overrides.font_size = 48;
    s.captions.overrides.bold = true;

    VideoClip v1 = VideoClip::make(video.id, 0, 0, 5);
    v1.transform.scale_x = 1.5f;
    v1.transform.crop_top = 0.25f;
    v1.filters.blur = 2;
    v1.transition_in = Transition{TransitionKind::Fade, 0.5, TransitionDirection::Up, Easing::EaseIn};
    v1.transition_out = Transition{TransitionKind::Iris, 1.0, TransitionDirection::Down, Easing::EaseInOut};
    v1.keyframes = {{AnimatableProperty::Opacity, {{0, 1, Interpolation::Linear}, {1, 0.5, Interpolation::Bezier}}},
                    {AnimatableProperty::Rotation, {{2, 90, Interpolation::Hold}}}};
    Effect blur = Effect::make(EffectType::unit(EffectType::Kind::Blur));
    // One parameter for each of double, integer, bool and string. The explicit std::int64_t and
    // std::string select the alternative, and the reader test checks that "passes" is still an
    // integer after reading.
    blur.params = {{"radius", 2.5}, {"passes", std::int64_t{3}}, {"soft", true}, {"mode", std::string("fast")}};
    Effect custom = Effect::make(EffectType::make_custom("eq=contrast=1.2"));
    custom.enabled = false;
    v1.effects = {blur, custom};
    v1.keep_ranges = {{1.0, 2.5}, {4.0, 6.0}};
    v1.linked_audio_id = "a-link";
    // Must equal the id given to the group below, which lists this clip as a member.
    v1.group_id = "g-1";
    // Video masks don't come back from a document, so as_stored clears this one before a
    // comparison.
    v1.mask = VideoMask{"person", default_mask_selection(), {}};
    VideoClip v2 = VideoClip::make(video.id, 1, 5, 2);
    v2.speed = -2;
    // A default transition is still a present one, which differs from v2's unset transition_in.
    v2.transition_out = Transition{};
    VideoClip v3 = VideoClip::make(still.id, 0, 7, 3);
    v3.is_still = true;
    s.push_video_clip(v1);
    s.push_video_clip(v2);
    s.push_video_clip(v3);

    AudioClip a1 = AudioClip::make(video.id, 0, 0, 5);
    a1.waveform = {0.1f, 0.5f, 0.9f, 0.25f};
    a1.fade_in = 0.2;
    a1.fade_out = 0.4;
    a1.volume = 0.8f;
    a1.pan = -0.3f;
    a1.is_muted = true;
    // Uses the real id of v1, while v1.linked_audio_id above is a fixed text that names no clip in
    // this project.
    a1.linked_video_id = v1.id;
    a1.keyframes = {{AnimatableProperty::Volume, {{0, 0.5, Interpolation::EaseOut}}}};
    a1.effects = {Effect::make(EffectType::unit(EffectType::Kind::Reverb))};
    a1.keep_ranges = {{0.5, 1.5}};
    s.push_audio_clip(a1);
    s.push_audio_clip(AudioClip::make(video.id, 1, 5, 1));

    TextClip t1 = TextClip::make(1, "Héllo", 1, 2);
    t1.background_color = "#000000";
    t1.stroke_color = "#FF0000";
    t1.stroke_width = 1.5f;
    t1.align = TextAlign::Left;
    t1.vertical_align = VerticalAlign::Bottom;
    t1.bold = true;
    t1.shadow = true;
    TextMask mask;
    // A triangle followed by an empty polygon. The reader test adds its own polygon at index 2,
    // directly after these two.
    mask.polygons = {{{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}}, {}};
    mask.inverted = true;
    mask.feather = 2;
    mask.object_class = "person";
    mask.auto_track = true;
    t1.mask = mask;
    s.push_text_clip(t1);
    s.push_text_clip(TextClip::make(0, "Plain", 3, 1));

    Marker m1 = Marker::make("Intro", 1);
    m1.comment = "check the cut";
    Marker m2 = Marker::make("Middle", 2);
    m2.color = SequenceMarkerColor::Red;
    Marker m3 = Marker::make("End", 9);
    m3.color = SequenceMarkerColor::White;
    s.markers = {m1, m2, m3};

    ClipGroup g = ClipGroup::make("Pair");
    // Replaces the id from make so that it matches v1.group_id.
    g.id = "g-1";
    g.video_clip_ids = {v1.id, v2.id};
    g.audio_clip_ids = {a1.id};
    g.text_clip_ids = {t1.id};
    s.push_group(g);

    p.sequences.push_back(Sequence::make("Second"));
    // Selects the second sequence, so an index lost in storage and read as 0 would show up.
    p.active_sequence_index = 1;
    return p;
}

namespace {

// Takes the result by value so that the held value can be moved out; an error becomes a
// std::runtime_error with the same message.
template <class T>
T must(MappingResult<T> r) {
    if (!r.has_value()) throw std::runtime_error(r.error().message);
    return std::move(*r);
}

// Declared ahead because maps and their entries call each other recursively.
void walk_into(const ValueOrContainer& v, const std::string& path, std::map<std::string, std::string>& out);

void walk_map(const MapHandler& map, const std::string& path, std::map<std::string, std::string>& out) {
    // The map gets its own line before its keys, so an empty map still differs from an absent one.
    out[path] = "map";
    for (const std::string& k : must(map_keys(map))) walk_into(must(map_get(map, k)), path + "/" + k, out);
}

// Adds one line for v and then recurses into its children. Keys are joined with "/" and positions
// put in brackets, so the id of the first sequence ends up under "/sequences[0]/id".
void walk_into(const ValueOrContainer& v, const std::string& path, std::map<std::string, std::string>& out) {
    switch (v.discriminant) {
        case held::value: out[path] = debug_string(*v.value); return;
        case held::map: walk_map(*v.container->as<MapHandler>(), path, out); return;
        case held::list: {
            const auto& list = *v.container->as<ListHandler>();
            const auto n = must(list_len(list, path));
            // Recording the length makes an empty list visible, and the two list wordings keep a
            // list apart from a movable list with equal elements.
            out[path] = fmt::format("list of {}", n);
            for (std::uint64_t i = 0; i < n; ++i) walk_into(must(list_get(list, path, i)), fmt::format("{}[{}]", path, i), out);
            return;
        }
        case held::movable_list: {
            const auto& list = *v.container->as<MovableListHandler>();
            const auto n = must(movable_list_len(list, path));
            out[path] = fmt::format("movable list of {}", n);
            for (std::uint64_t i = 0; i < n; ++i) {
                walk_into(must(movable_list_get(list, path, i)), fmt::format("{}[{}]", path, i), out);
            }
            return;
        }
        case held::text: out[path] = "text " + must(text_to_string(*v.container->as<TextHandler>())); return;
        // A container kind without its own case is recorded by number and not descended into.
        default: out[path] = fmt::format("kind {}", v.discriminant); return;
    }
}

}  // namespace

// Position i must hold a map, since the handler is dereferenced directly.
MapHandler element(const ListHandler& list, std::uint64_t i) {
    return *must(list_get(list, "list", i)).container->as<MapHandler>();
}

MapHandler first_sequence(const MapHandler& root) { return element(must(get_sub_list(root, "sequences")), 0); }

// Clip lists are movable lists, unlike the lists that element reads, so they need their own
// accessor; list_key must name such a list.
MapHandler clip(const MapHandler& root, std::string_view list_key, std::uint64_t i) {
    auto clips = must(map_get(first_sequence(root), list_key));
    return *must(movable_list_get(*clips.container->as<MovableListHandler>(), "mlist", i)).container->as<MapHandler>();
}

std::map<std::string, std::string> walk(const MapHandler& root) {
    std::map<std::string, std::string> out;
    walk_map(root, "", out);
    return out;
}

// Works on its own copy, so the caller's project keeps its path and masks.
ve_core::Project as_stored(ve_core::Project p) {
    p.path.reset();
    for (auto& [k, item] : p.media_pool) item.path = ve_core::utf8::lossy(item.path);
    for (auto& s : p.sequences) {
        for (auto& c : s.video_clips) c.mask.reset();
    }
    return p;
}

}  // namespace ve_project::vesk_codec::testing
