/*
 * Gathers the content of one sequence into a single value and declares the JSON readers for it and
 * several of its parts. Clips lie in lists beside the tracks, not nested inside them.
 */
#pragma once
#include <cstdint>
#include <string>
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
    // Stays 0 until set, as does the resolution, so dividing by either needs a check first.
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
    // Compares list order too: the same markers in another order make two sequences unequal, and a
    // NaN frame rate makes one unequal to itself.
    friend bool operator==(const Sequence&, const Sequence&) = default;
};

json::Result<std::vector<Sequence>> read_json_sequence_list(json::Source& s);
// One record each, object or array form.
json::Result<Sequence> read_sequence_json(json::Source& s);
json::Result<Track> read_track_json(json::Source& s);
json::Result<Marker> read_marker_json(json::Source& s);
json::Result<ClipGroup> read_clip_group_json(json::Source& s);
json::Result<std::pair<std::uint32_t, std::uint32_t>> read_json_resolution(json::Source& s);

}  // namespace ve_core
