#pragma once
// What the session benchmarks share: a session of a store preset opened on a
// temporary folder and saved once, the one-clip move each edit makes, timing of
// single calls, and percentiles of the collected times.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "../ve_core/project_shapes.hpp"
#include "doc_walk.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_project/vesk_codec/primitives.hpp"
#include "ve_test/temp_dir.hpp"

namespace bench_session {

using bench_projects::StorePreset;

// A session on `<temp>/P` holding the preset, its working file written once.
struct SavedSession {
    ve_test::TempDir dir;
    ve_core::Project project;
    std::shared_ptr<ve_project::ProjectSession> session;

    explicit SavedSession(StorePreset preset)
        : project(bench_projects::build(bench_projects::store_shape(preset))) {
        std::filesystem::create_directories(dir.path() / "P");
        auto opened = ve_project::load_project_vesk(dir.path() / "P");
        if (!opened) throw std::runtime_error(opened.error().message);
        session = std::move(opened->session);
        if (auto saved = session->save_project(project); !saved) throw std::runtime_error(saved.error().message);
    }

    std::uintmax_t file_size() const { return std::filesystem::file_size(session->path()); }
};

// The project with video clip `k` (of the first sequence, taken round) moved by a
// second: each call for a new `step` records one field edit against the last.
inline ve_core::Project with_clip_moved(ve_core::Project p, std::size_t k, double by) {
    auto& clips = p.sequences[0].video_clips;
    clips[k % clips.size()].timeline_start += by;
    return p;
}

// Milliseconds `f` takes.
template <class F>
double time_ms(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The value at fraction `q` of the sorted times (0.5 the median, 0.95 the 95th
// percentile).
inline double percentile(std::vector<double> times, double q) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(times.size() - 1) + 0.5);
    return times[std::min(at, times.size() - 1)];
}

inline double mean(const std::vector<double>& times) {
    double sum = 0;
    for (double t : times) sum += t;
    return times.empty() ? 0 : sum / static_cast<double>(times.size());
}

// The steps of saving a project into a live document, as a session save and a
// mirror commit both take them: diff write, commit, snapshot export, file write.
struct SaveSteps {
    std::vector<double> diff, commit, exported, file;

    // One save of `project` into `doc`; `write_file` stores the snapshot bytes.
    // Returns the save's milliseconds.
    template <class WriteFile>
    double save(vesk::VeskDoc& doc, const ve_core::Project& project, WriteFile&& write_file) {
        vesk::ByteVec bytes;
        diff.push_back(time_ms([&] {
            if (!ve_project::vesk_codec::write_project(doc, project)) throw std::runtime_error("diff write failed");
        }));
        commit.push_back(time_ms([&] { doc.commit(); }));
        exported.push_back(time_ms([&] { bytes = *doc.export_(vesk::ExportMode::snapshot()); }));
        file.push_back(time_ms([&] { write_file(bytes); }));
        return diff.back() + commit.back() + exported.back() + file.back();
    }

    void report(benchmark::State& st) const {
        const double in_memory = mean(diff) + mean(commit) + mean(exported);
        const double total = in_memory + mean(file);
        st.counters["diff_write_ms"] = mean(diff);
        st.counters["commit_ms"] = mean(commit);
        st.counters["export_ms"] = mean(exported);
        st.counters["file_write_ms"] = mean(file);
        st.counters["in_memory_ms"] = in_memory;
        st.counters["diff_write_share"] = mean(diff) / total;
        st.counters["commit_share"] = mean(commit) / total;
        st.counters["export_share"] = mean(exported) / total;
        st.counters["file_write_share"] = mean(file) / total;
    }
};

// The bound's peer for the in-memory part of a save: the generic walk of the
// document plus one snapshot export of it, timed into `st` (manual time).
inline void walk_plus_snapshot_export(benchmark::State& st, vesk::VeskDoc& doc) {
    const vesk::MapHandler root = *ve_project::vesk_codec::project_root(doc);
    std::vector<double> walk, exported;
    for (auto _ : st) {
        walk.push_back(time_ms([&] { benchmark::DoNotOptimize(bench_doc::walk(root)); }));
        exported.push_back(time_ms([&] { benchmark::DoNotOptimize(doc.export_(vesk::ExportMode::snapshot())); }));
        st.SetIterationTime((walk.back() + exported.back()) / 1000.0);
    }
    st.counters["walk_ms"] = mean(walk);
    st.counters["export_ms"] = mean(exported);
    st.counters["walk_plus_export_ms"] = mean(walk) + mean(exported);
}

}  // namespace bench_session
