// The diff writer on a document already holding the project (store presets M and L):
// (a) unchanged, (b) one clip moved, (c) the first clip deleted, (d) one text changed,
// beside the generic walk of the same document and the project's JSON form.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "../ve_core/project_shapes.hpp"
#include "doc_walk.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"

namespace {

using namespace ve_project::vesk_codec;
using bench_projects::StorePreset;

// Each value selects one edit in changed() and one label part in change_name(), so a new value
// needs a case in both switches as well as a line in STORE_DIFF_BENCHES.
enum class Change { None, MoveClip, DeleteFirstClip, ChangeText };

const char* change_name(Change c) {
    switch (c) {
        case Change::None: return "unchanged";
        case Change::MoveClip: return "one_clip_moved";
        case Change::DeleteFirstClip: return "first_clip_deleted";
        case Change::ChangeText: return "one_text_changed";
    }
    return "?";
}

// Takes the project by value, so the caller's copy stays as it was and can serve as the other side
// of the difference. Expects at least one sequence, and a first sequence with a video clip or a
// text clip for the edits that touch one.
ve_core::Project changed(ve_core::Project p, Change c) {
    auto& s = p.sequences[0];
    switch (c) {
        case Change::None: break;
        // Moves the clip in the middle of the list, index 50 of 101, and changes one number of it;
        // the order of the vector stays the same.
        case Change::MoveClip: s.video_clips[s.video_clips.size() / 2].timeline_start += 1.0; break;
        // Every later clip moves down one index, so a writer that compared clips by position alone
        // would find nearly all of them different.
        case Change::DeleteFirstClip: s.video_clips.erase(s.video_clips.begin()); break;
        case Change::ChangeText: s.text_clips[0].text += " (edited)"; break;
    }
    return p;
}

// Each iteration writes the other version of the project, so every write records the
// same change (back and forth) into the same document.
void BM_WriteProject(benchmark::State& st, StorePreset preset, Change change) {
    // Both versions are built before the loop, so building and copying projects stays out of the
    // measured time.
    const ve_core::Project base = bench_projects::build(bench_projects::store_shape(preset));
    const ve_core::Project other = changed(base, change);
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    // Fills the empty document, so that the writes in the loop meet existing content and are
    // measured as differences.
    if (!write_project(doc, base)) st.SkipWithError("first write failed");
    doc.commit();
    MapHandler root = *project_root(doc);
    std::int64_t ops = 0;
    bool flip = false;
    for (auto _ : st) {
        st.PauseTiming();
        // Local ops enter the history as they are made; the count is taken first.
        const std::int64_t before = bench_doc::operations(doc);
        flip = !flip;
        // The first iteration writes `other`, the second `base`, and so on, because writing one
        // version twice would leave nothing to record the second time. For Change::None each
        // iteration writes `base` again.
        const ve_core::Project& next = flip && change != Change::None ? other : base;
        st.ResumeTiming();
        if (!write_project(doc, next)) st.SkipWithError("write failed");
        st.PauseTiming();
        // Committed with the clock stopped, so the time covers write_project alone.
        doc.commit();
        // The history counter only grows, so the difference is what this iteration recorded: 5,000
        // before and 5,003 after adds 3.
        ops += bench_doc::operations(doc) - before;
        st.ResumeTiming();
    }
    // An average over both directions of the change. If deleting a clip took 1 operation and
    // putting it back took 39, an even number of iterations would report 20.
    st.counters["ops_per_write"] = static_cast<double>(ops) / static_cast<double>(st.iterations());
    const auto counts = bench_doc::walk(root);
    st.counters["containers"] = static_cast<double>(counts.containers);
    st.SetLabel(fmt::format("{} {}", bench_projects::store_preset_name(preset), change_name(change)));
}

void BM_GenericWalk(benchmark::State& st, StorePreset preset) {
    const ve_core::Project base = bench_projects::build(bench_projects::store_shape(preset));
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    if (!write_project(doc, base)) st.SkipWithError("write failed");
    doc.commit();
    MapHandler root = *project_root(doc);
    bench_doc::WalkCounts counts;
    for (auto _ : st) {
        // Each walk starts from zero counts, so after the loop `counts` holds one pass over the
        // document and not a sum over iterations.
        counts = bench_doc::walk(root);
        benchmark::DoNotOptimize(counts);
    }
    st.counters["containers"] = static_cast<double>(counts.containers);
    st.counters["values"] = static_cast<double>(counts.values);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_ProjectJson(benchmark::State& st, StorePreset preset) {
    const ve_core::Project base = bench_projects::build(bench_projects::store_shape(preset));
    for (auto _ : st) {
        auto bytes = ve_core::write_project_json(base);
        benchmark::DoNotOptimize(bytes);
    }
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// P is used both as the enumerator and as the start of the benchmark names, so M registers names
// such as BM_WriteProject/M_one_clip_moved. The last registration has no semicolon; the line that
// uses the macro supplies it.
#define STORE_DIFF_BENCHES(P)                                                                                   \
    BENCHMARK_CAPTURE(BM_GenericWalk, P, StorePreset::P)->Unit(benchmark::kMillisecond);                      \
    BENCHMARK_CAPTURE(BM_WriteProject, P##_unchanged, StorePreset::P, Change::None)                            \
        ->Unit(benchmark::kMillisecond);                                                                       \
    BENCHMARK_CAPTURE(BM_WriteProject, P##_one_clip_moved, StorePreset::P, Change::MoveClip)                   \
        ->Unit(benchmark::kMillisecond);                                                                       \
    BENCHMARK_CAPTURE(BM_WriteProject, P##_first_clip_deleted, StorePreset::P, Change::DeleteFirstClip)        \
        ->Unit(benchmark::kMillisecond);                                                                       \
    BENCHMARK_CAPTURE(BM_WriteProject, P##_one_text_changed, StorePreset::P, Change::ChangeText)               \
        ->Unit(benchmark::kMillisecond);                                                                       \
    BENCHMARK_CAPTURE(BM_ProjectJson, P, StorePreset::P)->Unit(benchmark::kMillisecond)

STORE_DIFF_BENCHES(M);
STORE_DIFF_BENCHES(L);

}  // namespace
