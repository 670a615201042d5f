#pragma once
// The text-to-speech request of the stock-voice speech service.
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace ve_brain::providers::elevenlabs {

inline constexpr std::string_view default_voice_id = "21m00Tcm4TlvDq8ikWAM";
inline constexpr std::string_view invalid_voice_id = "Invalid voice_id";

// {"text", "model_id", "voice_settings"}: the multilingual model and fixed settings.
std::string speech_body(std::string_view text);

// "/text-to-speech/<voice id>", the id percent-encoded as one path segment so
// the model's text can never reach another route; an empty id, "." and ".."
// are refused with `invalid_voice_id`.
ve_core::expected<std::string, std::string> speech_path(std::string_view voice_id);

}  // namespace ve_brain::providers::elevenlabs
