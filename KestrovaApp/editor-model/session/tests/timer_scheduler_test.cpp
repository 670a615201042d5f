#include "editor_model/session/scheduler.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::editor_model::testing {
namespace {

// Runs the event loop for a while (the application's waits are real timers).
void pumpFor(int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    pumpFor(50);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(self, nullptr);
}

TEST(TimerScheduler, RepeatsWithoutDriftAndALateCallIsMadeOnce) {
    TimerScheduler scheduler;
    int fired = 0;
    auto every = scheduler.every(std::chrono::nanoseconds(1'000'000'000 / 30), [&] { ++fired; });
    pumpFor(340);
    // Ten periods are 333.3 ms; a timer that lost a third of a millisecond a tick
    // would still be at ten, one that drifted late further would be below it.
    EXPECT_GE(fired, 9);
    EXPECT_LE(fired, 11);

    // The main thread stalls for five periods: one call, not a burst of five.
    const int before = fired;
    QElapsedTimer stall;
    stall.start();
    while (stall.elapsed() < 170) {
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(fired, before + 1);
    every.reset();
    const int stopped = fired;
    pumpFor(80);
    EXPECT_EQ(fired, stopped);
}

TEST(TimerScheduler, ARepeatingWaitMayEndItselfFromItsCallback) {
    TimerScheduler scheduler;
    int fired = 0;
    std::unique_ptr<ScheduledWait> self;
    self = scheduler.every(std::chrono::milliseconds(2), [&] {
        ++fired;
        self.reset();
    });
    pumpFor(40);
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace kestrova::editor_model::testing
