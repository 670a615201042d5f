/*
 * Turns relay messages into bytes and back. A body is the variant's index as a varint followed by
 * the fields, and a frame puts a four-byte big-endian length before it. RelayMessageReader
 * reverses this for a stream that arrives in arbitrary pieces: feed() collects at most one frame,
 * and next() decodes it and resets the reader, so the two must be called in turn.
 */
#include "ve_collab/transport/relay_message.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ve_collab::transport {
namespace {

constexpr std::string_view register_context = "kestrova-relay/1 register";

// Visitor with one overload for each kind of message; std::visit does not compile if an
// alternative has none. The fields must go out in the order in which decode_relay_message() reads
// them.
struct Writer {
    Bytes& out;
    void operator()(const RelayHello& m) { write_array(out, m.endpoint); }
    void operator()(const RelayChallenge& m) { write_array(out, m.nonce); }
    void operator()(const RelayRegister& m) { write_array(out, m.signature); }
    void operator()(const RelayRegistered& m) { write_socket_addr(out, m.observed); }
    void operator()(const RelayConnect& m) { write_array(out, m.target); }
    void operator()(const RelayIncoming& m) { write_array(out, m.token); }
    void operator()(const RelayAccept& m) { write_array(out, m.token); }
    void operator()(const RelaySpliced&) {}
    void operator()(const RelayError& m) { write_string(out, m.text); }
    void operator()(const RelayPing& m) { write_varint(out, m.value); }
    void operator()(const RelayPong& m) { write_varint(out, m.value); }
};

template <typename Message, std::size_t N, typename Field>
Decoded<RelayMessage> read_fixed(Cursor& in, Field Message::*field) {
    auto bytes = in.read_array<N>();
    if (!bytes.has_value()) return ve_core::unexpected(bytes.error());
    Message m;
    m.*field = *bytes;
    return RelayMessage(std::move(m));
}

}  // namespace

Bytes encode_relay_message(const RelayMessage& message) {
    Bytes out;
    // The position in the variant is the number on the wire, so reordering its alternatives
    // changes the protocol and must be matched by the cases in decode_relay_message().
    write_varint(out, message.index());
    std::visit(Writer{out}, message);
    return out;
}

Bytes frame_relay_message(const RelayMessage& message) {
    Bytes body = encode_relay_message(message);
    // An oversized body gives an empty result instead of a frame.
    if (body.size() > max_relay_message) return {};
    Bytes out;
    out.reserve(4 + body.size());
    auto n = static_cast<std::uint32_t>(body.size());
    // Highest byte first: a length of 258 would go out as 0, 0, 1, 2.
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Decoded<RelayMessage> decode_relay_message(std::span<const std::uint8_t> body) {
    Cursor in(body);
    auto index = in.read_u32();
    if (!index.has_value()) return ve_core::unexpected(index.error());
    // A placeholder, since the result needs some value before the switch; a case that reaches its
    // break has replaced it.
    Decoded<RelayMessage> out = ve_core::unexpected(EncodingError{EncodingErrorKind::InvalidValue});
    switch (*index) {
        case 0: out = read_fixed<RelayHello, 32>(in, &RelayHello::endpoint); break;
        case 1: out = read_fixed<RelayChallenge, 32>(in, &RelayChallenge::nonce); break;
        case 2: out = read_fixed<RelayRegister, 64>(in, &RelayRegister::signature); break;
        case 3: {
            auto addr = in.read_socket_addr();
            if (!addr.has_value()) return ve_core::unexpected(addr.error());
            out = RelayMessage(RelayRegistered{*addr});
            break;
        }
        case 4: out = read_fixed<RelayConnect, 32>(in, &RelayConnect::target); break;
        case 5: out = read_fixed<RelayIncoming, 16>(in, &RelayIncoming::token); break;
        case 6: out = read_fixed<RelayAccept, 16>(in, &RelayAccept::token); break;
        case 7: out = RelayMessage(RelaySpliced{}); break;
        case 8: {
            auto text = in.read_string();
            if (!text.has_value()) return ve_core::unexpected(text.error());
            out = RelayMessage(RelayError{std::move(*text)});
            break;
        }
        case 9:
        case 10: {
            auto value = in.read_u64();
            if (!value.has_value()) return ve_core::unexpected(value.error());
            out = *index == 9 ? RelayMessage(RelayPing{*value}) : RelayMessage(RelayPong{*value});
            break;
        }
        default: return ve_core::unexpected(EncodingError{EncodingErrorKind::InvalidValue});
    }
    // Checked before the trailing bytes, so a failed field read reports its own error and not the
    // leftover it caused.
    if (!out.has_value()) return out;
    // A message is exactly its length: trailing bytes mean the two sides disagree.
    if (in.remaining() != 0) return ve_core::unexpected(EncodingError{EncodingErrorKind::InvalidValue});
    return out;
}

// The signer and the verifier must build the same bytes. The parts are joined without separators,
// so their order belongs to what is signed.
Bytes relay_register_signed_bytes(const RelayNonce& nonce, const EndpointId& endpoint) {
    Bytes out(register_context.begin(), register_context.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), endpoint.begin(), endpoint.end());
    return out;
}

// Returns how many bytes it took, which may be fewer than given. With a body of 3 bytes and 10
// bytes offered, 4 fill the head, 3 fill the body and 7 is returned; the other 3 belong to the
// next frame and must be offered again after next().
std::size_t RelayMessageReader::feed(std::span<const std::uint8_t> bytes) {
    std::size_t taken = 0;
    while (head_have_ < head_.size() && taken < bytes.size()) head_[head_have_++] = bytes[taken++];
    if (head_have_ < head_.size()) return taken;
    // Zero means that no length has been accepted yet; it cannot be mistaken for a real length
    // because empty bodies are refused.
    if (body_want_ == 0) {
        std::uint32_t n = (std::uint32_t{head_[0]} << 24) | (std::uint32_t{head_[1]} << 16) |
                          (std::uint32_t{head_[2]} << 8) | std::uint32_t{head_[3]};
        // A bad length is reported by next(); nothing is allocated from it.
        if (n == 0 || n > max_relay_message) return taken;
        body_want_ = n;
        body_.reserve(n);
    }
    std::size_t more = std::min(body_want_ - body_.size(), bytes.size() - taken);
    body_.insert(body_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                 bytes.begin() + static_cast<std::ptrdiff_t>(taken + more));
    return taken + more;
}

// An empty optional asks for more bytes, and an error means that the stream cannot be read as
// messages.
ve_core::expected<std::optional<RelayMessage>, std::string> RelayMessageReader::next() {
    if (head_have_ < head_.size()) return std::optional<RelayMessage>();
    // The head is complete but feed() refused its length. The head is kept, so feed() takes no
    // more body bytes and later calls give the same error.
    if (body_want_ == 0) {
        std::uint32_t n = (std::uint32_t{head_[0]} << 24) | (std::uint32_t{head_[1]} << 16) |
                          (std::uint32_t{head_[2]} << 8) | std::uint32_t{head_[3]};
        return ve_core::unexpected(fmt::format("relay message length {}", n));
    }
    if (body_.size() < body_want_) return std::optional<RelayMessage>();
    auto message = decode_relay_message(body_);
    // Reset only after decoding, which reads body_ in place, but before the error check, so a
    // malformed body does not stay in the reader.
    head_have_ = 0;
    body_want_ = 0;
    body_.clear();
    if (!message.has_value()) return ve_core::unexpected(fmt::format("malformed relay message: {}", message.error().text()));
    return std::optional<RelayMessage>(std::move(*message));
}

}  // namespace ve_collab::transport
