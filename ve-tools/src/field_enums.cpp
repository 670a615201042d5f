/*
 * Reads the enum parameters of the tools from JSON, with one named function per enum and shape.
 * All of them hand the value to read_from_value, where the first type argument describes the JSON
 * form and the second the C++ type that comes out. The two must describe the same shape: a plain
 * enum, an optional one or a list. Failures come back in the ParamsResult.
 */
#include "ve_tools/field_enums.hpp"

#include "ve_tools/read_from_value.hpp"

namespace ve_tools {

namespace json = ve_core::json;
namespace kind = ve_core::json::kind;

// The value is taken by copy or move and then moved on, so a caller that is done with it can pass
// it with std::move and avoid a copy.
ParamsResult<ClipType> deserialize_clip_type_from_json_value(json::Value value) {
    return read_from_value<kind::Enum<ClipType>, ClipType>(std::move(value));
}
ParamsResult<TrackKind> deserialize_track_kind_from_json_value(json::Value value) {
    return read_from_value<kind::Enum<TrackKind>, TrackKind>(std::move(value));
}
ParamsResult<ClipEdge> deserialize_clip_edge_from_json_value(json::Value value) {
    return read_from_value<kind::Enum<ClipEdge>, ClipEdge>(std::move(value));
}
ParamsResult<StepDirection> deserialize_step_direction_from_json_value(json::Value value) {
    return read_from_value<kind::Enum<StepDirection>, StepDirection>(std::move(value));
}
ParamsResult<TransitionType> deserialize_transition_type_from_json_value(json::Value value) {
    return read_from_value<kind::Enum<TransitionType>, TransitionType>(std::move(value));
}
ParamsResult<KeyframeProperty> deserialize_keyframe_property_from_json_value(json::Value value) {
    return read_from_value<kind::Enum<KeyframeProperty>, KeyframeProperty>(std::move(value));
}
ParamsResult<MarkerColor> deserialize_marker_color_from_json_value(json::Value value) {
    return read_from_value<kind::Enum<MarkerColor>, MarkerColor>(std::move(value));
}
// The result has two layers here: ParamsResult tells whether reading worked, and the optional
// inside tells whether a choice was made. Test the outer one first.
ParamsResult<std::optional<Interpolation>> deserialize_interpolation_from_json_value(json::Value value) {
    return read_from_value<kind::Optional<kind::Enum<Interpolation>>, std::optional<Interpolation>>(std::move(value));
}
ParamsResult<std::optional<VideoCodec>> deserialize_video_codec_from_json_value(json::Value value) {
    return read_from_value<kind::Optional<kind::Enum<VideoCodec>>, std::optional<VideoCodec>>(std::move(value));
}
ParamsResult<std::optional<AudioCodec>> deserialize_audio_codec_from_json_value(json::Value value) {
    return read_from_value<kind::Optional<kind::Enum<AudioCodec>>, std::optional<AudioCodec>>(std::move(value));
}
ParamsResult<std::optional<FrameFormat>> deserialize_frame_format_from_json_value(json::Value value) {
    return read_from_value<kind::Optional<kind::Enum<FrameFormat>>, std::optional<FrameFormat>>(std::move(value));
}

// Items use the same kind::Enum<ClipType> as the single-value reader above, so both are tied to
// one description of the enum.
ParamsResult<std::vector<ClipType>> deserialize_clip_type_vec_from_json_value(json::Value value) {
    return read_from_value<kind::List<kind::Enum<ClipType>>, std::vector<ClipType>>(std::move(value));
}

}  // namespace ve_tools
