// Cost of comparing two versions of a project: whole comparisons per clip, one
// history step (reading two project texts and comparing them), and the visible
// clips at a time.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ve_core/diff.hpp"
#include "project_shapes.hpp"
#include "ve_core/project.hpp"

namespace {

using namespace ve_core;

// One sequence: 50 % video, 45 % audio, 5 % text clips, one media item per 40 clips.
Project clips_project(int clips, std::uint64_t seed) {
    // The clips depend only on the count and the seed, so every run of a case compares the same
    // pair of projects and its figures can be set beside earlier ones.
    std::mt19937_64 rng(seed);
    // Gives 0 to 999.999 in steps of 0.001. Starts are therefore in random order along the
    // timeline, not sorted by clip index.
    auto real = [&] { return static_cast<double>(rng() % 1'000'000) / 1000.0; };
    Project p;
    p.id = "project";
    p.name = "Diff benchmark";
    // Integer division: 20'000 clips give 500 media items. Below 40 clips it would give 0, and the
    // `i % media` further down would divide by zero, hence the floor of 1.
    const int media = std::max(clips / 40, 1);
    for (int i = 0; i < media; ++i) {
        MediaItem m;
        m.id = "media-" + std::to_string(i);
        m.path = "/footage/clip_" + std::to_string(i) + ".mov";
        m.name = "clip_" + std::to_string(i) + ".mov";
        p.media_pool.emplace(m.id, m);
    }
    Sequence s;
    s.id = "sequence";
    s.name = "Main";
    s.frame_rate = 24;
    s.resolution = {1920, 1080};
    s.video_tracks.push_back({"v1", TrackKind::Video, "V1", false, false, 80});
    s.audio_tracks.push_back({"a1", TrackKind::Audio, "A1", false, false, 50});
    // Halves and percentages round down, and text takes what is left, so the three counts always
    // add up to `clips`: 2'000 gives 1'000 video, 900 audio and 100 text.
    const int video = clips / 2;
    const int audio = clips * 45 / 100;
    const int text = clips - video - audio;
    for (int i = 0; i < video; ++i) {
        VideoClip c;
        c.id = "video-" + std::to_string(i);
        c.media_id = "media-" + std::to_string(i % media);
        c.timeline_start = real();
        c.timeline_duration = real();
        c.effects.push_back(Effect{"effect-" + std::to_string(i), EffectType::unit(EffectType::Kind::Blur), true, {}});
        s.video_clips.push_back(std::move(c));
    }
    for (int i = 0; i < audio; ++i) {
        AudioClip c;
        c.id = "audio-" + std::to_string(i);
        c.media_id = "media-" + std::to_string(i % media);
        c.timeline_start = real();
        c.timeline_duration = real();
        s.audio_clips.push_back(std::move(c));
    }
    for (int i = 0; i < text; ++i) {
        TextClip t;
        t.id = "text-" + std::to_string(i);
        t.text = "Title " + std::to_string(i);
        t.timeline_start = real();
        t.timeline_duration = real();
        s.text_clips.push_back(std::move(t));
    }
    p.sequences.push_back(std::move(s));
    return p;
}

// 1 % of the clips moved, trimmed or re-levelled; 0.5 % removed and as many added.
Project edited(Project p) {
    // `p` is the function's own copy, so the caller's project stays as it was and can serve as the
    // old side of the comparison.
    Sequence& s = p.sequences[0];
    std::size_t n = 0;
    for (auto& c : s.video_clips) {
        // The first test sees the clip's index, the second sees `n` already raised by one. So
        // clips 0, 100, 200 and so on move by a second, and clips 49, 149, 249 get half a second
        // longer; no clip gets both.
        if (n++ % 100 == 0) c.timeline_start += 1.0;
        if (n % 100 == 50) c.timeline_duration += 0.5;
    }
    for (auto& c : s.audio_clips) {
        // `n` runs on from the video loop, so which audio clips are hit depends on the video
        // count. With 1'000 video clips it starts at 1'000 and audio clips 0, 100, 200 and so on
        // change.
        if (n++ % 100 == 0) c.volume = 0.5f;
    }
    const std::size_t total = s.video_clips.size() + s.audio_clips.size() + s.text_clips.size();
    const std::size_t churn = total / 200;
    // Every k-th video clip goes, in one pass.
    const std::size_t step = churn == 0 ? 0 : std::max<std::size_t>(s.video_clips.size() / churn, 1);
    std::size_t removed = 0;
    std::vector<VideoClip> kept;
    kept.reserve(s.video_clips.size());
    for (std::size_t i = 0; i < s.video_clips.size(); ++i) {
        // For 2'000 clips, churn is 10 and step is 1'000 / 10 = 100, so clips 50, 150, up to 950
        // go, none of which was edited above. A step of 0 means nothing to remove and must be
        // tested first, or the modulo would divide by zero. The cap on `removed` matters when the
        // division rounds down and more clips match than `churn` asks for.
        if (step != 0 && i % step == step / 2 && removed < churn) {
            ++removed;
            continue;
        }
        kept.push_back(std::move(s.video_clips[i]));
    }
    s.video_clips = std::move(kept);
    for (std::size_t i = 0; i < churn; ++i) {
        VideoClip c;
        // The prefix differs from the "video-" of the built clips, so these ids match nothing in
        // the old project and cannot pass for edits of existing clips.
        c.id = "new-video-" + std::to_string(i);
        c.timeline_start = static_cast<double>(i);
        c.timeline_duration = 1.0;
        s.video_clips.push_back(std::move(c));
    }
    return p;
}

void BM_diff_projects(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    const Project old_p = clips_project(clips, 7);
    const Project new_p = edited(old_p);
    std::size_t changes = 0;
    for (auto _ : state) {
        auto out = diff_projects(old_p, new_p);
        changes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["changes"] = static_cast<double>(changes);
    // An inverted rate gives the time per clip in seconds, printed with a unit prefix: 2 ms for
    // 20'000 clips is 1e-7, shown as 100n.
    state.counters["ns_per_clip"] = benchmark::Counter(static_cast<double>(clips), benchmark::Counter::kIsIterationInvariantRate |
                                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_diff_projects)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The medium project of the JSON benchmark.
Project medium_project() { return bench_projects::build(bench_projects::shape(1)); }

// Both texts are made before the loop, so the timing covers two reads and one comparison but no
// writing. The byte count at the end is the sum of both texts, since each iteration reads both.
void BM_history_step(benchmark::State& state) {
    const std::string parent = write_project_json(medium_project()).value();
    const std::string child = write_project_json(edited(medium_project())).value();
    for (auto _ : state) {
        auto a = read_project_json(parent);
        auto b = read_project_json(child);
        // The loop must be left here, because SkipWithError only marks the run as failed and the
        // lines below would dereference a missing project.
        if (!a || !b) {
            state.SkipWithError("read failed");
            break;
        }
        auto out = diff_projects(*a, *b);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (parent.size() + child.size())));
}
BENCHMARK(BM_history_step)->Unit(benchmark::kMillisecond);

void BM_video_clips_at(benchmark::State& state) {
    // Ten tracks of 1'000 clips each. The integer division `i / 10` puts clips 0 to 9 at 0 s, 10
    // to 19 at 5 s, and so on up to 4'995 s. Durations of 5.00 to 5.99 s leave no gaps and let
    // neighbours on a track overlap by up to 0.99 s.
    std::mt19937_64 rng(99);
    Sequence s;
    for (int t = 0; t < 10; ++t) s.video_tracks.push_back({"v" + std::to_string(t), TrackKind::Video, "V", false, false, 80});
    for (int i = 0; i < 10'000; ++i) {
        VideoClip c;
        c.id = "video-" + std::to_string(i);
        c.track_index = static_cast<std::uint64_t>(i % 10);
        c.timeline_start = static_cast<double>(i / 10) * 5.0;
        c.timeline_duration = 5.0 + static_cast<double>(rng() % 100) / 100.0;
        s.video_clips.push_back(std::move(c));
    }
    std::vector<double> probes;
    // Probe times run from 0 to 4'999.999 s, inside the stretch the clips cover, so no lookup
    // falls past the end. They are drawn beforehand to keep the random generator out of the
    // timing.
    for (int i = 0; i < 1000; ++i) probes.push_back(static_cast<double>(rng() % 5'000'000) / 1000.0);
    for (auto _ : state) {
        for (double t : probes) {
            auto v = s.video_clips_at(t);
            benchmark::DoNotOptimize(v.data());
        }
    }
    // The 1000.0 is the number of probes per iteration and has to change together with the loop
    // that fills `probes`.
    state.counters["ns_per_call"] = benchmark::Counter(1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_video_clips_at)->Unit(benchmark::kMillisecond);

}  // namespace
