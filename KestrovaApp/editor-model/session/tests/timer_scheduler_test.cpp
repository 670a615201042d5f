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

}  // namespace
}  // namespace kestrova::editor_model::testing
