// Building filter-graph text: the segments of many dressed video clips and
// the text chain of many text clips, some masked.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ve_tools/export_ops/clip_chain.hpp"
#include "ve_tools/export_ops/text_chain.hpp"

namespace {

using namespace ve_tools::export_ops;

// Two effects, a crop, colour filters and ten opacity keyframes each.
std::vector<ve_core::VideoClip> dressed_clips(std::size_t n) {
    std::vector<ve_core::VideoClip> clips;
    for (std::size_t i = 0; i < n; ++i) {
        // Starts are 1 s apart and lengths 4 s, so neighbours overlap but sit on different tracks.
        // Clip 8 returns to track 0 at 8 s, after clip 0 has ended at 4 s.
        auto c = ve_core::VideoClip::make("m", i % 8, static_cast<double>(i), 4);
        // The source range is 4 s long, the same as the clip's time on the timeline.
        c.source_in = 1.25;
        c.source_out = 5.25;
        c.transform.crop_left = 0.1f;
        c.transform.crop_top = 0.05f;
        c.transform.scale_x = c.transform.scale_y = 0.75f;
        c.filters.brightness = 0.1f;
        c.filters.saturation = 1.2f;
        c.effects.push_back(ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Sharpen)));
        c.effects.push_back(ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Vignette)));
        ve_core::KeyframeTrack fade{ve_core::AnimatableProperty::Opacity, {}};
        // Keyframes fall at 0, 0.4 and so on to 3.6 s, inside the 4 s clip, and opacity alternates
        // between 0.25 and 1.0, so no two neighbours are equal.
        for (int k = 0; k < 10; ++k) fade.keyframes.push_back({k * 0.4, (k % 2) * 0.75 + 0.25, {}});
        c.keyframes.push_back(fade);
        clips.push_back(std::move(c));
    }
    return clips;
}

std::vector<ve_core::TextClip> text_clips(std::size_t n) {
    std::vector<ve_core::TextClip> clips;
    for (std::size_t i = 0; i < n; ++i) {
        // The colon and percent sign can carry special meaning in ffmpeg filter text, so the input
        // is not just plain letters. Each clip lasts 2 s and the next starts after 1 s.
        auto t = ve_core::TextClip::make(0, "Twenty characters!:%", static_cast<double>(i), 2);
        // Masks go on clips 0, 10, 20 and so on: 5 of 50, or 50 of 500.
        if (i % 10 == 0) {
            ve_core::TextMask mask;
            // One triangle, with its corners given as fractions between 0 and 1.
            mask.polygons = {{{0.1f, 0.1f}, {0.6f, 0.2f}, {0.5f, 0.9f}}};
            t.mask = mask;
        }
        clips.push_back(std::move(t));
    }
    return clips;
}

void BM_ClipChains(benchmark::State& state) {
    const auto clips = dressed_clips(static_cast<std::size_t>(state.range(0)));
    const OutputFrame frame{1920, 1080, 30};
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset on each pass so that the counter reports the text size of one pass, not a sum that
        // grows with the iteration count.
        bytes = 0;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            auto s = build_clip_video_chain(i, clips[i], frame, 4, "trk0r" + std::to_string(i));
            bytes += s.size();
            benchmark::DoNotOptimize(s);
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // The rate is clips times iterations over elapsed time, and the inversion turns it into
    // seconds per clip: 200 clips in a 1 ms pass give 5 microseconds.
    state.counters["per_clip"] = benchmark::Counter(static_cast<double>(clips.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClipChains)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_TextChain(benchmark::State& state) {
    const auto clips = text_clips(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh vector on each pass keeps segments of earlier passes out of the graph and out of
        // the byte count. Its allocations are part of the measured time.
        std::vector<std::string> graph;
        build_text_chain(graph, "[vpre]", clips, 1920, 1080, "[outv]");
        bytes = 0;
        for (const auto& g : graph) bytes += g.size();
        benchmark::DoNotOptimize(graph);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["per_clip"] = benchmark::Counter(static_cast<double>(clips.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
// Comparing per_clip at the two sizes shows whether the cost per clip stays level as the list
// grows.
BENCHMARK(BM_TextChain)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
