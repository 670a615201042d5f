#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/audio_clip.hpp"
#include "ve_core/caption_config.hpp"
#include "ve_core/clip_group.hpp"
#include "ve_core/marker.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/track.hpp"
#include "ve_core/video_clip.hpp"

namespace ve_core {

struct Sequence {
    std::string id;
    std::string name;
    double frame_rate = 0;
    std::pair<std::uint32_t, std::uint32_t> resolution{0, 0};  // width, height
    std::vector<Track> video_tracks;
    std::vector<Track> audio_tracks;
    std::vector<VideoClip> video_clips;
    std::vector<AudioClip> audio_clips;
    std::vector<TextClip> text_clips;
    std::vector<Marker> markers;
    std::vector<ClipGroup> groups;
    CaptionConfig captions;
    friend bool operator==(const Sequence&, const Sequence&) = default;

    // 24 fps, 1920 by 1080, tracks V1 and A1, the default captions.
    static Sequence make(std::string name);

    // Appends with no check of any kind.
    void push_video_clip(VideoClip clip);
    void push_audio_clip(AudioClip clip);
    void push_text_clip(TextClip clip);
    void push_group(ClipGroup group);
    // Keeps `markers` sorted by time; a marker at an existing time goes after it.
    void add_marker(Marker marker);

    // Linear scans: the lists are the sequence's only state. The first item with
    // the id, or null.
    VideoClip* video_clip_mut(std::string_view id);
    TextClip* text_clip_mut(std::string_view id);
    const Marker* marker(std::string_view id) const;
    Marker* marker_mut(std::string_view id);
    const ClipGroup* group(std::string_view id) const;

    // Each removes every item with the id; an unknown id changes nothing.
    void remove_video_clip(std::string_view id);
    void remove_audio_clip(std::string_view id);
    void remove_text_clip(std::string_view id);
    void remove_marker(std::string_view id);
    // Clears the group reference of the clips the first group with the id names,
    // then removes every group with the id.
    void ungroup(std::string_view id);

    // Appends tracks up to the counts; never removes one.
    void ensure_tracks(std::size_t video_count, std::size_t audio_count);
    // The latest clip end, at least 0; NaN ends are passed over.
    double duration() const;
    // Clips covering `time` (start included, end excluded) off muted video
    // tracks, by track index, list order kept on one track.
    std::vector<const VideoClip*> video_clips_at(double time) const;
    const VideoClip* top_video_clip_at(double time) const;
};

json::Result<std::vector<Sequence>> read_json_sequence_list(json::Source& s);
// One record each, object or array form.
json::Result<Sequence> read_sequence_json(json::Source& s);
json::Result<Track> read_track_json(json::Source& s);
json::Result<Marker> read_marker_json(json::Source& s);
json::Result<ClipGroup> read_clip_group_json(json::Source& s);
json::Result<std::pair<std::uint32_t, std::uint32_t>> read_json_resolution(json::Source& s);

}  // namespace ve_core
