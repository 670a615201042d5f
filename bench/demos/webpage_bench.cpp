// Off-screen pages and the frame queue at the pace of a recording: snapshot time,
// encode throughput with the main thread's share, a paced 10 s recording, and how
// many new pictures a hidden page's animation shows a second. One engine start for
// all of them.
#include <functional>

#include "spin_until.hpp"
#include "demos/webpage/offscreen_web_page.hpp"
#include "demos/webpage/video_clip_presets.hpp"
#include "demos/webpage/video_file_writer_queue.hpp"
#include "demos/webpage/web_engine_startup.hpp"
#include "support/grey_ramp_page.hpp"
#include "support/moving_card_page.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

using namespace kestrova::demos;

namespace {

double ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

bool spinUntil(const std::function<bool()>& done, qint64 limitMs = 60'000) {
    return kestrova_bench::spinUntil(done, limitMs);
}

// A page that has finished loading, or failed to, by the time the constructor returns; users must
// check `ok` first. The folder is declared before the page so that it is destroyed after it and
// outlives everything the page may read from it.
struct LoadedPage {
    QTemporaryDir folder;
    std::unique_ptr<OffscreenWebPage> page = std::make_unique<OffscreenWebPage>(WebPageOptions{});
    bool ok = false;
    LoadedPage() {
        std::optional<WebPageResult<void>> r;
        page->loadDocument(kestrova::demos::testing::movingCardPage, folder.path(), [&](WebPageResult<void> x) { r = x; });
        // False both when the wait runs out and when the load reports an error. The order matters:
        // the result is only looked into once it is there.
        ok = spinUntil([&] { return r.has_value(); }) && r->has_value();
    }
};

void snapshot_1280x720(benchmark::State& state) {
    LoadedPage loaded;
    if (!loaded.ok) return state.SkipWithError("page did not load");
    std::vector<double> times;
    for (auto _ : state) {
        // Cleared for each iteration, so the mean and percentile come from the last 200 snapshots
        // only.
        times.clear();
        for (int i = 0; i < 200; ++i) {
            // Gives the page up to a millisecond to move on between pictures. It stays outside the
            // timer, so only the snapshot call itself is measured.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QElapsedTimer t;
            t.start();
            auto shot = loaded.page->snapshot();
            times.push_back(ms(t.nsecsElapsed()));
            if (!shot.has_value()) return state.SkipWithError("snapshot failed");
            benchmark::DoNotOptimize(shot.value().constBits());
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["mean_ms"] = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    // The sort above makes this a percentile: with 200 times the index is 190, which leaves nine
    // slower snapshots above it.
    state.counters["p95_ms"] = times[times.size() * 95 / 100];
}

void encode_scene_frames(benchmark::State& state) {
    LoadedPage loaded;
    if (!loaded.ok) return state.SkipWithError("page did not load");
    // Real page pictures, a new one every few frames as the page moves.
    std::vector<QImage> pictures;
    for (int i = 0; i < 24; ++i) {
        // The condition is never true, so this is simply a 40 ms wait that lets the page keep
        // moving. 24 pictures then span about a second of its motion, all taken before encoding is
        // timed.
        spinUntil([] { return false; }, 40);
        auto shot = loaded.page->snapshot();
        if (!shot.has_value()) return state.SkipWithError("snapshot failed");
        pictures.push_back(shot.value());
    }
    double fps = 0, longestAppend = 0;
    for (auto _ : state) {
        QTemporaryDir out;
        // The folder is declared before the queue, so the queue is gone before the folder and its
        // file are removed.
        auto queue = VideoFileWriterQueue::create(sceneClip(out.filePath("bench.mp4").toStdString(), QSize(1280, 720)));
        if (!queue.has_value()) return state.SkipWithError("writer did not open");
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 600; ++i) {
            // Waiting for room counts towards the throughput clock but not towards the append
            // time, which shows only how long the call itself holds the main thread.
            spinUntil([&] { return (*queue)->readyForMoreData(); });
            QElapsedTimer t;
            t.start();
            // The 24 pictures go round, so frame 24 shows picture 0 again while the frame number
            // keeps rising.
            auto appended = (*queue)->append(pictures[static_cast<size_t>(i) % pictures.size()], i);
            longestAppend = std::max(longestAppend, ms(t.nsecsElapsed()));
            if (!appended.has_value()) return state.SkipWithError("append refused");
        }
        std::optional<kestrova::mediakit::MediaResult<void>> done;
        (*queue)->finish([&](auto r) { done = r; });
        spinUntil([&] { return done.has_value(); }, 600'000);
        if (!done || !done->has_value()) return state.SkipWithError("finish failed");
        // The clock is read after finish, so frames still queued when the last append returned are
        // paid for too. 600 frames in 20 s would give 30.
        fps = 600.0 / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["frames_per_s"] = fps;
    state.counters["longest_append_ms"] = longestAppend;
}

// Plays the part of a recording on the main thread: 120 frames at twelve a second, each waiting
// for its due time, then taking a snapshot and appending it. All of this work goes through `step`,
// so every pause can be put down to one kind.
void record_10s(benchmark::State& state) {
    LoadedPage loaded;
    if (!loaded.ok) return state.SkipWithError("page did not load");
    int late = 0;
    // The longest main-thread stall, and the longest of each kind of work, so a stall
    // over the bar says where it came from.
    double longestStall = 0, longestEvents = 0, longestSnapshot = 0, longestAppend = 0;
    int stallsOver20 = 0, worstFrame = -1;
    for (auto _ : state) {
        late = 0;
        longestStall = longestEvents = longestSnapshot = longestAppend = 0;
        stallsOver20 = 0;
        QTemporaryDir out;
        auto queue = VideoFileWriterQueue::create(sceneClip(out.filePath("rec.mp4").toStdString(), QSize(1280, 720)));
        if (!queue.has_value()) return state.SkipWithError("writer did not open");
        int frame = 0;
        // Runs one piece of work and books its time under its own kind and under the overall
        // longest. The worst frame has to be noted before longestStall is raised, since afterwards
        // the comparison could not be true.
        const auto step = [&](double& longestOfKind, auto&& work) {
            QElapsedTimer t;
            t.start();
            work();
            const double took = ms(t.nsecsElapsed());
            longestOfKind = std::max(longestOfKind, took);
            if (took > longestStall) worstFrame = frame;
            longestStall = std::max(longestStall, took);
            if (took > 20) ++stallsOver20;
        };
        const auto events = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 2); };
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 120; ++i) {
            frame = i;
            // Multiplying before dividing keeps rounding from adding up: frame 1 is due at
            // 83,333,333 ns and frame 119 at 9,916,666,666 ns. These values need 64 bits.
            const qint64 dueNs = static_cast<qint64>(i) * 1'000'000'000 / 12;
            while (clock.nsecsElapsed() < dueNs) step(longestEvents, events);
            // Late means more than a whole frame, about 83 ms, behind. Due times count from the
            // start of the recording, so one long stall can make several following frames late
            // until the loop catches up.
            if (clock.nsecsElapsed() - dueNs > 1'000'000'000 / 12) ++late;
            std::optional<WebPageResult<QImage>> shot;
            // `step` passes no result on, so the snapshot is handed out through this optional.
            step(longestSnapshot, [&] { shot = loaded.page->snapshot(); });
            if (!shot->has_value()) return state.SkipWithError("snapshot failed");
            while (!(*queue)->readyForMoreData()) step(longestEvents, events);
            step(longestAppend, [&] { (void)(*queue)->append(shot->value(), i); });
        }
        std::optional<kestrova::mediakit::MediaResult<void>> done;
        (*queue)->finish([&](auto r) { done = r; });
        // Finishing does not go through `step`, so time spent closing the file never shows up as a
        // stall.
        spinUntil([&] { return done.has_value(); }, 120'000);
        if (!done || !done->has_value()) return state.SkipWithError("finish failed");
    }
    // Three late frames of the 120 would read as 2.5.
    state.counters["late_frames_pct"] = late * 100.0 / 120.0;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["longest_events_ms"] = longestEvents;
    state.counters["longest_snapshot_ms"] = longestSnapshot;
    state.counters["longest_append_ms"] = longestAppend;
    state.counters["stalls_over_20ms"] = stallsOver20;
    state.counters["worst_frame"] = worstFrame;
}

// A two-second grey ramp driven by animation frames, sampled twelve times a second
// as a recording would: the share of samples that showed a new level (the unit test
// only checks that the hidden page animates to the end).
void hidden_page_animation(benchmark::State& state) {
    const QByteArray& ramp = kestrova::demos::testing::greyRampPage;
    // Both totals run on over all iterations, so the share covers every sample taken.
    double newLevels = 0;
    double samples = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        OffscreenWebPage page(WebPageOptions{});
        std::optional<WebPageResult<void>> r;
        page.loadDocument(ramp, folder.path(), [&](WebPageResult<void> x) { r = x; });
        if (!spinUntil([&] { return r.has_value(); }) || !r->has_value()) return state.SkipWithError("page did not load");
        // No grey level is negative, so the first sample always counts as new.
        int last = -1;
        QElapsedTimer clock;
        clock.start();
        // Sample i is taken no earlier than i * 1000 / 12 ms, so the last one, at 1,916 ms, still
        // falls within two seconds.
        for (int i = 0; i < 24; ++i) {
            while (clock.elapsed() < i * 1000 / 12) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            auto shot = page.snapshot();
            if (!shot.has_value()) return state.SkipWithError("snapshot failed");
            // The middle of a 1280 by 720 picture. In a grey all three channels are equal, so one
            // is enough.
            const int grey = qGreen(shot.value().pixel(640, 360));
            if (grey != last) ++newLevels;
            last = grey;
            ++samples;
        }
    }
    state.counters["new_level_pct"] = newLevels * 100.0 / samples;
}

}  // namespace

// One iteration each, because the functions repeat the work in their own loops. Their counters
// carry the results; the library's time also includes pacing and setup done inside the loop.
BENCHMARK(snapshot_1280x720)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_scene_frames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(record_10s)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(hidden_page_animation)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Comes before the application object because Qt WebEngine has to be set up first.
    prepareWebEngine();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
