#pragma once
// The replies the demo generator's model client reads: the GLM chat reply and
// the Gemini generate-content reply, with the texts its callers report.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/gemini/gemini_error.hpp"
#include "ve_brain/providers/reply_record.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::demo::llm {

using providers::json::RecordDescription;
using providers::ReplyRecord;

inline constexpr std::string_view glm_error_prefix = "GLM error: ";
inline constexpr std::string_view glm_no_content = "GLM returned no content";
inline constexpr std::string_view gemini_error_prefix = "Gemini error: ";
inline constexpr std::string_view gemini_no_candidates = "Gemini returned no candidates";
// "Gemini returned no text (finishReason={reason or unknown})".
std::string gemini_no_text(const std::optional<std::string>& finish_reason);

struct ResponseMessage : ReplyRecord<ResponseMessage> {
    std::optional<std::string> content;
    static const RecordDescription<ResponseMessage>& record_description();
    friend bool operator==(const ResponseMessage&, const ResponseMessage&) = default;
};

struct Choice : ReplyRecord<Choice> {
    ResponseMessage message;
    static const RecordDescription<Choice>& record_description();
    friend bool operator==(const Choice&, const Choice&) = default;
};

struct ApiError : ReplyRecord<ApiError> {
    std::string message;
    static const RecordDescription<ApiError>& record_description();
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The GLM chat reply.
struct ChatResponse : ReplyRecord<ChatResponse> {
    std::optional<std::vector<Choice>> choices;
    std::optional<ApiError> error;
    static const RecordDescription<ChatResponse>& record_description();
    friend bool operator==(const ChatResponse&, const ChatResponse&) = default;
};

struct Part : ReplyRecord<Part> {
    std::string text;
    static const RecordDescription<Part>& record_description();
    friend bool operator==(const Part&, const Part&) = default;
};

struct Content : ReplyRecord<Content> {
    std::optional<std::string> role;
    std::vector<Part> parts;
    // A request's content object: "role" (left out when absent), then "parts".
    void write_json(ve_core::json::Writer& w) const;
    static const RecordDescription<Content>& record_description();
    friend bool operator==(const Content&, const Content&) = default;
};

struct Candidate : ReplyRecord<Candidate> {
    std::optional<Content> content;
    std::optional<std::string> finishReason;
    static const RecordDescription<Candidate>& record_description();
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct GeminiResponse : ReplyRecord<GeminiResponse> {
    std::optional<std::vector<Candidate>> candidates;
    std::optional<providers::gemini::GeminiError> error;
    static const RecordDescription<GeminiResponse>& record_description();
    friend bool operator==(const GeminiResponse&, const GeminiResponse&) = default;
};

// The text of the content's first part; none when there is no content or it has
// no parts. Later parts are dropped.
std::optional<std::string> take_first_string(std::optional<Content> content);

}  // namespace ve_brain::demo::llm
