// The four buffer operations and the contract version. Caller faults on buffers
// are logged and answered without touching the status or the storage.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ve_ffi/byte_buffer.hpp"
#include "ve_ffi/entry_path.hpp"
#include "ve_ffi/reelcore.h"

namespace {

// Logging may throw, and the operations below are noexcept, so an escaping exception would end the
// process. The format is checked only at run time: placeholders that do not match the arguments
// throw here, and the message is silently lost.
template <class... Args>
void log_fault(const char* what, Args&&... args) noexcept {
    try {
        ve_ffi::ffi_logger().error(fmt::runtime(what), std::forward<Args>(args)...);
    } catch (...) {
    }
}

}  // namespace

extern "C" {

ByteBuffer ve_ffi_bytebuffer_from_bytes(ByteSpan bytes, CallStatus*) noexcept {
    // The length is signed, so a negative one must be stopped before the cast to size_t turns it
    // into a huge size. Zero is handled before the null test, so an empty span with a null pointer
    // is not logged as a fault.
    if (bytes.len < 0) {
        log_fault("bytebuffer_from_bytes: negative length {}", bytes.len);
        return ByteBuffer{};
    }
    if (bytes.len == 0) return ByteBuffer{};
    if (bytes.data == nullptr) {
        log_fault("bytebuffer_from_bytes: null data with length {}", bytes.len);
        return ByteBuffer{};
    }
    void* storage = std::malloc(static_cast<std::size_t>(bytes.len));
    if (storage == nullptr) {
        log_fault("bytebuffer_from_bytes: cannot allocate {} bytes", bytes.len);
        return ByteBuffer{};
    }
    std::memcpy(storage, bytes.data, static_cast<std::size_t>(bytes.len));
    auto n = static_cast<std::uint64_t>(bytes.len);
    // The caller's bytes have been copied, so the span may go away. Capacity equals length, which
    // leaves no spare room.
    return ByteBuffer{n, n, static_cast<std::uint8_t*>(storage)};
}

void ve_ffi_bytebuffer_free(ByteBuffer buf, CallStatus*) noexcept {
    // Releasing a buffer whose fields contradict each other could corrupt the heap, so it is left
    // alone at the cost of a possible leak.
    if (!ve_ffi::is_well_formed(buf)) {
        log_fault("bytebuffer_free: malformed buffer (capacity {}, len {}, data {}); nothing released",
                  buf.capacity, buf.len, buf.data == nullptr ? "null" : "set");
        return;
    }
    ve_ffi::release_buffer(buf);
}

ByteBuffer ve_ffi_bytebuffer_alloc(std::uint64_t size, CallStatus*) noexcept {
    if (size == 0) return ByteBuffer{};
    // Where size_t is narrower than 64 bits, the cast would shorten a large size and allocate less
    // than the buffer claims. calloc clears the bytes, which all count as content because len is
    // set to size.
    void* storage = size <= std::numeric_limits<std::size_t>::max() ? std::calloc(static_cast<std::size_t>(size), 1)
                                                                     : nullptr;
    if (storage == nullptr) {
        log_fault("bytebuffer_alloc: cannot allocate {} bytes", size);
        return ByteBuffer{};
    }
    return ByteBuffer{size, size, static_cast<std::uint8_t*>(storage)};
}

// The caller must go on with the returned buffer and drop the one passed in, since growing may
// move the storage. On failure the old storage is untouched and the same buffer comes back.
ByteBuffer ve_ffi_bytebuffer_reserve(ByteBuffer buf, std::uint64_t additional, CallStatus*) noexcept {
    if (!ve_ffi::is_well_formed(buf)) {
        log_fault("bytebuffer_reserve: malformed buffer (capacity {}, len {}); returned unchanged", buf.capacity,
                  buf.len);
        return buf;
    }
    // With capacity 16 and length 10, asking for 6 more changes nothing, while 7 grows the storage
    // to exactly 17. The subtraction needs len to be no larger than capacity, so the form check
    // comes first.
    if (buf.capacity - buf.len >= additional) return buf;
    // Written as a subtraction because adding first could wrap round and yield a small size.
    if (additional > std::numeric_limits<std::size_t>::max() - buf.len) {
        log_fault("bytebuffer_reserve: {} more bytes cannot be had; returned unchanged", additional);
        return buf;
    }
    auto wanted = static_cast<std::size_t>(buf.len + additional);
    // A zero-capacity buffer owns no storage, even with a placeholder pointer.
    void* old = buf.capacity == 0 ? nullptr : buf.data;
    // wanted is never 0 here, since a request for 0 more bytes has already returned. Bytes added
    // by growing are not cleared, and len stays the same.
    void* moved = std::realloc(old, wanted);
    if (moved == nullptr) {
        log_fault("bytebuffer_reserve: cannot allocate {} bytes; returned unchanged", wanted);
        return buf;
    }
    return ByteBuffer{wanted, buf.len, static_cast<std::uint8_t*>(moved)};
}

std::uint32_t ve_ffi_contract_version(void) noexcept { return 26; }

}  // extern "C"
