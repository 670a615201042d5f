// save_timeline through its C entry point on registered projects of the store presets
// M and L: (a) unchanged, (b) one clip moved, (c) the first clip deleted, (d) one
// text changed, (e) the clip records in another order. Each changing case saves the
// changed and the original timeline in turn, so every save records the same change.
// (f) merged: before each save a collaborator's edit lands in the live document (not
// timed), and the save, of the timeline read before it with one clip of its own
// moved, merges into it.
// Beside them, what the body is compared with: reading the live project and saving
// it alone, apply_timeline alone, and the project's JSON form.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "timeline_bench_folder.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace {

using bench_projects::StorePreset;
using timeline_bench::Folder;
using timeline_bench::Percentiles;

// The edits that changed() can make; BM_SaveTimeline also puts their names in its label.
enum class Change { None, MoveClip, DeleteFirstClip, ChangeText, Reorder };

const char* change_name(Change c) {
    switch (c) {
        case Change::None: return "unchanged";
        case Change::MoveClip: return "one_clip_moved";
        case Change::DeleteFirstClip: return "first_clip_deleted";
        case Change::ChangeText: return "one_text_changed";
        case Change::Reorder: return "records_reordered";
    }
    // Reached only for a value outside the enum. With no default case, a compiler can still warn
    // when a new enumerator is not handled above.
    return "?";
}

// Works on its own copy, so the caller's timeline is untouched. Moving or deleting needs at least
// one clip, and changing a text needs a clip of kind "text" whose text is set, as neither is
// checked here.
ve_ffi::FfiTimeline changed(ve_ffi::FfiTimeline tl, Change c) {
    auto first_of = [&](std::string_view kind) {
        return std::find_if(tl.clips.begin(), tl.clips.end(), [&](const auto& r) { return r.kind == kind; });
    };
    switch (c) {
        case Change::None: break;
        // The middle record: index 3 of 7 clips, index 4 of 8.
        case Change::MoveClip: tl.clips[tl.clips.size() / 2].start += 1.0; break;
        case Change::DeleteFirstClip: tl.clips.erase(tl.clips.begin()); break;
        // The arrow binds first, so the star opens the clip's optional text, not the iterator.
        case Change::ChangeText: *first_of("text")->text += " (edited)"; break;
        // Same records with the same values, only listed backwards.
        case Change::Reorder: std::reverse(tl.clips.begin(), tl.clips.end()); break;
    }
    return tl;
}

// One save of `bytes` through the C entry point, timed.
template <class Bytes>
void timed_save(benchmark::State& st, const Folder& folder, const Bytes& bytes, Percentiles& times) {
    // The clock starts before both argument buffers are built, so copying the timeline in is part
    // of a save's time. The entry point releases its arguments, so each save needs new ones.
    const auto start = Percentiles::Clock::now();
    CallStatus status{};
    ve_ffi_fn_save_timeline(timeline_bench::arg(folder.path()), timeline_bench::arg(bytes.data(), bytes.size()),
                            &status);
    // Closed before the status check and the release of the error buffer.
    times.add(st, start);
    if (status.code != 0) st.SkipWithError("save_timeline failed");
    timeline_bench::release(status.error_buf);
}

// Both timelines are lowered before the loop, so encoding them is not timed. The operation counts
// are read on either side of timed_save, outside its clock.
void BM_SaveTimeline(benchmark::State& st, StorePreset preset, Change change) {
    Folder folder(preset);
    if (!timeline_bench::ready_or_skip(st, folder)) return;
    const auto base = ve_ffi::lower(folder.timeline());
    const auto other = ve_ffi::lower(changed(folder.timeline(), change));
    Percentiles times;
    std::int64_t ops = 0;
    bool flip = false;
    for (auto _ : st) {
        const std::int64_t before = folder.operations();
        // The first save sends the changed timeline, the second the original, and so on, so each
        // save differs from the one before it. Without a change the base is sent each time.
        flip = !flip;
        timed_save(st, folder, flip && change != Change::None ? other : base, times);
        ops += folder.operations() - before;
    }
    times.report(st);
    // An average over all saves: 10 saves that add 30 operations give 3.
    st.counters["ops_per_save"] = static_cast<double>(ops) / static_cast<double>(st.iterations());
    st.SetLabel(fmt::format("{} {}", bench_projects::store_preset_name(preset), change_name(change)));
}

// Each round plays two editors: a collaborator saves a project edit through the session, then the
// timeline prepared before the loop is saved through the C entry point. That timeline knows
// nothing of the collaborator's edit, which is what calls for a merge.
void BM_SaveTimelineMerged(benchmark::State& st, StorePreset preset) {
    Folder folder(preset);
    if (!timeline_bench::ready_or_skip(st, folder)) return;
    const ve_ffi::FfiTimeline read = folder.timeline();
    // With two clips the middle index is 1, so the clip moved below is not the first record; with
    // a single clip it would be.
    if (read.clips.size() < 2) {
        st.SkipWithError("too few clips");
        return;
    }
    // A copy, because the timeline as read is sent too, on every second round.
    ve_ffi::FfiTimeline mine = read;
    mine.clips[mine.clips.size() / 2].start += 1.0;
    const auto mine_bytes = ve_ffi::lower(mine);
    const auto read_bytes = ve_ffi::lower(read);
    Percentiles times;
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        // Read anew each round, so the collaborator's edit builds on what the last merged save
        // left behind.
        auto theirs = folder.session().project();
        if (!theirs) {
            st.SkipWithError("reading the live project failed");
            break;
        }
        auto& s = theirs->sequences[theirs->active_sequence_index];
        // Half a second forward on odd rounds and back on even ones, so the clip swings between
        // two places instead of drifting along the timeline.
        if (!s.video_clips.empty()) s.video_clips.front().timeline_start += flip ? 0.5 : -0.5;
        if (!folder.session().save_project(*theirs)) {
            st.SkipWithError("the collaborator's edit failed");
            // Leaves the loop at once, since a save timed without the collaborator's edit would
            // not be a merge.
            break;
        }
        // Our own clip alternates as well: moved by one second on odd rounds, back at its first
        // place on even ones.
        timed_save(st, folder, flip ? mine_bytes : read_bytes, times);
    }
    times.report(st);
    st.SetLabel(fmt::format("{} merged", bench_projects::store_preset_name(preset)));
}

// What the unchanged save is held against: the live project read, then saved.
void BM_ReadThenSaveProject(benchmark::State& st, StorePreset preset) {
    Folder folder(preset);
    if (!timeline_bench::ready_or_skip(st, folder)) return;
    Percentiles times;
    for (auto _ : st) {
        const auto start = Percentiles::Clock::now();
        auto project = folder.session().project();
        // The || stops at a failed read, so an absent project is never dereferenced for the save.
        // Both steps fall within one sample.
        if (!project || !folder.session().save_project(*project)) st.SkipWithError("read or save failed");
        times.add(st, start);
    }
    times.report(st);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// Times apply_timeline in memory, with no C entry point, codec or session save around it.
void BM_ApplyTimeline(benchmark::State& st, StorePreset preset) {
    Folder folder(preset);
    const auto stored = timeline_bench::live_project_or_skip(st, folder);
    if (!stored) return;
    Percentiles times;
    for (auto _ : st) {
        // apply_timeline changes the project it is given, so each round starts from a new copy,
        // made before the clock starts.
        ve_core::Project project = *stored;
        const auto start = Percentiles::Clock::now();
        // The folder's timeline is fetched inside the timed span, so whatever that costs is
        // counted.
        auto applied = ve_ffi::apply_timeline(project, folder.timeline());
        times.add(st, start);
        if (!applied) st.SkipWithError("apply failed");
        benchmark::DoNotOptimize(project);
    }
    times.report(st);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// The project is read once before the loop; only writing its JSON is timed. The string outlives
// the sample, so freeing it is not counted.
void BM_ProjectJson(benchmark::State& st, StorePreset preset) {
    Folder folder(preset);
    const auto stored = timeline_bench::live_project_or_skip(st, folder);
    if (!stored) return;
    Percentiles times;
    for (auto _ : st) {
        const auto start = Percentiles::Clock::now();
        auto json = ve_core::write_project_json(*stored);
        times.add(st, start);
        benchmark::DoNotOptimize(json);
    }
    times.report(st);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// Registers nine benchmarks for one preset. P serves twice: as the enumerator StorePreset::P and,
// pasted with ##, as the start of the name, so M gives M_unchanged. The last registration has no
// semicolon; the line using the macro supplies it.
#define SAVE_TIMELINE_BENCHES(P)                                                                               \
    BENCHMARK_CAPTURE(BM_ReadThenSaveProject, P, StorePreset::P)->UseManualTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_SaveTimeline, P##_unchanged, StorePreset::P, Change::None)                            \
        ->UseManualTime()                                                                                     \
        ->Unit(benchmark::kMillisecond);                                                                      \
    BENCHMARK_CAPTURE(BM_SaveTimeline, P##_one_clip_moved, StorePreset::P, Change::MoveClip)                   \
        ->UseManualTime()                                                                                     \
        ->Unit(benchmark::kMillisecond);                                                                      \
    BENCHMARK_CAPTURE(BM_SaveTimeline, P##_first_clip_deleted, StorePreset::P, Change::DeleteFirstClip)        \
        ->UseManualTime()                                                                                     \
        ->Unit(benchmark::kMillisecond);                                                                      \
    BENCHMARK_CAPTURE(BM_SaveTimeline, P##_one_text_changed, StorePreset::P, Change::ChangeText)               \
        ->UseManualTime()                                                                                     \
        ->Unit(benchmark::kMillisecond);                                                                      \
    BENCHMARK_CAPTURE(BM_SaveTimeline, P##_records_reordered, StorePreset::P, Change::Reorder)                 \
        ->UseManualTime()                                                                                     \
        ->Unit(benchmark::kMillisecond);                                                                      \
    BENCHMARK_CAPTURE(BM_SaveTimelineMerged, P, StorePreset::P)->UseManualTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_ApplyTimeline, P, StorePreset::P)->UseManualTime()->Unit(benchmark::kMillisecond);    \
    BENCHMARK_CAPTURE(BM_ProjectJson, P, StorePreset::P)->UseManualTime()->Unit(benchmark::kMillisecond)

// The argument must be the bare name of a StorePreset enumerator, because the macro writes the
// qualifier itself.
SAVE_TIMELINE_BENCHES(M);
SAVE_TIMELINE_BENCHES(L);

}  // namespace
