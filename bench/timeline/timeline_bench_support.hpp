#pragma once
// Shared by the timeline's benchmarks: the fixture timeline (4 video and 4 audio
// rows, audio waveforms, 50 markers, a linked pair at the start, video clips on a
// generated 1080p file whose filmstrip frames are already in the cache), one
// editor showing it in a 1,600 by 320 window, and frame timing.
#include "bench_app.hpp"
#include "editor_media/media_pool.hpp"
#include "media_fixtures.hpp"
#include "timeline/frame_cache.hpp"
#include "timeline_test_support.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <random>

#include <time.h>

namespace timeline_bench {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
namespace tl = kestrova::timeline;
namespace tlt = kestrova::timeline::testing;
using Clock = std::chrono::steady_clock;

inline constexpr int framesPerCase = 120;
inline const char* const linkedVideo = "B0000000-0000-4000-8000-00000000000A";
inline const char* const linkedAudio = "B0000000-0000-4000-8000-00000000000B";

// A 1080p clip made once per machine in the temporary folder.
inline std::string benchMovie(double seconds = 8, int fps = 5) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kestrova-bench-1080p-" + std::to_string(static_cast<int>(seconds)) + "s.mp4");
    if (!std::filesystem::exists(path)) {
        kestrova::mediakit::fixtures::Video clipFile;
        clipFile.width = 1920;
        clipFile.height = 1080;
        clipFile.fps = fps;
        clipFile.seconds = seconds;
        clipFile.key_frame_every = fps * 2;
        kestrova::mediakit::fixtures::write_video(path.string(), clipFile);
    }
    return path.string();
}

// Runs the media pool dry and delivers its results.
inline void drainMedia() {
    for (int round = 0; round < 1000; ++round) {
        kestrova::editor_model::waitForMediaPool();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        kestrova::editor_model::waitForMediaPool();
        if (kestrova::editor_model::mediaPool().activeThreadCount() == 0) {
            QCoreApplication::processEvents();
            return;
        }
    }
}

inline ffi::FfiTimeline fixture(int clips) {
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
    // The first video clip and the first audio clip become a linked pair at 2 s.
    t.clips[0].id = linkedVideo;
    t.clips[4].id = linkedAudio;
    for (int i : {0, 4}) {
        t.clips[static_cast<std::size_t>(i)].link_id = "bench-link";
        t.clips[static_cast<std::size_t>(i)].start = 2;
        t.clips[static_cast<std::size_t>(i)].duration = 1;
    }
    t.media[0].path = benchMovie();
    t.media[0].duration = 8;
    for (int m = 0; m < 50; ++m) {
        t.markers.push_back(ffi::FfiMarker{tlt::uuidText(1'000'000 + m), end * m / 50.0, "", "#F97316"});
    }
    return t;
}

// One editor showing its timeline panel in a 1,600 by 320 window, the filmstrip
// frames of its clips generated before anything is timed.
struct Frame {
    Frame(int clips, double pxPerSec) {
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
        // Every span the fixture's video clips can ask for, then what the first view asked.
        const QString movie = QString::fromStdString(benchMovie());
        const int h = static_cast<int>(std::lround(editor->layout()->trackH() - 10));
        for (int span = 1; span <= 6; ++span) tl::FrameCache::shared().ensureAll(movie, 0, span, h);
        drainMedia();
        window->settle();
        drainMedia();
        window->grab();
    }
    ~Frame() {
        window.reset();
        editor.reset();
    }
    int liveViews() { return static_cast<int>(window->findPrefixed("clip:").size()); }
    // Narrow clip bodies painted by the lanes instead of having a view.
    int paintedBodies() {
        int n = 0;
        for (auto* bodies : window->findPrefixed("narrowBodies:")) n += bodies->property("count").toInt();
        return n;
    }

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

inline double p95(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(ms.size())))];
}

// The main thread's own time: on a loaded machine the steady clock also counts the
// time other processes held the cores.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline void report(benchmark::State& state, std::vector<double> ms, std::vector<double> cpuMs, int liveViews,
                   int paintedBodies) {
    if (ms.empty()) return;
    state.counters["mean_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    state.counters["p95_ms"] = p95(ms);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["cpu_p95_ms"] = p95(std::move(cpuMs));
    state.counters["live_views"] = liveViews;
    state.counters["painted_bodies"] = paintedBodies;
}

// Each iteration: one change, the events it posts, and a grab of the window.
template <class Change>
void frames(benchmark::State& state, Frame& f, Change change) {
    std::vector<double> ms;
    std::vector<double> cpuMs;
    int views = 0;
    int painted = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = threadCpuMs();
        change();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(f.window->grab());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpuMs.push_back(threadCpuMs() - c0);
        views = std::max(views, f.liveViews());
        painted = std::max(painted, f.paintedBodies());
    }
    report(state, std::move(ms), std::move(cpuMs), views, painted);
}

}  // namespace timeline_bench
