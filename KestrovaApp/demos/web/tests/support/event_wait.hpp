#pragma once
// Runs the main thread's events until something happens, and writes pictures for a
// person to look at.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <chrono>
#include <functional>

namespace kestrova::demos::testing {

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void saveArtifact(const QImage& image, const QString& name) {
    const QString folder = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/demos");
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name);
}

}  // namespace kestrova::demos::testing
