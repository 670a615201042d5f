#pragma once
// The monotonic clock behind waits and time-outs, injectable so tests step time
// instead of waiting.
#include <chrono>
#include <cstdint>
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
    // How often now() has been asked, so a test can step time only once the code it
    // drives has read the clock for its deadline.
    std::uint64_t reads() const;

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_;
    mutable std::uint64_t reads_ = 0;
};

}  // namespace ve_core
