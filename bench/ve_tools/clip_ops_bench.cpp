// The clip placement, clipboard, group, speed and query tools on sequences of
// 2,000 to 200,000 clips (half video, 45 % audio, 5 % text over eight tracks
// of each kind, built from a fixed seed). Single-clip tools should cost one
// id scan; rippling tools one pass; many-id tools one pass plus the ids.
#include <algorithm>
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

// Serves both as the number of tracks made for each kind and as the modulus for drawing a track,
// so a drawn index stays within 0 to 7.
constexpr std::uint64_t tracks_per_kind = 8;

// The tools' information records would be most of what is measured.
const bool quiet_logs = (ve_core::log::set_levels("warn"), true);

// A 36-character id from the seeded generator, shaped like the model's fresh
// ids so that scans compare texts of the real length.
std::string seeded_id(std::mt19937_64& rng) {
    static const char hex[] = "0123456789abcdef";
    std::string id(36, '-');
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The skipped positions keep the dash that filled the string, giving groups of 8, 4, 4, 4
        // and 12 digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        // 16 divides the generator's 64-bit range evenly, so the digits are equally likely.
        id[i] = hex[rng() % 16];
    }
    return id;
}

// The fixed seed makes the result depend on the clip count alone: two calls with the same count
// give the same clips and ids, which BM_CutClips and BM_GroupClips rely on. Adding, removing or
// reordering a draw changes everything drawn after it.
ve_core::Project project_with(std::size_t clips) {
    std::mt19937_64 rng(20260417);
    auto p = ve_core::Project::make("Bench");
    ve_core::MediaItem m;
    m.id = "m1";
    m.name = "m1";
    m.duration = 10.0;
    p.media_pool.emplace("m1", m);
    auto& s = p.sequences.front();
    s.ensure_tracks(tracks_per_kind, tracks_per_kind);
    // The start range grows with the clip count, so the density stays level: about one clip starts
    // each second whether there are 2,000 or 200,000. A count of 0 draws nothing and leaves an
    // empty sequence.
    std::uniform_real_distribution<double> start(0.0, static_cast<double>(clips));
    for (std::size_t i = 0; i < clips; ++i) {
        const auto roll = rng() % 100;
        const std::uint64_t track = rng() % tracks_per_kind;
        const double at = start(rng);
        // Rolls 0 to 49 make video, 50 to 94 audio and 95 to 99 text, which gives the 50, 45 and 5
        // % shares.
        if (roll < 50) {
            auto c = ve_core::VideoClip::make("m1", track, at, 2.0);
            c.id = seeded_id(rng);
            s.push_video_clip(std::move(c));
        } else if (roll < 95) {
            auto c = ve_core::AudioClip::make("m1", track, at, 2.0);
            c.id = seeded_id(rng);
            s.push_audio_clip(std::move(c));
        } else {
            auto c = ve_core::TextClip::make(track, "Title", at, 2.0);
            c.id = seeded_id(rng);
            s.push_text_clip(std::move(c));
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
    ve_core::Sequence& seq() { return project.sequences.front(); }
    std::size_t clips() { return seq().video_clips.size() + seq().audio_clips.size() + seq().text_clips.size(); }
};

// A call that fails early could pass for a fast one, so a failure marks the whole run as an error
// and shows the tool's message.
void expect_ok(benchmark::State& state, const ToolResult& r) {
    if (!r.success()) state.SkipWithError(r.error()->c_str());
}

// Reports seconds per clip: 2,000 clips over 1,000 iterations in 0.01 s come to 5n. A tool that
// makes one pass over the sequence should keep this figure nearly level as the sizes grow.
void per_clip(benchmark::State& state, std::size_t clips) {
    state.counters["per_clip"] = benchmark::Counter(static_cast<double>(clips) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AddClip(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    auto ctx = s.ctx();
    for (auto _ : state) {
        auto r = dispatch_tool(ctx, AddClipParams{"m1", 3, 100.0, ClipType::Video, 1.0, 4.0});
        benchmark::DoNotOptimize(r);
        // Takes the last video clip off again so the sequence keeps its size from round to round.
        // The removal is inside the timed loop, but it costs the same at any size.
        s.seq().video_clips.pop_back();
    }
}

void BM_MoveClip(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    // The last clip in the list is the far end for a scan from the front, so the lookup passes all
    // the other video clips.
    const std::string id = s.seq().video_clips.back().id;
    auto ctx = s.ctx();
    double to = 10.0;
    for (auto _ : state) {
        // Targets alternate between 20 and 10, starting with 20, so from the second call on the
        // clip is always asked to go somewhere other than its last target.
        to = to == 10.0 ? 20.0 : 10.0;
        expect_ok(state, dispatch_tool(ctx, MoveClipParams{id, ClipType::Video, to, 2, true}));
    }
}

void BM_NudgeClip(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    const std::string id = s.seq().audio_clips.back().id;
    auto ctx = s.ctx();
    double step = 0.5;
    for (auto _ : state) {
        // The sign flips each round, giving nudges of -6, +6, -6 and so on. Each pair cancels out,
        // so the clip doesn't drift however many iterations run.
        step = -step;
        expect_ok(state, dispatch_tool(ctx, NudgeClipParams{id, ClipType::Audio, step * 12, true}));
    }
}

void BM_SetSpeed(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    const std::string id = s.seq().video_clips.back().id;
    auto ctx = s.ctx();
    double speed = 1.0;
    for (auto _ : state) {
        // Switching between 2.0 and 1.0 means that each call asks for a speed different from the
        // one set before it.
        speed = speed == 1.0 ? 2.0 : 1.0;
        expect_ok(state, dispatch_tool(ctx, SetSpeedParams{id, speed, false}));
    }
}

void BM_GetClipInfo(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    const std::string id = s.seq().audio_clips.back().id;
    auto ctx = s.ctx();
    for (auto _ : state) {
        auto r = dispatch_tool(ctx, GetClipInfoParams{id, ClipType::Audio});
        benchmark::DoNotOptimize(r);
    }
}

void BM_InsertClipRippleAll(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    // Counted before the loop; the insert and the pop_back in each round cancel out, so the number
    // holds for the whole run.
    const std::size_t clips = s.clips();
    auto ctx = s.ctx();
    for (auto _ : state) {
        expect_ok(state, dispatch_tool(ctx, InsertClipParams{"m1", 0, 0.0, ClipType::Video, 0.0, 0.5, true}));
        // Removes one video clip from the end to undo the insert's growth. Shifts that the call
        // made to other clips are not undone.
        s.seq().video_clips.pop_back();
    }
    per_clip(state, clips);
}

void BM_CreateGap(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    const std::size_t clips = s.clips();
    auto ctx = s.ctx();
    double gap = -1.0;
    for (auto _ : state) {
        // A gap of +1 is followed by one of -1 at the same point, so the gaps add up to 0 after
        // each pair of rounds.
        gap = -gap;
        expect_ok(state, dispatch_tool(ctx, CreateGapParams{0.0, gap, {}, {}}));
    }
    per_clip(state, clips);
}

// Every `stride`th video clip and audio clip, `count` ids in all.
CopyClipsParams spread_ids(Session& s, std::size_t count) {
    CopyClipsParams p;
    const auto& v = s.seq().video_clips;
    const auto& a = s.seq().audio_clips;
    // With 1,000 video and 900 audio clips and a count of 100 the stride is 19. The lower bound of
    // 1 matters when count exceeds the clips, as a stride of 0 would divide by zero below. The
    // count itself must not be 0.
    const std::size_t stride = std::max<std::size_t>(1, (v.size() + a.size()) / count);
    for (std::size_t i = 0; p.clip_ids.size() < count; i += stride) {
        const bool video = (i / stride) % 2 == 0;
        // i runs over the combined length while each list holds only part of it, so the index
        // wraps: at 1,026 in a list of 1,000 it reads entry 26. Both lists must have at least one
        // clip.
        const auto& list_id = video ? v[i % v.size()].id : a[i % a.size()].id;
        p.clip_ids.push_back(list_id);
        // Pushed in step with clip_ids, so the same index in both vectors describes the same clip.
        p.clip_types.push_back(video ? ClipType::Video : ClipType::Audio);
    }
    return p;
}

void BM_CopyClips(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    const auto ids = spread_ids(s, static_cast<std::size_t>(state.range(1)));
    auto ctx = s.ctx();
    // The call gets its own copy of ids, so the timing includes copying the id and type vectors.
    for (auto _ : state) expect_ok(state, dispatch_tool(ctx, CopyClipsParams(ids)));
}

// Cutting and grouping change the sequence, so each run starts from a copy
// of it and only the tool call is timed.
template <class Params>
void timed_on_fresh_copy(benchmark::State& state, const Params& params_of_session) {
    Session base(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // An empty session takes a copy of the base project, so playback and workspace also start
        // new and nothing carries over from earlier rounds.
        Session s(0);
        s.project = base.project;
        auto ctx = s.ctx();
        Params p = params_of_session;
        const auto begin = std::chrono::steady_clock::now();
        auto r = dispatch_tool(ctx, std::move(p));
        const auto end = std::chrono::steady_clock::now();
        expect_ok(state, r);
        // Only the span between the two clock reads is reported, which is why benchmarks using
        // this helper are registered with UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}

void BM_CutClips(benchmark::State& state) {
    // This session serves only to choose ids. The helper builds its own base from the same size
    // and seed, so the ids chosen here name clips there too.
    Session base(static_cast<std::size_t>(state.range(0)));
    const auto ids = spread_ids(base, static_cast<std::size_t>(state.range(1)));
    timed_on_fresh_copy(state, CutClipsParams{ids.clip_ids, ids.clip_types});
}

void BM_GroupClips(benchmark::State& state) {
    Session base(static_cast<std::size_t>(state.range(0)));
    const auto ids = spread_ids(base, static_cast<std::size_t>(state.range(1)));
    timed_on_fresh_copy(state, GroupClipsParams{ids.clip_ids, ids.clip_types, "Bench"});
}

void BM_PasteClips(benchmark::State& state) {
    Session s(2000);
    auto ctx = s.ctx();
    const auto ids = spread_ids(s, 1000);
    // Fills the clipboard once, before the loop, so every round pastes the same 1,000 entries.
    expect_ok(state, dispatch_tool(ctx, CopyClipsParams(ids)));
    const std::size_t videos = s.seq().video_clips.size();
    const std::size_t audios = s.seq().audio_clips.size();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto r = dispatch_tool(ctx, PasteClipsParams{2, 500.0, TrackKind::Video});
        const auto end = std::chrono::steady_clock::now();
        expect_ok(state, r);
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        // Cuts the list back to its length before the paste, so each round starts with the same
        // number of clips. The second argument would be used only if the list had to grow.
        s.seq().video_clips.resize(videos, ve_core::VideoClip{});
        s.seq().audio_clips.resize(audios, ve_core::AudioClip{});
    }
    // The 1,000 is the count passed to spread_ids above; the two must change together.
    state.counters["per_pasted_clip"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ListClips(benchmark::State& state) {
    Session s(static_cast<std::size_t>(state.range(0)));
    auto ctx = s.ctx();
    const bool ranged = state.range(1) != 0;
    const double half = static_cast<double>(state.range(0)) / 2;
    for (auto _ : state) {
        ListClipsParams p;
        // A window of 100 s from the middle of the start range: for 2,000 clips it is 1,000 to
        // 1,100 s. Density is level, so about 100 starts fall inside it at each size.
        if (ranged) p.time_range = F64Pair{half, half + 100.0};
        auto r = dispatch_tool(ctx, std::move(p));
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_AddClip)->Arg(2000)->Arg(20000)->Arg(200000);
BENCHMARK(BM_MoveClip)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NudgeClip)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetSpeed)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetClipInfo)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertClipRippleAll)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateGap)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
// ArgsProduct runs each pairing, four in all: the first number is the clips in the sequence, the
// second the ids in the call.
BENCHMARK(BM_CopyClips)->ArgsProduct({{20000, 200000}, {100, 1000}})->Unit(benchmark::kMicrosecond);
// The iteration count is fixed because the library would otherwise repeat until the short timed
// spans add up to its minimum, with an untimed copy of up to 200,000 clips in each round.
BENCHMARK(BM_CutClips)->ArgsProduct({{20000, 200000}, {100, 1000}})->UseManualTime()->Iterations(20)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_GroupClips)->ArgsProduct({{20000, 200000}, {100, 1000}})->UseManualTime()->Iterations(20)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_PasteClips)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The second number is the switch for the time range: 0 lists everything, 1 only the window.
BENCHMARK(BM_ListClips)->ArgsProduct({{2000, 20000, 200000}, {0, 1}})->Unit(benchmark::kMillisecond);
