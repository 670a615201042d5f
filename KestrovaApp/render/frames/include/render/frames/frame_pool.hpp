#pragma once
#include "render/frames/video_frame.hpp"

#include <memory>
#include <optional>

namespace kestrova::render {

class FramePool;

// One output frame taken from a FramePool; gives its buffer back when destroyed.
// Moving it moves the loan.
class PooledFrame {
public:
    PooledFrame(PooledFrame&& other) noexcept;
    PooledFrame& operator=(PooledFrame&& other) noexcept;
    PooledFrame(const PooledFrame&) = delete;
    PooledFrame& operator=(const PooledFrame&) = delete;
    ~PooledFrame();

    VideoFrame& frame() { return frame_; }
    const VideoFrame& frame() const { return frame_; }

private:
    friend class FramePool;
    struct Shared;
    PooledFrame(std::shared_ptr<Shared> shared, int slot, VideoFrame frame);
    void release();

    std::shared_ptr<Shared> shared_;
    int slot_ = -1;
    VideoFrame frame_;
};

// A bounded set of output frames of one size. A buffer is allocated the first time
// its slot is lent and kept for the pool's life, so a warm pool allocates nothing.
// Safe to use from several threads; frames may outlive the pool.
class FramePool {
public:
    static constexpr int defaultCapacity = 4;

    FramePool(int width, int height, int capacity = defaultCapacity);

    // A free frame (its contents are whatever was drawn last), or none when every
    // frame is lent out.
    std::optional<PooledFrame> acquire();

    int width() const { return width_; }
    int height() const { return height_; }
    int capacity() const;
    int available() const;

private:
    std::shared_ptr<PooledFrame::Shared> shared_;
    int width_;
    int height_;
};

}  // namespace kestrova::render
