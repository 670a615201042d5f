#pragma once
// The bounds-checked cursor a value is read with. Every read checks the bytes
// that remain before it touches them; the first failure is kept in the cursor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "ve_ffi/byte_store.hpp"
#include "ve_ffi/lift_error.hpp"

namespace ve_ffi {

class ByteCursor {
public:
    ByteCursor(const std::uint8_t* data, std::size_t len) : at_(data), end_(data + len) {}

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }
    const std::uint8_t* position() const { return at_; }

    // The next n bytes, or null (with the failure recorded) when fewer remain.
    const std::uint8_t* take(std::size_t n) {
        if (remaining() < n) {
            fail(LiftError{LiftError::Kind::NotEnoughBytes, remaining(), n});
            return nullptr;
        }
        const std::uint8_t* here = at_;
        at_ += n;
        return here;
    }

    template <class T>
    bool get_be(T& out) {
        const std::uint8_t* p = take(sizeof(T));
        if (p == nullptr) return false;
        T raw;
        std::memcpy(&raw, p, sizeof(T));
        out = ByteStore::to_big_endian(raw);
        return true;
    }

    bool fail(LiftError error) {
        error_ = error;
        return false;
    }
    const std::optional<LiftError>& error() const { return error_; }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::optional<LiftError> error_;
};

}  // namespace ve_ffi
