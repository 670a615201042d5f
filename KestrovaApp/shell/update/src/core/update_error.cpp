/*
 * Makes the errors of an update and turns them into the text for the log and the failure message.
 * The factories pair a kind with a detail, and text() puts fixed words for the kind before the
 * detail where that detail is shown.
 */
#include "shell/update/update_error.hpp"

#include <fmt/format.h>

#include "ve_core/http/status_text.hpp"

namespace kestrova::shell::update {

UpdateError UpdateError::status(int code) {
    return {UpdateErrorKind::Status, ve_core::http::http_status_text(code)};
}

UpdateError UpdateError::archiveRejected(std::string_view entry, std::string_view reason) {
    std::string shown;
    shown.reserve(entry.size());
    // Entry names come out of an archive, so control bytes are replaced to keep them from breaking
    // up a log line: "a\nb" is shown as "a?b". Bytes from 0x80 up pass unchanged, which keeps
    // UTF-8 names readable.
    for (char c : entry) {
        auto u = static_cast<unsigned char>(c);
        shown.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    return {UpdateErrorKind::ArchiveRejected, fmt::format("{}: {}", shown, reason)};
}

std::string UpdateError::text() const {
    switch (kind_) {
    case UpdateErrorKind::Transfer: return detail_;
    case UpdateErrorKind::Status: return "update download failed: HTTP " + detail_;
    case UpdateErrorKind::SizeMismatch: return "update archive size mismatch";
    case UpdateErrorKind::ChecksumMismatch: return "update archive checksum mismatch";
    case UpdateErrorKind::BadSignature: return "update signature does not verify";
    case UpdateErrorKind::ArchiveRejected: return "update archive rejected: " + detail_;
    case UpdateErrorKind::ReplaceFailed: return "could not replace the program folder: " + detail_;
    case UpdateErrorKind::LocalFile: return "could not write the update: " + detail_;
    }
    return detail_;
}

}  // namespace kestrova::shell::update
