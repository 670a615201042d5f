#pragma once
// Every failure of the collaboration engine; its text is what a user or a log
// line finally shows.
#include <cstdint>
#include <ostream>
#include <string>
#include <system_error>

#include "ve_collab/encoding_error.hpp"
#include "ve_collab/hex_text.hpp"

namespace ve_collab {

// In declaration order; the order is part of what peers and callers see.
enum class CollabErrorKind {
    Endpoint,
    Connection,
    InvalidSessionCode,
    IncompatibleProtocol,
    SessionNotFound,
    PeerDisconnected,
    Sync,
    Proxy,
    BlobTransfer,
    Gossip,
    Serialization,
    Io,
    Transport,
};

class CollabError {
public:
    static CollabError endpoint(std::string detail) { return {CollabErrorKind::Endpoint, std::move(detail)}; }
    static CollabError connection(std::string detail) { return {CollabErrorKind::Connection, std::move(detail)}; }
    static CollabError invalid_session_code(std::string detail) {
        return {CollabErrorKind::InvalidSessionCode, std::move(detail)};
    }
    // This build's version first, then the one the session code was made with.
    static CollabError incompatible_protocol(std::uint16_t ours, std::uint16_t theirs);
    static CollabError session_not_found() { return {CollabErrorKind::SessionNotFound, {}}; }
    static CollabError peer_disconnected(std::string detail) {
        return {CollabErrorKind::PeerDisconnected, std::move(detail)};
    }
    static CollabError sync(std::string detail) { return {CollabErrorKind::Sync, std::move(detail)}; }
    static CollabError proxy(std::string detail) { return {CollabErrorKind::Proxy, std::move(detail)}; }
    static CollabError blob_transfer(std::string detail) { return {CollabErrorKind::BlobTransfer, std::move(detail)}; }
    static CollabError gossip(std::string detail) { return {CollabErrorKind::Gossip, std::move(detail)}; }
    static CollabError serialization(std::string detail) {
        return {CollabErrorKind::Serialization, std::move(detail)};
    }
    // Carries the system error's own text.
    static CollabError io(const std::error_code& ec) { return {CollabErrorKind::Io, ec.message()}; }
    static CollabError io(std::string detail) { return {CollabErrorKind::Io, std::move(detail)}; }
    static CollabError transport(std::string detail) { return {CollabErrorKind::Transport, std::move(detail)}; }
    // A failure to read or write a peer record.
    static CollabError from(const EncodingError& e) { return serialization(std::string(e.text())); }

    CollabErrorKind kind() const noexcept { return kind_; }
    // The carried text (empty for IncompatibleProtocol and SessionNotFound).
    const std::string& detail() const noexcept { return detail_; }
    std::uint16_t our_version() const noexcept { return ours_; }
    std::uint16_t their_version() const noexcept { return theirs_; }

    std::string text() const;

    friend bool operator==(const CollabError&, const CollabError&) = default;
    friend std::ostream& operator<<(std::ostream& os, const CollabError& e) { return os << e.text(); }

private:
    CollabError(CollabErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    CollabErrorKind kind_;
    std::string detail_;
    std::uint16_t ours_ = 0;
    std::uint16_t theirs_ = 0;
};

}  // namespace ve_collab
