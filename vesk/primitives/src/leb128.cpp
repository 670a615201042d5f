/*
 * Encodes and decodes integers as LEB128: seven bits per byte, lowest group first, with the top
 * bit set while more bytes follow. The readers move the caller's cursor past each byte they take,
 * even when they then fail.
 */
#include "vesk/primitives/leb128.hpp"

namespace vesk {

void write_uleb128(ByteVec& out, std::uint64_t value) {
    reserve_more(out, 10);
    // For 300 the first byte is 0x2C with 2 left over, so the output is 0xAC 0x02. Testing at the
    // end makes zero one byte long.
    do {
        auto byte = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

std::size_t uleb128_len(std::uint64_t value) noexcept {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

void write_sleb128(ByteVec& out, std::int64_t value) {
    reserve_more(out, 10);
    while (true) {
        auto byte = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0x7F);
        value >>= 7;  // arithmetic shift: defined for negative values since C++20
        // The reader extends bit 6 as the sign, so writing may stop only when that bit agrees with
        // what is left. 64 has bit 6 set and so becomes 0xC0 0x00, while -1 is just 0x7F.
        bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        if (!done) byte |= 0x80;
        out.push_back(byte);
        if (done) return;
    }
}

// Gives nullopt when the input ends early or the value needs more than 64 bits. Padded forms are
// accepted: 0x80 0x00 reads as 0.
std::optional<std::uint64_t> read_uleb128(ByteSpan& cursor) noexcept {
    std::uint64_t result = 0;
    for (unsigned k = 0; k < 10; ++k) {
        if (cursor.empty()) return std::nullopt;
        std::uint8_t byte = cursor.front();
        cursor = cursor.subspan(1);
        if (k == 9) {
            // Bit offset 63: only one bit left, and no continuation.
            if (byte > 1) return std::nullopt;
            return result | (std::uint64_t{byte} << 63);
        }
        result |= std::uint64_t{byte & 0x7Fu} << (7 * k);
        if ((byte & 0x80) == 0) return result;
    }
    return std::nullopt;
}

std::string Sleb128Error::display() const {
    return kind_ == Kind::IoError ? "failed to fill whole buffer" : "integer overflow";
}

std::string Sleb128Error::debug() const {
    return kind_ == Kind::IoError ? "IoError(\"failed to fill whole buffer\")" : "Overflow";
}

ve_core::expected<std::int64_t, Sleb128Error> read_sleb128(ByteSpan& cursor) noexcept {
    std::uint64_t result = 0;
    for (unsigned k = 0;; ++k) {
        if (cursor.empty()) return ve_core::unexpected(Sleb128Error::io_error());
        std::uint8_t byte = cursor.front();
        cursor = cursor.subspan(1);
        if (k == 9) {
            // Nine bytes have filled bits 0 to 62, so the tenth may only repeat the sign: 0x00
            // leaves bit 63 clear and 0x7F sets it.
            if (byte == 0x00) return static_cast<std::int64_t>(result);
            if (byte == 0x7F) return static_cast<std::int64_t>(result | (std::uint64_t{1} << 63));
            if ((byte & 0x80) == 0) return ve_core::unexpected(Sleb128Error::overflow());
            // Consume the rest of the over-long value before reporting it.
            while (true) {
                if (cursor.empty()) return ve_core::unexpected(Sleb128Error::io_error());
                std::uint8_t more = cursor.front();
                cursor = cursor.subspan(1);
                if ((more & 0x80) == 0) return ve_core::unexpected(Sleb128Error::overflow());
            }
        }
        result |= std::uint64_t{byte & 0x7Fu} << (7 * k);
        if ((byte & 0x80) == 0) {
            unsigned shift = 7 * (k + 1);
            if ((byte & 0x40) != 0 && shift < 64) {
                // Copies the sign upward: a lone 0x7F has shift 7, so bits 7 to 63 are set and the
                // result is -1.
                result |= ~std::uint64_t{0} << shift;
            }
            return static_cast<std::int64_t>(result);
        }
    }
}

}  // namespace vesk
