// Main-thread cost of putting a finished web demo on the timeline: the plan, the one
// undo step, the model's two changes and the session's reaction, up to the save being
// queued (the snapshot of the whole timeline it takes). A 10-beat demo into timelines
// of 0, 2,000 and 20,000 clips; each install is undone untimed before the next.

#include "bench_timeline.hpp"
#include "demos/install/demo_installer.hpp"
#include "editor_media/media_pool.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_engine.hpp"
#include "manual_scheduler.hpp"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;
using editor_model::EditorModel;
using editor_model::EditorSession;
using editor_model::SaveQueue;
using editor_model::SessionParts;

QList<demos::WebBeat> tenBeats() {
    QList<demos::WebBeat> beats;
    for (int i = 0; i < 10; ++i) {
        beats.append(demos::WebBeat{QUrl::fromLocalFile(QStringLiteral("/web-demo/bench/beat-%1.mp4").arg(i)),
                                    i == 0 || i == 9 ? 3.0 : 5.0,
                                    i == 0 || i == 9 ? QString() : QStringLiteral("Screen %1").arg(i)});
    }
    return beats;
}

void BM_install_web_demo(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EditorModel model;
    SaveQueue queue;
    auto clock = std::make_shared<editor_model::testing::ManualScheduler>();
    auto timeline = bench::makeTimeline(n);
    if (n == 0) timeline.clips.clear();
    EditorSession session("Bench", "/bench/project", timeline, model,
                          SessionParts{clock, nullptr, nullptr, nullptr, &queue});
    demos::InstallServices services;
    services.saveNow = [&] { session.saveNow(); };
    services.scheduleRebuild = [&] { session.scheduleRebuild(); };
    services.probe = [](const QUrl&) { return editor_model::ProbeResult{}; };
    demos::DemoInstaller installer(model, std::move(services));
    const auto beats = tenBeats();
    for (auto _ : state) {
        installer.installWebDemo(beats);
        state.PauseTiming();
        model.undo();
        editor_model::waitForMediaPool();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["clips"] = static_cast<double>(model.clips().size());
}

BENCHMARK(BM_install_web_demo)->Arg(0)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The saves reach the stand-in engine, which answers them.
    kestrova::ve_ffi::fake::reset();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
