/*
 * Models the image-edit reply as nested records, filled by the shared ReplyRecord readers, from
 * the whole reply through candidate and content to the parts. Several type names match those of
 * the speech reply, but they live in their own namespace, so a change to one set leaves the other
 * as it is.
 */
#pragma once
// The image-edit reply: candidates whose parts carry the edited image and text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::nano_banana {

inline constexpr std::string_view parse_response_prefix = "Failed to parse response: ";

struct ResponseInlineData : ReplyRecord<ResponseInlineData> {
    std::optional<std::string> mimeType;
    // Still text at this level: GeneratedImage holds bytes, so the string has to be decoded before
    // it can become one.
    std::optional<std::string> data;
    static const json::RecordDescription<ResponseInlineData>& record_description();
    friend bool operator==(const ResponseInlineData&, const ResponseInlineData&) = default;
};

// The two members are independent, so a part may hold text alone. With parts of [text, image], the
// first has no `inlineData` and the image sits at index 1.
struct ResponsePart : ReplyRecord<ResponsePart> {
    std::optional<ResponseInlineData> inlineData;
    std::optional<std::string> text;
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

struct ApiError : ReplyRecord<ApiError> {
    std::string message;
    static const json::RecordDescription<ApiError>& record_description();
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

struct EditResponse : ReplyRecord<EditResponse> {
    std::optional<std::vector<Candidate>> candidates;
    std::optional<ApiError> error;
    static const json::RecordDescription<EditResponse>& record_description();
    friend bool operator==(const EditResponse&, const EditResponse&) = default;
};

}  // namespace ve_brain::providers::nano_banana
