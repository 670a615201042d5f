#pragma once
// The calendar clock behind expiries and timestamps, injectable so tests step time
// instead of waiting.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace ve_core {

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system's clock.
const WallClock& system_wall_clock() noexcept;

// The clock the engine reads for timestamps and expiries: the system's clock
// unless a test has put another in its place.
const WallClock& current_wall_clock() noexcept;
// Whole Unix seconds of the current clock (rounded down).
std::int64_t unix_now() noexcept;
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) noexcept;

// Tests: puts `clock` in place of the system's clock while the object lives. The
// clock must outlive it; nesting restores the previous one.
class ScopedWallClock {
public:
    explicit ScopedWallClock(const WallClock& clock) noexcept;
    ~ScopedWallClock();
    ScopedWallClock(const ScopedWallClock&) = delete;
    ScopedWallClock& operator=(const ScopedWallClock&) = delete;

private:
    const WallClock* previous_;
};

// A clock that moves only when told to; safe to use from several threads.
class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(std::chrono::system_clock::time_point start = {}) : now_(start) {}
    std::chrono::system_clock::time_point now() const override;
    void set(std::chrono::system_clock::time_point t);
    void advance(std::chrono::system_clock::duration d);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
};

}  // namespace ve_core
