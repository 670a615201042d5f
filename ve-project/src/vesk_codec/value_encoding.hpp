#pragma once
// How model values are stored, shared by both writers: 32-bit floats widened,
// unsigned integers as I64 with their bit pattern, paths as lossy UTF-8, the
// modification time as decimal text, ranges and points flat.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/caption_config.hpp"
#include "ve_core/effect.hpp"
#include "ve_core/polygon.hpp"
#include "ve_core/video_clip.hpp"
#include "vesk/primitives/value.hpp"

namespace ve_project::vesk_codec::encode {

inline std::int64_t unsigned_int(std::uint64_t v) { return static_cast<std::int64_t>(v); }

std::string path_text(std::string_view path);
std::string mtime_text(__int128 ns);
// The overrides as JSON text, "{}" should the record not turn into JSON.
std::string overrides_text(const ve_core::CaptionStyleOverrides& overrides);
// The language, or the empty string for none.
std::string_view language_text(const std::optional<std::string>& language);
// The filter text of a custom effect; none for every other kind.
std::optional<std::string_view> custom_filter(const ve_core::EffectType& type);
vesk::VeskValue param_value(const ve_core::EffectParamValue& value);

vesk::VeskValueList keep_range_values(const std::vector<ve_core::KeepRange>& ranges);
vesk::VeskValueList point_values(const ve_core::MaskPolygon& polygon);
vesk::VeskValueList peak_values(std::span<const float> peaks);
vesk::VeskValueList string_values(std::span<const std::string> texts);

}  // namespace ve_project::vesk_codec::encode
