#pragma once
// The request bodies of the video model: one instance and its parameters, in the
// member order the service documents, media as base64 written straight into the
// body. Generation leaves out what it was not given; inpainting writes a null
// mask and interpolation a null prompt.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ve_brain::providers::veo {

enum class VeoAspectRatio { Ratio16x9, Ratio9x16, Ratio1x1, Ratio4x3, Ratio3x4 };

// "16:9", "9:16", "1:1", "4:3", "3:4".
std::string_view aspect_ratio_text(VeoAspectRatio ratio) noexcept;

using ByteView = std::span<const std::uint8_t>;

// "durationSeconds" is `duration_seconds` clamped to 5..8.
std::string generate_body(std::string_view prompt, std::optional<ByteView> image, std::int32_t duration_seconds,
                          std::optional<VeoAspectRatio> ratio);
std::string inpaint_body(ByteView video, std::optional<ByteView> mask, std::string_view prompt);
// Frame count and rate go out unchanged.
std::string interpolate_body(ByteView start_frame, ByteView end_frame, std::optional<std::string_view> prompt,
                             std::int32_t frame_count, std::int32_t fps);
std::string outpaint_body(ByteView video, VeoAspectRatio target, std::string_view prompt);
// {"operationName": name}.
std::string poll_body(std::string_view operation_name);

}  // namespace ve_brain::providers::veo
