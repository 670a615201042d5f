#pragma once
// A read-only view over bytes the engine returned, and the offset reached in it.
// Every read checks what remains before it touches a byte; the first failure is
// kept and ends the read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kestrova/ve_ffi/binding_internal_error.hpp"
#include "ve_ffi/byte_store.hpp"

namespace kestrova::ve_ffi {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t len) : data_(data), len_(len) {}

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return len_ - offset_; }
    bool failed() const { return failed_; }
    // The first failure's kind; meaningful once failed().
    BindingInternalError::Kind error() const { return error_; }

    // The next n bytes, or null (with bufferOverflow kept) when fewer remain; the
    // offset moves only on success.
    const std::uint8_t* take(std::size_t n) {
        if (remaining() < n) {
            fail(BindingInternalError::Kind::bufferOverflow);
            return nullptr;
        }
        const std::uint8_t* here = data_ + offset_;
        offset_ += n;
        return here;
    }

    // A big-endian integer of T's width.
    template <class T>
    bool read_int(T& out) {
        static_assert(std::is_integral_v<T>);
        const std::uint8_t* p = take(sizeof(T));
        if (p == nullptr) return false;
        std::make_unsigned_t<T> raw;
        std::memcpy(&raw, p, sizeof(T));
        out = static_cast<T>(::ve_ffi::ByteStore::to_big_endian(raw));
        return true;
    }

    bool read_bytes(std::size_t count, std::vector<std::uint8_t>& out) {
        const std::uint8_t* p = take(count);
        if (p == nullptr) return false;
        out.assign(p, p + count);
        return true;
    }

    bool fail(BindingInternalError::Kind kind) {
        if (!failed_) {
            failed_ = true;
            error_ = kind;
        }
        return false;
    }

private:
    const std::uint8_t* data_;
    std::size_t len_;
    std::size_t offset_ = 0;
    bool failed_ = false;
    BindingInternalError::Kind error_ = BindingInternalError::Kind::bufferOverflow;
};

}  // namespace kestrova::ve_ffi
