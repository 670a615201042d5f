#pragma once
// Runs the Qt event loop until `done()` holds or `limitMs` pass; false on the limit.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace kestrova_bench {

template <class Pred>
bool spinUntil(Pred done, qint64 limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

}  // namespace kestrova_bench
