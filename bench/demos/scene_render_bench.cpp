// Scenes recorded as the director records them: a 10 s animated scene (wall time,
// late frames, the longest turn of the main thread's event loop) and three 4 s
// scenes (the set-up from load to the first frame of each).
#include "demos/render/demo_scene_renderer.hpp"
#include "demos/webpage/web_engine_startup.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

using namespace kestrova::demos;

namespace {

// CSS and canvas animation together, as synthesised scenes use both.
const QByteArray animatedScene = R"(<!doctype html><html><head><style>
html,body{margin:0;height:100%;overflow:hidden;font-family:sans-serif;background:#0b1020}
#hero{position:absolute;left:80px;top:90px;color:#fff;font-size:72px;font-weight:700;animation:rise 2s ease-out infinite alternate}
.chip{position:absolute;top:560px;width:180px;height:64px;border-radius:32px;background:#f97316;animation:slide 3s linear infinite}
@keyframes rise{from{transform:translateY(40px);opacity:.2}to{transform:translateY(0);opacity:1}}
@keyframes slide{from{transform:translateX(0)}to{transform:translateX(900px)}}
canvas{position:absolute;right:60px;top:200px}
</style></head><body><div id="hero">Ship demos faster</div>
<div class="chip" style="left:60px"></div><div class="chip" style="left:120px;animation-delay:-1s;background:#22d3ee"></div>
<canvas id="c" width="520" height="320"></canvas><script>
const g = document.getElementById('c').getContext('2d');
function draw(now) {
  g.fillStyle = '#111827'; g.fillRect(0, 0, 520, 320);
  for (let i = 0; i < 24; ++i) {
    const h = 40 + 120 * (1 + Math.sin(now / 400 + i / 2));
    g.fillStyle = 'hsl(' + (i * 15 + now / 20) % 360 + ',80%,60%)';
    g.fillRect(10 + i * 21, 310 - h, 16, h);
  }
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script></body></html>)";

// Converts in floating point to keep fractions: 1,500,000 ns becomes 1.5.
double ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

// ok starts false, so a run counts as good only once renderAll has seen a successful result.
struct Measured {
    bool ok = false;
    double wallMs = 0;
    double longestTurnMs = 0;
};

// Runs the render to its end, timing every turn of the event loop.
Measured renderAll(DemoSceneRenderer& renderer, std::vector<kestrova::ve_ffi::FfiDemoMock> mocks) {
    Measured m;
    std::optional<SceneRendering::Result> result;
    QElapsedTimer wall;
    wall.start();
    // The result comes through this callback, so the render's progress depends on the loop below
    // turning the event loop.
    renderer.render(std::move(mocks), {}, [&](SceneRendering::Result r) { result = std::move(r); });
    // Gives up after 300,000 ms, five minutes; result is then still empty and ok comes out false.
    while (!result && wall.elapsed() < 300'000) {
        QElapsedTimer turn;
        turn.start();
        // Does not sleep when nothing is pending, so idle turns are short. The 2 ms limit is only
        // checked between passes and cannot interrupt a handler, so a much longer turn shows that
        // the main thread was held up.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        m.longestTurnMs = std::max(m.longestTurnMs, turn.nsecsElapsed() / 1e6);
    }
    m.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    // Two layers: the outer optional says that the callback ran, the inner one that rendering
    // succeeded.
    m.ok = result.has_value() && result->has_value();
    return m;
}

// Each scene has the same page and size, so only id and duration tell them apart.
kestrova::ve_ffi::FfiDemoMock scene(std::uint32_t id, double seconds) {
    return {id, animatedScene.toStdString(), 1280, 720, seconds};
}

void render_scene_10s(benchmark::State& state) {
    int late = 0;
    int frames = 0;
    double mostLateMs = 0;
    double lastLateMs = 0;
    DemoSceneRendererOptions options;
    // The callback writes to locals by reference; they are declared before the renderer and so
    // outlive it.
    options.onFrame = [&](std::int64_t, std::chrono::nanoseconds lateBy) {
        ++frames;
        // A frame is late once it is more than one frame period behind at 12 a second, 83.3 ms: 90
        // ms counts, 80 ms does not.
        if (lateBy > std::chrono::nanoseconds(1'000'000'000 / 12)) ++late;
        lastLateMs = ms(lateBy);
        mostLateMs = std::max(mostLateMs, lastLateMs);
    };
    DemoSceneRenderer renderer(options);
    Measured m;
    for (auto _ : state) {
        m = renderAll(renderer, {scene(1, 10.0)});
        if (!m.ok) return state.SkipWithError("render failed");
    }
    state.counters["wall_s"] = m.wallMs / 1000;
    state.counters["frames"] = frames;
    // The 100.0 makes this a floating-point division, so 3 late frames of 120 give 2.5; with no
    // frames it reports 0 and does not divide.
    state.counters["late_frames_pct"] = frames ? late * 100.0 / frames : 0;
    state.counters["longest_stall_ms"] = m.longestTurnMs;
    // Lateness that only grows means capture and encoding together run below 12 a second.
    state.counters["most_late_ms"] = mostLateMs;
    // Read it beside the largest lateness: a value close to it means the recording ended at its
    // furthest behind, a much lower one that it caught up.
    state.counters["last_frame_late_ms"] = lastLateMs;
}

void render_three_scenes(benchmark::State& state) {
    std::vector<double> setups;
    DemoSceneRendererOptions options;
    options.onSceneStarted = [&](auto loadStarted, auto firstFrame) {
        // Entries are in the order the scenes start, and that position names the counter: the
        // first becomes setup_ms_1.
        setups.push_back(ms(std::chrono::duration_cast<std::chrono::nanoseconds>(firstFrame - loadStarted)));
    };
    DemoSceneRenderer renderer(options);
    Measured m;
    for (auto _ : state) {
        // Without this, a further iteration would add its set-ups behind the old ones and number
        // them from 4.
        setups.clear();
        m = renderAll(renderer, {scene(1, 4.0), scene(2, 4.0), scene(3, 4.0)});
        if (!m.ok) return state.SkipWithError("render failed");
    }
    for (std::size_t i = 0; i < setups.size(); ++i) state.counters["setup_ms_" + std::to_string(i + 1)] = setups[i];
    state.counters["wall_s"] = m.wallMs / 1000;
    state.counters["longest_stall_ms"] = m.longestTurnMs;
}

}  // namespace

// Real time is reported because the web engine also works in processes of its own, which this
// thread's CPU time leaves out. The frame counts are never reset between iterations, so a single
// one keeps them to one recording.
BENCHMARK(render_scene_10s)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(render_three_scenes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // A platform already set in the environment wins, for instance to watch the scenes in a real
    // window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Clips go to a folder of their own, removed afterwards.
    QTemporaryDir data;
    // Set before the application and the renderers exist, so that paths looked up later already
    // lead to the temporary folder.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // Has to stand before QApplication, since Qt WebEngine must be set up before the application
    // object is made.
    prepareWebEngine();
    QApplication app(argc, argv);
    {
        // The web engine starts with the first page; that start is not a recording's.
        DemoSceneRenderer warmUp;
        // A failed warm-up ends the program with 1 before a benchmark runs. The block also
        // destroys this renderer before the measured ones are created.
        if (!renderAll(warmUp, {scene(0, 0.2)}).ok) return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
