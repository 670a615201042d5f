#pragma once
// Lenient readers of the model's arguments: a key whose value has the wrong
// JSON type counts as absent. They look into the effective argument object
// (any other value has no keys).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/json/value.hpp"
#include "ve_tools/field_enums.hpp"

namespace ve_tools::bridge {

using ve_core::json::Value;

// The value under "arguments" when the object has that key, else `arguments`.
const Value& effective_arguments(const Value& arguments);

std::optional<std::string> text_arg(const Value& args, std::string_view key);
// The first key whose value is a number, as a 64-bit float.
std::optional<double> number_arg(const Value& args, std::initializer_list<std::string_view> keys);
// The first key whose value is an integer that is not negative.
std::optional<std::uint64_t> unsigned_arg(const Value& args, std::initializer_list<std::string_view> keys);
std::optional<bool> flag_arg(const Value& args, std::string_view key);
// `key` equal to "audio" gives audio; anything else video.
ClipType clip_type_arg(const Value& args, std::string_view key = "clip_type");
// `key` equal to "audio" gives audio; anything else video.
TrackKind track_kind_arg(const Value& args, std::string_view key = "kind");
// "in" or "start" give the start edge; anything else the end.
ClipEdge edge_arg(const Value& args);
// The strings of the array `clip_ids`, in order.
std::vector<std::string> clip_id_list_arg(const Value& args);
// One type per element of `clip_types` when it is an array; otherwise video
// once per clip id.
std::vector<ClipType> clip_type_list_arg(const Value& args, std::size_t clip_count);
// `property` as a keyframe property word; opacity otherwise.
KeyframeProperty keyframe_property_arg(const Value& args);
// `color` as a marker colour word; none otherwise.
std::optional<MarkerColor> marker_color_arg(const Value& args);
// A number narrowed to 32 bits, clamped to the largest finite float.
float narrow_to_f32(double v);

}  // namespace ve_tools::bridge
