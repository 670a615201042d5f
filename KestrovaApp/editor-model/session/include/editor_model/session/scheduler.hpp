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

// Cancellable waits on the main thread: the debounces of saves and preview
// rebuilds, and the editor's repeating timers. The application waits on timers;
// tests advance a clock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Calls `fire` on the main thread once `delay` has passed, unless the returned
    // wait was destroyed first.
    virtual std::unique_ptr<ScheduledWait> after(std::chrono::milliseconds delay,
                                                 std::function<void()> fire) = 0;
    // Calls `fire` on the main thread at start + n x `period` for n = 1, 2, ... until
    // the returned wait is destroyed. The due times never drift; a call that comes
    // late is made once and the next one is due at the next multiple still ahead.
    virtual std::unique_ptr<ScheduledWait> every(std::chrono::nanoseconds period,
                                                 std::function<void()> fire) = 0;
};

// Waits on single-shot timers of the calling thread's event loop.
class TimerScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledWait> after(std::chrono::milliseconds delay,
                                         std::function<void()> fire) override;
    std::unique_ptr<ScheduledWait> every(std::chrono::nanoseconds period,
                                         std::function<void()> fire) override;
};

}  // namespace kestrova::editor_model
