/*
 * Frames an encoded blob: four magic bytes, a 16-byte checksum slot, a two-byte mode code, then
 * the body. Writing goes through encode_with_header, which lays down the header with an empty
 * slot, lets the callback append the body, and fills the slot last, since the checksum covers the
 * mode code and the body. parse_header undoes this and returns spans into the caller's blob, so
 * the blob must outlive the ParsedHeader. The small converters map modes and export kinds to their
 * numeric codes.
 */
#include "vesk/history/encoding/export_header.hpp"

#include <algorithm>
#include <cstring>

#include "vesk/history/codec/checksum.hpp"

namespace vesk {

namespace {

constexpr std::uint8_t kMagic[4] = {'v', 'e', 's', 'k'};

// Needs at least four bytes; the first is the lowest, so 01 02 00 00 reads as 513.
std::uint32_t read_u32_le(ByteSpan b) noexcept {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

}  // namespace

std::uint16_t to_code(EncodeMode mode) noexcept { return static_cast<std::uint16_t>(mode); }

std::optional<EncodeMode> encode_mode_from_code(std::uint16_t code) noexcept {
    switch (code) {
        case 1: return EncodeMode::OutdatedRle;
        case 2: return EncodeMode::OutdatedSnapshot;
        case 3: return EncodeMode::FastSnapshot;
        case 4: return EncodeMode::FastUpdates;
        case 255: return EncodeMode::Auto;
        default: return std::nullopt;
    }
}

std::string_view debug_name(EncodeMode mode) noexcept {
    switch (mode) {
        case EncodeMode::OutdatedRle: return "OutdatedRle";
        case EncodeMode::OutdatedSnapshot: return "OutdatedSnapshot";
        case EncodeMode::FastSnapshot: return "FastSnapshot";
        case EncodeMode::FastUpdates: return "FastUpdates";
        case EncodeMode::Auto: return "Auto";
    }
    // Reached just for a value outside the listed enumerators, which a cast can produce.
    return "Auto";
}

std::uint8_t to_code(ExportMode::Kind kind) noexcept { return static_cast<std::uint8_t>(kind); }

std::optional<ExportMode::Kind> export_kind_from_code(std::uint8_t code) noexcept {
    // Codes 0 to 5 become kinds by a plain cast, so this bound must move with the enum.
    if (code > 5) return std::nullopt;
    return static_cast<ExportMode::Kind>(code);
}

Result<ParsedHeader> parse_header(ByteSpan blob, bool verify_checksum) {
    if (blob.size() < kExportHeaderLen) return ve_core::unexpected(VeskError::decode_error("Invalid import data"));
    if (!std::equal(blob.begin(), blob.begin() + 4, std::begin(kMagic)))
        return ve_core::unexpected(VeskError::decode_error("Invalid magic bytes"));
    // The mode code is big-endian, unlike the xxhash32 value: bytes 00 03 give 3, FastSnapshot.
    const std::uint16_t code = static_cast<std::uint16_t>(std::uint16_t{blob[20]} << 8 | blob[21]);
    const auto mode = encode_mode_from_code(code);
    if (!mode.has_value()) return ve_core::unexpected(VeskError::incompatible_future_encoding(code));
    ParsedHeader h;
    h.checksum = blob.subspan(4, 16);
    h.checksum_body = blob.subspan(20);
    h.mode = *mode;
    h.body = blob.subspan(kExportHeaderLen);
    if (verify_checksum) {
        switch (*mode) {
            case EncodeMode::OutdatedRle:
            case EncodeMode::OutdatedSnapshot: {
                // The outdated modes fill the whole 16-byte slot with an MD5 digest.
                const auto sum = md5(h.checksum_body);
                if (!std::equal(sum.begin(), sum.end(), h.checksum.begin()))
                    return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeChecksumMismatchError));
                break;
            }
            case EncodeMode::Auto:
                return ve_core::unexpected(VeskError::decode_error("Invalid import mode `Auto` in encoded blob"));
            case EncodeMode::FastSnapshot:
            case EncodeMode::FastUpdates:
                // The fast modes keep a 32-bit hash in the last four bytes of the slot, blob
                // offsets 16 to 19.
                if (xxhash32(h.checksum_body) != read_u32_le(blob.subspan(16, 4)))
                    return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeChecksumMismatchError));
                break;
        }
    }
    return h;
}

void begin_header(ByteVec& out, EncodeMode mode) {
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    out.resize(out.size() + 16, 0);
    const std::uint16_t code = to_code(mode);
    out.push_back(static_cast<std::uint8_t>(code >> 8));
    out.push_back(static_cast<std::uint8_t>(code & 0xFF));
}

void seal_header(ByteVec& blob) {
    // Offsets count from the start of blob, so the header must sit there and at least 20 bytes
    // must exist, or the size subtraction wraps.
    const std::uint32_t sum = xxhash32(ByteSpan(blob.data() + 20, blob.size() - 20));
    for (int i = 0; i < 4; ++i) blob[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
}

ve_core::expected<ByteVec, VeskEncodeError> encode_with_header(EncodeMode mode, const BodyWriter& body) {
    ByteVec blob;
    blob.reserve(kExportHeaderLen);
    begin_header(blob, mode);
    auto r = body(blob);
    if (!r.has_value()) return ve_core::unexpected(r.error());
    seal_header(blob);
    return blob;
}

}  // namespace vesk
