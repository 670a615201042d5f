#pragma once
// Where the player reads the passing of time while it plays. Seconds from an
// arbitrary origin; only differences matter.
#include <atomic>
#include <chrono>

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

}  // namespace kestrova::render
