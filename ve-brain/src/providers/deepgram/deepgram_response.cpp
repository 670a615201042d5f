/*
 * Maps Deepgram's JSON reply onto structs, declared from the innermost record outwards: results
 * hold channels, channels hold alternatives, and an alternative holds a transcript with optional
 * words and paragraphs. The client parses through DeepgramResponse and then walks down to the
 * first alternative. Since words and paragraphs are optional, code that reads them must test for
 * them first.
 */
#include "ve_brain/providers/deepgram/deepgram_response.hpp"

namespace ve_brain::providers::deepgram {

namespace k = ve_core::json::kind;

// Each entry ties a struct member to its JSON key and the kind it is read as. The speaker is
// optional, so words can come without one, and segments_of then leaves the segment's label empty.
VE_BRAIN_REPLY_RECORD(Word, "Word",
                      (required_field<S, &S::word, k::String>("word")),
                      (required_field<S, &S::start, k::F64>("start")),
                      (required_field<S, &S::end, k::F64>("end")),
                      (required_field<S, &S::confidence, k::PlainF32>("confidence")),
                      (optional_field<S, &S::speaker, OptU32>("speaker")))

VE_BRAIN_REPLY_RECORD(Sentence, "Sentence",
                      (required_field<S, &S::text, k::String>("text")),
                      (required_field<S, &S::start, k::F64>("start")),
                      (required_field<S, &S::end, k::F64>("end")))

VE_BRAIN_REPLY_RECORD(Paragraph, "Paragraph",
                      (required_field<S, &S::sentences, RecList<Sentence>>("sentences")),
                      (optional_field<S, &S::speaker, OptU32>("speaker")))

VE_BRAIN_REPLY_RECORD(Paragraphs, "Paragraphs",
                      (required_field<S, &S::paragraphs, RecList<Paragraph>>("paragraphs")))

VE_BRAIN_REPLY_RECORD(Alternative, "Alternative",
                      (required_field<S, &S::transcript, k::String>("transcript")),
                      (optional_field<S, &S::words, OptList<Word>>("words")),
                      (optional_field<S, &S::paragraphs, OptRec<Paragraphs>>("paragraphs")))

VE_BRAIN_REPLY_RECORD(Channel, "Channel",
                      (required_field<S, &S::alternatives, RecList<Alternative>>("alternatives")))

VE_BRAIN_REPLY_RECORD(Results, "Results", (required_field<S, &S::channels, RecList<Channel>>("channels")))

VE_BRAIN_REPLY_RECORD(DeepgramResponse, "DeepgramResponse",
                      (required_field<S, &S::results, Rec<Results>>("results")))

}  // namespace ve_brain::providers::deepgram
