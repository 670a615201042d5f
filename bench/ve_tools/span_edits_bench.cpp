// Cuts that rebuild clip lists: keeping spans, ripple deletes and razor cuts
// over growing sequences, and single splits on a sequence of 2,000 clips.
// Sequences are built in memory from a fixed seed: 70 % video, 30 % audio
// clips, 8 tracks of each kind, in 10 s segments whose last 2 s hold no clip.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ve_tools/clip_ops/keep_spans.hpp"
#include "ve_tools/clip_ops/ripple_delete.hpp"
#include "ve_tools/clip_ops/split.hpp"

namespace {

using namespace ve_tools;

constexpr double segment_length = 10.0;
// This follows from the draws in project_with: the largest offset, 3 s, plus the longest clip, 5
// s. Widening either one would let clips reach into the gaps that spans_for relies on.
constexpr double clip_zone = 8.0;  // clips lie in the first 8 s of a segment
constexpr std::size_t clips_per_segment = 10;

ve_core::Project project_with(std::size_t clips) {
    // The seed is fixed and the draws for a clip do not depend on the total, so a smaller project
    // has the same clip times and tracks as the start of a larger one.
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> offset(0.0, 3.0);
    std::uniform_real_distribution<double> length(1.0, 5.0);
    std::uniform_int_distribution<std::uint64_t> track(0, 7);
    std::uniform_int_distribution<int> percent(0, 99);
    auto p = ve_core::Project::make("Bench");
    auto& s = p.sequences.front();
    s.ensure_tracks(8, 8);
    for (std::size_t i = 0; i < clips; ++i) {
        // The integer division picks the segment: clip 27 belongs to segment 2 and starts between
        // 20 and 23 s.
        const double start = static_cast<double>(i / clips_per_segment) * segment_length + offset(rng);
        const double duration = length(rng);
        const std::string media = "media-" + std::to_string(i % 40);
        if (percent(rng) < 70) {
            auto c = ve_core::VideoClip::make(media, track(rng), start, duration);
            // Numbered ids replace those from make, so they repeat between runs; the index is
            // shared by both kinds and the prefix tells them apart.
            c.id = "v-" + std::to_string(i);
            s.push_video_clip(std::move(c));
        } else {
            auto c = ve_core::AudioClip::make(media, track(rng), start, duration);
            c.id = "a-" + std::to_string(i);
            s.push_audio_clip(std::move(c));
        }
    }
    return p;
}

std::size_t clip_count(const ve_core::Sequence& s) { return s.video_clips.size() + s.audio_clips.size(); }

// Holds its own copy of the project, so an edit made through one session leaves the base project
// as it was for the next iteration.
struct Session {
    explicit Session(const ve_core::Project& p) : project(p) {}
    ve_core::Project project;
    PlaybackState playback;
    EditWorkspace workspace;
    EditingContext ctx() { return EditingContext{project, playback, workspace}; }
};

// Reports seconds per item: the items of one iteration times the iterations, over the elapsed
// time, then inverted.
void per_item(benchmark::State& state, const char* name, double items) {
    state.counters[name] =
        benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 100 spans over whole segments that cut clips at both ends; the rest are
// narrow spans in the empty ends of segments no span covers, so every span
// count keeps the same pieces.
std::vector<F64Pair> spans_for(std::size_t segments, std::size_t count) {
    std::vector<F64Pair> spans;
    // At least 400 segments are needed: with a stride below 4 the gap list stays empty, and the
    // division by its size further down has no valid divisor.
    const std::size_t stride = segments / 100;  // 5 segments per span for 5,000 clips
    for (std::size_t j = 0; j < 100; ++j) {
        // Each span starts 1.5 s into its first segment and ends 1.5 s into the third. For j = 1
        // and a stride of 5 that is 51.5 to 71.5 s, which leaves segments 8 and 9 free.
        const double from = static_cast<double>(j * stride) * segment_length + 1.5;
        spans.emplace_back(from, from + 2 * segment_length);
    }
    // Free gaps: segments 3 and 4 of each stride.
    std::vector<double> gaps;
    for (std::size_t j = 0; j < 100; ++j) {
        for (std::size_t k = 3; k < stride; ++k) {
            gaps.push_back(static_cast<double>(j * stride + k) * segment_length + clip_zone);
        }
    }
    // The count must be at least 100, as the subtraction is unsigned and would wrap. At exactly
    // 100 nothing is extra and the last loop does not run.
    const std::size_t extra = count - 100;
    // Rounded up so that every extra span finds a place: 1,000 spans leave 900 extra over 200
    // gaps, which gives 5 per gap.
    const std::size_t per_gap = (extra + gaps.size() - 1) / gaps.size();
    // Cuts the 2 s gap into equal strips, with an empty one before, between and after the spans.
    // With 5 per gap there are 11 strips of about 0.18 s.
    const double width = (segment_length - clip_zone) / static_cast<double>(2 * per_gap + 1);
    for (std::size_t e = 0; e < extra; ++e) {
        // Goes round all gaps before placing a second span in any of them, so the list is not in
        // time order. With 200 gaps, e = 200 takes strip 3 of the first gap.
        const double from = gaps[e % gaps.size()] + width * static_cast<double>(2 * (e / gaps.size()) + 1);
        spans.emplace_back(from, from + width);
    }
    return spans;
}

void BM_KeepSpans(benchmark::State& state) {
    const std::size_t clips = 5000;
    const auto base = project_with(clips);
    const auto spans = spans_for(clips / clips_per_segment, static_cast<std::size_t>(state.range(0)));
    std::uint64_t pieces = 0;
    std::unique_ptr<Session> s;
    for (auto _ : state) {
        state.PauseTiming();
        // Frees the old session before the next copy is made, so only one is alive at a time, and
        // does so while the clock is stopped.
        s.reset();
        s = std::make_unique<Session>(base);
        // The call consumes its parameters by move, so each iteration gets a new copy, made
        // outside the measured time.
        auto params = ApplyKeepSpansParams{spans};
        state.ResumeTiming();
        auto ctx = s->ctx();
        auto r = clip_ops::apply_keep_spans(ctx, std::move(params));
        benchmark::DoNotOptimize(r);
        // Expects a successful result holding a Count; std::get throws if the output holds another
        // alternative.
        pieces = std::get<output::Count>(*r).count;
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    per_item(state, "per_clip", clips);
    per_item(state, "per_piece", static_cast<double>(pieces));
}
BENCHMARK(BM_KeepSpans)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RippleDelete(benchmark::State& state) {
    const auto base = project_with(static_cast<std::size_t>(state.range(0)));
    const double middle = base.sequences.front().duration() / 2;
    std::unique_ptr<Session> s;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        s = std::make_unique<Session>(base);
        state.ResumeTiming();
        auto ctx = s->ctx();
        auto r = clip_ops::ripple_delete(ctx, RippleDeleteParams{middle, middle + 5.0, std::nullopt, std::nullopt});
        benchmark::DoNotOptimize(r);
    }
    // Counted on the base project, which the edits never touch, so it is the number of clips
    // before the cut.
    per_item(state, "per_clip", static_cast<double>(clip_count(base.sequences.front())));
}
BENCHMARK(BM_RippleDelete)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_RazorAll(benchmark::State& state) {
    const auto base = project_with(static_cast<std::size_t>(state.range(0)));
    const double middle = base.sequences.front().duration() / 2 + 0.25;
    std::unique_ptr<Session> s;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        s = std::make_unique<Session>(base);
        state.ResumeTiming();
        auto ctx = s->ctx();
        auto r = clip_ops::razor_all(ctx, RazorAllParams{middle});
        benchmark::DoNotOptimize(r);
    }
    per_item(state, "per_clip", static_cast<double>(clip_count(base.sequences.front())));
}
BENCHMARK(BM_RazorAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// 500 splits of clips spread over the list per round, on a fresh copy.
void BM_SplitClip(benchmark::State& state) {
    const auto base = project_with(2000);
    const auto& clips = base.sequences.front().video_clips;
    std::vector<std::size_t> order(clips.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A shuffled list of indices gives scattered positions without repeats, so no clip is split
    // twice by its id. The loop below needs at least 500 video clips; about 1,400 of the 2,000 are
    // video.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    std::vector<SplitClipParams> calls;
    for (std::size_t k = 0; k < 500; ++k) {
        const auto& c = clips[order[k]];
        // A third of the way in is always inside the clip: one that starts at 12 s and lasts 3 s
        // is cut at 13 s.
        calls.push_back(SplitClipParams{c.id, ClipType::Video, c.timeline_start + c.timeline_duration / 3});
    }
    std::unique_ptr<Session> s;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        s = std::make_unique<Session>(base);
        // The loop moves from each call, so a round works on its own copy and the prepared list
        // stays whole for the next one.
        auto round = calls;
        state.ResumeTiming();
        auto ctx = s->ctx();
        // All 500 splits run on the same session, so each call meets the project as the earlier
        // ones left it.
        for (auto& call : round) {
            auto r = clip_ops::split_clip(ctx, std::move(call));
            benchmark::DoNotOptimize(r);
        }
    }
    per_item(state, "per_call", static_cast<double>(calls.size()));
}
BENCHMARK(BM_SplitClip)->Unit(benchmark::kMicrosecond);

}  // namespace
