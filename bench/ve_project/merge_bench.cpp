// Merging two branches of the store preset M through the branch document mirror:
// main and dev are forked from one commit, then each branch document takes 100
// (then 1,000) committed field edits, each branch on clips of its own. The mirror
// merge is reported by step (updates export and import, save, read) and whole, as
// merge_vesk runs it, with the snapshot fallback (the source tip's project taken
// whole) beside it. Peers of the same run: the generic walk and one snapshot export
// of the merged document (the save's bound), and the walk alone (the read's bound).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "../ve_core/project_shapes.hpp"
#include "doc_walk.hpp"
#include "session_bench_support.hpp"
#include "ve_core/log.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/merge.hpp"
#include "ve_project/vesk_codec/layout.hpp"
#include "ve_project/vesk_codec/primitives.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve_project;
using namespace ve_project::vesk_codec;
using bench_session::mean;
using bench_session::time_ms;

template <class T>
T must(MappingResult<T> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
}
inline void must(const MappingResult<void>& r) {
    if (!r) throw std::runtime_error(r.error().message);
}
template <class T>
T must(vesk::Result<T> r) {
    if (!r) throw std::runtime_error(r.error().debug());
    return std::move(*r);
}
template <class T>
T must(ProjectResult<T> r) {
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
}
inline void must(const ProjectResult<void>& r) {
    if (!r) throw std::runtime_error(r.error().text());
}

vesk::ByteVec file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return vesk::ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put_file(const fs::path& path, const vesk::ByteVec& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `edits` committed edits of video clips' start times in a branch file: edit j
// moves clip `first + 2 * (j % span)`, so main (first 0) and dev (first 1) never
// touch the same clip.
void edit_branch(const fs::path& file, std::size_t first, int edits, std::size_t clips) {
    auto loaded = must(VeskVcs::load_branch(file));
    vesk::VeskDoc& doc = loaded.document;
    const MapHandler root = must(project_root(doc));
    const MapHandler seq = *must(list_get(must(get_sub_list(root, key::sequences)), "list", 0)).container->as<MapHandler>();
    const MovableListHandler list = *must(map_get(seq, key::video_clips)).container->as<MovableListHandler>();
    const std::size_t span = clips / 2;
    for (int j = 0; j < edits; ++j) {
        const std::size_t k = first + 2 * (static_cast<std::size_t>(j) % span);
        MapHandler clip = *must(movable_list_get(list, "mlist", k)).container->as<MapHandler>();
        must(set_f64(clip, key::timeline_start, 1000.0 + j));
        doc.commit();
    }
    must(VeskVcs::save_branch(doc, file));
}

// A project of preset M committed on main, dev branched from it, and both branch
// documents edited; the pristine main document's bytes are kept to start each
// measured merge from the same state.
struct Branches {
    ve_test::TempDir dir;
    fs::path folder = dir.path() / "P";
    fs::path main_file, dev_file;
    vesk::ByteVec main_bytes;

    explicit Branches(int edits) {
        ve_core::log::Capture quiet;  // the store's info lines, not wanted on the console
        const ve_core::Project p = bench_projects::build(bench_projects::store_shape(bench_projects::StorePreset::M));
        auto store = must(ProjectStore::create(folder, "P"));
        must(commit_project(store, p, "base"));
        store = must(ProjectStore::open(folder));
        must(store.create_branch("dev"));
        main_file = store.mirror_root() / "branches" / "main.vesk";
        dev_file = store.mirror_root() / "branches" / "dev.vesk";
        const std::size_t clips = p.sequences[0].video_clips.size();
        edit_branch(main_file, 0, edits, clips);
        edit_branch(dev_file, 1, edits, clips);
        main_bytes = file_bytes(main_file);
    }

    vesk::VeskDoc pristine_main() const {
        vesk::VeskDoc doc = vesk::doc_api::new_doc();
        doc.start_auto_commit();
        if (!doc.import(main_bytes)) throw std::runtime_error("main does not import");
        return doc;
    }
};

// The mirror merge step by step on the same documents the mirror would load.
void BM_MirrorMergeSteps(benchmark::State& st, int edits) {
    Branches b(edits);
    VeskVcs::Loaded source = must(VeskVcs::load_branch(b.dev_file));
    const fs::path saved = b.dir.path() / "merged.vesk";
    std::vector<double> exchange, save, read, read_decoded, walk, walk_export;
    for (auto _ : st) {
        vesk::VeskDoc current = b.pristine_main();
        exchange.push_back(time_ms([&] { must(VeskVcs::import_updates(current, source.document)); }));
        save.push_back(time_ms([&] { must(VeskVcs::save_branch(current, saved)); }));
        read.push_back(time_ms([&] { benchmark::DoNotOptimize(must(read_project(current))); }));
        // The read again and the peers on the merged document, its records decoded
        // by the first read.
        read_decoded.push_back(time_ms([&] { benchmark::DoNotOptimize(must(read_project(current))); }));
        const MapHandler root = must(project_root(current));
        walk.push_back(time_ms([&] { benchmark::DoNotOptimize(bench_doc::walk(root)); }));
        walk_export.push_back(walk.back() + time_ms([&] {
                                  benchmark::DoNotOptimize(current.export_(vesk::ExportMode::snapshot()));
                              }));
        st.SetIterationTime((exchange.back() + save.back() + read.back()) / 1000.0);
    }
    st.counters["export_import_ms"] = mean(exchange);
    st.counters["save_ms"] = mean(save);
    st.counters["read_ms"] = mean(read);
    st.counters["read_decoded_ms"] = mean(read_decoded);
    st.counters["peer_walk_ms"] = mean(walk);
    st.counters["peer_walk_export_ms"] = mean(walk_export);
    st.SetLabel(fmt::format("M, {} edits per branch", edits));
}

// merge_vesk as the store runs it: the mirror loads main, merges dev's document,
// saves and reads the result, and writes its JSON form.
void BM_MergeVeskThroughTheMirror(benchmark::State& st, int edits) {
    Branches b(edits);
    ve_core::log::Capture quiet;
    for (auto _ : st) {
        st.PauseTiming();
        put_file(b.main_file, b.main_bytes);
        auto store = must(ProjectStore::open(b.folder));
        st.ResumeTiming();
        benchmark::DoNotOptimize(must(merge_vesk(store, "dev")));
    }
    st.SetLabel(fmt::format("M, {} edits per branch", edits));
}

// The snapshot fallback: dev's file is not in the mirror, so dev's tip project is
// read from the object store whole.
void BM_MergeVeskSnapshotFallback(benchmark::State& st) {
    Branches b(0);
    fs::remove(b.dev_file);
    ve_core::log::Capture quiet;
    auto store = must(ProjectStore::open(b.folder));
    for (auto _ : st) benchmark::DoNotOptimize(must(merge_vesk(store, "dev")));
    st.SetLabel("M");
}

BENCHMARK_CAPTURE(BM_MirrorMergeSteps, 100_edits, 100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_MirrorMergeSteps, 1000_edits, 1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_MergeVeskThroughTheMirror, 100_edits, 100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_MergeVeskThroughTheMirror, 1000_edits, 1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeVeskSnapshotFallback)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
