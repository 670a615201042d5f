// The defaults every new model value starts from.
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ve_core/clip_group.hpp"
#include "ve_core/effect.hpp"
#include "ve_core/marker.hpp"
#include "ve_core/media_item.hpp"
#include "ve_core/new_id.hpp"
#include "ve_core/path_component.hpp"
#include "ve_core/project.hpp"
#include "ve_core/sequence.hpp"
#include "ve_core/utf8.hpp"

namespace ve_core {

// A new project already holds one sequence, so the active index 0 points at a real entry from the
// start.
Project Project::make(std::string name) {
    Project p;
    p.id = new_id();
    p.name = std::move(name);
    p.sequences.push_back(Sequence::make("Sequence 1"));
    p.active_sequence_index = 0;
    return p;
}

// Returns null for an unknown id. Otherwise the pointer leads into media_pool itself, so it must
// not be kept once that entry is removed or the project is gone.
const MediaItem* Project::media(std::string_view media_id) const {
    auto it = media_pool.find(media_id);
    return it == media_pool.end() ? nullptr : &it->second;
}

// Starts with one video and one audio track, named V1 and A1, so clips made for track index 0 have
// a track to sit on.
Sequence Sequence::make(std::string name) {
    Sequence s;
    s.id = new_id();
    s.name = std::move(name);
    s.frame_rate = 24.0;
    s.resolution = {1920, 1080};
    s.video_tracks.push_back(Track::new_video(0));
    s.audio_tracks.push_back(Track::new_audio(0));
    s.captions = CaptionConfig{};
    return s;
}

namespace {

Track new_track(TrackKind kind, char letter, std::size_t position, float height) {
    Track t;
    t.id = new_id();
    t.kind = kind;
    // Positions count from zero but names from one: letter V with position 0 gives "V1".
    t.name = fmt::format("{}{}", letter, static_cast<unsigned long long>(position) + 1ULL);
    t.is_muted = false;
    t.is_locked = false;
    t.height = height;
    return t;
}

}  // namespace

Track Track::new_video(std::size_t position) { return new_track(TrackKind::Video, 'V', position, 80.0f); }
Track Track::new_audio(std::size_t position) { return new_track(TrackKind::Audio, 'A', position, 50.0f); }

// The clip covers its whole source at normal speed. With a duration of 5.0 it takes 5 seconds on
// the timeline and reads the source from 0.0 to 5.0.
VideoClip VideoClip::make(std::string media_id, std::uint64_t track_index, double timeline_start,
                          double duration) {
    VideoClip c;
    c.id = new_id();
    c.media_id = std::move(media_id);
    c.track_index = track_index;
    c.timeline_start = timeline_start;
    c.timeline_duration = duration;
    c.source_in = 0.0;
    c.source_out = duration;
    c.speed = 1.0;
    c.source_duration = duration;
    c.transform = Transform{};
    c.filters = ClipFilters{};
    return c;
}

// Uses the source range in the same way as VideoClip::make, at full volume, centred and without
// fades.
AudioClip AudioClip::make(std::string media_id, std::uint64_t track_index, double timeline_start,
                          double duration) {
    AudioClip c;
    c.id = new_id();
    c.media_id = std::move(media_id);
    c.track_index = track_index;
    c.timeline_start = timeline_start;
    c.timeline_duration = duration;
    c.source_in = 0.0;
    c.source_out = duration;
    c.source_duration = duration;
    c.volume = 1.0f;
    c.pan = 0.0f;
    c.fade_in = 0.0;
    c.fade_out = 0.0;
    return c;
}

// Unlike the other clips it refers to no media, so there is no source range to set.
TextClip TextClip::make(std::uint64_t track_index, std::string text, double timeline_start, double duration) {
    TextClip c;
    c.id = new_id();
    c.track_index = track_index;
    c.text = std::move(text);
    c.timeline_start = timeline_start;
    c.timeline_duration = duration;
    c.font = "Arial";
    c.font_size = 48.0f;
    c.color = "#FFFFFF";
    c.align = TextAlign::Center;
    c.vertical_align = VerticalAlign::Middle;
    c.position_x = 0.0f;
    c.position_y = 0.0f;
    c.opacity = 1.0f;
    c.stroke_width = 0.0f;
    return c;
}

Marker Marker::make(std::string name, double time) {
    Marker m;
    m.id = new_id();
    m.name = std::move(name);
    m.time = time;
    m.color = SequenceMarkerColor::Blue;
    return m;
}

// The parameters are left as a new Effect has them; only id, type and the enabled flag are set
// here.
Effect Effect::make(EffectType effect_type) {
    Effect e;
    e.id = new_id();
    e.effect_type = std::move(effect_type);
    e.enabled = true;
    return e;
}

// Gives the group only an id and a name; whoever creates it adds the rest.
ClipGroup ClipGroup::make(std::string name) {
    ClipGroup g;
    g.id = new_id();
    g.name = std::move(name);
    return g;
}

MediaItem MediaItem::make(std::string path) {
    MediaItem m;
    m.id = new_id();
    // The name is taken from the path, so this must come before the path is moved away on the next
    // line.
    m.name = utf8::lossy(last_path_component(path));
    m.path = std::move(path);
    // Nothing is opened or probed here, so the length stays 0 until a caller fills it in.
    m.duration = 0.0;
    return m;
}

}  // namespace ve_core
