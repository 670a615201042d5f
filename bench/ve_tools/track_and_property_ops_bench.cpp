// Track list changes on sequences of 1,000 to 100,000 clips (20 tracks per
// kind, built from a fixed seed), keyframes added one by one to one property,
// and one level change on the last of 2,000 audio clips through the
// dispatcher.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ve_core/log.hpp"
#include "ve_tools/dispatch.hpp"

namespace {

using namespace ve_tools;

// Times editing tools sent through dispatch_tool to projects held in memory. A Session owns the
// project and the state around it, and its context is handed to each call. The track benchmarks
// time only the call itself through timed() and then put the track list back or turn the move
// round, so that passes stay comparable. The keyframe benchmark starts each pass on a new session,
// while the volume benchmark keeps one and switches between two levels.
constexpr std::uint64_t tracks_per_kind = 20;

// The comma expression runs set_levels during static initialization, before any benchmark starts;
// the value true is only there to have something to store.
const bool quiet_logs = (ve_core::log::set_levels("warn"), true);

ve_core::Project project_with(std::size_t clips) {
    std::mt19937_64 rng(777);
    auto p = ve_core::Project::make("Bench");
    auto& s = p.sequences.front();
    // The tracks are made before the clips, whose track numbers run from 0 to 19.
    s.ensure_tracks(tracks_per_kind, tracks_per_kind);
    for (std::size_t i = 0; i < clips; ++i) {
        const std::uint64_t track = rng() % tracks_per_kind;
        // Start times run from 0 to 9999.9 in steps of a tenth, in no order.
        const double start = static_cast<double>(rng() % 100000) / 10.0;
        // Even numbers become video and odd ones audio, so the ids run v0, a1, v2 and each kind
        // gets half of the clips.
        if (i % 2 == 0) {
            auto c = ve_core::VideoClip::make("m1", track, start, 2.0);
            c.id = "v" + std::to_string(i);
            s.push_video_clip(std::move(c));
        } else {
            auto c = ve_core::AudioClip::make("m1", track, start, 2.0);
            c.id = "a" + std::to_string(i);
            s.push_audio_clip(std::move(c));
        }
    }
    return p;
}

struct Session {
    explicit Session(std::size_t clips) : project(project_with(clips)) {}
    ve_core::Project project;
    PlaybackState playback;
    EditWorkspace workspace;
    EditingContext ctx() { return EditingContext{project, playback, workspace}; }
};

void check(benchmark::State& state, const ToolResult& r) {
    // SkipWithError marks the run as failed but does not leave the calling function; the benchmark
    // loop ends at its next step.
    if (!r.success()) state.SkipWithError(r.error()->c_str());
}

// The parameters become a Tool before the clock starts, and the result is checked after it stops.
// Returns seconds, as SetIterationTime expects.
double timed(benchmark::State& state, EditingContext& ctx, Tool tool) {
    const auto begin = std::chrono::steady_clock::now();
    auto r = dispatch_tool(ctx, std::move(tool));
    const auto end = std::chrono::steady_clock::now();
    check(state, r);
    return std::chrono::duration<double>(end - begin).count();
}

void per_clip(benchmark::State& state) {
    // Time divided by all clips in the sequence, touched or not: 500 us on 10,000 clips gives 50n.
    state.counters["per_clip"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each inserted track is removed again (untimed) so every run sees the same
// sequence.
void BM_AddTrackAtZero(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    auto ctx = s.ctx();
    for (auto _ : state) {
        state.SetIterationTime(timed(state, ctx, AddTrackParams{TrackKind::Video, 0, {}}));
        // Checked too, because a failed removal would leave the list one track longer with each
        // pass.
        check(state, dispatch_tool(ctx, RemoveTrackParams{TrackKind::Video, 0, true}));
    }
    per_clip(state);
}

void BM_ReorderTracks(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    auto ctx = s.ctx();
    bool forward = true;
    for (auto _ : state) {
        // 19 is the last index and must follow tracks_per_kind. Swapping the two indexes on every
        // pass makes each move undo the one before.
        const auto p = forward ? ReorderTracksParams{TrackKind::Audio, 0, 19} : ReorderTracksParams{TrackKind::Audio, 19, 0};
        forward = !forward;
        state.SetIterationTime(timed(state, ctx, p));
    }
    per_clip(state);
}

void BM_RemoveTrackKeepingClips(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    auto ctx = s.ctx();
    for (auto _ : state) {
        state.SetIterationTime(timed(state, ctx, RemoveTrackParams{TrackKind::Video, 5, false}));
        // Without a new track at 5 the list would shrink with each pass until that index no longer
        // existed.
        check(state, dispatch_tool(ctx, AddTrackParams{TrackKind::Video, 5, {}}));
    }
    per_clip(state);
}

void BM_AddKeyframes(benchmark::State& state) {
    const bool ascending = state.range(0) == 0;
    constexpr int calls = 10000;
    std::vector<double> times(calls);
    std::mt19937_64 rng(99);
    for (int i = 0; i < calls; ++i) {
        // Argument 0 gives rising times from 0 to 99.99; argument 1 gives random thousandths below
        // 10,000, which may repeat.
        times[static_cast<std::size_t>(i)] = ascending ? i * 0.01 : static_cast<double>(rng() % 10000000) / 1000.0;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new session for each pass, so that the property starts without keyframes; on a kept
        // one the second pass would start from what the first had added.
        Session s(0);
        auto clip = ve_core::VideoClip::make("m1", 0, 0, 200);
        clip.id = "v";
        s.project.sequences.front().push_video_clip(std::move(clip));
        auto ctx = s.ctx();
        state.ResumeTiming();
        for (double t : times) {
            auto r = dispatch_tool(ctx, AddKeyframeParams{"v", ClipType::Video, KeyframeProperty::Opacity, t, 0.5, {}});
            benchmark::DoNotOptimize(r);
        }
    }
    // An average over all calls of a pass, from the first keyframe to the last, while the list
    // grows.
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(calls) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SetVolumeOnLastOf2000(benchmark::State& state) {
    Session s(0);
    auto& seq = s.project.sequences.front();
    for (int i = 0; i < 2000; ++i) {
        auto c = ve_core::AudioClip::make("m1", 0, i, 1);
        // The ids end at audio-1999, the one changed below, so the loop count and that id must be
        // changed together.
        c.id = "audio-" + std::to_string(i);
        seq.push_audio_clip(std::move(c));
    }
    auto ctx = s.ctx();
    float level = 0.5f;
    for (auto _ : state) {
        // Every call sets a level different from the last one. Both numbers are exact in binary,
        // so the comparison holds.
        level = level == 0.5f ? 0.75f : 0.5f;
        auto r = dispatch_tool(ctx, SetVolumeParams{"audio-1999", level});
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

// Manual time, because the loops also hold the untimed step that restores the tracks.
BENCHMARK(BM_AddTrackAtZero)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReorderTracks)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveTrackKeepingClips)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_AddKeyframes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetVolumeOnLastOf2000)->Unit(benchmark::kMicrosecond);
