/*
 * Turns the callback-style calls of an off-screen page into blocking ones. Each wrapper starts an
 * operation whose callback fills a local optional, then runs the main thread's events in short
 * slices until the optional holds an answer or a limit passes. Polling a script and building
 * one-colour pages rest on the same idea of keeping test bodies linear.
 */
#pragma once
// Runs the main thread's events until an off-screen page answers.
#include "demos/webpage/offscreen_web_page.hpp"

#include "ve_core/log.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::demos::testing {

// What prepareWebEngine() logged when the test program started.
extern std::vector<ve_core::log::Record> startupRecords;

// Options whose own deadlines only end a hung page: a loaded machine may take
// minutes to start the render process, which is no fault of the code under test.
inline WebPageOptions patientOptions() {
    WebPageOptions o;
    // Script calls get 120 s here while runScript waits 300 s, which leaves room for the page's
    // own timeout to answer before the harness gives up.
    o.loadTimeout = std::chrono::seconds(300);
    o.scriptTimeout = std::chrono::seconds(120);
    return o;
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero and without running events. It is called again after every slice, so keep it
    // cheap and repeatable.
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs events for the whole span with no early exit, which suits checks that something does not
// happen.
inline void pump(std::chrono::milliseconds span) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline WebPageResult<void> loadDocument(OffscreenWebPage& page, const QByteArray& html, const QString& folder) {
    std::optional<WebPageResult<void>> result;
    page.loadDocument(html, folder, [&](WebPageResult<void> r) { result = std::move(r); });
    if (!waitUntil([&] { return result.has_value(); }, std::chrono::seconds(300))) {
        // The text tells this outer limit apart from a timeout reported by the page itself.
        return ve_core::unexpected(WebPageError{WebPageErrorKind::timedOut, QStringLiteral("test gave up")});
    }
    return *result;
}

inline WebPageResult<void> loadUrl(OffscreenWebPage& page, const QUrl& url) {
    std::optional<WebPageResult<void>> result;
    page.loadUrl(url, [&](WebPageResult<void> r) { result = std::move(r); });
    if (!waitUntil([&] { return result.has_value(); }, std::chrono::seconds(300))) {
        return ve_core::unexpected(WebPageError{WebPageErrorKind::timedOut, QStringLiteral("test gave up")});
    }
    return *result;
}

inline WebPageResult<QVariant> runScript(OffscreenWebPage& page, const QString& js) {
    std::optional<WebPageResult<QVariant>> result;
    page.runScript(js, [&](WebPageResult<QVariant> r) { result = std::move(r); });
    if (!waitUntil([&] { return result.has_value(); }, std::chrono::seconds(300))) {
        return ve_core::unexpected(WebPageError{WebPageErrorKind::timedOut, QStringLiteral("test gave up")});
    }
    return *result;
}

// Polls a script until it gives `expected` (pages settle asynchronously).
inline bool scriptBecomes(OffscreenWebPage& page, const QString& js, const QVariant& expected,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer clock;
    clock.start();
    // The limit is checked only between attempts, so a slow script call can run past it.
    while (clock.elapsed() < limit.count()) {
        auto r = runScript(page, js);
        // A script error counts as "not yet", like a wrong value, and is tried again.
        if (r.has_value() && r.value() == expected) return true;
        pump(std::chrono::milliseconds(50));
    }
    return false;
}

// The colour is pasted into the style sheet as it stands, so any CSS colour works, such as
// "#ff0000" or "red".
inline QByteArray solidPage(const char* colour) {
    return QByteArray("<!doctype html><html><head><style>html,body{margin:0;height:100%;background:") + colour +
           ";}</style></head><body></body></html>";
}

}  // namespace kestrova::demos::testing
