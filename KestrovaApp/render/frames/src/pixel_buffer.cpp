#include "render/frames/pixel_buffer.hpp"

#include <cstdlib>
#include <new>

namespace kestrova::render {

void PixelBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

std::uint8_t* PixelBuffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_ && data_) return data_.get();
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    // Some slack, so a layer that grows by a pixel or two does not reallocate every frame.
    const std::size_t size = rounded + rounded / 8 + alignment;
    void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    data_.reset(static_cast<std::uint8_t*>(p));
    capacity_ = size;
    return data_.get();
}

}  // namespace kestrova::render
