// Drawing finished 1920 x 1080 frames on one core: source conversion, looks,
// dissolves, turned layers, blur, and caption pictures for a 4K export.
#include "render/frames/caption_picture.hpp"
#include "render/frames/compose_frame.hpp"
#include "render/frames/frame_pool.hpp"
#include "test_scenes.hpp"

#include "editor_model/media_item.hpp"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

// Every heap allocation of the process, whoever makes it (our code, the scaler, Qt),
// is counted while `counting` is set.
extern "C" {
// glibc's own allocator entry points. The replacements below count a call and then forward to
// these names, because calling malloc from within malloc would recurse. This ties the benchmark to
// glibc.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
// Both atomics are constant-initialised, which matters because malloc is called before the
// constructors of static objects run.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Must not allocate, or it would call itself through malloc. Relaxed order is enough for a plain
// tally that guards no other data.
inline void count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
// libstdc++'s operator new gets its memory here, so C++ containers and objects are counted too.
void* malloc(std::size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t s) {
    count();
    return __libc_calloc(n, s);
}
// One call counts as one allocation, whether the block grows in place, moves, or p is null.
void* realloc(void* p, std::size_t n) {
    count();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t a, std::size_t n) {
    count();
    return __libc_memalign(a, n);
}
// Forwards to the same entry point as memalign, which takes the alignment first as well.
void* aligned_alloc(std::size_t a, std::size_t n) {
    count();
    return __libc_memalign(a, n);
}
// Reports failure through the return value and leaves the caller's pointer untouched then, as
// POSIX callers expect; errno is not the channel here.
int posix_memalign(void** out, std::size_t a, std::size_t n) {
    count();
    void* p = __libc_memalign(a, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
// Not counted, but it has to be replaced along with the others so that blocks go back to the
// allocator they came from.
void free(void* p) { __libc_free(p); }
}

namespace {

using namespace kestrova::render;
using namespace kestrova::render::testing;
using kestrova::editor_model::TimelineClip;
using kestrova::editor_model::TimelineClipFields;

// The platform variable has to be set before the instance is constructed, since Qt reads it at
// that point. Only the caption benchmark calls this.
QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "frame_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication instance(argc, argv);
    return instance;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture. The item needs no file
// because the benchmarks hand decoded frames to the layers directly.
TimelineClip clipWith(void (*edit)(TimelineClipFields&), double start = 0, double duration = 20) {
    kestrova::editor_model::MediaItem item;
    item.kind = kestrova::editor_model::MediaKind::video;
    TimelineClip c = TimelineClip::placed(item, 0, start, duration, std::nullopt);
    edit(c.edit());
    return c;
}

Scene sourceScene() {
    return paintedScene(AV_PIX_FMT_YUV420P, 1920, 1080, [](int x, int y) {
        // Red rises from 0 at the left edge to 255 at x = 1919, with 127 at x = 960, and green
        // does the same downwards. Blue takes the low eight bits of x xor y, which gives fine
        // detail, so the frame is not just smooth ramps.
        return Rgb{static_cast<std::uint8_t>(x * 255 / 1919), static_cast<std::uint8_t>(y * 255 / 1079),
                   static_cast<std::uint8_t>((x ^ y) & 255)};
    });
}

// Composes `layers` frame after frame, counting the heap allocations per frame once warm.
void composeLoop(benchmark::State& state, const std::vector<Layer>& layers, double t) {
    FramePool pool(1920, 1080, 2);
    FrameWorkspace workspace;
    const Canvas canvas{1920, 1080, 1};
    // Makes the same call as the timed loop, so whatever the pool and workspace allocate on first
    // use happens before counting starts.
    auto warm = [&] {
        auto out = pool.acquire();
        return composeFrame(out->frame(), canvas, QColor(0, 0, 0), layers, {}, t, workspace);
    };
    warm();
    warm();
    // Cleared before counting is switched on, so the tally holds nothing from the setup or from an
    // earlier benchmark.
    allocations = 0;
    counting = true;
    for (auto _ : state) {
        auto out = pool.acquire();
        benchmark::DoNotOptimize(composeFrame(out->frame(), canvas, QColor(0, 0, 0), layers, {}, t, workspace));
    }
    // Switched off before the counters are written, as inserting into that map allocates. 300
    // allocations over 100 iterations are reported as 3 per frame.
    counting = false;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations.load()) / static_cast<double>(state.iterations());
}

void convert_1080p(benchmark::State& state) {
    auto scene = sourceScene();
    // The converter and the output image live outside the loop, so what they hold can be reused
    // from one frame to the next.
    SourceConverter converter;
    LayerImage out;
    for (auto _ : state) {
        auto ok = converter.convert(*scene, {}, CodedRect{0, 0, 1920, 1080}, 1920, 1080, out);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(convert_1080p)->Unit(benchmark::kMillisecond);

void compose_neutral(benchmark::State& state) {
    auto scene = sourceScene();
    const TimelineClip clip = clipWith([](TimelineClipFields&) {});
    // The layer points into clip and scene, so both have to stay alive until composeLoop returns.
    // The span 0 to 20 matches clipWith's defaults, and 5 lies well inside it.
    composeLoop(state, {Layer{&*clip, SourceFrame{scene.get(), {}}, 0, 20, 0}}, 5);
}
BENCHMARK(compose_neutral)->Unit(benchmark::kMillisecond);

void compose_look(benchmark::State& state) {
    auto scene = sourceScene();
    // Same scene and time as compose_neutral, so the difference between the two results is the
    // cost of these settings.
    const TimelineClip clip = clipWith([](TimelineClipFields& f) {
        f.brightness = 0.05;
        f.contrast = 1.1;
        f.saturation = 1.2;
        f.hue = 0.1;
        f.opacity = 0.8;
        f.cropLeft = 0.1;
        f.cropTop = 0.05;
    });
    composeLoop(state, {Layer{&*clip, SourceFrame{scene.get(), {}}, 0, 20, 0}}, 5);
}
BENCHMARK(compose_look)->Unit(benchmark::kMillisecond);

void compose_dissolve(benchmark::State& state) {
    auto outgoing = sourceScene();
    auto incoming = paintedScene(AV_PIX_FMT_YUV420P, 1920, 1080, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(y & 255), static_cast<std::uint8_t>(x & 255), 128};
    });
    const TimelineClip a = clipWith([](TimelineClipFields&) {}, 0, 11);
    const TimelineClip b = clipWith([](TimelineClipFields&) {}, 10, 10);
    // The clips cover 0 to 11 and 10 to 20; at 10.5 both are live, so every frame has two sources
    // to draw.
    composeLoop(state,
                {Layer{&*a, SourceFrame{outgoing.get(), {}}, 0, 11, 0},
                 Layer{&*b, SourceFrame{incoming.get(), {}}, 10, 20, 1}},
                10.5);
}
BENCHMARK(compose_dissolve)->Unit(benchmark::kMillisecond);

void compose_rotate15(benchmark::State& state) {
    auto scene = sourceScene();
    const TimelineClip clip = clipWith([](TimelineClipFields& f) { f.rotation = 15; });
    composeLoop(state, {Layer{&*clip, SourceFrame{scene.get(), {}}, 0, 20, 0}}, 5);
}
BENCHMARK(compose_rotate15)->Unit(benchmark::kMillisecond);

void blur_radius(benchmark::State& state) {
    auto scene = sourceScene();
    TimelineClip clip = clipWith([](TimelineClipFields&) {});
    // Set after clipWith because the radius comes from the benchmark argument, which a lambda
    // without captures cannot carry.
    clip.edit().blur = static_cast<double>(state.range(0));
    composeLoop(state, {Layer{&*clip, SourceFrame{scene.get(), {}}, 0, 20, 0}}, 5);
}
BENCHMARK(blur_radius)->Arg(5)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);

void text_pictures_4k(benchmark::State& state) {
    app();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<TextPicture> pictures;
        pictures.reserve(200);
        // Restarted each iteration so that held_MB describes one set of 200 pictures and not the
        // sum over three iterations.
        bytes = 0;
        for (int i = 0; i < 200; ++i) {
            TimelineClip c = TimelineClip::newText(i * 3.0);
            auto& f = c.edit();
            f.text = QStringLiteral("Caption number %1 of the talk").arg(i);
            f.fontSize = 44;
            f.posY = 0.88;
            f.bgColor = QStringLiteral("#00000080");
            f.strokeColor = QStringLiteral("#000000");
            f.strokeWidth = 2;
            // Even numbers get a shadow, so half of the 200 captions take that extra work.
            f.shadow = (i % 2) == 0;
            if (auto p = textCIImage(f, QSize(3840, 2160))) {
                // The size is read before the picture is moved into the vector, after which p no
                // longer reliably holds it.
                bytes += p->pixels.byteSize();
                pictures.push_back(std::move(*p));
            }
        }
        benchmark::DoNotOptimize(pictures.data());
    }
    state.counters["held_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(text_pictures_4k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
