#pragma once
// A growable byte array a value is written into. It writes through the engine's
// own writer, so the application and the engine produce the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_ffi/byte_store.hpp"

namespace kestrova::ve_ffi {

class Writer {
public:
    Writer() = default;
    explicit Writer(std::size_t capacity) : store_(capacity) {}

    template <class T>
    void write_int(T value) {
        if constexpr (sizeof(T) == 1) {
            store_.put_u8(static_cast<std::uint8_t>(value));
        } else if constexpr (sizeof(T) == 4) {
            store_.put_u32(static_cast<std::uint32_t>(value));
        } else {
            static_assert(sizeof(T) == 8);
            store_.put_u64(static_cast<std::uint64_t>(value));
        }
    }
    void write_bytes(const void* bytes, std::size_t n) { store_.append(bytes, n); }

    std::span<const std::uint8_t> bytes() const { return {store_.data(), store_.size()}; }
    ::ve_ffi::ByteStore& store() { return store_; }

private:
    ::ve_ffi::ByteStore store_;
};

}  // namespace kestrova::ve_ffi
