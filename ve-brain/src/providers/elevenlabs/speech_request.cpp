/*
 * Builds the JSON body and the URL path for an ElevenLabs text-to-speech call, with fixed model
 * and voice settings.
 */
#include "ve_brain/providers/elevenlabs/speech_request.hpp"

#include <utility>

#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::elevenlabs {

std::string speech_body(std::string_view text) {
    ve_core::json::Writer w;
    w.begin_object();
    w.key("text");
    w.string(text);
    w.key("model_id");
    w.string("eleven_multilingual_v2");
    w.key("voice_settings");
    w.begin_object();
    w.key("stability");
    w.f64(0.5);
    w.key("similarity_boost");
    w.f64(0.75);
    w.key("style");
    w.f64(0.0);
    w.key("use_speaker_boost");
    w.boolean(true);
    w.end_object();
    w.end_object();
    return std::move(w).take();
}

// Percent-encoding leaves dots as they are, so the dot names need their own test. The path starts
// with a slash because elevenlabs_url appends it straight after "/v1": voice "abc" gives
// "/text-to-speech/abc".
ve_core::expected<std::string, std::string> speech_path(std::string_view voice_id) {
    // "." and ".." would be read as path steps once they reach a server.
    if (voice_id.empty() || voice_id == "." || voice_id == "..") {
        return ve_core::unexpected(std::string(invalid_voice_id));
    }
    return "/text-to-speech/" + ve_core::http::percent_encode(voice_id);
}

}  // namespace ve_brain::providers::elevenlabs
