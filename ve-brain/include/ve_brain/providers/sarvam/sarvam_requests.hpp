#pragma once
// The request bodies of the Indian-language speech and text service.
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/http/request.hpp"

namespace ve_brain::providers::sarvam {

inline constexpr std::string_view speech_model = "bulbul:v1";
inline constexpr std::string_view transcription_model = "saarika:v2";

// {"inputs": [text], "target_language_code", "speaker" (only when given), "model"}.
std::string speech_body(std::string_view text, std::string_view language_code,
                        std::optional<std::string_view> speaker = std::nullopt);

// {"input", "source_language_code", "target_language_code", "speaker_gender"
// (only when given), "mode": "formal"}.
std::string translation_body(std::string_view text, std::string_view source_code, std::string_view target_code,
                             std::optional<std::string_view> speaker_gender = std::nullopt);

// {"input", "source_language_code", "target_language_code"}.
std::string transliteration_body(std::string_view text, std::string_view source_code, std::string_view target_code);

// The transcription form: "file" (the audio, moved in, as "audio.wav" of type
// "audio/wav"), "language_code", "model". The client reads each part in place
// as it sends, so the audio is never copied.
ve_core::http::MultipartBody transcription_form(std::string audio, std::string_view language_code);

}  // namespace ve_brain::providers::sarvam
