// Arbitrary bytes read as every reply of the text-to-speech and Indian-language
// services. A failure must carry a text; nothing may crash or read past the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_brain/providers/gemini_tts/google_tts_response.hpp"
#include "ve_brain/providers/sarvam/sarvam_response.hpp"
#include "ve_core/invariant.hpp"

namespace {

using namespace ve_brain::providers;

template <class T>
void read(std::string_view text) {
    auto r = T::from_json_text(text);
    if (!r.has_value() && r.error().message().empty()) ve_core::invariant_failed("read failure without text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read<gemini_tts::VoiceKeyResponse>(text);
    read<gemini_tts::SynthesizeResponse>(text);
    read<sarvam::TtsResponse>(text);
    read<sarvam::SpeechToTextResponse>(text);
    read<sarvam::TranslateResponse>(text);
    read<sarvam::TransliterateResponse>(text);
    return 0;
}
