#include "ve_core/wall_clock.hpp"

namespace ve_core {
namespace {
class SystemWallClock final : public WallClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

const WallClock& system_wall_clock() noexcept {
    static const SystemWallClock clock;
    return clock;
}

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
