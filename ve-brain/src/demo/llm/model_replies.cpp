/*
 * Tables the JSON keys of two reply shapes, one built on choices and one on candidates, with inner
 * records described before the records that hold them. In both, the list and the error are
 * optional, so an error reply fits the same record as a normal one. Two helpers then work on
 * Content: one takes out its text, the other writes it back as JSON.
 */
#include "ve_brain/demo/llm/model_replies.hpp"

#include <utility>

namespace ve_brain::demo::llm {

using namespace ve_brain::providers;
namespace k = ve_core::json::kind;

std::string gemini_no_text(const std::optional<std::string>& finish_reason) {
    return "Gemini returned no text (finishReason=" + (finish_reason ? *finish_reason : std::string("unknown")) + ")";
}

// The parentheses around each field entry keep the commas in its template arguments from splitting
// it into several macro arguments.
VE_BRAIN_REPLY_RECORD(ResponseMessage, "ResponseMessage", (optional_field<S, &S::content, OptText>("content")))

VE_BRAIN_REPLY_RECORD(Choice, "Choice", (required_field<S, &S::message, Rec<ResponseMessage>>("message")))

VE_BRAIN_REPLY_RECORD(ApiError, "ApiError", (required_field<S, &S::message, k::String>("message")))

VE_BRAIN_REPLY_RECORD(ChatResponse, "ChatResponse",
                      (optional_field<S, &S::choices, OptList<Choice>>("choices")),
                      (optional_field<S, &S::error, OptRec<ApiError>>("error")))

VE_BRAIN_REPLY_RECORD(Part, "Part", (required_field<S, &S::text, k::String>("text")))

VE_BRAIN_REPLY_RECORD(Content, "Content",
                      (optional_field<S, &S::role, OptText>("role")),
                      (required_field<S, &S::parts, RecList<Part>>("parts")))

VE_BRAIN_REPLY_RECORD(Candidate, "Candidate",
                      (optional_field<S, &S::content, OptRec<Content>>("content")),
                      (optional_field<S, &S::finishReason, OptText>("finishReason")))

VE_BRAIN_REPLY_RECORD(GeminiResponse, "GeminiResponse",
                      (optional_field<S, &S::candidates, OptList<Candidate>>("candidates")),
                      (optional_field<S, &S::error, OptRec<gemini::GeminiError>>("error")))

std::optional<std::string> take_first_string(std::optional<Content> content) {
    // Later parts are ignored. A first part with empty text gives an empty string, not nullopt.
    if (!content || content->parts.empty()) return std::nullopt;
    return std::move(content->parts.front().text);
}

void Content::write_json(ve_core::json::Writer& w) const {
    w.begin_object();
    if (role) {
        w.key("role");
        w.string(*role);
    }
    // Unlike role, parts is written even when empty, because the Content record requires that key.
    w.key("parts");
    w.begin_array();
    for (const auto& p : parts) {
        w.begin_object();
        w.key("text");
        w.string(p.text);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

}  // namespace ve_brain::demo::llm
