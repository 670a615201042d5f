// Cost of moving values across the engine interface: a large timeline written
// and read through the codec and through the save_timeline entry point, the
// settings record, and the cheapest call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string>

#include "ve_ffi/codec.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/records.hpp"
#include "ve_ffi/testing/body_override.hpp"

// Counts heap allocations made through operator new, to report allocations per
// clip (the codec's own byte store grows with realloc and is not counted).
static std::atomic<std::size_t> allocations{0};
// The replacement pair allocates with malloc and releases with free; g++ cannot
// see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace ve_ffi;

// Keep freed memory in the process: the 20,000-clip cases otherwise measure how
// fast the kernel hands out fresh pages (slow on some virtual machines) rather
// than the codec.
const bool keep_freed_memory = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

FfiSaveClip make_clip(std::size_t i) {
    FfiSaveClip c;
    c.id = "clip-" + std::to_string(i) + "-0123456789abcdef";  // longer than the small-string buffer
    c.media_id = "media-" + std::to_string(i % 50) + "-0123456789";
    c.kind = i % 10 == 0 ? "text" : "video";
    c.track = static_cast<U32>(i % 8);
    c.start = static_cast<double>(i) * 2.5;
    c.duration = 2.5;
    c.source_in = 0.25;
    c.volume_db = -3.0;
    c.fade_in = 0.1;
    c.fade_out = 0.2;
    c.link_id = "link-" + std::to_string(i / 2) + "-0123456789";
    c.waveform.resize(1000);
    for (std::size_t k = 0; k < c.waveform.size(); ++k) c.waveform[k] = static_cast<float>(k % 97) / 97.0f;
    if (i % 10 == 0) {
        c.text = "Caption number " + std::to_string(i);
        c.bg_color = "#00000080";
        c.stroke_color = "#FFFFFF";
        c.font = "Helvetica Neue";
    }
    c.font_size = 48;
    c.pos_x = 0.5;
    c.pos_y = 0.9;
    c.color = "#FFFFFF";
    c.bold = true;
    c.italic = false;
    c.align = "center";
    c.stroke_width = 2;
    c.shadow = true;
    c.opacity = 1;
    c.scale = 1;
    c.t_pos_x = 0;
    c.t_pos_y = 0;
    c.rotation = 0;
    c.crop_left = c.crop_right = c.crop_top = c.crop_bottom = 0.01;
    c.brightness = 0.1;
    c.contrast = 1.1;
    c.saturation = 1.2;
    c.blur = 0;
    c.hue = 0;
    c.grayscale = 0;
    c.speed = 1;
    c.pan = 0;
    c.trans_in_kind = "fade";
    c.trans_in_dur = 0.5;
    c.trans_out_kind = "none";
    c.trans_out_dur = 0;
    return c;
}

FfiTimeline make_timeline(std::size_t clips) {
    FfiTimeline t;
    t.name = "Benchmark";
    t.frame_rate = 24;
    t.width = 1920;
    t.height = 1080;
    for (std::size_t i = 0; i < 50; ++i) {
        t.media.push_back(FfiSaveMedia{"media-" + std::to_string(i) + "-0123456789",
                                       "/Volumes/Footage/day1/A001_C00" + std::to_string(i) + ".mov",
                                       "A001_C00" + std::to_string(i), "video", 120.0});
    }
    for (std::size_t i = 0; i < clips; ++i) t.clips.push_back(make_clip(i));
    t.markers.push_back(FfiMarker{"m1", 10.0, "Chapter", "#F97316"});
    return t;
}

void report(benchmark::State& state, std::size_t bytes, std::size_t clips, std::size_t allocs) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // Rate of millions of clips per second, inverted: microseconds per clip.
    state.counters["us_per_clip"] = benchmark::Counter(
        static_cast<double>(clips) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_clip"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations()) / static_cast<double>(clips);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_WriteTimeline(benchmark::State& state) {
    auto clips = static_cast<std::size_t>(state.range(0));
    FfiTimeline t = make_timeline(clips);
    std::size_t bytes = lower(t).size();  // warms the heap up
    std::size_t allocs = 0;
    for (auto _ : state) {
        std::size_t before = allocations;
        ByteStore out = lower(t);
        allocs += allocations - before;
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes, clips, allocs);
}

void BM_ReadTimeline(benchmark::State& state) {
    auto clips = static_cast<std::size_t>(state.range(0));
    ByteStore wire = lower(make_timeline(clips));
    benchmark::DoNotOptimize(lift<FfiTimeline>(wire.data(), wire.size()));  // warms the heap up
    std::size_t allocs = 0;
    for (auto _ : state) {
        std::size_t before = allocations;
        auto t = lift<FfiTimeline>(wire.data(), wire.size());
        allocs += allocations - before;
        if (!t.has_value()) state.SkipWithError("timeline did not read");
        benchmark::DoNotOptimize(t);
    }
    report(state, wire.size(), clips, allocs);
}

std::atomic<std::size_t> saved_clips{0};
ve_core::expected<void, FfiError> take_timeline(Str, FfiTimeline timeline) {
    saved_clips = timeline.clips.size();
    return {};
}

// The whole exported path of save_timeline with a body that takes the timeline:
// reading the argument, the body call and the release of the buffer.
void BM_SaveTimelineEntry(benchmark::State& state) {
    auto clips = static_cast<std::size_t>(state.range(0));
    ve_ffi::testing::BodyOverride<op::save_timeline> hook(&take_timeline);
    ByteStore wire = lower(make_timeline(clips));
    CallStatus scratch{};
    bool warm = false;
    for (auto _ : state) {
        state.PauseTiming();
        while (!warm) {
            CallStatus status{};
            ve_ffi_fn_save_timeline(ve_ffi_bytebuffer_from_bytes(ByteSpan{0, nullptr}, &scratch),
                                    ve_ffi_bytebuffer_from_bytes(ByteSpan{static_cast<std::int32_t>(wire.size()), wire.data()}, &scratch),
                                    &status);
            warm = true;
        }
        ByteBuffer path = ve_ffi_bytebuffer_from_bytes(ByteSpan{2, reinterpret_cast<const std::uint8_t*>("/p")}, &scratch);
        ByteBuffer arg = ve_ffi_bytebuffer_from_bytes(
            ByteSpan{static_cast<std::int32_t>(wire.size()), wire.data()}, &scratch);
        state.ResumeTiming();
        CallStatus status{};
        ve_ffi_fn_save_timeline(path, arg, &status);
        if (status.code != 0) state.SkipWithError("save_timeline failed");
    }
    if (saved_clips != clips) state.SkipWithError("body saw the wrong timeline");
    report(state, wire.size(), clips, 0);
}

// The exported path of a timeline result (written by the entry point, freed by
// the caller), with a body that hands back a prepared timeline.
const FfiTimeline* prepared = nullptr;
ve_core::expected<FfiTimeline, FfiError> give_timeline(Str) { return *prepared; }

void BM_LoadTimelineEntry(benchmark::State& state) {
    auto clips = static_cast<std::size_t>(state.range(0));
    FfiTimeline t = make_timeline(clips);
    prepared = &t;
    ve_ffi::testing::BodyOverride<op::load_timeline> hook(&give_timeline);
    std::size_t bytes = lower(t).size();
    CallStatus scratch{};
    ve_ffi_bytebuffer_free(ve_ffi_fn_load_timeline(ByteBuffer{}, &scratch), &scratch);  // warms the heap up
    for (auto _ : state) {
        ByteBuffer path = ve_ffi_bytebuffer_from_bytes(ByteSpan{2, reinterpret_cast<const std::uint8_t*>("/p")}, &scratch);
        CallStatus status{};
        ByteBuffer out = ve_ffi_fn_load_timeline(path, &status);
        ve_ffi_bytebuffer_free(out, &scratch);
    }
    report(state, bytes, clips, 0);
}

void BM_SettingsRoundTrip(benchmark::State& state) {
    CallStatus scratch{};
    FfiSettings settings;
    ByteBuffer b = ve_ffi_fn_settings_get(&scratch);
    auto read = lift<FfiSettings>(b.data, b.len);
    ve_ffi_bytebuffer_free(b, &scratch);
    settings = *read;
    for (auto _ : state) {
        ByteStore out = lower(settings);
        auto back = lift<FfiSettings>(out.data(), out.size());
        benchmark::DoNotOptimize(back);
    }
}

void BM_EngineVersionCall(benchmark::State& state) {
    CallStatus scratch{};
    for (auto _ : state) {
        CallStatus status{};
        ByteBuffer v = ve_ffi_fn_engine_version(&status);
        ve_ffi_bytebuffer_free(v, &scratch);
    }
}

}  // namespace

BENCHMARK(BM_WriteTimeline)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTimeline)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTimelineEntry)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTimelineEntry)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsRoundTrip);
BENCHMARK(BM_EngineVersionCall);
