/*
 * Defines the field tables by which a recognition reply's JSON is read into records: a response
 * holds results, a result holds alternatives, and an alternative holds words. The fields are
 * optional, except for an error's message.
 */
#include "ve_brain/providers/chirp/transcribe_response.hpp"

namespace ve_brain::providers::chirp {

// The streaming reader in transcript_from_reply.cpp uses the word and error tables directly but
// repeats the other three with its own kinds. Change a key, record name or field order in both
// places, or the two readers stop refusing the same replies with the same text.
VE_BRAIN_REPLY_RECORD(TranscribeWord, "TranscribeWord",
                      (optional_field<S, &S::word, OptText>("word")),
                      (optional_field<S, &S::startOffset, OptText>("startOffset")),
                      (optional_field<S, &S::endOffset, OptText>("endOffset")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")),
                      (optional_field<S, &S::speakerLabel, OptText>("speakerLabel")))

VE_BRAIN_REPLY_RECORD(TranscribeAlternative, "TranscribeAlternative",
                      (optional_field<S, &S::transcript, OptText>("transcript")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")),
                      (optional_field<S, &S::words, OptList<TranscribeWord>>("words")))

VE_BRAIN_REPLY_RECORD(TranscribeResult, "TranscribeResult",
                      (optional_field<S, &S::alternatives, OptList<TranscribeAlternative>>("alternatives")),
                      (optional_field<S, &S::languageCode, OptText>("languageCode")))

VE_BRAIN_REPLY_RECORD(ChirpError, "ChirpError", (required_field<S, &S::message, json::kind::String>("message")))

VE_BRAIN_REPLY_RECORD(TranscribeResponse, "TranscribeResponse",
                      (optional_field<S, &S::results, OptList<TranscribeResult>>("results")),
                      (optional_field<S, &S::error, OptRec<ChirpError>>("error")))

}  // namespace ve_brain::providers::chirp
