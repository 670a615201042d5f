/*
 * Maps the replies for voice cloning keys and for synthesized audio.
 */
#include "ve_brain/providers/gemini_tts/google_tts_response.hpp"

namespace ve_brain::providers::gemini_tts {

// Both records make payload and error optional, so a reply may parse with neither and callers must
// test for them.
VE_BRAIN_REPLY_RECORD(VoiceKeyResponse, "VoiceKeyResponse",
                      (optional_field<S, &S::voiceCloningKey, OptText>("voiceCloningKey")),
                      (optional_field<S, &S::error, OptRec<chirp::ChirpError>>("error")))

VE_BRAIN_REPLY_RECORD(SynthesizeResponse, "SynthesizeResponse",
                      (optional_field<S, &S::audioContent, OptText>("audioContent")),
                      (optional_field<S, &S::error, OptRec<chirp::ChirpError>>("error")))

}  // namespace ve_brain::providers::gemini_tts
