// The transcription operation of a build without a network client (the fuzz build).
#include "ve_ffi/transcription_body.hpp"

namespace ve_ffi::transcription {

ve_core::expected<Seq<FfiTranscriptWord>, FfiError> transcribe_audio(Str, Str) {
    return ve_core::unexpected(FfiError::io("not available"));
}

}  // namespace ve_ffi::transcription
