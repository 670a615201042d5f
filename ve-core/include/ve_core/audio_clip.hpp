/*
 * Defines an audio clip as a plain value that copies and compares member by member, and declares
 * the functions that read one clip or a list from JSON and write one back.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/effect.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_core/video_clip.hpp"

namespace ve_core {

struct AudioClip {
    std::string id;
    std::string media_id;
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    double timeline_duration = 0;
    double source_in = 0;
    double source_out = 0;
    float volume = 1;
    float pan = 0;
    bool is_muted = false;
    std::optional<std::string> linked_video_id;
    std::vector<float> waveform;
    double source_duration = 0;
    double fade_in = 0;
    double fade_out = 0;
    std::vector<KeyframeTrack> keyframes;
    std::vector<Effect> effects;
    std::optional<std::string> group_id;
    std::vector<KeepRange> keep_ranges;
    // Compares floating-point members exactly, without tolerance, so a NaN makes a clip unequal
    // even to itself. An absent optional differs from one holding an empty string.
    friend bool operator==(const AudioClip&, const AudioClip&) = default;
};

json::Result<AudioClip> read_audio_clip_json(json::Source& s);
json::Result<std::vector<AudioClip>> read_audio_clip_list_json(json::Source& s);
void write_audio_clip_json(json::Writer& w, const AudioClip& clip);

}  // namespace ve_core
