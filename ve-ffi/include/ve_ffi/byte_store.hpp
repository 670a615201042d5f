#pragma once
// The growable byte store a value is written into. Its storage comes from the
// C allocator, so a finished store becomes a ByteBuffer without a copy and is
// released by ve_ffi_bytebuffer_free.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ve_ffi/reelcore.h"

namespace ve_ffi {

class ByteStore {
public:
    ByteStore() = default;
    explicit ByteStore(std::size_t capacity) { reserve(capacity); }
    ~ByteStore() { std::free(data_); }
    ByteStore(ByteStore&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteStore& operator=(ByteStore&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ByteStore(const ByteStore&) = delete;
    ByteStore& operator=(const ByteStore&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow_to(capacity);
    }

    void append(const void* bytes, std::size_t n) {
        if (n == 0) return;
        make_room(n);
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }

    void put_u8(std::uint8_t v) {
        make_room(1);
        data_[size_++] = v;
    }
    void put_u32(std::uint32_t v) { put_be(v); }
    void put_u64(std::uint64_t v) { put_be(v); }

    // Room for n more bytes; callers that write many small values at once ask
    // for all of it first.
    void make_room(std::size_t n) {
        if (capacity_ - size_ < n) grow_to(size_ + n);
    }

    // Hands the bytes over as a ByteBuffer; the store is empty afterwards.
    ByteBuffer release() noexcept {
        ByteBuffer out{};
        if (data_ != nullptr) out = ByteBuffer{capacity_, size_, data_};
        data_ = nullptr;
        size_ = capacity_ = 0;
        return out;
    }

    template <class T>
    static T to_big_endian(T v) {
        if constexpr (std::endian::native == std::endian::little) {
            if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
            if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
        }
        return v;
    }

private:
    template <class T>
    void put_be(T v) {
        make_room(sizeof(T));
        T be = to_big_endian(v);
        std::memcpy(data_ + size_, &be, sizeof(T));
        size_ += sizeof(T);
    }

    void grow_to(std::size_t wanted) {
        std::size_t next = capacity_ < 64 ? 64 : capacity_ + capacity_ / 2;
        if (next < wanted) next = wanted;
        void* moved = std::realloc(data_, next);
        if (moved == nullptr) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(moved);
        capacity_ = next;
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace ve_ffi
