/*
 * Models a speech reply as nested records that the shared ReplyRecord readers fill, from the whole
 * reply down through candidate, content and part to the inline data. Optional members let a caller
 * step down one level at a time and stop where the reply left something out. The types are
 * declared innermost first, because each outer one holds the inner one by value and needs it
 * complete.
 */
#pragma once
// The multi-speaker speech reply: candidates whose first part carries the audio.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::gemini_tts {

inline constexpr std::string_view parse_response_prefix = "Failed to parse response: ";

struct InlineData : ReplyRecord<InlineData> {
    std::optional<std::string> mimeType;
    std::optional<std::string> data;
    static const json::RecordDescription<InlineData>& record_description();
    friend bool operator==(const InlineData&, const InlineData&) = default;
};

// A speech part holds audio only; any text member is skipped.
struct ResponsePart : ReplyRecord<ResponsePart> {
    std::optional<InlineData> inlineData;
    static const json::RecordDescription<ResponsePart>& record_description();
    friend bool operator==(const ResponsePart&, const ResponsePart&) = default;
};

struct CandidateContent : ReplyRecord<CandidateContent> {
    std::optional<std::vector<ResponsePart>> parts;
    static const json::RecordDescription<CandidateContent>& record_description();
    friend bool operator==(const CandidateContent&, const CandidateContent&) = default;
};

struct Candidate : ReplyRecord<Candidate> {
    std::optional<CandidateContent> content;
    static const json::RecordDescription<Candidate>& record_description();
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct TtsError : ReplyRecord<TtsError> {
    // Plain text, not optional: whether the reply carried an error is told by `TtsResponse::error`
    // being engaged, not by this being non-empty.
    std::string message;
    static const json::RecordDescription<TtsError>& record_description();
    friend bool operator==(const TtsError&, const TtsError&) = default;
};

struct TtsResponse : ReplyRecord<TtsResponse> {
    // None and an engaged but empty list are different states, so rule out both before taking the
    // first candidate.
    std::optional<std::vector<Candidate>> candidates;
    std::optional<TtsError> error;
    static const json::RecordDescription<TtsResponse>& record_description();
    friend bool operator==(const TtsResponse&, const TtsResponse&) = default;
};

}  // namespace ve_brain::providers::gemini_tts
