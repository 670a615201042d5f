#include "ve_brain/providers/sarvam/sarvam_response.hpp"

namespace ve_brain::providers::sarvam {

using OptTextList = json::kind::Optional<json::kind::List<json::kind::String>>;

VE_BRAIN_REPLY_RECORD(TtsResponse, "TtsResponse", (optional_field<S, &S::audios, OptTextList>("audios")))

VE_BRAIN_REPLY_RECORD(SpeechToTextResponse, "SpeechToTextResponse",
                      (required_field<S, &S::transcript, json::kind::String>("transcript")),
                      (optional_field<S, &S::language_code, OptText>("language_code")))

VE_BRAIN_REPLY_RECORD(TranslateResponse, "TranslateResponse",
                      (required_field<S, &S::translated_text, json::kind::String>("translated_text")))

VE_BRAIN_REPLY_RECORD(TransliterateResponse, "TransliterateResponse",
                      (required_field<S, &S::transliterated_text, json::kind::String>("transliterated_text")))

}  // namespace ve_brain::providers::sarvam
