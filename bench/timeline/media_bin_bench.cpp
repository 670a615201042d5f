// The media bin: searching, scrolling the grid, a tile's ghost moving over a full
// timeline, and one drop.
#include "timeline/media_bin_controller.hpp"
#include "timeline/media_filter.hpp"
#include "timeline/timeline_drop_controller.hpp"
#include "timeline_bench_support.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace timeline_bench {
namespace {

using kestrova::editor_model::MediaItem;
using kestrova::editor_model::MediaKind;

// Measures the media bin from a plain filter call up to rendered frames. namedMedia supplies the
// items: 40-letter names from a fixed seed, every third item audio beginning with the first, and
// one poster image shared by all thumbnails. Scrolling and ghost dragging time each step
// themselves and pass the samples to percentiles, since the benchmark's own figure covers a whole
// pass of steps. The drop case calls the controller directly and puts the clips back before each
// run.
QList<MediaItem> namedMedia(int count, bool thumbs = false) {
    std::mt19937 random(47);
    std::uniform_int_distribution<int> letter('a', 'z');
    QImage poster(160, 90, QImage::Format_RGB32);
    poster.fill(QColor(60, 90, 140));
    const auto image = std::make_shared<const QImage>(poster);
    QList<MediaItem> out;
    for (int i = 0; i < count; ++i) {
        MediaItem m;
        m.id = QUuid::createUuid();
        QString name;
        for (int c = 0; c < 40; ++c) name.append(QChar(letter(random)));
        m.name = name;
        m.kind = i % 3 == 0 ? MediaKind::audio : MediaKind::video;
        m.duration = 10 + i % 50;
        if (thumbs) m.thumbs = kestrova::editor_model::ThumbStrip({image});
        out.append(std::move(m));
    }
    return out;
}

// One keystroke: the query grows from "ab" to "abc".
void filter(benchmark::State& state) {
    // The list is made once, and each iteration filters all of it with the full query; no result
    // for "ab" is passed in to narrow down.
    const QList<MediaItem> media = namedMedia(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tl::filteredMedia(media, QStringLiteral("abc")));
}
BENCHMARK(filter)->ArgName("items")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Sorts its own copy and picks by index: 300 samples give the median at 150 and the 99th
// percentile at 297. With no samples it sets no counters, as there is nothing to index.
void percentiles(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(ms.size())))];
}

// The bin of 1,000 items with thumbnails in a 300-point panel, scrolled 20,000
// points in 300 steps; each step is one frame.
void bin_scroll(benchmark::State& state) {
    // Here only for its editor, which serves as the panel's controller; the window being scrolled
    // is a separate one below.
    Frame f(200, 70);
    f.editor->model().setMedia(namedMedia(1000, true));
    QQmlEngine engine;
    // Has to come before the component is loaded, so that the engine can resolve the
    // Kestrova.Timeline import.
    kestrova::shell::uikit::addImportPath(engine);
    QQuickWindow window;
    window.resize(320, 900);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kestrova.Timeline\n"
                      "Flickable { id: view; required property var controller; contentHeight: panel.height\n"
                      "  MediaPanel { id: panel; width: 300; controller: view.controller } }\n",
                      QUrl(QStringLiteral("qrc:/bin-scroll.qml")));
    // The controller is a required property, so it must be given at creation and cannot be set
    // afterwards.
    std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject*>(f.editor.get()))}})));
    if (!view) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    // This makes the item visible in the window but does not hand over ownership. The unique_ptr
    // still deletes it, before the window and engine, which are declared earlier.
    view->setParentItem(window.contentItem());
    view->setSize(window.size());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    // One untimed grab, so that the setup of the first render does not land in the first sample.
    window.grabWindow();
    std::vector<double> ms;
    for (auto _ : state) {
        for (int step = 1; step <= 300; ++step) {
            const auto t0 = Clock::now();
            // Each step moves 66.7 points, from 66.7 up to 20,000.
            view->setProperty("contentY", 20000.0 * step / 300);
            QCoreApplication::processEvents();
            // Grabbing renders the scene before it returns, so the sample includes drawing and not
            // only the property change and its events.
            benchmark::DoNotOptimize(window.grabWindow());
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        // Back to the top for another pass, outside the samples.
        view->setProperty("contentY", 0.0);
    }
    percentiles(state, std::move(ms));
}
BENCHMARK(bin_scroll)->Iterations(1)->Unit(benchmark::kMillisecond);

// A tile's ghost moved in 600 steps across a timeline of 2,000 clips on 8 rows.
void drag_over_timeline(benchmark::State& state) {
    Frame f(2000, 70);
    // The first item namedMedia makes is audio and 10 s long, so the ghost is that of an audio
    // clip.
    const MediaItem item = namedMedia(1).front();
    auto media = f.editor->model().media();
    media.append(item);
    // The item joins the model's media before its id is set as the dragged one, since the drag
    // carries only the id.
    f.editor->model().setMedia(media);
    auto* dropper = f.window->panel()->findChild<tl::TimelineDropController*>(QStringLiteral("timelineDropper"));
    if (!dropper) {
        state.SkipWithError("no drop controller");
        return;
    }
    f.editor->model().setDragging(item.id);
    f.window->settle();
    std::vector<double> ms;
    int created = 0;
    for (auto _ : state) {
        const int before = f.liveViews();
        for (int step = 0; step < 600; ++step) {
            const auto t0 = Clock::now();
            // x runs from 0 to 1,497.5 while y cycles through eight values 59 apart, from 44 to
            // 457, so the ghost changes height at every step as well as moving right.
            dropper->dropUpdated(step * 2.5, 24 + (step % 8) * 59 + 20);
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(f.window->grab());
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        // Keeps the largest rise in live clip views over a pass; a fall counts as 0.
        created = std::max(created, f.liveViews() - before);
    }
    // Clears the drag state before the editor is torn down.
    f.editor->model().setDragging(std::nullopt);
    percentiles(state, std::move(ms));
    state.counters["delegates_created"] = created;
}
BENCHMARK(drag_over_timeline)->Iterations(1)->Unit(benchmark::kMillisecond);

// One drop onto a timeline of 200, 2,000 or 20,000 clips.
void perform_drop(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)), 70);
    const MediaItem item = namedMedia(1).front();
    auto media = f.editor->model().media();
    media.append(item);
    f.editor->model().setMedia(media);
    tl::TimelineController timeline(*f.editor);
    tl::TimelineDropController dropper;
    dropper.setTimeline(&timeline);
    // The clips as they stand before any drop, to be restored for each iteration.
    const auto clipsBefore = f.editor->model().clips();
    for (auto _ : state) {
        state.PauseTiming();
        // Without this each drop would work on the result of the one before and the clip count
        // would drift from the case's argument. The timer is paused so that the reset is not
        // counted.
        f.editor->model().setClips(clipsBefore);
        f.editor->model().setDragging(item.id);
        state.ResumeTiming();
        // No events are processed in the loop, so this times what the drop does before returning
        // and not the redraw that follows.
        benchmark::DoNotOptimize(dropper.performClipDrop(350, 60));
    }
}
BENCHMARK(perform_drop)->ArgName("clips")->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace timeline_bench
