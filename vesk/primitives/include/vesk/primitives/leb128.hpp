#pragma once
// Little-endian base-128 variable-length integers, unsigned and signed. Readers take
// a cursor (`ByteSpan&`) and advance it; bytes already read stay consumed on failure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ve_core/expected.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/format.hpp"

namespace vesk {

// Minimal number of bytes (one byte for 0–127).
void write_uleb128(ByteVec& out, std::uint64_t value);
std::size_t uleb128_len(std::uint64_t value) noexcept;
void write_sleb128(ByteVec& out, std::int64_t value);

// Up to 64 bits: the tenth byte may only be 0 or 1. Nothing on truncated input, an
// over-long encoding or a value beyond 64 bits.
std::optional<std::uint64_t> read_uleb128(ByteSpan& cursor) noexcept;

class Sleb128Error {
public:
    enum class Kind { IoError, Overflow };

    static Sleb128Error io_error() noexcept { return Sleb128Error(Kind::IoError); }
    static Sleb128Error overflow() noexcept { return Sleb128Error(Kind::Overflow); }

    Kind kind() const noexcept { return kind_; }
    // IoError: "failed to fill whole buffer" (the data ended).
    std::string display() const;
    // IoError("failed to fill whole buffer") or Overflow.
    std::string debug() const;

    friend bool operator==(const Sleb128Error&, const Sleb128Error&) = default;

private:
    explicit Sleb128Error(Kind k) noexcept : kind_(k) {}
    Kind kind_;
};

inline std::string to_string(const Sleb128Error& e) { return e.display(); }
inline std::string debug_string(const Sleb128Error& e) { return e.debug(); }


// One signed value; sign-extended from bit 6 of the last byte read.
ve_core::expected<std::int64_t, Sleb128Error> read_sleb128(ByteSpan& cursor) noexcept;

}  // namespace vesk

VESK_FORMATTER(vesk::Sleb128Error);
