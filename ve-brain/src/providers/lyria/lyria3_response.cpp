/*
 * Maps a music generation reply from JSON onto records; status, outputs and error may each be
 * absent, and it is left to the caller to judge what a given mix means.
 */
#include "ve_brain/providers/lyria/lyria3_response.hpp"

namespace ve_brain::providers::lyria {

// Only type is required, as the caller picks text or data by it.
VE_BRAIN_REPLY_RECORD(Lyria3Output, "Lyria3Output",
                      (required_field<S, &S::type, json::kind::String>("type")),
                      (optional_field<S, &S::text, OptText>("text")),
                      (optional_field<S, &S::data, OptText>("data")),
                      (optional_field<S, &S::mime_type, OptText>("mime_type")))

VE_BRAIN_REPLY_RECORD(Lyria3Error, "Lyria3Error",
                      (optional_field<S, &S::message, OptText>("message")),
                      (optional_field<S, &S::code, OptI32>("code")))

VE_BRAIN_REPLY_RECORD(Lyria3Response, "Lyria3Response",
                      (optional_field<S, &S::status, OptText>("status")),
                      (optional_field<S, &S::outputs, OptList<Lyria3Output>>("outputs")),
                      (optional_field<S, &S::error, OptRec<Lyria3Error>>("error")))

}  // namespace ve_brain::providers::lyria
