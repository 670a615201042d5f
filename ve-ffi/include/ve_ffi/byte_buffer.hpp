#pragma once
// The engine's side of ByteBuffer ownership: every buffer it hands out is
// allocated with the C allocator and released by release_buffer.
#include <cstddef>
#include <string_view>

#include "ve_ffi/reelcore.h"

namespace ve_ffi {

// len within capacity, and null data only for an empty buffer.
inline bool is_well_formed(const ByteBuffer& buf) noexcept {
    if (buf.len > buf.capacity) return false;
    if (buf.data == nullptr && buf.capacity != 0) return false;
    return true;
}

inline std::string_view bytes_of(const ByteBuffer& buf) noexcept {
    if (buf.len == 0) return {};
    return {reinterpret_cast<const char*>(buf.data), static_cast<std::size_t>(buf.len)};
}

// Releases a well-formed buffer's storage; a buffer of capacity 0 owns none.
void release_buffer(const ByteBuffer& buf) noexcept;

// A new buffer holding a copy of `bytes` (all zero when `bytes` is empty).
// Throws std::bad_alloc when the storage cannot be had.
ByteBuffer copy_to_buffer(std::string_view bytes);

}  // namespace ve_ffi
