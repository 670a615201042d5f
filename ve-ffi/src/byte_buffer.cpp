/*
 * Copies bytes into malloc storage that the receiver owns until it passes the buffer to
 * release_buffer; empty input gives a default ByteBuffer without allocating, and a failed
 * allocation throws.
 */
#include "ve_ffi/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ve_ffi {

void release_buffer(const ByteBuffer& buf) noexcept {
    if (buf.capacity != 0 && buf.data != nullptr) std::free(buf.data);
}

ByteBuffer copy_to_buffer(std::string_view bytes) {
    if (bytes.empty()) return ByteBuffer{};
    void* storage = std::malloc(bytes.size());
    if (storage == nullptr) throw std::bad_alloc();
    std::memcpy(storage, bytes.data(), bytes.size());
    return ByteBuffer{bytes.size(), bytes.size(), static_cast<std::uint8_t*>(storage)};
}

}  // namespace ve_ffi
