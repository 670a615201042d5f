/*
 * Turns a transport error into one line of English, adding `detail_` for kinds that carry text and
 * `code_` for kinds that carry a number.
 */
#include "ve_collab/transport/transport_error.hpp"

#include <fmt/format.h>

namespace ve_collab::transport {

std::string TransportError::text() const {
    switch (kind_) {
        case TransportErrorKind::ClosedByPeer: return "connection closed by peer: " + detail_;
        case TransportErrorKind::ClosedLocally: return "connection closed: " + detail_;
        case TransportErrorKind::Lost: return "connection lost: " + detail_;
        case TransportErrorKind::TimedOut: return "connection timed out";
        case TransportErrorKind::ProtocolViolation: return "protocol violation: " + detail_;
        case TransportErrorKind::StreamReset: return fmt::format("stream reset by peer (code {})", code_);
        case TransportErrorKind::StreamStopped: return fmt::format("stream stopped by peer (code {})", code_);
        // `code_` is a size limit here, not a peer's code: 1024 gives "stream exceeds 1024 bytes".
        case TransportErrorKind::StreamTooLong: return fmt::format("stream exceeds {} bytes", code_);
        case TransportErrorKind::StreamEndedEarly: return "stream ended early";
        case TransportErrorKind::StreamFinished: return "stream already finished";
        case TransportErrorKind::Refused: return "connection refused";
        case TransportErrorKind::Handshake: return "handshake failed: " + detail_;
        // Gets no prefix, so `detail_` must read as a whole message by itself.
        case TransportErrorKind::Dial: return detail_;
        case TransportErrorKind::Bind: return "cannot listen: " + detail_;
    }
    // Reached only by a value that no case names. Leaving out a default label lets compilers warn
    // when a new kind lacks its case.
    return detail_;
}

}  // namespace ve_collab::transport
