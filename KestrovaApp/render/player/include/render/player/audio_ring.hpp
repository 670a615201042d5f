#pragma once
// Stereo samples on their way from the mixer thread to the sound card's thread: one
// writer, one reader, no lock and no allocation after construction, so the sound
// card's thread never waits on the mixer.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova::render {

class AudioRing {
public:
    // Room for `frames` stereo frames.
    explicit AudioRing(std::size_t frames) : frames_(std::max<std::size_t>(frames, 1)), data_(frames_ * 2, 0.0f) {}
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    std::size_t capacity() const { return frames_; }

    // Writer side. Frames that can be written now.
    std::size_t writable() const {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        return frames_ - static_cast<std::size_t>(w - std::min(w, r));
    }
    // Copies up to `frames` interleaved stereo frames in; returns how many fit.
    std::size_t write(const float* interleaved, std::size_t frames) {
        const std::size_t n = std::min(frames, writable());
        std::uint64_t w = write_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i, ++w) {
            const std::size_t at = static_cast<std::size_t>(w % frames_) * 2;
            data_[at] = interleaved[i * 2];
            data_[at + 1] = interleaved[i * 2 + 1];
        }
        write_.store(w, std::memory_order_release);
        return n;
    }
    // Everything written so far is dropped by the reader before its next read: what
    // was mixed for a time the player left must not be heard.
    void discardWritten() { discardTo_.store(write_.load(std::memory_order_relaxed), std::memory_order_release); }

    // Reader side. Copies up to `frames` frames out; returns how many there were.
    std::size_t read(float* interleaved, std::size_t frames) {
        std::uint64_t r = read_.load(std::memory_order_relaxed);
        const std::uint64_t discard = discardTo_.load(std::memory_order_acquire);
        if (discard > r) r = discard;
        const std::uint64_t w = write_.load(std::memory_order_acquire);
        const std::size_t n = std::min<std::size_t>(frames, static_cast<std::size_t>(w - std::min(w, r)));
        for (std::size_t i = 0; i < n; ++i, ++r) {
            const std::size_t at = static_cast<std::size_t>(r % frames_) * 2;
            interleaved[i * 2] = data_[at];
            interleaved[i * 2 + 1] = data_[at + 1];
        }
        read_.store(r, std::memory_order_release);
        return n;
    }

private:
    const std::size_t frames_;
    std::vector<float> data_;
    std::atomic<std::uint64_t> write_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> discardTo_{0};
};

}  // namespace kestrova::render
