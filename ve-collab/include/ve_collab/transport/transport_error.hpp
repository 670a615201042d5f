#pragma once
// Failures of peer connections and their streams. Texts name peers only by their
// short forms.
#include <cstdint>
#include <ostream>
#include <string>

namespace ve_collab::transport {

enum class TransportErrorKind {
    ClosedByPeer,       // "connection closed by peer: {reason}"
    ClosedLocally,      // "connection closed: {reason}"
    Lost,               // "connection lost: {os error}"
    TimedOut,           // "connection timed out"
    ProtocolViolation,  // "protocol violation: {what}"
    StreamReset,        // "stream reset by peer (code {})"
    StreamStopped,      // "stream stopped by peer (code {})"
    StreamTooLong,      // "stream exceeds {} bytes"
    StreamEndedEarly,   // "stream ended early"
    StreamFinished,     // "stream already finished"
    Refused,            // "connection refused"
    Handshake,          // "handshake failed: {}"
    Dial,               // every address tried, each with its failure
    Bind,               // "cannot listen on {}: {}"
};

class TransportError {
public:
    // For results that must start from a value; reads as a connection lost for no reason.
    TransportError() : kind_(TransportErrorKind::Lost) {}
    static TransportError closed_by_peer(std::string reason) { return {TransportErrorKind::ClosedByPeer, std::move(reason)}; }
    static TransportError closed_locally(std::string reason) { return {TransportErrorKind::ClosedLocally, std::move(reason)}; }
    static TransportError lost(std::string os_error) { return {TransportErrorKind::Lost, std::move(os_error)}; }
    static TransportError timed_out() { return {TransportErrorKind::TimedOut, {}}; }
    static TransportError protocol_violation(std::string what) {
        return {TransportErrorKind::ProtocolViolation, std::move(what)};
    }
    static TransportError stream_reset(std::uint64_t code) { return {TransportErrorKind::StreamReset, {}, code}; }
    static TransportError stream_stopped(std::uint64_t code) { return {TransportErrorKind::StreamStopped, {}, code}; }
    static TransportError stream_too_long(std::uint64_t limit) { return {TransportErrorKind::StreamTooLong, {}, limit}; }
    static TransportError stream_ended_early() { return {TransportErrorKind::StreamEndedEarly, {}}; }
    static TransportError stream_finished() { return {TransportErrorKind::StreamFinished, {}}; }
    static TransportError refused() { return {TransportErrorKind::Refused, {}}; }
    static TransportError handshake(std::string detail) { return {TransportErrorKind::Handshake, std::move(detail)}; }
    // `attempts` reads "{addr}: {error}; {addr}: {error}".
    static TransportError dial(std::string attempts) { return {TransportErrorKind::Dial, std::move(attempts)}; }
    static TransportError bind(std::string detail) { return {TransportErrorKind::Bind, std::move(detail)}; }

    TransportErrorKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // The stream code, or the byte limit of StreamTooLong.
    std::uint64_t code() const noexcept { return code_; }

    std::string text() const;

    friend bool operator==(const TransportError&, const TransportError&) = default;
    friend std::ostream& operator<<(std::ostream& os, const TransportError& e) { return os << e.text(); }

private:
    TransportError(TransportErrorKind kind, std::string detail, std::uint64_t code = 0)
        : kind_(kind), detail_(std::move(detail)), code_(code) {}
    TransportErrorKind kind_;
    std::string detail_;
    std::uint64_t code_ = 0;
};

}  // namespace ve_collab::transport
