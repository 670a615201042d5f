/*
 * Models a video clip on the timeline: its source range, placement, look, transitions, keyframes
 * and optional mask. VideoClip owns all of these by value, so copying a clip copies the whole tree
 * and no two clips share state. JSON readers return a json::Result; the parts read themselves
 * through static members, the clip and the lists through free functions.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ve_core/effect.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_core/polygon.hpp"
#include "ve_core/transition.hpp"

namespace ve_core {

// The defaults leave a picture unchanged: scale and opacity 1, offsets, rotation and crops 0.
struct Transform {
    float scale_x = 1;
    float scale_y = 1;
    float position_x = 0;
    float position_y = 0;
    float rotation = 0;
    float opacity = 1;
    float crop_left = 0;
    float crop_right = 0;
    float crop_top = 0;
    float crop_bottom = 0;
    friend bool operator==(const Transform&, const Transform&) = default;

    static json::Result<Transform> read_json(json::Source& s);
};

// Default-constructed filters are the neutral ones.
struct ClipFilters {
    float brightness = 0;
    // Neutral is 1 here and for saturation but 0 for the other filters, so zeroing the struct does
    // not reset it.
    float contrast = 1;
    float saturation = 1;
    float hue = 0;
    float grayscale = 0;
    float blur = 0;
    friend bool operator==(const ClipFilters&, const ClipFilters&) = default;

    static json::Result<ClipFilters> read_json(json::Source& s);
};

// [time, polygons]
using MaskKeyframe = std::pair<double, PolygonList>;

// The selection a mask gets when none is given: "largest".
std::string default_mask_selection();

struct VideoMask {
    std::string object_class;
    std::string selection = default_mask_selection();
    // Nothing in the type sorts these or rejects two with the same time.
    std::vector<MaskKeyframe> keyframes;
    friend bool operator==(const VideoMask&, const VideoMask&) = default;

    // null gives none.
    static json::Result<std::optional<VideoMask>> read_json(json::Source& s);
};

json::Result<std::vector<MaskKeyframe>> read_json_mask_keyframes(json::Source& s);

using KeepRange = std::pair<double, double>;

struct VideoClip {
    std::string id;
    std::string media_id;
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    double timeline_duration = 0;
    double source_in = 0;
    double source_out = 0;
    double speed = 1;
    double source_duration = 0;
    std::optional<std::string> linked_audio_id;
    Transform transform;
    std::optional<Transition> transition_in;
    std::optional<Transition> transition_out;
    std::vector<KeyframeTrack> keyframes;
    std::vector<Effect> effects;
    ClipFilters filters;
    std::optional<std::string> group_id;
    std::optional<VideoMask> mask;
    // Plain pairs: the type itself enforces neither order within a range nor gaps between ranges.
    std::vector<KeepRange> keep_ranges;
    bool is_still = false;
    // Includes id, so two clips alike in all else still compare unequal.
    friend bool operator==(const VideoClip&, const VideoClip&) = default;
};

json::Result<VideoClip> read_video_clip_json(json::Source& s);
void write_video_clip_json(json::Writer& w, const VideoClip& clip);
json::Result<std::vector<VideoClip>> read_json_video_clip_list(json::Source& s);

}  // namespace ve_core
