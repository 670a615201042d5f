#pragma once
// The monotonic clock behind waits and time-outs, injectable so tests step time
// instead of waiting.
#include <chrono>
#include <mutex>

namespace ve_core {

class SteadyClock {
public:
    virtual ~SteadyClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The system's monotonic clock.
const SteadyClock& system_steady_clock() noexcept;

// A clock that moves only when told to; safe to use from several threads.
class ManualSteadyClock final : public SteadyClock {
public:
    explicit ManualSteadyClock(std::chrono::steady_clock::time_point start = {}) : now_(start) {}
    std::chrono::steady_clock::time_point now() const override;
    void advance(std::chrono::steady_clock::duration d);

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_;
};

}  // namespace ve_core
