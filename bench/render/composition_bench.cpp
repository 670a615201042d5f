// Building compositions of large timelines, looking up what a frame shows, and
// mixing a block of sound.
#include "render/builder/composition_builder.hpp"

#include <benchmark/benchmark.h>

#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <random>

namespace {
// Off except around the loop in mix_block, so building the fixtures is not counted. Both are
// atomic because operator new can run on any thread; relaxed order is enough for a plain tally.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Replaces the allocator for the whole program, including the libraries' calls to new. A request
// for 0 bytes becomes 1 because malloc(0) may return null, which new must not do.
void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kestrova::render;
using kestrova::editor_model::MediaItem;
using kestrova::editor_model::MediaKind;
using kestrova::editor_model::TimelineClip;

// Gives the same answer for every path without opening anything, so the media paths made in
// timeline() need not exist and no file access enters the timings.
class ConstantProbe final : public SourceProbe {
public:
    ProbeInfo probe(const std::string&) override { return ProbeInfo{1, 1, 600}; }
};

// 60 % video (one in twenty dissolving, one in fifty on a second lane over the one
// before), 30 % audio, 10 % text.
ModelSnapshot timeline(int clips) {
    ModelSnapshot snap;
    for (int i = 0; i < 40; ++i) {
        MediaItem item;
        item.id = QUuid::createUuid();
        item.url = QUrl::fromLocalFile(QString("/media/clip%1.mp4").arg(i));
        // Items 0 to 29 are video and 30 to 39 audio; the index sums further down rely on this
        // split.
        item.kind = i < 30 ? MediaKind::video : MediaKind::audio;
        snap.media.append(item);
    }
    // Where the next clip on each lane starts. The two advance separately, so sound and picture
    // overlap in time.
    double videoAt = 0, audioAt = 0;
    int videos = 0;
    for (int i = 0; i < clips; ++i) {
        const int slot = i % 10;
        if (slot < 6) {
            const MediaItem& m = snap.media[videos % 30];
            ++videos;
            // The 50th video clip comes after 49 clips of 2 s, with videoAt at 98: it starts at
            // 96.5 and lasts 1 s, inside the clip that covers 96 to 98. videoAt stays put, so the
            // main lane has no gap. The early continue also means that every 100th clip goes on
            // the second lane without a dissolve.
            if (videos % 50 == 0) {
                TimelineClip c = TimelineClip::placed(m, 1, videoAt - 1.5, 1, std::nullopt);
                snap.clips.append(c);
                continue;
            }
            TimelineClip c = TimelineClip::placed(m, 0, videoAt, 2, std::nullopt);
            if (videos % 20 == 0) {
                auto& f = c.edit();
                f.sourceIn = 1;
                f.transInKind = "dissolve";
                f.transInDur = 0.5;
            }
            snap.clips.append(c);
            videoAt += 2;
        } else if (slot < 9) {
            // Only slots 6 to 8 get here, so this picks items 36 to 38, within the audio part of
            // the list.
            const MediaItem& m = snap.media[30 + (i % 10)];
            TimelineClip c = TimelineClip::placed(m, 0, audioAt, 4, std::nullopt);
            auto& f = c.edit();
            f.fadeIn = 0.5;
            f.fadeOut = 0.5;
            f.pan = 0.3;
            snap.clips.append(c);
            audioAt += 4;
        } else {
            // Text starts at the current end of the main video lane and does not advance it, so
            // the next clip on that lane starts at the same moment.
            snap.clips.append(TimelineClip::newText(videoAt));
        }
    }
    return snap;
}

BuildServices services() { return BuildServices{std::make_shared<ConstantProbe>(), nullptr, nullptr}; }

void build(benchmark::State& state) {
    // The snapshot and services are made once; the loop times the build and the destruction of its
    // result.
    const ModelSnapshot snap = timeline(static_cast<int>(state.range(0)));
    const BuildServices s = services();
    for (auto _ : state) {
        auto r = buildComposition(snap, BuildOptions{}, s);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(build)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Times picked at random (scrubbing, seeking) or one frame after another (playback).
std::vector<double> lookupTimes(double duration, bool playback) {
    // As many times as the lookup benchmarks have iterations, so each is used once. At 30 frames a
    // second they cover about 33,333 s, and fmod sends playback back to the start whenever the
    // composition is shorter.
    std::vector<double> times(1'000'000);
    if (playback) {
        for (std::size_t i = 0; i < times.size(); ++i) times[i] = std::fmod(static_cast<double>(i) / 30, duration);
        return times;
    }
    // A fixed seed, so repeated runs look up the same times.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(0, duration);
    for (double& t : times) t = dist(rng);
    return times;
}

void lookupLoop(benchmark::State& state, bool playback) {
    const ModelSnapshot snap = timeline(static_cast<int>(state.range(0)));
    auto r = buildComposition(snap, BuildOptions{}, services());
    // b, comp and video all refer into what r holds, so r has to outlive the loop.
    const BuiltComposition& b = **r;
    const Composition& comp = *b.composition;
    const VideoComposition& video = *b.look->video;
    const std::vector<double> times = lookupTimes(comp.duration.seconds(), playback);
    std::size_t i = 0;
    for (auto _ : state) {
        const double t = times[i];
        i = (i + 1) % times.size();
        const MediaTime at = MediaTime::fromSeconds(t, 600000);
        const CompInstruction* in = video.instructionAt(t);
        // Follows each clip shown at this time to its track, its segment and its source time. A
        // missing track or segment adds nothing; the sum exists so that the compiler cannot drop
        // the lookups.
        std::int64_t sum = 0;
        for (const CompClip& c : in->clips) {
            const Track* track = comp.track(c.trackID);
            if (track == nullptr) continue;
            if (const Segment* s = track->segmentAt(at)) sum += s->sourceTimeAt(at).value;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void frame_lookup(benchmark::State& state) { lookupLoop(state, false); }
BENCHMARK(frame_lookup)->Arg(200)->Arg(2000)->Arg(20000)->Iterations(1'000'000);

void frame_lookup_playback(benchmark::State& state) { lookupLoop(state, true); }
BENCHMARK(frame_lookup_playback)->Arg(200)->Arg(2000)->Arg(20000)->Iterations(1'000'000);

void mix_block(benchmark::State& state) {
    std::vector<AudioMixInput> inputs;
    for (int k = 0; k < 16; ++k) {
        AudioMixInput in;
        in.track = k + 1;
        in.gain = 0.8f;
        // A fade in over 0 to 0.5 s and a fade out over 9.5 to 10 s, matching the 10 s cycle of t0
        // below, so the loop meets both ramps and the steady gain between them.
        in.ramps.push_back(VolumeRamp{TimeRange{MediaTime::fromSeconds(0), MediaTime::fromSeconds(0.5)}, 0, 0.8f});
        in.ramps.push_back(VolumeRamp{TimeRange{MediaTime::fromSeconds(9.5), MediaTime::fromSeconds(0.5)}, 0.8f, 0});
        in.pan = panGains(k % 2 ? 0.3 : -0.3);
        inputs.push_back(in);
    }
    constexpr std::size_t frames = 512;
    std::vector<float> l(frames, 0.1f), r(frames, -0.1f), outL(frames), outR(frames);
    double t0 = 0;
    long blocks = 0;
    // Switched on after the vectors are built and off before the counters are written, as both can
    // allocate. The tally then covers the mixing loop.
    counting = true;
    allocations = 0;
    for (auto _ : state) {
        for (const auto& in : inputs) mixInto(in, t0, 48000, frames, l.data(), r.data(), outL.data(), outR.data());
        benchmark::DoNotOptimize(outL.data());
        // A block is 512 / 48000 s, about 10.7 ms, so t0 passes 10 and starts over after 938
        // blocks, about 47 of them in each ramp.
        t0 += static_cast<double>(frames) / 48000;
        if (t0 > 10) t0 = 0;
        ++blocks;
    }
    counting = false;
    // A total for the run, not a rate; set it against "blocks" to judge the cost of one block.
    state.counters["allocs"] = static_cast<double>(allocations.load());
    state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(mix_block)->Unit(benchmark::kNanosecond);

}  // namespace
