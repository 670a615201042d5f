// The timeline frame's costs: whole frames (change, events, grab) while it scrolls
// and while it follows the playhead, one row's window query, and the ruler's paint.
#include "bench_app.hpp"
#include "timeline/lane_index.hpp"
#include "timeline/ruler_item.hpp"
#include "timeline/timeline_geometry.hpp"
#include "timeline_test_support.hpp"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <random>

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

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
namespace tl = kestrova::timeline;
namespace tlt = kestrova::timeline::testing;
using Clock = std::chrono::steady_clock;

constexpr int framesPerCase = 120;

// The fixture's timeline: 4 video and 4 audio rows, audio clips with 1,000-value
// waveforms, 50 markers.
ffi::FfiTimeline fixture(int clips) {
    auto t = tlt::manyClips(clips, 8);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> level(0, 1);
    std::vector<float> wave(1000);
    for (float& v : wave) v = level(random);
    double end = 0;
    for (auto& c : t.clips) {
        if (c.kind == "audio") c.waveform = wave;
        end = std::max(end, c.start + c.duration);
    }
    for (int m = 0; m < 50; ++m) {
        t.markers.push_back(ffi::FfiMarker{tlt::uuidText(1'000'000 + m), end * m / 50.0, "", "#F97316"});
    }
    return t;
}

// One editor showing its timeline panel in a 1,600 by 320 window.
struct Frame {
    explicit Frame(int clips, double pxPerSec) {
        benchApp("timeline_frame_bench");
        fake::reset();
        kestrova::timeline::EditorParts parts;
        parts.scheduler = clock;
        parts.builder = builder;
        parts.player = player;
        parts.saveQueue = &queue;
        parts.analysis = std::make_shared<kestrova::editor_model::NoMediaAnalysis>();
        editor = std::make_unique<kestrova::timeline::EditorController>(
            kestrova::timeline::EditorArgs{QStringLiteral("Bench"), QStringLiteral("/bench/project"), fixture(clips),
                                           [] {}},
            parts);
        editor->shown();
        clock->advance(0);
        while (!builder->pending.empty()) builder->complete(0, false);
        editor->core()->setPxPerSec(pxPerSec);
        window = std::make_unique<tlt::TimelineWindow>(*editor, QSize(1600, 320));
        window->grab();
    }
    ~Frame() {
        window.reset();
        editor.reset();
    }
    int liveViews() { return static_cast<int>(window->findPrefixed("clip:").size()); }

    std::shared_ptr<kestrova::editor_model::testing::ManualScheduler> clock =
        std::make_shared<kestrova::editor_model::testing::ManualScheduler>();
    std::shared_ptr<kestrova::editor_model::testing::FakeBuilder> builder =
        std::make_shared<kestrova::editor_model::testing::FakeBuilder>();
    std::shared_ptr<kestrova::editor_model::testing::FakePlayer> player =
        std::make_shared<kestrova::editor_model::testing::FakePlayer>();
    kestrova::editor_model::SaveQueue queue;
    std::unique_ptr<kestrova::timeline::EditorController> editor;
    std::unique_ptr<tlt::TimelineWindow> window;
};

void report(benchmark::State& state, std::vector<double> ms, int liveViews) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["mean_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(ms.size())))];
    state.counters["max_ms"] = ms.back();
    state.counters["live_views"] = liveViews;
}

template <class Change>
void frames(benchmark::State& state, Frame& f, Change change) {
    std::vector<double> ms;
    int views = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        change();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(f.window->grab());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        views = std::max(views, f.liveViews());
    }
    report(state, std::move(ms), views);
}

void scrollFrame(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
    auto* scroller = f.window->scroller();
    double origin = 0;
    frames(state, f, [&] {
        const double end = scroller->property("documentWidth").toDouble() - scroller->width();
        origin = origin + 37 > end ? 0 : origin + 37;
        scroller->setProperty("originX", origin);
    });
}
BENCHMARK(scrollFrame)
    ->ArgNames({"clips", "zoom"})
    ->ArgsProduct({{2000, 20000}, {2, 70, 600}})
    ->Iterations(framesPerCase)
    ->Unit(benchmark::kMillisecond);

void playheadFrame(benchmark::State& state) {
    Frame f(2000, 70);
    double playhead = 0;
    frames(state, f, [&] {
        playhead += 1.0 / 30.0;
        f.editor->core()->setPlayhead(playhead);
    });
}
BENCHMARK(playheadFrame)->Iterations(framesPerCase * 3)->Unit(benchmark::kMillisecond);

void laneQuery(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> length(1, 6);
    std::uniform_real_distribution<double> gap(0, 1);
    std::vector<tl::LaneSpan> spans;
    double t = 0;
    for (int i = 0; i < n; ++i) {
        t += gap(random);
        const double d = length(random);
        spans.push_back({tl::clipBodyX(t, 70), tl::clipBodyWidth(d, 70)});
        t += d;
    }
    const tl::LaneIndex index(spans);
    const double end = t * 70;
    double from = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        from = from + 997 > end ? 0 : from + 997;
        auto hits = index.query(from, from + 2160);
        found += hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["clips_found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(laneQuery)->ArgName("clips")->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kNanosecond);

void rulerPaint(benchmark::State& state) {
    benchApp("timeline_frame_bench");
    const double pps = static_cast<double>(state.range(0));
    QImage image(2160, 24, QImage::Format_ARGB32_Premultiplied);
    double start = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        tl::RulerItem::paintTicks(painter, pps, start, 2160);
        start += 60;
    }
}
BENCHMARK(rulerPaint)->ArgName("zoom")->Arg(2)->Arg(70)->Arg(600)->Unit(benchmark::kMicrosecond);

}  // namespace
