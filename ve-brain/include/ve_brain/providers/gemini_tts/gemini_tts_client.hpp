#pragma once
// Speech from the Gemini speech model: one prebuilt voice, or named speakers
// each with a voice of their own for a dialogue. Also the address builder of
// the Google text-to-speech service the voice-cloning tools call.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/orchestrator/provider_clients.hpp"
#include "ve_brain/providers/credentials.hpp"
#include "ve_core/expected.hpp"

namespace ve_brain::providers::gemini_tts {

inline constexpr std::string_view speech_model = "gemini-2.5-flash-preview-tts";

struct SpeakerVoice {
    std::string speaker;
    std::optional<std::string> voice_name;
    friend bool operator==(const SpeakerVoice&, const SpeakerVoice&) = default;
};

struct TtsRequest {
    // One content entry per inner list, its texts as the entry's parts.
    std::vector<std::vector<std::string>> contents;
    std::vector<std::string> response_modalities;
    std::optional<std::string> voice_name;
    std::optional<std::vector<SpeakerVoice>> speakers;
};

struct SpeechAudio {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
};

// The request body: contents, then the generation settings with the voice
// (an empty object without one) and, for speakers, their voices in order.
std::string tts_request_body(const TtsRequest& request);

// The audio of the first part of the first candidate, exactly as decoded, and
// its MIME type ("audio/wav" when the reply names none). `client` and `request`
// outlive the awaited call.
asio::awaitable<ve_core::expected<SpeechAudio, std::string>> generate_dialogue(
    const ProviderClient<GoogleClientConfig>& client, const TtsRequest& request);

// The text-to-speech address of `method` ("synthesize", "createVoiceCloningKey"):
// the project's regional address with a project, else the global one with
// "?key=" on the direct form only; with a proxy, the key-less direct address
// under the proxy's Google Cloud route.
std::string google_tts_url(const GoogleClientConfig& config, std::string_view method);

}  // namespace ve_brain::providers::gemini_tts
