/*
 * Maps a chat completion reply from JSON onto records. Choices and error are both optional at the
 * top, so the caller has to test for each before using it.
 */
#include "ve_brain/providers/kimi/chat_response.hpp"

namespace ve_brain::providers::kimi {

namespace k = ve_core::json::kind;

// Tool calls reuse the entry type of request messages, so a call in a reply needs its id, type and
// function too, and can be sent back unchanged in a later message.
VE_BRAIN_REPLY_RECORD(ResponseMessage, "ResponseMessage",
                      (optional_field<S, &S::role, OptText>("role")),
                      (optional_field<S, &S::content, OptText>("content")),
                      (optional_field<S, &S::reasoning_content, OptText>("reasoning_content")),
                      (optional_field<S, &S::tool_calls, OptList<ToolCallEntry>>("tool_calls")))

VE_BRAIN_REPLY_RECORD(Choice, "Choice",
                      (required_field<S, &S::message, Rec<ResponseMessage>>("message")),
                      (optional_field<S, &S::finish_reason, OptText>("finish_reason")))

VE_BRAIN_REPLY_RECORD(ApiError, "ApiError",
                      (required_field<S, &S::message, k::String>("message")),
                      (optional_field<S, &S::code, OptValue>("code")))

VE_BRAIN_REPLY_RECORD(ChatResponse, "ChatResponse",
                      (optional_field<S, &S::choices, OptList<Choice>>("choices")),
                      (optional_field<S, &S::error, OptRec<ApiError>>("error")))

}  // namespace ve_brain::providers::kimi
