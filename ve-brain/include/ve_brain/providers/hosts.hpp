#pragma once
// Hosts of the direct routes (used only by clients made with keys of their own)
// and the Google Cloud project the Lyria route falls back to.
#include <string>
#include <string_view>

namespace ve_brain::providers::hosts {

inline constexpr std::string_view elevenlabs = "https://api.elevenlabs.io";
inline constexpr std::string_view sarvam = "https://api.sarvam.ai";
inline constexpr std::string_view gemini_api = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view vertex_global = "https://aiplatform.googleapis.com";
inline constexpr std::string_view video_intelligence = "https://videointelligence.googleapis.com";
inline constexpr std::string_view text_to_speech = "https://texttospeech.googleapis.com";
inline constexpr std::string_view speech_to_text = "https://speech.googleapis.com";
inline constexpr std::string_view cloudflare_api = "https://api.cloudflare.com";
inline constexpr std::string_view cloudflare_ai_gateway = "https://gateway.ai.cloudflare.com";
inline constexpr std::string_view roboflow_serverless = "https://serverless.roboflow.com";
inline constexpr std::string_view deepgram = "https://api.deepgram.com";

inline constexpr std::string_view lyria_builtin_project = "kestrova-media";

// "https://<location>-aiplatform.googleapis.com".
std::string vertex_regional(std::string_view location);

}  // namespace ve_brain::providers::hosts
