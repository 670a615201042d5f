#pragma once
// Why the media kit could not give what was asked of a file.
#include "ve_core/expected.hpp"

#include <string_view>

namespace kestrova::mediakit {

enum class MediaErrorKind {
    NotAbsolutePath,
    NotRegularFile,
    CannotOpen,
    NoAudioTrack,
    NoVideoTrack,
    CannotDecode,
    CannotEncode,   // no encoder, or it refused the settings or a frame
    CannotWrite,    // the target file could not be made, written or put in place
    Cancelled,      // the caller asked the work to stop
};

std::string_view display_text(MediaErrorKind kind);

struct MediaError {
    MediaErrorKind kind;
    std::string_view text() const { return display_text(kind); }
    friend bool operator==(const MediaError&, const MediaError&) = default;
};

template <class T>
using MediaResult = ve_core::expected<T, MediaError>;

}  // namespace kestrova::mediakit
