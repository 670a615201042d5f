// The timeline's costs with its clip views: whole frames (change, events, grab)
// while it scrolls and while it follows the playhead, one row's window query, and
// the ruler's paint.
#include "timeline/lane_index.hpp"
#include "timeline/ruler_item.hpp"
#include "timeline/timeline_geometry.hpp"
#include "timeline_bench_support.hpp"

#include <QPainter>
#include <QtQml/qqmlextensionplugin.h>

// Compares the timeline's frame cost with the cost of two of its parts. Scrolling and playhead
// cases build a Frame and give the shared frames loop a small change to make; that loop then runs
// the events, grabs the window and reports the counters. The row query and the ruler skip the
// window and call their classes directly. The imports reference the statically linked QML plugins
// so that the linker keeps them.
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

// `painted` 0: every narrow body gets a view of its own, as one painted layer per
// lane replaces, for comparison.
void scrollFrame(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
    // Switched before settling, so that rebuilding the views is not part of the first timed frame.
    f.window->timeline()->setNarrowBodiesPainted(state.range(2) != 0);
    f.window->settle();
    auto* scroller = f.window->scroller();
    double origin = 0;
    frames(state, f, [&] {
        // Read again on each frame, so the limit follows the document's current width. If the
        // document were narrower than the view, this would be negative and the origin would stay
        // at 0.
        const double end = scroller->property("documentWidth").toDouble() - scroller->width();
        origin = origin + 37 > end ? 0 : origin + 37;
        scroller->setProperty("originX", origin);
    });
}
// Six cases from the product, plus one with a view for every narrow body at the smallest zoom.
BENCHMARK(scrollFrame)
    ->ArgNames({"clips", "zoom", "painted"})
    ->ArgsProduct({{2000, 20000}, {2, 70, 600}, {1}})
    ->Args({2000, 2, 0})
    ->Iterations(framesPerCase)
    ->Unit(benchmark::kMillisecond);

void playheadFrame(benchmark::State& state) {
    Frame f(static_cast<int>(state.range(0)), 70);
    double playhead = 0;
    frames(state, f, [&] {
        // One thirtieth of a second per frame is about 2.3 pixels at 70 per second; the 360 frames
        // cover 12 s.
        playhead += 1.0 / 30.0;
        f.editor->core()->setPlayhead(playhead);
    });
}
BENCHMARK(playheadFrame)->ArgName("clips")->Arg(2000)->Arg(20000)->Iterations(framesPerCase * 3)->Unit(benchmark::kMillisecond);

void laneQuery(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> length(1, 6);
    std::uniform_real_distribution<double> gap(0, 1);
    std::vector<tl::LaneSpan> spans;
    double t = 0;
    for (int i = 0; i < n; ++i) {
        // A gap and then a clip, so the spans come out in order and do not overlap, as in a single
        // row.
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
        // Windows are 2,160 wide and move by 997, so neighbours overlap. A clip with its gap
        // averages 4 s, or 280 pixels, so a query finds about nine.
        from = from + 997 > end ? 0 : from + 997;
        auto hits = index.query(from, from + 2160);
        found += hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    // Divided by the iterations, this reads as clips found per query.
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
        // The start keeps growing without wrapping, so no two iterations paint the same stretch.
        start += 60;
    }
}
BENCHMARK(rulerPaint)->ArgName("zoom")->Arg(2)->Arg(70)->Arg(600)->Unit(benchmark::kMicrosecond);

}  // namespace
