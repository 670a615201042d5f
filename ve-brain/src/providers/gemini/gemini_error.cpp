/*
 * Maps a Gemini error object, whose message is required and whose numeric code may be absent.
 */
#include "ve_brain/providers/gemini/gemini_error.hpp"

namespace ve_brain::providers::gemini {

VE_BRAIN_REPLY_RECORD(GeminiError, "GeminiError",
                      (required_field<S, &S::message, json::kind::String>("message")),
                      (optional_field<S, &S::code, OptI32>("code")))

}  // namespace ve_brain::providers::gemini
