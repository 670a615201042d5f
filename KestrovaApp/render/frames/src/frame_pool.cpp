/*
 * Lends picture buffers of one size from a fixed number of slots. A PooledFrame hands its slot
 * back when it is destroyed or overwritten by a move. Pool and frames share ownership of the
 * slots, so a frame still out keeps its memory alive after the pool is gone.
 */
#include "render/frames/frame_pool.hpp"

#include "render/frames/pixel_buffer.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kestrova::render {

// The mutex guards the lent flags; buffers[i] belongs to lent[i].
struct PooledFrame::Shared {
    std::mutex mutex;
    std::vector<PixelBuffer> buffers;
    std::vector<bool> lent;
};

PooledFrame::PooledFrame(std::shared_ptr<Shared> shared, int slot, VideoFrame frame)
    : shared_(std::move(shared)), slot_(slot), frame_(frame) {}

PooledFrame::PooledFrame(PooledFrame&& other) noexcept
    : shared_(std::move(other.shared_)), slot_(other.slot_), frame_(other.frame_) {
    // Slot -1 marks the source as empty, so its destructor returns nothing.
    other.slot_ = -1;
}

PooledFrame& PooledFrame::operator=(PooledFrame&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        slot_ = other.slot_;
        frame_ = other.frame_;
        other.slot_ = -1;
    }
    return *this;
}

PooledFrame::~PooledFrame() { release(); }

void PooledFrame::release() {
    if (shared_ && slot_ >= 0) {
        std::lock_guard lock(shared_->mutex);
        shared_->lent[static_cast<std::size_t>(slot_)] = false;
    }
    shared_.reset();
    slot_ = -1;
}

FramePool::FramePool(int width, int height, int capacity)
    : shared_(std::make_shared<PooledFrame::Shared>()), width_(std::max(width, 1)), height_(std::max(height, 1)) {
    const auto n = static_cast<std::size_t>(std::max(capacity, 0));
    shared_->buffers.resize(n);
    shared_->lent.assign(n, false);
}

std::optional<PooledFrame> FramePool::acquire() {
    std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < shared_->lent.size(); ++i) {
        if (shared_->lent[i]) continue;
        const int stride = alignedStride(width_);
        std::uint8_t* data =
            shared_->buffers[i].reserve(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_));
        // Set after reserve, so a failed allocation leaves the slot free. A reused buffer still
        // holds its earlier pixels.
        shared_->lent[i] = true;
        return PooledFrame(shared_, static_cast<int>(i), VideoFrame{width_, height_, stride, data});
    }
    return std::nullopt;
}

// Needs no lock, as the number of slots is fixed in the constructor.
int FramePool::capacity() const { return static_cast<int>(shared_->lent.size()); }

int FramePool::available() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(std::count(shared_->lent.begin(), shared_->lent.end(), false));
}

}  // namespace kestrova::render
