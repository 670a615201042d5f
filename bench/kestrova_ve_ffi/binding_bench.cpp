// The bindings against the real engine library: a timeline lowered into and
// lifted out of engine memory, and the cheapest call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "allocation_counter.hpp"
#include "kestrova/ve_ffi/converters.hpp"
#include "kestrova/ve_ffi/operations.hpp"

namespace kestrova::ve_ffi {
namespace {

// A long cut: every field set, a 1,000-peak waveform per clip, text on one clip
// in ten, 200 media items and 50 markers.
FfiTimeline make_timeline(int clips) {
    FfiTimeline t{};
    t.name = "Benchmark cut with a fairly long name";
    t.frame_rate = 29.97;
    t.width = 3840;
    t.height = 2160;
    // A third of the items, rounded up, are audio: i = 0, 3, ... 198 gives 67 audio and 133 video.
    // Durations run from 12.5 to 211.5, so no two items are alike.
    for (int i = 0; i < 200; ++i) {
        t.media.push_back(FfiSaveMedia{"media-" + std::to_string(i) + "-0123456789abcdef",
                                       "/Users/editor/Movies/Kestrova/Project/media/file-" + std::to_string(i) + ".mov",
                                       "file-" + std::to_string(i) + ".mov", i % 3 == 0 ? "audio" : "video",
                                       12.5 + i});
    }
    for (int i = 0; i < clips; ++i) {
        FfiSaveClip c{};
        c.id = "clip-" + std::to_string(i) + "-0123456789abcdef";
        // The 200 here must match the media loop above, and the id must be spelled the same way,
        // so that every clip points at an item in the list: clip 250 uses media-50.
        c.media_id = "media-" + std::to_string(i % 200) + "-0123456789abcdef";
        c.kind = i % 10 == 0 ? "text" : "video";
        c.track = static_cast<U32>(i % 8);
        c.start = i * 1.25;
        c.duration = 2.5;
        c.source_in = 0.5;
        c.volume_db = -3.0;
        c.fade_in = 0.25;
        c.fade_out = 0.25;
        c.link_id = "link-" + std::to_string(i) + "-0123456789";
        // 1,000 four-byte floats are 4,000 bytes a clip, so at 20,000 clips the peaks alone come
        // to 80 MB and outweigh the strings.
        c.waveform.resize(1000);
        for (int k = 0; k < 1000; ++k) c.waveform[static_cast<std::size_t>(k)] = static_cast<float>(k % 97) / 97.0f;
        // The same test as for kind, so the clips marked "text" are the ones with text. The other
        // nine in ten keep these four fields as FfiSaveClip{} left them.
        if (i % 10 == 0) {
            c.text = "Caption text number " + std::to_string(i) + " for the viewer";
            c.bg_color = "#000000AA";
            c.stroke_color = "#FFFFFF";
            c.font = "Helvetica Neue";
        }
        c.font_size = 48;
        c.pos_x = 0.5;
        c.pos_y = 0.8;
        c.color = "#FFFFFF";
        c.bold = i % 2 == 0;
        c.italic = false;
        c.align = "center";
        c.stroke_width = 2;
        c.shadow = true;
        c.opacity = 1;
        c.scale = 1;
        c.rotation = 0;
        c.brightness = 0.1;
        c.contrast = 1.1;
        c.saturation = 1.0;
        c.speed = 1.0;
        c.pan = -0.25;
        c.trans_in_kind = "fade";
        c.trans_in_dur = 0.5;
        c.trans_out_kind = "none";
        // Moved so the 1,000 peaks change owner instead of being copied; c is not used again.
        t.clips.push_back(std::move(c));
    }
    for (int i = 0; i < 50; ++i) {
        t.markers.push_back(FfiMarker{"marker-" + std::to_string(i), i * 3.0, "Beat " + std::to_string(i), "#F97316"});
    }
    return t;
}

// `bytes` is the size of one serialised timeline, while `allocs` is the total over all passes, so
// the first is multiplied by the iterations and the second divided by them. With 2,000 clips, 10
// passes and 60,000 allocations, allocs_per_clip is 3.
void report(benchmark::State& state, std::size_t bytes, int clips, std::uint64_t allocs) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // Seconds per clip, shown with an SI prefix (u = microseconds).
    state.counters["per_clip"] = benchmark::Counter(
        clips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_clip"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations()) / clips;
    // One timeline's size in decimal megabytes, not the amount moved over the whole run.
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// Times the whole round: serialising the timeline, placing it in an engine buffer and giving that
// buffer back.
void BM_TimelineLower(benchmark::State& state) {
    int clips = static_cast<int>(state.range(0));
    FfiTimeline timeline = make_timeline(clips);
    (void)engine_version();  // the interface check, once, outside the loop
    // Serialised once just to learn the size, ahead of the count below so that this writer's
    // allocations are not charged to the loop.
    std::size_t bytes = lower_bytes(timeline).bytes().size();
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        ByteBuffer buffer = FfiConverterTypeFfiTimeline::lower(timeline);
        benchmark::DoNotOptimize(buffer.data);
        release(buffer);  // the engine would consume it as an argument
    }
    // The count is read while the arguments are evaluated, before report() adds counters that may
    // allocate themselves.
    report(state, bytes, clips, kestrova::bench::allocation_count() - before);
}

// Times only the lift. Each pass needs its own engine buffer, filled from the same serialised
// bytes, and that buffer is not touched again after the lift.
void BM_TimelineLift(benchmark::State& state) {
    int clips = static_cast<int>(state.range(0));
    FfiTimeline timeline = make_timeline(clips);
    (void)engine_version();
    Writer bytes = lower_bytes(timeline);
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        // The clock stops while the bytes are copied into engine memory, and the allocation
        // baseline is taken after that copy, so neither figure includes it.
        state.PauseTiming();
        ByteBuffer buffer = buffer_from_bytes(bytes.bytes());
        std::uint64_t before = kestrova::bench::allocation_count();
        state.ResumeTiming();
        auto lifted = FfiConverterTypeFfiTimeline::lift(buffer);
        benchmark::DoNotOptimize(lifted);
        state.PauseTiming();
        allocs += kestrova::bench::allocation_count() - before;
        // Overwriting the result with an error destroys the lifted timeline here, with the clock
        // stopped; otherwise freeing thousands of clips would count as lifting. The allocations
        // have already been added up by then.
        lifted = ve_core::unexpected(BindingInternalError{});
        // The clock must be running again before the next pass calls PauseTiming().
        state.ResumeTiming();
    }
    report(state, bytes.bytes().size(), clips, allocs);
}

// The writer alone, into application memory, without the copy into the engine.
void BM_TimelineWrite(benchmark::State& state) {
    int clips = static_cast<int>(state.range(0));
    FfiTimeline timeline = make_timeline(clips);
    std::size_t bytes = lower_bytes(timeline).bytes().size();
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        // The writer dies at the end of each pass, so freeing its memory is part of the time, as
        // release() is in BM_TimelineLower.
        Writer out = lower_bytes(timeline);
        benchmark::DoNotOptimize(out.bytes().data());
    }
    report(state, bytes, clips, kestrova::bench::allocation_count() - before);
}

void BM_EngineVersionCall(benchmark::State& state) {
    (void)engine_version();
    // Each pass also builds and frees the returned string. The call before the loop takes the
    // one-time interface check out of the figure.
    for (auto _ : state) {
        std::string version = engine_version();
        benchmark::DoNotOptimize(version);
    }
}

// The clip count grows tenfold at each step, so per_clip stays level if the cost is linear and
// climbs if it is not.
BENCHMARK(BM_TimelineLower)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineLift)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineWrite)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVersionCall)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace kestrova::ve_ffi
