/*
 * Builds the message for an error from its kind and stored fields. Most kinds put a fixed prefix
 * before detail_; a missing session has fixed text, and a protocol mismatch is worded from two
 * version numbers.
 */
#include "ve_collab/collab_error.hpp"

#include <fmt/format.h>

namespace ve_collab {

// The detail stays empty because text() words this kind from the two numbers. Their order matters:
// ours 3 and theirs 2 reads as a build speaking v3 and a code made with v2.
CollabError CollabError::incompatible_protocol(std::uint16_t ours, std::uint16_t theirs) {
    CollabError e(CollabErrorKind::IncompatibleProtocol, {});
    e.ours_ = ours;
    e.theirs_ = theirs;
    return e;
}

std::string CollabError::text() const {
    switch (kind_) {
        case CollabErrorKind::Endpoint: return "Failed to create endpoint: " + detail_;
        case CollabErrorKind::Connection: return "Connection failed: " + detail_;
        case CollabErrorKind::InvalidSessionCode: return "Invalid session code: " + detail_;
        case CollabErrorKind::IncompatibleProtocol:
            return fmt::format(
                "incompatible collaboration protocol: this build speaks v{}, but the session code was created "
                "with v{}. Update Kestrova so both peers are on the same version.",
                ours_, theirs_);
        case CollabErrorKind::SessionNotFound: return "Session not found";
        case CollabErrorKind::PeerDisconnected: return "Peer disconnected: " + detail_;
        case CollabErrorKind::Sync: return "Sync error: " + detail_;
        case CollabErrorKind::Proxy: return "Proxy generation failed: " + detail_;
        case CollabErrorKind::BlobTransfer: return "Blob transfer failed: " + detail_;
        case CollabErrorKind::Gossip: return "Gossip error: " + detail_;
        case CollabErrorKind::Serialization: return "Serialization error: " + detail_;
        case CollabErrorKind::Io: return "IO error: " + detail_;
        case CollabErrorKind::Transport: return "Kestrova transport error: " + detail_;
    }
    // Reached only when kind_ holds a value outside the cases above, each of which returns.
    return detail_;
}

}  // namespace ve_collab
