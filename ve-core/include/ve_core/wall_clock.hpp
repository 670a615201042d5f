#pragma once
// The calendar clock behind expiries and timestamps, injectable so tests step time
// instead of waiting.
#include <chrono>
#include <mutex>

namespace ve_core {

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system's clock.
const WallClock& system_wall_clock() noexcept;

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
