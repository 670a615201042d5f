#pragma once
// Why the media kit could not give what was asked of a file.
#include "ve_core/expected.hpp"

#include <string>
#include <string_view>

namespace kestrova::mediakit {

enum class MediaErrorKind {
    NotAbsolutePath,
    NotRegularFile,
    CannotOpen,
    NoAudioTrack,
    NoVideoTrack,
    CannotDecode,
    CannotEncode,   // the encoder refused the settings or a frame
    NoEncoder,      // the media libraries have no encoder for the format
    CannotWrite,    // the target file could not be made, written or put in place
    Cancelled,      // the caller asked the work to stop
};

std::string_view display_text(MediaErrorKind kind);

struct MediaError {
    MediaErrorKind kind;
    int system_error = 0;  // the errno behind a failed write, 0 when none is known
    std::string_view text() const { return display_text(kind); }
    // The text, and what the system error means when it names a known cause:
    // "cannot write file: the disk is full (No space left on device)".
    std::string message() const;
    friend bool operator==(const MediaError&, const MediaError&) = default;
};

template <class T>
using MediaResult = ve_core::expected<T, MediaError>;

}  // namespace kestrova::mediakit
