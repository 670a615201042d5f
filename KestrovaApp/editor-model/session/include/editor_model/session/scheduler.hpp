#pragma once

#include <chrono>
#include <cstdint>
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

// The due times of a repeating wait: start + n x period, counted from the start so
// they never drift. A tick that comes late is one call, and the next call is due
// at the first multiple still ahead.
class RepeatSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    RepeatSchedule(TimePoint start, std::chrono::nanoseconds period);
    TimePoint due() const { return start_ + period_ * next_; }
    // Whether a call is due at `now`; when it is, the schedule moves on.
    bool take(TimePoint now);

private:
    TimePoint start_;
    std::chrono::nanoseconds period_;
    std::int64_t next_ = 1;
};

// Waits on single-shot timers of the calling thread's event loop. Repeating waits
// read `now` for their due times (the steady clock unless a test gives its own).
class TimerScheduler final : public Scheduler {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    explicit TimerScheduler(Now now = {});
    std::unique_ptr<ScheduledWait> after(std::chrono::milliseconds delay,
                                         std::function<void()> fire) override;
    std::unique_ptr<ScheduledWait> every(std::chrono::nanoseconds period,
                                         std::function<void()> fire) override;

private:
    Now now_;
};

}  // namespace kestrova::editor_model
