#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kestrova::editor_model {

// A pending single-shot wait. Destroying it cancels the wait; it may be destroyed
// from inside its own callback.
class ScheduledWait {
public:
    virtual ~ScheduledWait() = default;
};

// Cancellable single-shot waits on the main thread: the debounces of saves and
// preview rebuilds. The application waits on timers; tests advance a clock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Calls `fire` on the main thread once `delay` has passed, unless the returned
    // wait was destroyed first.
    virtual std::unique_ptr<ScheduledWait> after(std::chrono::milliseconds delay,
                                                 std::function<void()> fire) = 0;
};

// Waits on single-shot timers of the calling thread's event loop.
class TimerScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledWait> after(std::chrono::milliseconds delay,
                                         std::function<void()> fire) override;
};

}  // namespace kestrova::editor_model
