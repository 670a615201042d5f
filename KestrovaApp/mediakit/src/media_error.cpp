/*
 * Turns a media error into text for display: a fixed phrase for each kind, with the operating
 * system's cause added when one is known.
 */
#include "mediakit/media_error.hpp"

#include "ve_core/write_failure_cause.hpp"

namespace kestrova::mediakit {

std::string_view display_text(MediaErrorKind kind) {
    switch (kind) {
        case MediaErrorKind::NotAbsolutePath: return "not an absolute path";
        case MediaErrorKind::NotRegularFile: return "not a regular file";
        case MediaErrorKind::CannotOpen: return "cannot open media file";
        case MediaErrorKind::NoAudioTrack: return "no audio track";
        case MediaErrorKind::NoVideoTrack: return "no video track";
        case MediaErrorKind::CannotDecode: return "cannot decode";
        case MediaErrorKind::CannotEncode: return "cannot encode";
        case MediaErrorKind::NoEncoder: return "no encoder for this format in the media libraries";
        case MediaErrorKind::CannotWrite: return "cannot write file";
        case MediaErrorKind::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the cases listed, which reads as a decoding failure.
    return "cannot decode";
}

std::string MediaError::message() const {
    std::string out(text());
    // The cause follows a colon, and is left out when system_error maps to none.
    if (const auto cause = ve_core::write_failure_cause(system_error)) out += ": " + ve_core::describe(*cause);
    return out;
}

}  // namespace kestrova::mediakit
