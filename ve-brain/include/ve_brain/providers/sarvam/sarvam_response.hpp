#pragma once
// The replies of the Indian-language service. The texts a tool reports are
// required, so a reply without one fails instead of passing for an empty text.
#include <optional>
#include <string>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::sarvam {

// Absent or null audios count as none; an element that is not a string fails.
struct TtsResponse : ReplyRecord<TtsResponse> {
    std::optional<std::vector<std::string>> audios;
    static const json::RecordDescription<TtsResponse>& record_description();
    friend bool operator==(const TtsResponse&, const TtsResponse&) = default;
};

struct SpeechToTextResponse : ReplyRecord<SpeechToTextResponse> {
    std::string transcript;
    std::optional<std::string> language_code;
    static const json::RecordDescription<SpeechToTextResponse>& record_description();
    friend bool operator==(const SpeechToTextResponse&, const SpeechToTextResponse&) = default;
};

struct TranslateResponse : ReplyRecord<TranslateResponse> {
    std::string translated_text;
    static const json::RecordDescription<TranslateResponse>& record_description();
    friend bool operator==(const TranslateResponse&, const TranslateResponse&) = default;
};

struct TransliterateResponse : ReplyRecord<TransliterateResponse> {
    std::string transliterated_text;
    static const json::RecordDescription<TransliterateResponse>& record_description();
    friend bool operator==(const TransliterateResponse&, const TransliterateResponse&) = default;
};

}  // namespace ve_brain::providers::sarvam
