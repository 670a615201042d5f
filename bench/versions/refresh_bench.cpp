// The Versions tab's full read against the real engine for projects with 10, 100
// and 1,000 commits: the time until the lists show, and the part of it spent on
// the main thread; then the frames of the history of 1,000 commits as it scrolls.
#include "bench_app.hpp"
#include "engine_project.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Measures reading and showing the version history of real projects. History builds a project with
// a given number of commits, and history() keeps one for each count, so that both benchmarks can
// use the one with 1,000. The refresh benchmark times from refreshVcs() until settle() returns and
// reports the main thread's share beside it. The scroll benchmark loads the same data into a QML
// tab and times single frames.
Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

namespace {

namespace ffi = kestrova::ve_ffi;
using kestrova::editor_model::TimelineClip;
using kestrova::versions::testing::EngineProject;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A project with `commits` commits, each renaming the one text clip.
struct History : EngineProject {
    explicit History(int commits) : EngineProject("Bench " + std::to_string(commits)) {
        model.addText(0);
        // The clip just added is the last in the model; its id is kept so that each round changes
        // the same clip.
        const QUuid id = model.clips().back()->id;
        const std::string where = path.toStdString();
        for (int i = 0; i < commits; ++i) {
            // A new text each round gives every commit a change to record.
            model.updateClip(id, [&](TimelineClip& c) { c.edit().text = QStringLiteral("take %1").arg(i); });
            session->saveNow();
            // Queued behind the save just requested, so commit i holds the text "take i". The path
            // is captured by value because the job runs later. The result is ignored here;
            // BM_RefreshVcs compares the number of commits instead.
            session->afterSaves([where, i] { return ffi::vc_commit(where, "take " + std::to_string(i)); },
                                [](ve_core::expected<void, ffi::CallError>) {});
        }
        // Waits for the queued saves and commits, so that the benchmarks find the history
        // complete.
        settle();
    }
};

History& history(int commits) {
    static std::map<int, std::unique_ptr<History>> made;
    // operator[] puts in a null pointer for a count not seen before, which is the sign to build
    // it.
    auto& h = made[commits];
    if (!h) {
        // The application must exist before the first Qt object of the project.
        benchApp("versions_refresh_bench");
        h = std::make_unique<History>(commits);
    }
    return *h;
}

void BM_RefreshVcs(benchmark::State& state) {
    // Fetched before the loop, so building the commits is not timed.
    History& h = history(static_cast<int>(state.range(0)));
    double mainMax = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        h.controller->refreshVcs();
        const auto onMain = h.settle();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        mainMax = std::max(mainMax, ms(onMain));
    }
    // Fewer or more commits than asked for would make the times meaningless, so the run is marked
    // as failed.
    if (h.ui.commits().size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("history incomplete");
    state.counters["main_thread_max_ms"] = mainMax;
    state.counters["commits"] = static_cast<double>(h.ui.commits().size());
}
BENCHMARK(BM_RefreshVcs)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScrollHistory(benchmark::State& state) {
    History& h = history(1000);
    // The lists are filled before the tab is created, so the first frame already has commits to
    // show.
    h.controller->refreshVcs();
    h.settle();
    h.ui.setVersionsView(QStringLiteral("history"));
    QQmlEngine engine;
    kestrova::shell::uikit::addImportPath(engine);
    QQuickWindow window;
    window.resize(320, 800);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kestrova.Versions\n"
                      "Item { property var editor; VersionsTab { anchors.fill: parent; editor: parent.editor } }",
                      QUrl(QStringLiteral("qrc:/versions-bench.qml")));
    QVariantMap editor{{QStringLiteral("versions"), QVariant::fromValue<QObject*>(h.controller.get())}};
    auto* root = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{QStringLiteral("editor"), editor}}));
    if (!root) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(320, 800));
    window.show();
    QQuickItem* list = root->findChild<QQuickItem*>(QStringLiteral("commitList"));
    if (!list) {
        state.SkipWithError("no commit list");
        return;
    }
    std::vector<double> frames;
    double y = 0;
    for (auto _ : state) {
        const double contentHeight = list->property("contentHeight").toDouble();
        // Moves 37 pixels a frame and jumps back to the top before passing the end: with a content
        // height of 5000 and a list height of 700, y goes from 4292 to 0, as 4329 is above 4300.
        // The height is read anew each frame because it may change as rows are created.
        y = y + 37 > contentHeight - list->height() ? 0 : y + 37;
        const auto start = Clock::now();
        list->setProperty("contentY", y);
        QCoreApplication::processEvents();
        // grabWindow renders at once and returns the image, so a frame's time includes the drawing
        // and the copy back.
        benchmark::DoNotOptimize(window.grabWindow());
        frames.push_back(ms(Clock::now() - start));
    }
    std::sort(frames.begin(), frames.end());
    if (!frames.empty()) {
        state.counters["frame_median_ms"] = frames[frames.size() / 2];
        // With 300 frames sorted by time, the median is entry 150 and the 95th percentile entry
        // 285.
        state.counters["frame_p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    }
    // setParentItem sets only the visual parent, not the owner, so the item is deleted by hand,
    // while the window and the engine still exist.
    delete root;
}
BENCHMARK(BM_ScrollHistory)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
