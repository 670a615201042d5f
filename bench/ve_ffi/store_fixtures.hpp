#pragma once
// Project folders for the version-control benchmarks: a store whose current
// branch holds a chain of commits of one project, each moving one clip.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "ve_core/project.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/commit.hpp"

namespace bench_store {

inline void move_clip(ve_core::Project& p, int step) {
    auto& clips = p.sequences.at(0).video_clips;
    clips.at(static_cast<std::size_t>(step) % clips.size()).timeline_start += 1.0;
}

// The snapshots and records only (no branch documents): what the history reads.
inline void commit_chain(const std::filesystem::path& folder, ve_core::Project project, int commits) {
    auto store = ve_project::ProjectStore::create(folder, project.name);
    if (!store) throw std::runtime_error(store.error().text());
    for (int i = 0; i < commits; ++i) {
        if (i > 0) move_clip(project, i);
        auto json = ve_core::write_project_json(project);
        if (!json) throw std::runtime_error("project json");
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json->data()), json->size());
        auto made = ve_project::create_commit(store->repository, "step " + std::to_string(i), bytes);
        if (!made) throw std::runtime_error(made.error().text());
    }
}

}  // namespace bench_store
