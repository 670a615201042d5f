#pragma once
// The fixed word sets of tool argument fields. Each is written in JSON as its
// lower-case word, compared byte for byte; the variant order is the order of
// the words. `ClipType` and `TrackKind` share their words but stay apart.
#include <optional>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_tools/tool_params_error.hpp"

namespace ve_tools {

enum class ClipType { Video, Audio };
enum class TrackKind { Video, Audio };
enum class ClipEdge { Start, End };
enum class StepDirection { Forward, Backward };
enum class TransitionType { CrossDissolve, Fade, Wipe, Slide, Push, Zoom, Iris, Custom };
enum class KeyframeProperty { Opacity, Scale, ScaleX, ScaleY, PositionX, PositionY, Rotation, Volume, Pan };
enum class MarkerColor { Red, Orange, Yellow, Green, Cyan, Blue, Purple, Pink, White };
enum class VideoCodec { H264, H265, ProRes, Vp9, Av1 };
enum class AudioCodec { Aac, Mp3, Flac, Wav, Opus };
enum class FrameFormat { Png, Jpeg, Webp, Tiff };
// The model's interpolation: the same six words in the same order.
using Interpolation = ve_core::Interpolation;

template <class T>
using ParamsResult = ve_core::expected<T, ToolParamsError>;

// Each reader takes the value over: a word, or an object whose one key is the
// word and whose value is null.
ParamsResult<ClipType> deserialize_clip_type_from_json_value(ve_core::json::Value value);
ParamsResult<TrackKind> deserialize_track_kind_from_json_value(ve_core::json::Value value);
ParamsResult<ClipEdge> deserialize_clip_edge_from_json_value(ve_core::json::Value value);
ParamsResult<StepDirection> deserialize_step_direction_from_json_value(ve_core::json::Value value);
ParamsResult<TransitionType> deserialize_transition_type_from_json_value(ve_core::json::Value value);
ParamsResult<KeyframeProperty> deserialize_keyframe_property_from_json_value(ve_core::json::Value value);
ParamsResult<MarkerColor> deserialize_marker_color_from_json_value(ve_core::json::Value value);
// These four only ever fill optional fields, so they read null as none.
ParamsResult<std::optional<Interpolation>> deserialize_interpolation_from_json_value(ve_core::json::Value value);
ParamsResult<std::optional<VideoCodec>> deserialize_video_codec_from_json_value(ve_core::json::Value value);
ParamsResult<std::optional<AudioCodec>> deserialize_audio_codec_from_json_value(ve_core::json::Value value);
ParamsResult<std::optional<FrameFormat>> deserialize_frame_format_from_json_value(ve_core::json::Value value);

ParamsResult<std::vector<ClipType>> deserialize_clip_type_vec_from_json_value(ve_core::json::Value value);

}  // namespace ve_tools

template <>
struct ve_core::json::EnumNames<ve_tools::ClipType> {
    static constexpr std::string_view names[] = {"video", "audio"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::TrackKind> {
    static constexpr std::string_view names[] = {"video", "audio"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::ClipEdge> {
    static constexpr std::string_view names[] = {"start", "end"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::StepDirection> {
    static constexpr std::string_view names[] = {"forward", "backward"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::TransitionType> {
    static constexpr std::string_view names[] = {"cross_dissolve", "fade", "wipe", "slide",
                                                 "push",           "zoom", "iris", "custom"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::KeyframeProperty> {
    static constexpr std::string_view names[] = {"opacity",    "scale",    "scale_x", "scale_y", "position_x",
                                                 "position_y", "rotation", "volume",  "pan"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::MarkerColor> {
    static constexpr std::string_view names[] = {"red",  "orange", "yellow", "green", "cyan",
                                                 "blue", "purple", "pink",   "white"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::VideoCodec> {
    static constexpr std::string_view names[] = {"h264", "h265", "pro_res", "vp9", "av1"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::AudioCodec> {
    static constexpr std::string_view names[] = {"aac", "mp3", "flac", "wav", "opus"};
};
template <>
struct ve_core::json::EnumNames<ve_tools::FrameFormat> {
    static constexpr std::string_view names[] = {"png", "jpeg", "webp", "tiff"};
};
