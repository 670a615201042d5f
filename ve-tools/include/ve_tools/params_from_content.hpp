#pragma once
// The tool parameter records and their field values read from buffered
// content, by the same tables and rules as from a parsed value. They differ
// where content can say more: keys as bytes or field positions, texts as
// bytes, enumerations by index, and "{n} elements in sequence" for surplus
// elements.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ve_tools/content.hpp"
#include "ve_tools/field_enums.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools {

template <class R>
ParamsResult<R> read_params_from_content(Content content);

#define VE_TOOLS_DECLARE_CONTENT_READER(Variant, Record, snake) \
    ParamsResult<Record> deserialize_##snake##_from_content(Content content);
VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_DECLARE_CONTENT_READER)
#undef VE_TOOLS_DECLARE_CONTENT_READER

ParamsResult<std::string> deserialize_string_from_content(Content content);
ParamsResult<std::uint64_t> deserialize_usize_from_content(Content content);
// Unit gives none.
ParamsResult<std::optional<double>> deserialize_f64_from_content(Content content);
ParamsResult<std::uint32_t> deserialize_u32_from_content(Content content);
ParamsResult<F64Pair> deserialize_f64_pair_from_content(Content content);
ParamsResult<std::vector<std::string>> deserialize_string_vec_from_content(Content content);
ParamsResult<std::vector<std::uint64_t>> deserialize_usize_vec_from_content(Content content);
ParamsResult<std::vector<ClipType>> deserialize_clip_type_vec_from_content(Content content);
ParamsResult<std::vector<F64Pair>> deserialize_f64_pair_vec_from_content(Content content);

ParamsResult<ClipType> deserialize_clip_type_from_content(Content content);
ParamsResult<TrackKind> deserialize_track_kind_from_content(Content content);
ParamsResult<ClipEdge> deserialize_clip_edge_from_content(Content content);
ParamsResult<StepDirection> deserialize_step_direction_from_content(Content content);
ParamsResult<TransitionType> deserialize_transition_type_from_content(Content content);
ParamsResult<KeyframeProperty> deserialize_keyframe_property_from_content(Content content);
ParamsResult<Interpolation> deserialize_interpolation_from_content(Content content);
ParamsResult<MarkerColor> deserialize_marker_color_from_content(Content content);
ParamsResult<VideoCodec> deserialize_video_codec_from_content(Content content);
ParamsResult<AudioCodec> deserialize_audio_codec_from_content(Content content);
ParamsResult<FrameFormat> deserialize_frame_format_from_content(Content content);

}  // namespace ve_tools
