/*
 * Writes and reads the binary record format: little-endian base-128 varints, strings and byte
 * strings with a length in front, option tags and socket addresses. The write functions append to
 * a buffer and cannot refuse a value. Cursor walks over borrowed input and checks each length and
 * range before using it, returning an error on bad input. Fields carry no type or name, so a
 * record must be read in the order in which it was written.
 */
#include "ve_collab/record_codec.hpp"

#include <algorithm>

#include "ve_core/utf8.hpp"

namespace ve_collab {
namespace {

ve_core::unexpected<EncodingError> fail(EncodingErrorKind kind) { return ve_core::unexpected(EncodingError{kind}); }

struct WidthRule {
    int longest;            // bytes of the longest form
    std::uint8_t last_max;  // largest last byte of the longest form
};

// Each byte carries 7 bits, and the last one holds what is left. For 16 bits, two bytes hold 14
// and leave 2, hence 0x03; for 32, four hold 28 and leave 4, hence 0x0F; for 64, nine hold 63 and
// leave 1, hence 0x01.
constexpr WidthRule rule_of(VarintWidth width) noexcept {
    switch (width) {
        case VarintWidth::Bits16: return {3, 0x03};
        case VarintWidth::Bits32: return {5, 0x0F};
        case VarintWidth::Bits64: return {10, 0x01};
    }
    return {10, 0x01};
}

}  // namespace

// Low groups go first, and the high bit marks that more follow: 300 becomes AC 02. Zero still
// takes one byte.
void write_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        // The cast keeps the low eight bits, that is the seven of this group and the mark.
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Zigzag puts the sign in the lowest bit, so that small negative numbers stay short: -1 is written
// as 1 and 1 as 2.
void write_i64(Bytes& out, std::int64_t value) { write_varint(out, zigzag(value)); }

void write_byte(Bytes& out, std::uint8_t value) { out.push_back(value); }

void write_array(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void write_byte_string(Bytes& out, std::span<const std::uint8_t> bytes) {
    write_varint(out, bytes.size());
    write_array(out, bytes);
}

void write_string(Bytes& out, std::string_view text) {
    write_byte_string(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void write_option_tag(Bytes& out, bool present) { out.push_back(present ? 1 : 0); }

void write_socket_addr(Bytes& out, const SocketAddress& addr) {
    write_varint(out, static_cast<std::uint8_t>(addr.family()));
    // An IPv4 address uses the first 4 octets only. No length is written, as the family before it
    // tells the reader how many follow.
    write_array(out, std::span(addr.octets()).first(addr.is_v4() ? 4 : 16));
    write_varint(out, addr.port());
}

// After a failure the cursor stays behind the bytes already consumed, so the caller should give up
// on the record.
Decoded<std::uint64_t> Cursor::read_varint(VarintWidth width) {
    const WidthRule rule = rule_of(width);
    std::uint64_t value = 0;
    for (int i = 0; i < rule.longest; ++i) {
        if (pos_ >= bytes_.size()) return fail(EncodingErrorKind::UnexpectedEnd);
        std::uint8_t b = bytes_[pos_++];
        // For 16 bits, FF FF 03 reads as 65535 and FF FF 04 is refused, as it would need a 17th
        // bit. Shorter padded forms are accepted: 80 00 reads as 0.
        if (i == rule.longest - 1 && b > rule.last_max) return fail(EncodingErrorKind::OverlongVarint);
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return value;
    }
    return fail(EncodingErrorKind::OverlongVarint);  // not reached: the last byte's bound excludes 0x80
}

Decoded<std::uint16_t> Cursor::read_u16() {
    auto v = read_varint(VarintWidth::Bits16);
    if (!v.has_value()) return ve_core::unexpected(v.error());
    // The cast loses nothing, since the bound on the last byte keeps the value within 16 bits.
    return static_cast<std::uint16_t>(*v);
}

Decoded<std::uint32_t> Cursor::read_u32() {
    auto v = read_varint(VarintWidth::Bits32);
    if (!v.has_value()) return ve_core::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
}

Decoded<std::int64_t> Cursor::read_i64() {
    auto v = read_u64();
    if (!v.has_value()) return ve_core::unexpected(v.error());
    return unzigzag(*v);
}

Decoded<std::uint8_t> Cursor::read_byte() {
    if (pos_ >= bytes_.size()) return fail(EncodingErrorKind::UnexpectedEnd);
    return bytes_[pos_++];
}

// The result points into the input and is valid only as long as that input is. The cursor does not
// move on failure.
Decoded<std::span<const std::uint8_t>> Cursor::read_raw(std::size_t n) {
    // Compared with what remains, because adding a huge n to the position could wrap around.
    if (n > remaining()) return fail(EncodingErrorKind::UnexpectedEnd);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
}

Decoded<std::string> Cursor::read_string() {
    auto len = read_u64();
    if (!len.has_value()) return ve_core::unexpected(len.error());
    // Checked at full 64 bits before the cast, so a huge length cannot be cut down to a small one
    // where size_t is narrower.
    if (*len > remaining()) return fail(EncodingErrorKind::UnexpectedEnd);
    auto raw = bytes_.subspan(pos_, static_cast<std::size_t>(*len));
    std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    // On invalid text the cursor stays just after the length.
    if (!ve_core::utf8::is_valid(text)) return fail(EncodingErrorKind::InvalidUtf8);
    pos_ += raw.size();
    return std::string(text);
}

// A length beyond the input is replaced by one byte more than remains, which read_raw refuses; the
// length itself is not cast and nothing is allocated for it.
Decoded<Bytes> Cursor::read_byte_string() {
    auto len = read_u64();
    if (!len.has_value()) return ve_core::unexpected(len.error());
    // A length the input backs costs at most the input's own size; one copy.
    auto raw = read_raw(*len > remaining() ? remaining() + 1 : static_cast<std::size_t>(*len));
    if (!raw.has_value()) return ve_core::unexpected(raw.error());
    return Bytes(raw->begin(), raw->end());
}

Decoded<std::vector<Bytes>> Cursor::read_byte_string_list() {
    return read_list(sizeof(Bytes), [](Cursor& c) { return c.read_byte_string(); });
}

Decoded<bool> Cursor::read_option_tag() {
    auto tag = read_byte();
    if (!tag.has_value()) return ve_core::unexpected(tag.error());
    // Other values are refused and not taken as true, so each option has one encoding.
    if (*tag > 1) return fail(EncodingErrorKind::InvalidOptionTag);
    return *tag == 1;
}

// Variant 0 is IPv4 with 4 octets and 1 is IPv6 with 16, followed by the port as a varint: 80
// takes one byte, 443 takes two (BB 03).
Decoded<SocketAddress> Cursor::read_socket_addr() {
    auto variant = read_u32();
    if (!variant.has_value()) return ve_core::unexpected(variant.error());
    if (*variant == 0) {
        auto octets = read_array<4>();
        if (!octets.has_value()) return ve_core::unexpected(octets.error());
        auto port = read_u16();
        if (!port.has_value()) return ve_core::unexpected(port.error());
        return SocketAddress::v4(*octets, *port);
    }
    if (*variant == 1) {
        auto octets = read_array<16>();
        if (!octets.has_value()) return ve_core::unexpected(octets.error());
        auto port = read_u16();
        if (!port.has_value()) return ve_core::unexpected(port.error());
        return SocketAddress::v6(*octets, *port);
    }
    return fail(EncodingErrorKind::InvalidValue);
}

Decoded<std::vector<SocketAddress>> Cursor::read_socket_addr_list() {
    // The shortest address: its variant, four octets and a one-byte port.
    return read_list(socket_address_element_size, 6, [](Cursor& c) { return c.read_socket_addr(); });
}

}  // namespace ve_collab
