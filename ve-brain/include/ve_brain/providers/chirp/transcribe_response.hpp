#pragma once
// The transcription reply of the Google speech service. Every field is optional
// but an error's message; word offsets stay the texts the service sends
// ("1.500s"), which the client converts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::chirp {

// The client's failure for a reply that carries an error: prefix + message.
inline constexpr std::string_view chirp_error_prefix = "Chirp error: ";

struct TranscribeWord : ReplyRecord<TranscribeWord> {
    std::optional<std::string> word;
    std::optional<std::string> startOffset;
    std::optional<std::string> endOffset;
    std::optional<float> confidence;
    std::optional<std::string> speakerLabel;
    static const json::RecordDescription<TranscribeWord>& record_description();
    friend bool operator==(const TranscribeWord&, const TranscribeWord&) = default;
};

struct TranscribeAlternative : ReplyRecord<TranscribeAlternative> {
    std::optional<std::string> transcript;
    std::optional<float> confidence;
    std::optional<std::vector<TranscribeWord>> words;
    static const json::RecordDescription<TranscribeAlternative>& record_description();
    friend bool operator==(const TranscribeAlternative&, const TranscribeAlternative&) = default;
};

struct TranscribeResult : ReplyRecord<TranscribeResult> {
    std::optional<std::vector<TranscribeAlternative>> alternatives;
    std::optional<std::string> languageCode;
    static const json::RecordDescription<TranscribeResult>& record_description();
    friend bool operator==(const TranscribeResult&, const TranscribeResult&) = default;
};

// Also the error member of the voice-key and speech-synthesis replies.
struct ChirpError : ReplyRecord<ChirpError> {
    std::string message;
    static const json::RecordDescription<ChirpError>& record_description();
    friend bool operator==(const ChirpError&, const ChirpError&) = default;
};

struct TranscribeResponse : ReplyRecord<TranscribeResponse> {
    std::optional<std::vector<TranscribeResult>> results;
    std::optional<ChirpError> error;
    static const json::RecordDescription<TranscribeResponse>& record_description();
    friend bool operator==(const TranscribeResponse&, const TranscribeResponse&) = default;
};

}  // namespace ve_brain::providers::chirp
