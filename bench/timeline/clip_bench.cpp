// The costs of clip views and gestures: frames while a linked pair is dragged with
// snapping on, one snap over the whole timeline, painting a filmstrip and a
// waveform, and filling the frame cache.
#include "editor_model/editor_model.hpp"
#include "timeline/filmstrip_item.hpp"
#include "timeline/snap_time.hpp"
#include "timeline/waveform_item.hpp"
#include "timeline_bench_support.hpp"

#include <QPainter>
#include <QtQml/qqmlextensionplugin.h>

// Times four kinds of timeline work at different depths. The drag builds a whole editor window
// through Frame and measures complete frames, while the snap, filmstrip and waveform cases call
// the timeline's functions directly on a model or an offscreen image. Their inputs are made ahead
// of the timed loop, with random lengths and levels from fixed seeds so that runs compare. The
// cache fill starts from an empty cache inside the loop, because generating is what it times. The
// imports reference statically linked QML plugins, which the linker could otherwise leave out.
Q_IMPORT_QML_PLUGIN(KestrovaTimelinePlugin)
Q_IMPORT_QML_PLUGIN(KestrovaEditorPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaAssistantPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaInspectorsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaRenderPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUpdatePlugin)

namespace {

using namespace timeline_bench;
using kestrova::editor_model::EditorModel;
using kestrova::editor_model::TimelineClip;
using kestrova::editor_model::TimelineMarker;

void dragFrame(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)), 70);
    f.editor->timelineUi()->setSnapEnabled(true);
    auto* gestures = f.window->timeline()->gestures();
    // The constant spells the id in capitals, while the gestures are given it in lower case.
    const QString lead = QString::fromLatin1(linkedVideo).toLower();
    double dx = 0;
    double step = 3;
    frames(state, f, [&] {
        // Back and forth over 4 s of the timeline.
        if (dx + step > 280 || dx + step < -140) step = -step;
        // dx is the whole offset since the drag began, not the last move. With 120 iterations it
        // climbs by 3 to 279 at frame 93, turns because 282 would pass 280, and ends at 198.
        dx += step;
        gestures->clipDragChanged(lead, dx, 0);
    });
    // Ends the gesture at the last offset, after the loop, so the cost of committing the drag
    // stays out of the frame times.
    gestures->clipDragEnded(lead, dx, 0);
}
BENCHMARK(dragFrame)->ArgName("clips")->Arg(2000)->Arg(20000)->Iterations(framesPerCase)->Unit(benchmark::kMillisecond);

// One snap, through the sorted clip edges the gestures keep (`edges` 1), or walking
// every clip (`edges` 0).
void snapTime(benchmark::State& state) {
    benchApp("clip_bench");
    const auto n = static_cast<int>(state.range(0));
    const bool sorted = state.range(1) != 0;
    EditorModel model;
    QList<TimelineClip> clips;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> length(1, 6);
    double t = 0;
    for (int i = 0; i < n; ++i) {
        TimelineClip c = TimelineClip::newText(t);
        c.edit().duration = length(random);
        // Starts advance by an eighth of each length, so about eight clips overlap at any time.
        // Lengths average 3.5 s, which spreads 2,000 clips over roughly 875 s.
        t += c->duration / 8;
        clips.append(std::move(c));
    }
    model.setClips(std::move(clips));
    QList<TimelineMarker> markers;
    for (int m = 0; m < 50; ++m) markers.append(TimelineMarker{QUuid::createUuid(), t * m / 50, QString(), "#F97316"});
    model.setMarkers(std::move(markers));
    tl::SnapEdges edges;
    // Built once before the loop, so the walking and the sorted case both time lookups only; the
    // walking case gets a null pointer instead of these edges.
    edges.build(model);
    const tl::SnapContext context{&model, 12.5, 70, true, sorted ? &edges : nullptr};
    const QSet<QUuid> exclude{model.clips().front()->id};
    double at = 0;
    for (auto _ : state) {
        // Sweeps the timeline in 0.37 s steps and restarts at 0 once the last position has gone
        // past the end, so the queries do not keep hitting one spot.
        at = at > t ? 0 : at + 0.37;
        benchmark::DoNotOptimize(tl::snapTime(at, context, exclude));
    }
}
BENCHMARK(snapTime)->ArgNames({"clips", "edges"})->ArgsProduct({{2000, 20000}, {1, 0}})->Unit(benchmark::kNanosecond);

void filmstripPaint(benchmark::State& state) {
    benchApp("clip_bench");
    const double height = static_cast<double>(state.range(0));
    const int h = static_cast<int>(std::lround(height));
    tl::FrameCache cache;
    const QString path = QStringLiteral("/bench/movie.mp4");
    // Frames as the generator makes them: 16:9 at twice the row height, every half second.
    QImage frame(static_cast<int>(2 * h * 16 / 9), 2 * h, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    // The key is path, half-second index and row height. It has to match what the painting looks
    // up, or there would be no frames to draw. Indexes 0 to 240 cover both ends of the 120 s
    // strip.
    for (int n = 0; n <= 240; ++n) cache.store(path + "|" + QString::number(n) + "|" + QString::number(h), frame, "r");
    QImage canvas(1600, h, QImage::Format_ARGB32_Premultiplied);
    // 120 s at 70 pixels per second makes the strip 8,400 wide, of which the canvas shows 1,600.
    tl::FilmstripParams p{path, 0, 120, false, 0, 8400, 0, 1600, height};
    for (auto _ : state) {
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        benchmark::DoNotOptimize(tl::FilmstripItem::paintStrip(painter, cache, p));
        // 6,800 is 8,400 less the 1,600 shown, so the visible part never runs off the strip: from
        // 6,780 the next step would be 6,840 and goes back to 0. The right edge has to be moved
        // along with the left.
        p.visMinX = p.visMinX + 60 > 6800 ? 0 : p.visMinX + 60;
        p.visMaxX = p.visMinX + 1600;
    }
}
BENCHMARK(filmstripPaint)->ArgName("height")->Arg(40)->Arg(58)->Arg(81)->Unit(benchmark::kMicrosecond);

void waveformPaint(benchmark::State& state) {
    benchApp("clip_bench");
    const double height = static_cast<double>(state.range(0));
    std::mt19937 random(9);
    std::uniform_real_distribution<float> level(0, 1);
    // 24,000 levels over 8,400 pixels is nearly three levels for each pixel column.
    std::vector<float> levels(24000);
    for (float& v : levels) v = level(random);
    QImage canvas(1600, static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    double from = 0;
    for (auto _ : state) {
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        // Worked out inside the loop, so finding the visible part is timed along with painting it.
        const auto part = tl::visiblePart(0, 8400, from, from + 1600);
        benchmark::DoNotOptimize(tl::WaveformItem::paintWave(painter, levels, 8400, part, height, -3));
        from = from + 60 > 6800 ? 0 : from + 60;
    }
}
BENCHMARK(waveformPaint)->ArgName("height")->Arg(40)->Arg(58)->Arg(81)->Unit(benchmark::kMicrosecond);

// Generation of a whole span: frames per second, the time to the first frame and
// the bytes each frame holds (its image plus its key and bookkeeping).
void frameCacheFill(benchmark::State& state) {
    benchApp("clip_bench");
    const double span = static_cast<double>(state.range(0));
    // The 3,000 s movie is written at 1 frame per second, 3,000 frames instead of 15,000, to keep
    // the fixture affordable. It is made here, before the clock starts.
    const QString movie = QString::fromStdString(benchMovie(span, span > 200 ? 1 : 5));
    constexpr int h = 58;
    double firstMs = 0;
    double perSecond = 0;
    double bytesPerFrame = 0;
    for (auto _ : state) {
        // A cache of its own for each iteration, not the shared one, so no frame is there already.
        tl::FrameCache cache;
        const auto t0 = Clock::now();
        bool first = true;
        // Only the first signal that finds a frame in the cache records a time; later ones leave
        // it alone. The lambda holds references to locals of this iteration, and the connection
        // goes when the cache does.
        QObject::connect(&cache, &tl::FrameCache::versionChanged, [&] {
            if (first && cache.frameCount() > 0) {
                first = false;
                firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            }
        });
        cache.ensureAll(movie, 0, span, h);
        // The first frame: delivered as soon as it lands.
        while (cache.frameCount() == 0 && std::chrono::duration<double>(Clock::now() - t0).count() < 120) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        // Fallback when no signal recorded a first frame: the time at which the wait ended, by its
        // arrival or by the 120 s limit.
        if (first) firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // The rest of the span must be finished before the clock is read, or frames per second
        // would count work still queued.
        drainMedia();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        perSecond = cache.frameCount() / seconds;
        const QString sample = tl::FrameCache::key(movie, 0, h);
        const qint64 keyBytes = sample.size() * 2 + 64;  // the key, its hash node and its place in the order
        bytesPerFrame = cache.frameCount() > 0 ? static_cast<double>(cache.bytes()) / cache.frameCount() + keyBytes : 0;
        // Set inside the loop because the cache is gone after it.
        state.counters["frames"] = cache.frameCount();
    }
    state.counters["frames_per_s"] = perSecond;
    state.counters["first_frame_ms"] = firstMs;
    state.counters["bytes_per_frame"] = bytesPerFrame;
    // The raw size of one frame to hold bytes_per_frame against: at h 58 the image is 206 by 116
    // at 4 bytes a pixel, 95,584 bytes.
    state.counters["pixel_bytes"] = 2.0 * h * static_cast<int>(2 * h * 16 / 9) * 4;
}
BENCHMARK(frameCacheFill)->ArgName("span")->Arg(100)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
