#pragma once
// The replies of the Google text-to-speech service: a voice cloning key, or
// synthesised audio. Both members of each are optional; the tools report
// their absence.
#include <optional>
#include <string>

#include "ve_brain/providers/chirp/transcribe_response.hpp"
#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::gemini_tts {

struct VoiceKeyResponse : ReplyRecord<VoiceKeyResponse> {
    std::optional<std::string> voiceCloningKey;
    std::optional<chirp::ChirpError> error;
    static const json::RecordDescription<VoiceKeyResponse>& record_description();
    friend bool operator==(const VoiceKeyResponse&, const VoiceKeyResponse&) = default;
};

struct SynthesizeResponse : ReplyRecord<SynthesizeResponse> {
    std::optional<std::string> audioContent;
    std::optional<chirp::ChirpError> error;
    static const json::RecordDescription<SynthesizeResponse>& record_description();
    friend bool operator==(const SynthesizeResponse&, const SynthesizeResponse&) = default;
};

}  // namespace ve_brain::providers::gemini_tts
