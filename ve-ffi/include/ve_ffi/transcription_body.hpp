#pragma once
// Body of the transcription operation: the words spoken in an audio file, with
// their times, through the AI proxy for the signed-in user.
#include <cstdint>

#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::transcription {

// The largest audio file the operation reads: a path to a device, a pipe or a
// huge file must not exhaust the editor's memory.
inline constexpr std::uint64_t default_audio_read_limit = std::uint64_t{2} << 30;

// The limit in force (tests lower it through testing::ScopedAudioReadLimit).
std::uint64_t audio_read_limit() noexcept;

// The file read once, at most audio_read_limit() bytes. System failures read
// as the system's own text ("No such file or directory").
ve_core::expected<std::string, FfiError> read_audio_file(const Str& audio_path);

// Needs a signed-in user (the account errors come back unchanged); an empty
// MIME type is sent as "audio/m4a". Blank words are left out; the others keep
// their text and the service's order.
ve_core::expected<Seq<FfiTranscriptWord>, FfiError> transcribe_audio(Str audio_path, Str mime_type);

}  // namespace ve_ffi::transcription
