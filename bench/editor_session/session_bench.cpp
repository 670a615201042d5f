// Cost of the editor session's work on the main thread: filling the model from the
// engine's record, taking the record of a save, computing the composition and
// structure keys, and the whole reaction to one edit; and the cadence of the real
// repeating timer that drives the playhead.
//
// Timelines of 200, 2,000 and 20,000 clips, one in ten a text clip, audio clips
// with a 1,000-peak waveform, over 200 media items and 50 markers.

#include "bench_timeline.hpp"
#include "editor_model/session/composition_keys.hpp"
#include "editor_model/session/editor_session.hpp"
#include "editor_model/session/timeline_converter.hpp"
#include "fake_engine.hpp"
#include "manual_scheduler.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kestrova::editor_model;
namespace ffi = kestrova::ve_ffi;

using kestrova::bench::idText;
using kestrova::bench::makeTimeline;

void perClip(benchmark::State& state, int clips) {
    state.SetItemsProcessed(state.iterations() * clips);
    state.counters["us_per_clip"] =
        benchmark::Counter(static_cast<double>(clips) / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void moveOne(EditorModel& model, int index, double start) {
    auto clips = model.clips();
    clips[index].edit().start = start;
    const QUuid id = clips[index]->id;
    model.setClips(std::move(clips), {id});
}

void BM_load_from(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto timeline = makeTimeline(n);
    EditorModel model;
    TimelineConverter converter;
    for (auto _ : state) converter.load(model, timeline);
    perClip(state, n);
}

void BM_snapshot(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EditorModel model;
    TimelineConverter converter;
    converter.load(model, makeTimeline(n));
    for (auto _ : state) benchmark::DoNotOptimize(converter.snapshot(model, "Bench"));
    perClip(state, n);
}

void BM_composition_key_full(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EditorModel model;
    TimelineConverter converter;
    converter.load(model, makeTimeline(n));
    for (auto _ : state) {
        CompositionKeys keys;
        benchmark::DoNotOptimize(keys.compositionKey(model));
        benchmark::DoNotOptimize(keys.structureKeyOfLastRefresh());
    }
    perClip(state, n);
}

void BM_composition_key_after_one_change(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EditorModel model;
    TimelineConverter converter;
    converter.load(model, makeTimeline(n));
    CompositionKeys keys;
    keys.compositionKey(model);
    double start = 0;
    for (auto _ : state) {
        state.PauseTiming();
        moveOne(model, n / 2, start += 0.25);
        state.ResumeTiming();
        benchmark::DoNotOptimize(keys.compositionKey(model));
        benchmark::DoNotOptimize(keys.structureKeyOfLastRefresh());
    }
}

void BM_fingerprints_after_one_change(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EditorModel model;
    TimelineConverter converter;
    converter.load(model, makeTimeline(n));
    CompositionKeys keys;
    keys.refresh(model);
    const QList<QUuid> moved{model.clips()[n / 2]->id};
    double start = 0;
    for (auto _ : state) {
        state.PauseTiming();
        moveOne(model, n / 2, start += 0.25);
        state.ResumeTiming();
        benchmark::DoNotOptimize(keys.refreshClips(model, moved));
    }
}

// One clip moved: the model's notification, both keys' fingerprints, the
// comparison and the save and rebuild scheduled on the manual clock.
void BM_reaction(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EditorModel model;
    SaveQueue queue;
    auto clock = std::make_shared<testing::ManualScheduler>();
    EditorSession session("Bench", "/bench/project", makeTimeline(n), model,
                          SessionParts{clock, nullptr, nullptr, nullptr, &queue});
    double start = 0;
    for (auto _ : state) moveOne(model, n / 2, start += 0.25);
    state.counters["us"] = benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// One field of the middle clip written in place, as the inspectors' setter does:
// the model's search for the clip, its notification and the whole reaction.
void BM_one_clip_update(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EditorModel model;
    SaveQueue queue;
    auto clock = std::make_shared<testing::ManualScheduler>();
    EditorSession session("Bench", "/bench/project", makeTimeline(n), model,
                          SessionParts{clock, nullptr, nullptr, nullptr, &queue});
    const QUuid id = model.clips()[n / 2]->id;
    double v = 0.5;
    for (auto _ : state) {
        v = v > 0.9 ? 0.1 : v + 0.001;
        model.updateClip(id, [v](TimelineClip& c) { c.edit().opacity = v; });
    }
}

// One second of a 1/30 s repeating wait on the real event loop: how many calls
// came (30 when nothing is late, fewer when the main thread lagged) and how late
// the latest one was. The unit tests check the schedule on a clock of their own.
void BM_repeating_timer_cadence(benchmark::State& state) {
    constexpr std::chrono::nanoseconds period{1'000'000'000 / 30};
    double calls = 0;
    double latestMs = 0;
    for (auto _ : state) {
        TimerScheduler scheduler;
        const auto start = std::chrono::steady_clock::now();
        int fired = 0;
        auto every = scheduler.every(period, [&] {
            ++fired;
            // How far past the due time it answers, a multiple of the period.
            const auto late = (std::chrono::steady_clock::now() - start) % period;
            latestMs = std::max(latestMs, std::chrono::duration<double, std::milli>(late).count());
        });
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        calls += fired;
    }
    state.counters["calls_per_second"] = calls / static_cast<double>(state.iterations());
    state.counters["latest_ms"] = latestMs;
}

BENCHMARK(BM_load_from)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_snapshot)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_composition_key_full)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_composition_key_after_one_change)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fingerprints_after_one_change)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reaction)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_one_clip_update)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_repeating_timer_cadence)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Nothing here reaches the engine; the stand-in answers if anything did.
    kestrova::ve_ffi::fake::reset();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
