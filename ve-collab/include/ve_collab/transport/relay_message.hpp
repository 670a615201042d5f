#pragma once
// What endpoints and the relay server say to each other before a relayed
// connection carries the peers' own bytes: a 4-byte big-endian length (1 to
// 4,096), then one message in the compact record encoding (variant index, then
// its fields).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/record_codec.hpp"
#include "ve_collab/socket_address.hpp"

namespace ve_collab::transport {

inline constexpr std::size_t max_relay_message = 4096;
inline constexpr std::string_view relay_alpn = "kestrova-relay/1";

using RelayNonce = std::array<std::uint8_t, 32>;
using RelayToken = std::array<std::uint8_t, 16>;
using RelaySignature = std::array<std::uint8_t, 64>;

// The first message of a home connection.
struct RelayHello {
    EndpointId endpoint{};
    friend bool operator==(const RelayHello&, const RelayHello&) = default;
};
struct RelayChallenge {
    RelayNonce nonce{};
    friend bool operator==(const RelayChallenge&, const RelayChallenge&) = default;
};
// The endpoint's signature over `relay_register_signed_bytes`.
struct RelayRegister {
    RelaySignature signature{};
    friend bool operator==(const RelayRegister&, const RelayRegister&) = default;
};
// The endpoint is online; the address the relay sees it from.
struct RelayRegistered {
    SocketAddress observed;
    friend bool operator==(const RelayRegistered&, const RelayRegistered&) = default;
};
// The first message of a dial connection.
struct RelayConnect {
    EndpointId target{};
    friend bool operator==(const RelayConnect&, const RelayConnect&) = default;
};
// Relay to target, over its home connection: someone waits to be joined.
struct RelayIncoming {
    RelayToken token{};
    friend bool operator==(const RelayIncoming&, const RelayIncoming&) = default;
};
// The first message of the target's new connection for that dial.
struct RelayAccept {
    RelayToken token{};
    friend bool operator==(const RelayAccept&, const RelayAccept&) = default;
};
// From the next byte on, the connection carries the peers' own bytes.
struct RelaySpliced {
    friend bool operator==(const RelaySpliced&, const RelaySpliced&) = default;
};
// The relay closes the connection after it.
struct RelayError {
    std::string text;
    friend bool operator==(const RelayError&, const RelayError&) = default;
};
struct RelayPing {
    std::uint64_t value = 0;
    friend bool operator==(const RelayPing&, const RelayPing&) = default;
};
struct RelayPong {
    std::uint64_t value = 0;
    friend bool operator==(const RelayPong&, const RelayPong&) = default;
};

// The alternatives in wire order: the index is the variant index on the wire.
using RelayMessage = std::variant<RelayHello, RelayChallenge, RelayRegister, RelayRegistered, RelayConnect,
                                  RelayIncoming, RelayAccept, RelaySpliced, RelayError, RelayPing, RelayPong>;

// The message alone, without its length.
Bytes encode_relay_message(const RelayMessage& message);
// The length, then the message; empty when the message would exceed 4,096 bytes
// (only an over-long error text can).
Bytes frame_relay_message(const RelayMessage& message);
// One whole message; bytes left over after it are an error.
Decoded<RelayMessage> decode_relay_message(std::span<const std::uint8_t> body);

// What an endpoint signs to register: "kestrova-relay/1 register", the nonce,
// then its id.
Bytes relay_register_signed_bytes(const RelayNonce& nonce, const EndpointId& endpoint);

// Splits a byte stream into relay messages. The buffer never holds more than
// one message and its length, whatever the peer sends.
class RelayMessageReader {
public:
    // Hands over bytes the connection received; returns how many it took (it
    // takes nothing more once a whole message waits to be read).
    std::size_t feed(std::span<const std::uint8_t> bytes);
    // The next whole message, nothing when more bytes are needed, or why the
    // stream is broken (a length of 0 or above 4,096, a malformed message).
    ve_core::expected<std::optional<RelayMessage>, std::string> next();

private:
    std::array<std::uint8_t, 4> head_{};
    std::size_t head_have_ = 0;
    Bytes body_;
    std::size_t body_want_ = 0;
};

}  // namespace ve_collab::transport
