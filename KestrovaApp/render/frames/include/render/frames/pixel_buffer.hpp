#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova::render {

// A 64-byte-aligned block of bytes that only ever grows, so a warm renderer reuses
// its memory frame after frame.
class PixelBuffer {
public:
    static constexpr std::size_t alignment = 64;

    // At least `bytes` bytes; the contents are not kept when it grows.
    std::uint8_t* reserve(std::size_t bytes);
    std::uint8_t* data() const { return data_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t capacity_ = 0;
};

// Bytes per row of a BGRA picture `width` pixels wide, rounded up to the alignment.
inline int alignedStride(int width) {
    const std::size_t bytes = static_cast<std::size_t>(width > 0 ? width : 0) * 4;
    return static_cast<int>((bytes + PixelBuffer::alignment - 1) / PixelBuffer::alignment * PixelBuffer::alignment);
}

}  // namespace kestrova::render
