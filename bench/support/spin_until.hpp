#pragma once
// Runs the Qt event loop until `done()` holds or `limitMs` pass; false on the limit.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace kestrova_bench {

template <class Pred>
bool spinUntil(Pred done, qint64 limitMs) {
    QElapsedTimer clock;
    clock.start();
    // The loop waits for events like the application's own does, instead of polling:
    // a polling loop takes a whole core from the work being measured. The tick wakes
    // it for conditions another thread changes without sending an event.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace kestrova_bench
