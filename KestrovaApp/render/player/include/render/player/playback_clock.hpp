#pragma once
// Where the player reads the passing of time while it plays. Seconds from an
// arbitrary origin; only differences matter.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kestrova::render {

class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    virtual double now() const = 0;
};

// The machine's monotonic clock: what plays the picture when there is no sound.
class MonotonicClock final : public PlaybackClock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

// A clock that moves only when told, so tests decide what time it is.
class ManualClock final : public PlaybackClock {
public:
    double now() const override { return seconds_.load(); }
    void advance(double seconds) { seconds_.store(seconds_.load() + seconds); }
    void set(double seconds) { seconds_.store(seconds); }

private:
    std::atomic<double> seconds_{0};
};

class AudioOutput;

// The sound card's clock while it plays: the frames it has played, at 48 kHz. It
// falls back to `fallback` (the monotonic clock outside tests) and goes on from the
// time reached, with no jump, once the output fails or its position stands still for
// stallLimit while running. Never goes back.
class AudioClock final : public PlaybackClock {
public:
    static constexpr double stallLimit = 0.2;

    AudioClock(std::shared_ptr<AudioOutput> output, std::shared_ptr<PlaybackClock> fallback);

    double now() const override;
    // The player says when sound should be flowing; a position at rest while paused
    // is no stall.
    void setRunning(bool running);
    // True once time comes from the fallback clock.
    bool fellBack() const;

private:
    void step() const;  // under the lock

    std::shared_ptr<AudioOutput> output_;
    std::shared_ptr<PlaybackClock> fallback_;
    mutable std::mutex mutex_;
    mutable double seconds_ = 0;
    mutable std::int64_t lastFrames_ = 0;
    mutable double lastFallback_ = 0;
    mutable double lastMove_ = 0;
    mutable bool fellBack_ = false;
    bool running_ = false;
};

}  // namespace kestrova::render
