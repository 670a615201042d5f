/*
 * Lets the wall clock be replaced while the program runs. unix_now asks current_wall_clock, which
 * falls back to the system clock while the shared pointer is null. ScopedWallClock swaps that
 * pointer and restores the former one, so scopes must end in reverse order, and the clock must
 * outlive its scope and whoever still holds the reference.
 */
#include "ve_core/wall_clock.hpp"

#include <atomic>

namespace ve_core {
namespace {
class SystemWallClock final : public WallClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};
const SystemWallClock system_clock_instance;
std::atomic<const WallClock*> current{nullptr};
}  // namespace

const WallClock& system_wall_clock() noexcept { return system_clock_instance; }

const WallClock& current_wall_clock() noexcept {
    const WallClock* c = current.load(std::memory_order_acquire);
    return c != nullptr ? *c : system_clock_instance;
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) noexcept {
    // floor rounds towards the past even before 1970: half a second before the epoch gives -1,
    // where duration_cast would give 0.
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::int64_t unix_now() noexcept { return unix_seconds(current_wall_clock().now()); }

ScopedWallClock::ScopedWallClock(const WallClock& clock) noexcept
    : previous_(current.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedWallClock::~ScopedWallClock() { current.store(previous_, std::memory_order_release); }

std::chrono::system_clock::time_point ManualWallClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualWallClock::set(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

void ManualWallClock::advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

}  // namespace ve_core
