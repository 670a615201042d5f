/*
 * Maps the Gemini speech reply down to its inline audio, from candidates through content and
 * parts. Nearly everything is optional, so parsing can succeed without audio, and
 * generate_dialogue checks each level itself.
 */
#include "ve_brain/providers/gemini_tts/tts_response.hpp"

namespace ve_brain::providers::gemini_tts {

// data holds base64 text here; it is decoded later by the client.
VE_BRAIN_REPLY_RECORD(InlineData, "InlineData",
                      (optional_field<S, &S::mimeType, OptText>("mimeType")),
                      (optional_field<S, &S::data, OptText>("data")))

VE_BRAIN_REPLY_RECORD(ResponsePart, "ResponsePart",
                      (optional_field<S, &S::inlineData, OptRec<InlineData>>("inlineData")))

VE_BRAIN_REPLY_RECORD(CandidateContent, "CandidateContent",
                      (optional_field<S, &S::parts, OptList<ResponsePart>>("parts")))

VE_BRAIN_REPLY_RECORD(Candidate, "Candidate",
                      (optional_field<S, &S::content, OptRec<CandidateContent>>("content")))

VE_BRAIN_REPLY_RECORD(TtsError, "TtsError", (required_field<S, &S::message, json::kind::String>("message")))

VE_BRAIN_REPLY_RECORD(TtsResponse, "TtsResponse",
                      (optional_field<S, &S::candidates, OptList<Candidate>>("candidates")),
                      (optional_field<S, &S::error, OptRec<TtsError>>("error")))

}  // namespace ve_brain::providers::gemini_tts
