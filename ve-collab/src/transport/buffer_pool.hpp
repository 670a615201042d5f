#pragma once
// Frame-sized buffers a connection hands round between the application's threads
// and its own: reusing them keeps a bulk transfer from mapping fresh memory for
// every frame.
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "ve_collab/record_codec.hpp"

namespace ve_collab::transport {

class BufferPool {
public:
    BufferPool(std::size_t buffer_size, std::size_t keep) : buffer_size_(buffer_size), keep_(keep) {}

    // A buffer holding `bytes`: a pooled one for frame-sized data, an exact one
    // for small messages, which callers may keep for long.
    Bytes copy(std::span<const std::uint8_t> bytes) {
        if (bytes.size() < buffer_size_ / 4) return Bytes(bytes.begin(), bytes.end());
        Bytes b = take();
        b.assign(bytes.begin(), bytes.end());
        return b;
    }

    // `room` free bytes, then `bytes`.
    Bytes copy_after(std::size_t room, std::span<const std::uint8_t> bytes) {
        Bytes b = room + bytes.size() < buffer_size_ / 4 ? Bytes() : take();
        b.resize(room);
        b.insert(b.end(), bytes.begin(), bytes.end());
        return b;
    }

    // An empty buffer with room for one frame.
    Bytes take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                Bytes b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
        }
        Bytes b;
        b.reserve(buffer_size_);
        return b;
    }

    void give(Bytes&& b) {
        if (b.capacity() != buffer_size_) return;
        b.clear();
        std::lock_guard lock(mutex_);
        if (free_.size() < keep_) free_.push_back(std::move(b));
    }

private:
    std::size_t buffer_size_;
    std::size_t keep_;
    std::mutex mutex_;
    std::vector<Bytes> free_;
};

}  // namespace ve_collab::transport
