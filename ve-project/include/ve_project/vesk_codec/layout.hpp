#pragma once
// The one layout of a project in a document: the root map "project", the key of
// every field, and the stored string of every enumeration value. The working file,
// every branch document and what peers exchange all use it; the writers fill it and
// the reader reads it, and neither spells a key or an enumeration string itself.
#include <cstddef>
#include <optional>
#include <string_view>

#include "ve_core/caption_config.hpp"
#include "ve_core/effect.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_core/marker.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/track.hpp"
#include "ve_core/transition.hpp"

namespace ve_project::vesk_codec {

// The root map; nothing else is stored at the root.
inline constexpr std::string_view kProjectRoot = "project";

namespace key {
using Key = std::string_view;
// Project
inline constexpr Key id = "id";
inline constexpr Key name = "name";
inline constexpr Key active_sequence_index = "active_sequence_index";
inline constexpr Key media_pool = "media_pool";
inline constexpr Key sequences = "sequences";
// Media item and its streams
inline constexpr Key path = "path";
inline constexpr Key duration = "duration";
inline constexpr Key content_description = "content_description";
inline constexpr Key cached_content_hash = "cached_content_hash";
inline constexpr Key cached_file_size = "cached_file_size";
inline constexpr Key cached_file_mtime_ns = "cached_file_mtime_ns";
inline constexpr Key is_still = "is_still";
inline constexpr Key video_streams = "video_streams";
inline constexpr Key audio_streams = "audio_streams";
inline constexpr Key index = "index";
inline constexpr Key width = "width";
inline constexpr Key height = "height";
inline constexpr Key frame_rate = "frame_rate";
inline constexpr Key codec = "codec";
inline constexpr Key channels = "channels";
inline constexpr Key sample_rate = "sample_rate";
// Sequence
inline constexpr Key resolution_w = "resolution_w";
inline constexpr Key resolution_h = "resolution_h";
inline constexpr Key captions_enabled = "captions_enabled";
inline constexpr Key caption_style = "caption_style";
inline constexpr Key caption_language = "caption_language";
inline constexpr Key caption_overrides = "caption_overrides";
inline constexpr Key video_tracks = "video_tracks";
inline constexpr Key audio_tracks = "audio_tracks";
inline constexpr Key video_clips = "video_clips";
inline constexpr Key audio_clips = "audio_clips";
inline constexpr Key text_clips = "text_clips";
inline constexpr Key markers = "markers";
inline constexpr Key groups = "groups";
// Track
inline constexpr Key kind = "kind";
inline constexpr Key is_muted = "is_muted";
inline constexpr Key is_locked = "is_locked";
// Clips
inline constexpr Key media_id = "media_id";
inline constexpr Key track_index = "track_index";
inline constexpr Key timeline_start = "timeline_start";
inline constexpr Key timeline_duration = "timeline_duration";
inline constexpr Key source_in = "source_in";
inline constexpr Key source_out = "source_out";
inline constexpr Key speed = "speed";
inline constexpr Key source_duration = "source_duration";
inline constexpr Key linked_audio_id = "linked_audio_id";
inline constexpr Key linked_video_id = "linked_video_id";
inline constexpr Key group_id = "group_id";
inline constexpr Key transform = "transform";
inline constexpr Key filters = "filters";
inline constexpr Key transition_in = "transition_in";
inline constexpr Key transition_out = "transition_out";
inline constexpr Key keyframes = "keyframes";
inline constexpr Key effects = "effects";
inline constexpr Key keep_ranges = "keep_ranges";
inline constexpr Key volume = "volume";
inline constexpr Key pan = "pan";
inline constexpr Key fade_in = "fade_in";
inline constexpr Key fade_out = "fade_out";
inline constexpr Key waveform = "waveform";
// Text clip
inline constexpr Key text = "text";
inline constexpr Key font = "font";
inline constexpr Key font_size = "font_size";
inline constexpr Key color = "color";
inline constexpr Key background_color = "background_color";
inline constexpr Key align = "align";
inline constexpr Key vertical_align = "vertical_align";
inline constexpr Key position_x = "position_x";
inline constexpr Key position_y = "position_y";
inline constexpr Key opacity = "opacity";
inline constexpr Key bold = "bold";
inline constexpr Key italic = "italic";
inline constexpr Key stroke_color = "stroke_color";
inline constexpr Key stroke_width = "stroke_width";
inline constexpr Key shadow = "shadow";
inline constexpr Key mask = "mask";
// Transform (position_x, position_y and opacity above)
inline constexpr Key scale_x = "scale_x";
inline constexpr Key scale_y = "scale_y";
inline constexpr Key rotation = "rotation";
inline constexpr Key crop_left = "crop_left";
inline constexpr Key crop_right = "crop_right";
inline constexpr Key crop_top = "crop_top";
inline constexpr Key crop_bottom = "crop_bottom";
// Filters
inline constexpr Key brightness = "brightness";
inline constexpr Key contrast = "contrast";
inline constexpr Key saturation = "saturation";
inline constexpr Key hue = "hue";
inline constexpr Key grayscale = "grayscale";
inline constexpr Key blur = "blur";
// Transition (duration above)
inline constexpr Key transition_type = "transition_type";
inline constexpr Key direction = "direction";
inline constexpr Key easing = "easing";
// Keyframe track and keyframe
inline constexpr Key property = "property";
inline constexpr Key time = "time";
inline constexpr Key value = "value";
inline constexpr Key interpolation = "interpolation";
// Effect
inline constexpr Key enabled = "enabled";
inline constexpr Key effect_type = "effect_type";
inline constexpr Key filter = "filter";
inline constexpr Key params = "params";
// Text mask
inline constexpr Key inverted = "inverted";
inline constexpr Key feather = "feather";
inline constexpr Key object_class = "object_class";
inline constexpr Key auto_track = "auto_track";
inline constexpr Key polygons = "polygons";
// Marker (time, name, color above)
inline constexpr Key comment = "comment";
// Group
inline constexpr Key video_clip_ids = "video_clip_ids";
inline constexpr Key audio_clip_ids = "audio_clip_ids";
inline constexpr Key text_clip_ids = "text_clip_ids";
}  // namespace key

// Stored strings of an enumeration, in the order of its values. They are the model's
// JSON spellings, except the track kind, which the project JSON capitalises.
template <class E>
struct LayoutNames {
    static constexpr const auto& names = ve_core::json::EnumNames<E>::names;
};
template <>
struct LayoutNames<ve_core::TrackKind> {
    static constexpr std::string_view names[] = {"video", "audio"};
};

template <class E>
constexpr std::string_view layout_name(E value) {
    return LayoutNames<E>::names[static_cast<std::size_t>(value)];
}

// The value stored as `text`, or none when no value is stored so (an exact match).
template <class E>
constexpr std::optional<E> layout_value(std::string_view text) {
    const auto& names = LayoutNames<E>::names;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace ve_project::vesk_codec
