// The editor window's costs: from the route change to the editor's first frame for
// timelines of growing size, and the frame time while a side panel is dragged.
#include "bench_app.hpp"
#include "editor_model/session/save_queue.hpp"
#include "editor_test_support.hpp"
#include "shell/app/kestrova_app.hpp"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <future>

// Both benchmarks drive a real window and hand the library times they measured themselves. The
// first opens a project through the shell, stops the clock at the next frame swap, then goes back
// and waits for the shared save queue before the next round. The second gives an editor controller
// its own save queue and manual clock and drags a panel handle in forty steps, grabbing the window
// after each. Both take their clips from one generator and need the application to exist before
// any window does.
Q_IMPORT_QML_PLUGIN(KestrovaAppPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaBrowserPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaEditorPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaTimelinePlugin)
Q_IMPORT_QML_PLUGIN(KestrovaAssistantPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaInspectorsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaRenderPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUpdatePlugin)

namespace {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using kestrova::shell::test::answer;

// `clips` clips over 200 media items; one in ten is a text clip.
ffi::FfiTimeline bigTimeline(int clips) {
    ffi::FfiTimeline t;
    t.name = "Bench";
    t.frame_rate = 30;
    t.width = 1920;
    t.height = 1080;
    for (int m = 0; m < 200; ++m) {
        t.media.push_back(ffi::FfiSaveMedia{QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                                            "/media/clip" + std::to_string(m) + ".mp4", "clip" + std::to_string(m),
                                            "video", 30});
    }
    for (int i = 0; i < clips; ++i) {
        const bool text = i % 10 == 9;
        // Integer division gives four clips in a row the same start while i % 4 tells them apart:
        // clips 8 to 11 start at 4.0, and clip 12 starts at 6.0, where their 2.0 length ends.
        auto c = kestrova::timeline::testing::clipRecord(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                                                         (i / 4) * 2.0, 2.0, text ? "text" : "video", i % 4);
        // A text clip gets a fresh id that matches no media entry. The others cycle through the
        // media, so clip 200 uses entry 0 again.
        c.media_id = text ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()
                          : t.media[static_cast<std::size_t>(i % 200)].id;
        if (text) c.text = "Title " + std::to_string(i);
        t.clips.push_back(std::move(c));
    }
    return t;
}

// Blocks until a marker job has run on the shared queue, then handles the events waiting on this
// thread. The job holds the promise by reference, so this function must not return before the wait
// ends.
void drainSaves() {
    std::promise<void> reached;
    auto future = reached.get_future();
    kestrova::editor_model::SaveQueue::shared().submit([&reached] { reached.set_value(); });
    future.wait();
    QCoreApplication::processEvents();
}

void BM_open_editor(benchmark::State& state) {
    benchApp("editor_bench");
    fake::reset();
    fake::set_logging(false);
    // The answers must be in place before the shell is built and opens the project, since both may
    // be asked for from then on.
    answer("list_projects", std::vector<ffi::FfiProjectRef>{});
    answer("load_timeline", bigTimeline(static_cast<int>(state.range(0))));
    kestrova::shell::KestrovaApp shell(kestrova::shell::ShellOptions{QSize(1600, 1000), [] {}});
    shell.show();
    if (!QTest::qWaitForWindowExposed(shell.window())) {
        state.SkipWithError("the window was never shown");
        return;
    }
    // One opening first, so the views' compiled forms and the fonts are warm.
    shell.root().open(QStringLiteral("Bench"), QStringLiteral("/p/bench"));
    QTest::qWait(20);
    shell.root().back();
    QTest::qWait(5);
    drainSaves();
    // The connection is made before the route change so that no swap is missed. It writes to a
    // flag local to this iteration and must be cut before the flag goes out of scope.
    for (auto _ : state) {
        bool drawn = false;
        auto connection =
            QObject::connect(shell.window(), &QQuickWindow::frameSwapped, shell.window(), [&drawn] { drawn = true; });
        QElapsedTimer elapsed;
        elapsed.start();
        shell.root().open(QStringLiteral("Bench"), QStringLiteral("/p/bench"));
        while (!drawn) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        QObject::disconnect(connection);
        // The time is already recorded, so closing the editor and draining its saves cost nothing
        // in the result and do not spill into the next opening.
        shell.root().back();
        QTest::qWait(5);
        drainSaves();
    }
    fake::set_logging(true);
    fake::reset();
}
BENCHMARK(BM_open_editor)
    ->Arg(0)->Arg(200)->Arg(2000)->Arg(20000)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Name("open_editor");

void BM_handle_drag(benchmark::State& state) {
    benchApp("editor_bench");
    fake::reset();
    auto clock = std::make_shared<kestrova::editor_model::testing::ManualScheduler>();
    // Declared before the editor, which keeps a pointer to it through its parts, so that the queue
    // is destroyed after the editor.
    kestrova::editor_model::SaveQueue queue;
    kestrova::timeline::EditorParts parts;
    parts.scheduler = clock;
    parts.saveQueue = &queue;
    parts.analysis = std::make_shared<kestrova::editor_model::NoMediaAnalysis>();
    kestrova::timeline::EditorController editor(
        kestrova::timeline::EditorArgs{QStringLiteral("Bench"), QStringLiteral("/p/bench"), bigTimeline(200), {}},
        parts);
    kestrova::timeline::testing::EditorWindow w(editor);
    auto* handle = w.find("leftResizeHandle");
    const QPoint start = kestrova::shell::test::centreOf(handle);
    double frames = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, start);
        for (int i = 1; i <= 40; ++i) {
            // Offsets count from the press point, not from the last position: step 1 is 10 pixels
            // to the right and step 40 is 400, where the button is released.
            QTest::mouseMove(&w.window(), start + QPoint(i * 10, 0));
            // One frame per step: layout, then the software renderer draws the window.
            benchmark::DoNotOptimize(w.window().grabWindow());
            frames += 1;
        }
        QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(400, 0));
        // Reports the time of one step: a drag of 800 ms over 40 steps counts as 20 ms. The press
        // and the release are spread over the steps too.
        state.SetIterationTime(static_cast<double>(elapsed.nsecsElapsed()) / 1e9 / 40);
        // The press point was computed once, before the loop, so each drag must start from the
        // same panel width. This happens after the time is taken.
        editor.layout()->setLeftPanelWidth(300);
        w.settle();
    }
    state.counters["frames"] = frames;
}
BENCHMARK(BM_handle_drag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Name("handle_drag");

}  // namespace
