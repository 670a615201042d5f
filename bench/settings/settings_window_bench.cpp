// The settings window's costs on the software scene graph: from the editor's flag to
// the window's first frame, and one tab switch to its frame.
#include "kestrova/ve_ffi/interface_check.hpp"
#include "settings_window.hpp"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>

// Times an offscreen settings window in two ways: from being shown to its next rendered frame, and
// from a tab change to its next rendered frame. Both benchmarks call app() before they build a
// SettingsWindow, then end each measurement in nextFrame() and report the time themselves, so work
// done after the frame is left out.
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)

namespace {

using namespace kestrova::settings::testing;

QGuiApplication* app() {
    static QGuiApplication* instance = [] {
        static std::string home = (std::filesystem::temp_directory_path() / "kestrova-settings-bench-XXXXXX").string();
        if (::mkdtemp(home.data()) != nullptr) {
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // Qt keeps references to argc and argv for as long as the application lives, so both are
        // static rather than locals of this lambda.
        static int argc = 1;
        static char name[] = "settings_window_bench";
        static char* argv[] = {name, nullptr};
        auto* a = new QGuiApplication(argc, argv);
        kestrova::ve_ffi::ensure_interface();
        fake::reset();
        fake::set_logging(false);
        answerVersion("0.2.0");
        return a;
    }();
    return instance;
}

// Waits for the next frame the window puts out; false after two seconds without one.
bool nextFrame(QQuickWindow& window) {
    bool drawn = false;
    auto connection = QObject::connect(&window, &QQuickWindow::afterRendering, [&] { drawn = true; });
    window.requestUpdate();
    const bool ok = QTest::qWaitFor([&] { return drawn; }, 2000);
    // The handler writes to the local flag by reference, so it is cut off before the flag goes out
    // of scope.
    QObject::disconnect(connection);
    return ok;
}

void open_settings(benchmark::State& state) {
    app();
    SettingsWindow w;
    w.setShown(false);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QQuickItem* host = w.window().contentItem()->childItems().value(0);
        host->setProperty("shown", true);
        if (!nextFrame(w.window())) state.SkipWithError("no frame");
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Hidden only after the time is recorded; the next iteration needs a hidden window again,
        // or setting the flag would change nothing.
        host->setProperty("shown", false);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(open_settings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void switch_tabs(benchmark::State& state) {
    app();
    SettingsWindow w;
    const char* tabs[] = {"Profile", "General", "Project", "Editor", "Timeline", "AI"};
    std::size_t next = 1;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        w.controller()->setTab(QString::fromUtf8(tabs[next]));
        if (!nextFrame(w.window())) state.SkipWithError("no frame");
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // The index runs 1, 2, 3, 4, 5, 0, so 60 iterations set each tab ten times and none asks
        // for the tab the one before it set.
        next = (next + 1) % 6;
    }
}
BENCHMARK(switch_tabs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
