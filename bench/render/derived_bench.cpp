// Derived media: a reversed copy of 10 s of 1080p against the ffmpeg program doing the
// same, the memory a long reversed copy takes against a short one, and how soon a
// large still picture is ready and how cheap it is once cached.
#include "render/derived/reverse_render.hpp"
#include "render/derived/still_cache.hpp"

#include "media_fixtures.hpp"
#include "peak_memory.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using namespace kestrova;
namespace fx = mediakit::fixtures;

// Given to both our encoder and the ffmpeg program, so that neither wins by using more threads.
constexpr int encoderThreads = 2;

// The 1080p source, written once per run: 30 fps, a key frame every 2 s.
struct Source {
    fx::TempDir dir;
    std::string path;
    // Empty when the file was written. The constructor does not stop on failure, so each benchmark
    // checks this before using path.
    std::string error;
    Source() {
        fx::Video v;
        v.width = 1920;
        v.height = 1080;
        v.fps = 30;
        // Long enough for the longest read: reverse_memory takes 60 s starting at 1 s and so ends
        // at 61 s.
        v.seconds = 62;
        v.key_frame_every = 60;
        v.encoder_threads = 4;
        path = dir.file("source1080.mp4");
        error = fx::write_video(path, v);
    }
    // Written on the first call, whichever benchmark makes it, and shared by the later ones.
    static Source& get() {
        static Source s;
        return s;
    }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the ffmpeg program with `args`; its exit status.
int runProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, a copy owned by this call, so args must not
    // change until the program has been started. The closing null marks the end of the list for
    // posix_spawnp.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors of the child go to /dev/null, to keep them out of the benchmark's own
    // report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Only the spawn call needs the actions, so they are freed before the early return and no path
    // leaks them.
    posix_spawn_file_actions_destroy(&actions);
    // -1 stands for a program that did not start and, below, for one ended by a signal. Exit
    // statuses run from 0 to 255, so it cannot be mistaken for one.
    if (rc != 0) return -1;
    int status = 0;
    // Waiting makes the caller's clock cover the child's whole run, and also reaps the child.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs both jobs in turn within each pass, on the same 10 s from the same file, with a clock
// reading between them to split the time.
void reverse_vs_ffmpeg(benchmark::State& state) {
    Source& src = Source::get();
    if (!src.error.empty()) {
        state.SkipWithError(src.error.c_str());
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const std::string a = src.dir.file("ours.mov");
        const std::string b = src.dir.file("theirs.mov");
        render::ReverseRenderOptions o;
        o.encoderThreads = encoderThreads;
        auto t0 = std::chrono::steady_clock::now();
        auto made = render::renderReversedFile(src.path, 20, 10, a, o);
        auto t1 = std::chrono::steady_clock::now();
        // The result is nested, so both the outer and the inner value must be present before the
        // copy counts as made.
        if (!made.has_value() || !made->has_value()) {
            state.SkipWithError("the reversed copy failed");
            return;
        }
        // -ss and -t stand before -i, so they limit what is read: 10 s from 20 s, the same range
        // as above. Quality and preset come from the renderer's own constants, so a change there
        // carries over to this side too.
        const int rc = runProgram({"ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-ss", "20", "-t", "10", "-i",
                                   src.path, "-vf", "reverse", "-an", "-c:v", "libx264", "-crf",
                                   std::to_string(render::reversedCrf), "-preset", render::reversedPreset, "-threads",
                                   std::to_string(encoderThreads), "-pix_fmt", "yuv420p", b});
        auto t2 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("the ffmpeg program failed");
            return;
        }
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
        std::filesystem::remove(a);
        std::filesystem::remove(b);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["ffmpeg_s"] = theirs / n;
    // Below 1 means our copy was faster: 4 s against 5 s gives 0.8.
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(reverse_vs_ffmpeg)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void reverse_memory(benchmark::State& state) {
    Source& src = Source::get();
    if (!src.error.empty()) {
        state.SkipWithError(src.error.c_str());
        return;
    }
    const double length = static_cast<double>(state.range(0));
    std::size_t growth = 0;
    for (auto _ : state) {
        const std::string out = src.dir.file("memory.mov");
        // Reset after Source::get(), since encoding the source may itself have pushed the peak
        // above what the reversal needs.
        const std::size_t base = kestrova_bench::reset_peak();
        render::ReverseRenderOptions o;
        o.encoderThreads = encoderThreads;
        auto made = render::renderReversedFile(src.path, 1, length, out, o);
        const std::size_t peak = kestrova_bench::peak_kib();
        if (!made.has_value() || !made->has_value()) {
            state.SkipWithError("the reversed copy failed");
            return;
        }
        // Both figures are unsigned, so a peak below the base would wrap to a huge number; it is
        // reported as 0 instead.
        growth = peak > base ? peak - base : 0;
        std::filesystem::remove(out);
    }
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
// If memory does not depend on length, the 10 s and 60 s runs show about the same growth.
BENCHMARK(reverse_memory)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void still_first_picture(benchmark::State& state) {
    // Both are static, so the large picture is encoded once however often the library calls this
    // function. dir comes first because the lambda writes into it.
    static fx::TempDir dir;
    static const std::string path = [] {
        QImage big(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < big.height(); ++y) {
            // Format_RGB32 stores 32 bits a pixel, the size of a QRgb, so a scan line can be
            // filled directly through this pointer.
            auto* row = reinterpret_cast<QRgb*>(big.scanLine(y));
            for (int x = 0; x < big.width(); ++x) row[x] = qRgb(x % 256, y % 256, (x + y) % 256);
        }
        const std::string p = dir.file("big.jpg");
        big.save(QString::fromStdString(p), "JPG", 90);
        return p;
    }();
    double first = 0;
    for (auto _ : state) {
        // A new cache for each pass, so every request has to decode the file. Creating and
        // destroying it falls outside `first` but inside the time the library reports, which is
        // why first_picture_ms is kept separately.
        render::StillCache cache;
        auto t0 = std::chrono::steady_clock::now();
        auto picture = cache.picture(path, {1920, 1080});
        first += seconds(std::chrono::steady_clock::now() - t0);
        if (!picture) {
            state.SkipWithError("the picture did not decode");
            return;
        }
    }
    state.counters["first_picture_ms"] = first / static_cast<double>(state.iterations()) * 1000;
}
BENCHMARK(still_first_picture)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void still_cached_try_picture(benchmark::State& state) {
    static fx::TempDir dir;
    QImage small(640, 480, QImage::Format_RGB32);
    small.fill(Qt::red);
    const std::string path = dir.file("small.png");
    small.save(QString::fromStdString(path));
    render::StillCache cache;
    // Fills the cache with the same path and size that the loop asks for, so the loop measures the
    // cached case and not a decode.
    if (!cache.picture(path, {1920, 1080})) {
        state.SkipWithError("the picture did not decode");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(cache.tryPicture(path, {1920, 1080}));
}
BENCHMARK(still_cached_try_picture)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this when the application object is created, so it has to be set first. The
    // offscreen platform needs no display; a value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before the benchmarks, and alive until they finish. Qt takes its own options out of
    // argc and argv, and the benchmark library then parses what is left.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
