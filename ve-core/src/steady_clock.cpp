/*
 * Puts the steady clock behind an interface: one version reads the real clock, the other returns a
 * stored time that advance moves, counting reads under the same mutex.
 */
#include "ve_core/steady_clock.hpp"

namespace ve_core {
namespace {
class SystemSteadyClock final : public SteadyClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const SteadyClock& system_steady_clock() noexcept {
    // It has no state, so one instance serves all callers.
    static const SystemSteadyClock clock;
    return clock;
}

std::chrono::steady_clock::time_point ManualSteadyClock::now() const {
    std::lock_guard lock(mutex_);
    ++reads_;
    return now_;
}

std::uint64_t ManualSteadyClock::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void ManualSteadyClock::advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

}  // namespace ve_core
