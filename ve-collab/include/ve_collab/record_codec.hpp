#pragma once
// The compact record encoding peers exchange: no field names, no type tags, the
// parts of a value one after another in declaration order. Lengths, counts, ports
// and variant indices are unsigned LEB128 varints; signed values are zigzagged.
// Writers append and cannot fail; readers return the value or an EncodingError
// and never allocate from a number the remaining input cannot back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_collab/encoding_error.hpp"
#include "ve_collab/socket_address.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
using Decoded = ve_core::expected<T, EncodingError>;

// ---- writers ----

void write_varint(Bytes& out, std::uint64_t value);
void write_i64(Bytes& out, std::int64_t value);
void write_byte(Bytes& out, std::uint8_t value);
// A fixed-size array: the bytes alone, no length.
void write_array(Bytes& out, std::span<const std::uint8_t> bytes);
// Length, then the bytes: byte strings and the UTF-8 of text strings.
void write_byte_string(Bytes& out, std::span<const std::uint8_t> bytes);
void write_string(Bytes& out, std::string_view text);
void write_option_tag(Bytes& out, bool present);
void write_socket_addr(Bytes& out, const SocketAddress& addr);

// The zigzag form of a signed value (0, -1, 1, -2 give 0, 1, 2, 3) and back.
constexpr std::uint64_t zigzag(std::int64_t n) noexcept {
    return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
constexpr std::int64_t unzigzag(std::uint64_t v) noexcept {
    return static_cast<std::int64_t>((v >> 1) ^ (0 - (v & 1)));
}

// ---- readers ----

enum class VarintWidth : int { Bits16 = 16, Bits32 = 32, Bits64 = 64 };

// Counted lists and byte strings never reserve more than this up front.
inline constexpr std::size_t reserve_limit_bytes = 1024 * 1024;
// What one socket address occupies for the reservation rule.
inline constexpr std::size_t socket_address_element_size = 32;

// How many elements to reserve for a declared count: none when the input left
// cannot back it, else the count capped at 1 MiB of elements.
constexpr std::size_t reservation(std::uint64_t count, std::size_t bytes_left, std::size_t element_size) noexcept {
    if (count > bytes_left) return 0;
    std::size_t cap = reserve_limit_bytes / (element_size == 0 ? 1 : element_size);
    return count < cap ? static_cast<std::size_t>(count) : cap;
}

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
    std::size_t position() const noexcept { return pos_; }
    std::span<const std::uint8_t> rest() const noexcept { return bytes_.subspan(pos_); }

    Decoded<std::uint64_t> read_varint(VarintWidth width);
    Decoded<std::uint16_t> read_u16();
    Decoded<std::uint32_t> read_u32();
    Decoded<std::uint64_t> read_u64() { return read_varint(VarintWidth::Bits64); }
    Decoded<std::int64_t> read_i64();
    Decoded<std::uint8_t> read_byte();
    // `n` raw bytes, viewed in place.
    Decoded<std::span<const std::uint8_t>> read_raw(std::size_t n);
    Decoded<std::string> read_string();
    Decoded<Bytes> read_byte_string();
    Decoded<std::vector<Bytes>> read_byte_string_list();
    // The tag of an optional value: false absent, true present.
    Decoded<bool> read_option_tag();
    Decoded<SocketAddress> read_socket_addr();
    Decoded<std::vector<SocketAddress>> read_socket_addr_list();

    template <std::size_t N>
    Decoded<std::array<std::uint8_t, N>> read_array() {
        auto raw = read_raw(N);
        if (!raw.has_value()) return ve_core::unexpected(raw.error());
        std::array<std::uint8_t, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = (*raw)[i];
        return out;
    }

    // An optional value whose present form `read_value(cursor)` reads.
    template <typename ReadValue>
    auto read_option(ReadValue read_value) -> Decoded<std::optional<typename decltype(read_value(*this))::value_type>> {
        using T = typename decltype(read_value(*this))::value_type;
        auto tag = read_option_tag();
        if (!tag.has_value()) return ve_core::unexpected(tag.error());
        if (!*tag) return std::optional<T>();
        auto value = read_value(*this);
        if (!value.has_value()) return ve_core::unexpected(value.error());
        return std::optional<T>(std::move(*value));
    }

    // A varint count, then that many elements read by `read_element(cursor)`.
    // `element_size` is an element's size in memory, for the reservation rule;
    // `min_encoded_size` the fewest bytes one element takes on the wire. A count
    // the remaining bytes cannot hold fails at once, before anything is built,
    // so a short input of many tiny entries cannot make the reader grow a list
    // only to throw it away.
    template <typename ReadElement>
    auto read_list(std::size_t element_size, std::size_t min_encoded_size, ReadElement read_element)
        -> Decoded<std::vector<typename decltype(read_element(*this))::value_type>> {
        using T = typename decltype(read_element(*this))::value_type;
        auto count = read_u64();
        if (!count.has_value()) return ve_core::unexpected(count.error());
        const std::size_t per_element = min_encoded_size == 0 ? 1 : min_encoded_size;
        if (*count > remaining() / per_element) return ve_core::unexpected(EncodingError{EncodingErrorKind::UnexpectedEnd});
        std::vector<T> out;
        out.reserve(reservation(*count, remaining(), element_size));
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto element = read_element(*this);
            if (!element.has_value()) return ve_core::unexpected(element.error());
            out.push_back(std::move(*element));
        }
        return out;
    }
    // The same for elements of at least one byte each.
    template <typename ReadElement>
    auto read_list(std::size_t element_size, ReadElement read_element) {
        return read_list(element_size, 1, std::move(read_element));
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace ve_collab
