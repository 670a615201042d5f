// Throughput of the project's JSON form on synthetic projects built with a
// fixed seed: small (about 100 KB), medium (about 15 MB), large (about 150 MB).
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "ve_core/json/reader.hpp"
#include "project_shapes.hpp"
#include "ve_core/project.hpp"

namespace {

using namespace ve_core;
using bench_projects::build;
using bench_projects::shape;
using bench_projects::Shape;

const char* shape_name(int which) {
    static const char* names[] = {"small", "medium", "large"};
    return names[which];
}

// Serialises each size on first request and keeps it, because the benchmark library may call a
// benchmark function several times while it settles the iteration count. An empty entry means not
// built yet. References stay valid as other sizes are added, since std::map does not move its
// elements.
const std::string& project_text(int which) {
    static std::map<int, std::string> texts;
    auto& t = texts[which];
    if (t.empty()) t = write_project_json(build(shape(which))).value();
    return t;
}

// Into a buffer kept between writes: measures the writer, not the fresh pages
// a growing buffer costs (see BM_project_write_fresh_buffer for those).
void BM_project_write(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Project p = build(shape(which));
    // The untimed write below grows this buffer to its full size, so the first timed pass meets
    // the same conditions as later ones.
    std::string buffer;
    (void)write_project_json(p, buffer);
    for (auto _ : state) {
        (void)write_project_json(p, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(shape_name(which));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_project_write)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_project_write_fresh_buffer(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Project p = build(shape(which));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The string is created and destroyed inside the loop body, so its allocation and release
        // are both part of the time.
        auto text = write_project_json(p);
        bytes = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.SetLabel(shape_name(which));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_project_write_fresh_buffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_project_read(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = project_text(which);
    for (auto _ : state) {
        // The parsed project dies at the end of each pass, so the figure includes tearing it down
        // as well as reading it.
        auto p = read_project_json(text);
        if (!p) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(shape_name(which));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_project_read)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Only the ids and the samples are set here, so the samples dominate the clip's JSON. They are
// steps of 1/100,000 from 0 to 0.99999; a remainder of 25,000 gives 0.25. The sample count is
// repeated in both SetItemsProcessed calls below and must change together with them.
AudioClip waveform_clip() {
    AudioClip c;
    c.id = "a";
    c.media_id = "m";
    std::mt19937 rng(5);
    for (int i = 0; i < 1'000'000; ++i) c.waveform.push_back(static_cast<float>(rng() % 100000) / 100000.0f);
    return c;
}

void BM_waveform_write(benchmark::State& state) {
    const AudioClip c = waveform_clip();
    for (auto _ : state) {
        json::Writer w;
        write_audio_clip_json(w, c);
        benchmark::DoNotOptimize(w.text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1'000'000));
}
BENCHMARK(BM_waveform_write)->Unit(benchmark::kMillisecond);

void BM_waveform_read(benchmark::State& state) {
    json::Writer w;
    write_audio_clip_json(w, waveform_clip());
    const std::string text = w.text();
    for (auto _ : state) {
        // A new reader for each pass, so that parsing starts again at the beginning of the text.
        json::Reader r(text);
        auto c = read_audio_clip_json(r);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1'000'000));
}
BENCHMARK(BM_waveform_read)->Unit(benchmark::kMillisecond);

}  // namespace
