/*
 * Maps an image edit reply from JSON onto nested records, from candidates through content and
 * parts down to inline data. Nearly every level is optional, so a reader must test each step on
 * the way down; an error, if present, must have a message.
 */
#include "ve_brain/providers/nano_banana/edit_response.hpp"

namespace ve_brain::providers::nano_banana {

// The data is kept as the text received; decoding is left to the reader of the record.
VE_BRAIN_REPLY_RECORD(ResponseInlineData, "ResponseInlineData",
                      (optional_field<S, &S::mimeType, OptText>("mimeType")),
                      (optional_field<S, &S::data, OptText>("data")))

VE_BRAIN_REPLY_RECORD(ResponsePart, "ResponsePart",
                      (optional_field<S, &S::inlineData, OptRec<ResponseInlineData>>("inlineData")),
                      (optional_field<S, &S::text, OptText>("text")))

VE_BRAIN_REPLY_RECORD(CandidateContent, "CandidateContent",
                      (optional_field<S, &S::parts, OptList<ResponsePart>>("parts")))

VE_BRAIN_REPLY_RECORD(Candidate, "Candidate",
                      (optional_field<S, &S::content, OptRec<CandidateContent>>("content")))

VE_BRAIN_REPLY_RECORD(ApiError, "ApiError", (required_field<S, &S::message, json::kind::String>("message")))

VE_BRAIN_REPLY_RECORD(EditResponse, "EditResponse",
                      (optional_field<S, &S::candidates, OptList<Candidate>>("candidates")),
                      (optional_field<S, &S::error, OptRec<ApiError>>("error")))

}  // namespace ve_brain::providers::nano_banana
