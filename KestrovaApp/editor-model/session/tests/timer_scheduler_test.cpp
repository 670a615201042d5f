#include "editor_model/session/scheduler.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrova::editor_model::testing {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Runs the event loop for a while (the application's waits are real timers).
void pumpFor(int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done`; the deadline only ends a hung test.
bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 60'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

constexpr std::chrono::nanoseconds frame{1'000'000'000 / 30};

TEST(RepeatSchedule, DueTimesAreCountedFromTheStartAndALateTickIsOneCall) {
    const TimePoint start{};
    RepeatSchedule schedule(start, frame);
    EXPECT_EQ(schedule.due(), start + frame);
    EXPECT_FALSE(schedule.take(start + frame - 1ns));
    // Three thousand ticks each taken exactly on time: the due time is still a
    // whole multiple of the period, not one that gained or lost a little a tick.
    for (int n = 1; n <= 3000; ++n) {
        ASSERT_TRUE(schedule.take(schedule.due())) << n;
    }
    EXPECT_EQ(schedule.due(), start + 3001 * frame);

    // Taken five and a half periods late: one call, and the next one is due at the
    // first multiple still ahead.
    const TimePoint late = start + 3001 * frame + 5 * frame + frame / 2;
    EXPECT_TRUE(schedule.take(late));
    EXPECT_FALSE(schedule.take(late));
    EXPECT_EQ(schedule.due(), start + 3007 * frame);
    EXPECT_TRUE(schedule.take(start + 3007 * frame));
}

TEST(TimerScheduler, FiresOnceUnlessTheWaitIsDropped) {
    TimerScheduler scheduler;
    int fired = 0;
    int dropped = 0;
    std::unique_ptr<ScheduledWait> self;
    auto kept = scheduler.after(std::chrono::milliseconds(1), [&] { ++fired; });
    auto gone = scheduler.after(std::chrono::milliseconds(1), [&] { ++dropped; });
    gone.reset();
    // A wait may end itself from its own callback.
    self = scheduler.after(std::chrono::milliseconds(1), [&] {
        self.reset();
        ++fired;
    });
    ASSERT_TRUE(pumpUntil([&] { return fired == 2; }));
    pumpFor(20);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(self, nullptr);
}

// The repeating wait reads the given clock for its due times, so the calls follow
// that clock however fast the machine runs the real timers under it.
TEST(TimerScheduler, RepeatsOnItsClockAndALateCallIsMadeOnce) {
    const TimePoint start{};
    TimePoint now = start;
    TimerScheduler scheduler([&] { return now; });
    int fired = 0;
    auto every = scheduler.every(frame, [&] { ++fired; });
    pumpFor(60);
    EXPECT_EQ(fired, 0) << "nothing is due while the clock stands still";

    now = start + frame;
    ASSERT_TRUE(pumpUntil([&] { return fired == 1; }));
    // Ten periods pass at once (the main thread was busy): one call, not ten.
    now = start + 11 * frame;
    ASSERT_TRUE(pumpUntil([&] { return fired == 2; }));
    pumpFor(60);
    EXPECT_EQ(fired, 2);
    // The next call is due at the next whole period from the start.
    now = start + 11 * frame + frame / 2;
    pumpFor(60);
    EXPECT_EQ(fired, 2);
    now = start + 12 * frame;
    ASSERT_TRUE(pumpUntil([&] { return fired == 3; }));

    every.reset();
    now = start + 20 * frame;
    pumpFor(60);
    EXPECT_EQ(fired, 3);
}

TEST(TimerScheduler, ARepeatingWaitMayEndItselfFromItsCallback) {
    TimerScheduler scheduler;
    int fired = 0;
    std::unique_ptr<ScheduledWait> self;
    self = scheduler.every(std::chrono::milliseconds(2), [&] {
        ++fired;
        self.reset();
    });
    ASSERT_TRUE(pumpUntil([&] { return fired == 1; }));
    pumpFor(40);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(self, nullptr);
}

}  // namespace
}  // namespace kestrova::editor_model::testing
